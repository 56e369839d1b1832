#include "channel/mdns_responder.h"

#include <random>
#include <system_error>

#include "platform/threads.h"

namespace tapmira {

using namespace std::chrono_literals;

namespace {

// Room for any IPv4 datagram, so the system never cuts one short (Windows would even fail
// the receive with WSAEMSGSIZE, which is no fault of the socket).
constexpr std::size_t kReceiveBuffer = 65536;
// An mDNS message is at most 9,000 bytes (RFC 6762 §17); anything longer is dropped whole.
constexpr std::size_t kMaxMessage = 9000;

std::unique_ptr<UdpSocket> open_interface_socket(std::uint32_t iface,
                                                 const MdnsResponder::Options& o,
                                                 std::string& error) {
    auto sock = std::make_unique<UdpSocket>();
    CallStatus set_up = sock->open();
    // Address reuse before the bind, so the system's own responder keeps port 5353 as well
    // (RFC 6762 §15).
    if (set_up.ok) set_up = sock->set_reuse_address();
    if (set_up.ok) set_up = sock->restrict_multicast_to_joined();
    if (set_up.ok) set_up = sock->bind("0.0.0.0", o.port);
    if (set_up.ok) set_up = sock->join_multicast(o.group, iface);
    if (set_up.ok) set_up = sock->set_multicast_interface(iface);
    if (set_up.ok) set_up = sock->set_multicast_ttl(255);
    if (set_up.ok) set_up = sock->set_multicast_loop(true);
    if (!set_up.ok) {
        error = set_up.error;
        return nullptr;
    }
    sock->disable_connection_reset_reports();  // unicast replies may go to closed ports
    return sock;
}

}  // namespace

std::unique_ptr<MdnsResponder> MdnsResponder::create(const Options& options, std::string& error) {
    std::vector<std::uint32_t> wanted =
        options.interfaces.empty() ? multicast_interfaces() : options.interfaces;
    std::vector<std::uint32_t> addresses;
    std::vector<std::unique_ptr<UdpSocket>> sockets;
    std::string last_error = "no IPv4 interface can multicast";
    for (auto iface : wanted) {
        std::string e;
        auto sock = open_interface_socket(iface, options, e);
        if (!sock) {
            last_error = ipv4_to_text(iface) + ": " + e;
            continue;
        }
        addresses.push_back(iface);
        sockets.push_back(std::move(sock));
    }
    if (sockets.empty()) {
        error = last_error;
        return nullptr;
    }
    std::unique_ptr<MdnsResponder> r(
        new MdnsResponder(options, std::move(addresses), std::move(sockets)));
    try {
        for (std::size_t i = 0; i < r->sockets_.size(); ++i) {
            r->start_counted("Mdns-" + ipv4_to_text(r->addresses_[i]), [p = r.get(), i] { p->receive_loop(i); });
        }
        r->start_counted("MdnsTimer", [p = r.get()] { p->timer_loop(); });
    } catch (const std::system_error& e) {
        error = e.what();
        r->close();
        return nullptr;
    }
    return r;
}

MdnsResponder::MdnsResponder(const Options& options, std::vector<std::uint32_t> addresses,
                             std::vector<std::unique_ptr<UdpSocket>> sockets)
    : options_(options), addresses_(std::move(addresses)), sockets_(std::move(sockets)) {
    std::random_device rd;
    engine_ = std::make_unique<MdnsEngine>(addresses_, rd(), options_.port);
    if (Log* log = options_.log) {
        engine_->on_rename = [log](const std::string& label) {
            log->info("[mDNS] 이름 충돌로 서비스 이름 변경: %s", label);
        };
    }
}

MdnsResponder::~MdnsResponder() { close(); }

void MdnsResponder::start_counted(std::string name, std::function<void()> body) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    try {
        threads_.push_back(start_thread(std::move(name), [this, body = std::move(body)] {
            body();
            std::lock_guard lock(mutex_);
            --running_;
            done_.notify_all();
        }));
    } catch (...) {
        std::lock_guard lock(mutex_);
        --running_;
        throw;
    }
}

bool MdnsResponder::close() noexcept {
    std::lock_guard close_lock(close_mutex_);
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (auto& s : sockets_) s->close();  // wakes the blocked receives
    // The stop of the whole program waits here: never for ever. A receive that the close did
    // not wake leaves its thread, and this object, to end with the process.
    bool ended;
    {
        std::unique_lock lock(mutex_);
        ended = done_.wait_for(lock, kCloseWait, [this] { return running_ == 0; });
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

bool MdnsResponder::register_service(const MdnsServiceInfo& info, std::string& error) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            error = "mDNS responder closed";
            return false;
        }
        if (!engine_->set_service(info, MdnsEngine::Clock::now(), error)) return false;
    }
    wake_.notify_all();
    return true;
}

bool MdnsResponder::unregister_service(std::string& error) {
    MdnsOutbox out;
    {
        std::lock_guard lock(mutex_);
        // Nothing registered (a refused registration) is nothing to take back, not a failure:
        // the close that follows must still happen.
        engine_->withdraw(MdnsEngine::Clock::now(), out);
    }
    wake_.notify_all();
    if (out.empty()) return true;  // never announced: nothing to take back
    return send(out, error) > 0;
}

std::string MdnsResponder::instance_label() const {
    std::lock_guard lock(mutex_);
    return engine_->instance_label();
}

MdnsEngine::Phase MdnsResponder::phase() const {
    std::lock_guard lock(mutex_);
    return engine_->phase();
}

std::size_t MdnsResponder::send(const MdnsOutbox& out, std::string& error) {
    std::size_t sent = 0;
    for (const auto& pkt : out) {
        if (pkt.iface >= sockets_.size()) continue;
        Endpoint to = pkt.multicast ? Endpoint{options_.group, options_.port} : pkt.to;
        if (CallStatus s = sockets_[pkt.iface]->send_to(pkt.bytes(), to); s.ok) {
            ++sent;
        } else {
            error = s.error;
        }
    }
    return sent;
}

void MdnsResponder::receive_loop(std::size_t iface) {
    std::vector<std::byte> buffer(kReceiveBuffer);
    MdnsOutbox out;
    auto backoff = 10ms;
    while (!closing_) {
        std::size_t received = 0;
        Endpoint from;
        std::string error;
        RecvStatus status = sockets_[iface]->receive(buffer, received, from, error);
        if (closing_) break;
        if (status == RecvStatus::Failed) {
            // A socket in trouble must not spin: wait, longer each time, until it recovers.
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, backoff, [this] { return closing_.load(); });
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, 1000ms);
            continue;
        }
        backoff = 10ms;
        if (status != RecvStatus::Ok || received > kMaxMessage) continue;
        out.clear();
        {
            std::lock_guard lock(mutex_);
            engine_->handle_packet(iface, {buffer.data(), received}, from, MdnsEngine::Clock::now(),
                                   out);
        }
        wake_.notify_all();  // the timer may have an earlier deadline now
        if (!out.empty()) send(out, error);
    }
}

void MdnsResponder::timer_loop() {
    MdnsOutbox out;
    std::unique_lock lock(mutex_);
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
            std::string error;
            send(out, error);
            lock.lock();
        }
    }
}

}  // namespace tapmira
