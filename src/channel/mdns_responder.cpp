#include "channel/mdns_responder.h"

#include <algorithm>
#include <random>
#include <system_error>

#include "platform/threads.h"

namespace tapmira {

using namespace std::chrono_literals;

namespace {

// Room for any IPv4 datagram, so the system never cuts one short (Windows would even fail
// the receive with WSAEMSGSIZE, which is no fault of the socket).
constexpr std::size_t RECEIVE_BUFFER = 65536;
// An mDNS message is at most 9,000 bytes (RFC 6762 §17); anything longer is dropped whole.
constexpr std::size_t MAX_MESSAGE = 9000;

const MdnsLink* link_of(const std::vector<MdnsLink>& links, std::uint32_t id) {
    for (const auto& l : links) {
        if (l.id == id) return &l;
    }
    return nullptr;
}

}  // namespace

std::vector<MdnsLink> mdns_links_of(const std::vector<Ipv4Interface>& interfaces) {
    std::vector<MdnsLink> links;
    for (const auto& i : interfaces) {
        // Loopback is not served: whoever else on this PC listens on port 5353 would take its
        // 127.0.0.1 for ours (Linux hands group datagrams of any interface to every socket
        // there), and peers on this PC hear the LANs' answers looped back anyway.
        if (!i.multicast || i.loopback || i.address == 0) continue;
        auto it = std::find_if(links.begin(), links.end(),
                               [&](const MdnsLink& l) { return l.id == i.index; });
        if (it == links.end()) {
            links.push_back({i.index, {i.address}});
        } else if (std::find(it->addresses.begin(), it->addresses.end(), i.address) ==
                   it->addresses.end()) {
            it->addresses.push_back(i.address);
        }
    }
    return links;
}

Result<std::unique_ptr<MdnsResponder>> MdnsResponder::create(const Options& options) {
    auto sock = std::make_unique<UdpSocket>();
    Status set_up = sock->open();
    // Address reuse before the bind, so the system's own responder keeps port 5353 as well
    // (RFC 6762 §15).
    if (set_up.ok()) set_up = sock->set_reuse_address();
    if (set_up.ok()) set_up = sock->restrict_multicast_to_joined();
    if (set_up.ok()) set_up = sock->bind("0.0.0.0", options.port);
    // One socket for every interface: each datagram says which one it came in on.
    if (set_up.ok()) set_up = sock->enable_packet_info();
    if (set_up.ok()) set_up = sock->set_multicast_ttl(255);
    if (set_up.ok()) set_up = sock->set_multicast_loop(true);
    if (!set_up.ok()) return set_up;
    Result<Endpoint> bound = sock->local_endpoint();
    if (!bound) return bound.status();
    sock->disable_connection_reset_reports();  // unicast replies may go to closed ports
    std::unique_ptr<MdnsResponder> r(new MdnsResponder(options, std::move(sock), bound->port));
    try {
        r->start_counted("MdnsSocket", [p = r.get()] { p->receive_loop(); });
        r->start_counted("MdnsTimer", [p = r.get()] { p->timer_loop(); });
    } catch (const std::system_error& e) {
        r->close();
        return Status::failed(e.what());
    }
    return r;
}

MdnsResponder::MdnsResponder(const Options& options, std::unique_ptr<UdpSocket> socket,
                             std::uint16_t port)
    : options_(options), socket_(std::move(socket)), port_(port) {
    std::random_device rd;
    engine_ = std::make_unique<MdnsEngine>(rd(), port_);
    if (Log* log = options_.log) {
        engine_->on_rename = [log](const std::string& label) {
            log->info("[mDNS] 이름 충돌로 서비스 이름 변경: %s", label);
        };
    }
}

MdnsResponder::~MdnsResponder() { close(); }

void MdnsResponder::start_counted(std::string name, std::function<void()> body) {
    {
        MutexLock lock(mutex_);
        ++running_;
    }
    try {
        MutexLock lock(close_mutex_);
        threads_.push_back(start_thread(std::move(name), [this, body = std::move(body)] {
            body();
            MutexLock lock(mutex_);
            --running_;
            done_.notify_all();
        }));
    } catch (...) {
        MutexLock lock(mutex_);
        --running_;
        throw;
    }
}

bool MdnsResponder::close() noexcept {
    MutexLock close_lock(close_mutex_);
    {
        MutexLock lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    socket_->close();  // wakes the blocked receive
    // The stop of the whole program waits here: never for ever. A receive that the close did
    // not wake leaves its thread, and this object, to end with the process.
    bool ended;
    {
        MutexLock lock(mutex_);
        ended =
            done_.wait_for(lock, CLOSE_WAIT, [this]() REQUIRES(mutex_) { return running_ == 0; });
    }
    for (auto& t : threads_) {
        if (!t.joinable()) continue;
        if (ended) {
            t.join();
        } else {
            t.detach();
        }
    }
    threads_.clear();
    abandoned_ = abandoned_ || !ended;
    return !abandoned_;
}

void MdnsResponder::set_interfaces(const std::vector<Ipv4Interface>& interfaces, bool resumed) {
    MutexLock one_at_a_time(interfaces_mutex_);
    std::vector<MdnsLink> wanted = mdns_links_of(interfaces);
    if (wanted.size() > MDNS_MAX_LINKS) wanted.resize(MDNS_MAX_LINKS);
    std::vector<MdnsLink> before;
    {
        MutexLock lock(mutex_);
        if (closing_) return;
        before = links_;
    }
    // Joined before the engine hears of it, so the answers to its probes are heard.
    std::vector<MdnsLink> served;
    for (const auto& w : wanted) {
        const MdnsLink* was = link_of(before, w.id);
        bool joined = was && was->addresses.front() == w.addresses.front() && !resumed;
        if (!joined) {
            if (was)
                (void)socket_->leave_multicast(options_.group, was->addresses.front(), was->id);
            Status join = socket_->join_multicast(options_.group, w.addresses.front(), w.id);
            if (!join.ok()) {
                // Not served: the next change of the network tries again.
                if (options_.log) {
                    options_.log->warning("[mDNS] 멀티캐스트 참가 실패 (%s): %s",
                                          ipv4_to_text(w.addresses.front()), join.text());
                }
                continue;
            }
        }
        served.push_back(w);
    }
    MdnsOutbox out;
    {
        MutexLock lock(mutex_);
        if (closing_) return;
        links_ = served;
        networks_.clear();
        for (const auto& i : interfaces) {
            if (link_of(served, i.index)) networks_.push_back(i);
        }
        auto now = MdnsEngine::Clock::now();
        engine_->set_links(served, now, out);
        if (resumed) engine_->restart_links(now);
    }
    wake_.notify_all();
    // The goodbyes of links that are gone, where they still go out.
    (void)send(out);
    for (const auto& b : before) {
        if (link_of(served, b.id)) continue;
        (void)socket_->leave_multicast(options_.group, b.addresses.front(), b.id);
    }
}

Status MdnsResponder::register_service(const MdnsServiceInfo& info) {
    {
        MutexLock lock(mutex_);
        if (closing_) return Status::closed("mDNS responder closed");
        if (Status set = engine_->set_service(info, MdnsEngine::Clock::now()); !set.ok())
            return set;
    }
    wake_.notify_all();
    return Status::done();
}

Status MdnsResponder::unregister_service() {
    MdnsOutbox out;
    {
        MutexLock lock(mutex_);
        // Nothing registered (a refused registration) is nothing to take back, not a failure:
        // the close that follows must still happen.
        engine_->withdraw(MdnsEngine::Clock::now(), out);
    }
    wake_.notify_all();
    return send(out);  // nothing in it (never announced): nothing to take back
}

std::string MdnsResponder::instance_label() const {
    MutexLock lock(mutex_);
    return engine_->instance_label();
}

MdnsEngine::Phase MdnsResponder::phase() const {
    MutexLock lock(mutex_);
    return engine_->phase();
}

std::vector<MdnsLink> MdnsResponder::links() const {
    MutexLock lock(mutex_);
    return links_;
}

std::uint32_t MdnsResponder::arrival_link(const PacketInfo& info, const Endpoint& from) const {
    if (link_of(links_, info.interface_index)) return info.interface_index;
    // Wine's list of interfaces keeps the index an interface had when one of its name was
    // made anew, while the datagram carries the new one: the sender's network tells instead.
    for (const auto& n : networks_) {
        std::uint32_t mask = network_mask(n.prefix_length);
        if (n.address == from.address ||
            (n.prefix_length > 0 && (n.address & mask) == (from.address & mask))) {
            return n.index;
        }
    }
    return info.interface_index;
}

Status MdnsResponder::send(const MdnsOutbox& out) {
    // Most packets heard need no answer: no lock for them.
    if (out.empty()) return Status::done();
    MutexLock lock(send_mutex_);
    std::size_t sent = 0;
    Status last_failure;
    for (const auto& pkt : out) {
        Status s = Status::done();
        if (pkt.multicast) {
            // One socket for every link: the interface is set for each multicast.
            s = socket_->set_multicast_interface(pkt.via, pkt.link);
            if (s.ok()) s = socket_->send_to(pkt.bytes(), Endpoint{options_.group, port_});
        } else {
            s = socket_->send_to(pkt.bytes(), pkt.to);
        }
        if (s.ok()) {
            ++sent;
        } else {
            last_failure = std::move(s);
        }
    }
    return sent > 0 ? Status::done() : last_failure;
}

void MdnsResponder::receive_loop() {
    std::vector<std::byte> buffer(RECEIVE_BUFFER);
    MdnsOutbox out;
    auto backoff = 10ms;
    while (!closing_) {
        Result<DatagramWithInfo> got = socket_->receive_with_info(buffer);
        if (closing_) break;
        if (!got && got.code() != RECEIVE_REPORT) {
            // A socket in trouble must not spin: wait, longer each time, until it recovers.
            MutexLock lock(mutex_);
            wake_.wait_for(lock, backoff, [this] { return closing_.load(); });
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, 1000ms);
            continue;
        }
        backoff = 10ms;
        if (!got || got->datagram.size > MAX_MESSAGE) continue;
        const std::size_t received = got->datagram.size;
        const Endpoint& from = got->datagram.from;
        const PacketInfo& info = got->info;
        out.clear();
        {
            MutexLock lock(mutex_);
            // Only the interface it came in on hears of it, and answers it with its own address.
            engine_->handle_packet(arrival_link(info, from), {buffer.data(), received}, from,
                                   MdnsEngine::Clock::now(), out);
        }
        wake_.notify_all();  // the timer may have an earlier deadline now
        (void)send(out);
    }
}

void MdnsResponder::timer_loop() {
    MdnsOutbox out;
    MutexLock lock(mutex_);
    while (!closing_) {
        auto deadline = engine_->next_deadline();
        if (!deadline) {
            wake_.wait(lock);
        } else {
            auto now = MdnsEngine::Clock::now();
            if (*deadline > now) wake_.wait_for(lock, *deadline - now);
        }
        if (closing_) break;
        out.clear();
        engine_->handle_timer(MdnsEngine::Clock::now(), out);
        if (!out.empty()) {
            lock.unlock();
            (void)send(out);
            lock.lock();
        }
    }
}

}  // namespace tapmira
