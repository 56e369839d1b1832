#include "channel/mdns_engine.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace tapmira {

using namespace std::chrono_literals;
using dns::Name;

namespace {

using RecSet = MdnsEngine::RecSet;
constexpr RecSet bit(unsigned r) { return static_cast<RecSet>(1u << r); }

// SRV, TXT and NSEC belong to the instance name, which probing made ours alone. The host
// name's A record is shared: the system's own responder usually publishes the same name.
constexpr RecSet UNIQUE = bit(MdnsEngine::R_SRV) | bit(MdnsEngine::R_TXT) | bit(MdnsEngine::R_NSEC);
constexpr int PROBE_COUNT = 3;
constexpr int ANNOUNCE_COUNT = 3;
constexpr std::uint32_t LEGACY_TTL_CAP = 10;  // RFC 6762 §6.7

// Gives a finished packet its length and destination, or takes it back off the outbox when
// it did not fit.
bool seal_packet(MdnsOutbox& out, std::size_t size, const MdnsLink& link, bool multicast) {
    if (size == 0) {
        out.pop_back();
        return false;
    }
    MdnsPacket& pkt = out.back();
    pkt.size = size;
    pkt.link = link.id;
    pkt.via = link.addresses.empty() ? 0 : link.addresses[0];
    pkt.multicast = multicast;
    return true;
}

std::vector<std::uint32_t> missing_from(const std::vector<std::uint32_t>& old,
                                        const std::vector<std::uint32_t>& now) {
    std::vector<std::uint32_t> gone;
    for (auto a : old) {
        if (std::find(now.begin(), now.end(), a) == now.end()) gone.push_back(a);
    }
    return gone;
}

}  // namespace

MdnsEngine::MdnsEngine(std::uint32_t seed, std::uint16_t port)
    : port_(port), rng_(seed == 0 ? 1 : seed) {
    conflict_times_.fill(Time::min());
    nsec_types_.set(dns::TYPE_TXT);
    nsec_types_.set(dns::TYPE_SRV);
}

std::uint32_t MdnsEngine::ttl_of(Rec r) {
    // RFC 6762 §10: 120 s for records that name the host (A, SRV), 75 minutes for the rest.
    switch (r) {
        case R_SRV:
        case R_A:
        case R_NSEC:
            return 120;
        default:
            return 4500;
    }
}

MdnsEngine::Clock::duration MdnsEngine::random_ms(int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    return std::chrono::milliseconds(d(rng_));
}

MdnsEngine::Link* MdnsEngine::find(std::uint32_t id) {
    for (auto& l : links_) {
        if (l.info.id == id) return &l;
    }
    return nullptr;
}

const MdnsEngine::Link* MdnsEngine::find(std::uint32_t id) const {
    return const_cast<MdnsEngine*>(this)->find(id);
}

bool MdnsEngine::is_local(std::uint32_t address) const {
    if ((address >> 24) == 127) return true;
    for (const auto& l : links_) {
        for (auto a : l.info.addresses) {
            if (a == address) return true;
        }
    }
    return false;
}

MdnsEngine::Phase MdnsEngine::phase() const {
    if (!registered_) return Phase::Idle;
    if (links_.empty()) return Phase::Probing;
    Phase least = Phase::Announced;
    for (const auto& l : links_) least = std::min(least, l.phase);
    return least;
}

std::optional<MdnsEngine::Phase> MdnsEngine::phase_on(std::uint32_t link) const {
    const Link* l = find(link);
    if (!l) return std::nullopt;
    return l->phase;
}

void MdnsEngine::set_links(std::vector<MdnsLink> links, Time now, MdnsOutbox& out) {
    std::vector<MdnsLink> want;
    for (auto& l : links) {
        if (want.size() >= MDNS_MAX_LINKS) break;
        if (l.addresses.empty()) continue;
        bool seen = false;
        for (const auto& w : want) seen = seen || w.id == l.id;
        if (seen) continue;
        if (l.addresses.size() > MDNS_MAX_LINK_ADDRESSES)
            l.addresses.resize(MDNS_MAX_LINK_ADDRESSES);
        want.push_back(std::move(l));
    }
    for (auto it = links_.begin(); it != links_.end();) {
        bool stays = false;
        for (const auto& w : want) stays = stays || w.id == it->info.id;
        if (stays) {
            ++it;
            continue;
        }
        if (answering(*it)) {
            // Gone with its address, as far as the system's responder is concerned too.
            emit_announcement(*it, now, out, Goodbye::Everything);
            std::erase_if(departed_, [&](const MdnsLink& d) { return d.id == it->info.id; });
            if (departed_.size() >= MDNS_MAX_LINKS) departed_.erase(departed_.begin());
            departed_.push_back(it->info);
        }
        forget_pending(it->info.id);
        it = links_.erase(it);
    }
    for (auto& w : want) {
        if (Link* l = find(w.id)) {
            if (l->info.addresses == w.addresses) continue;
            std::vector<std::uint32_t> gone = missing_from(l->info.addresses, w.addresses);
            l->info = std::move(w);
            if (answering(*l)) {
                // RFC 6762 §8.4: changed data is announced again; the name is still ours.
                if (!gone.empty()) emit_address_goodbye(*l, gone, out);
                l->phase = Phase::Announcing;
                l->announcements_sent = 0;
                l->next_step = now;
                l->last_multicast[R_A] = Time::min();
            }
            continue;
        }
        Link& added = links_.emplace_back();
        added.info = std::move(w);
        added.last_multicast.fill(Time::min());
        for (auto d = departed_.begin(); d != departed_.end(); ++d) {
            if (d->id != added.info.id) continue;
            std::vector<std::uint32_t> gone = missing_from(d->addresses, added.info.addresses);
            if (registered_ && !gone.empty()) emit_address_goodbye(added, gone, out);
            departed_.erase(d);
            break;
        }
        // RFC 6762 §8.1: 0-250 ms before the first probe.
        if (registered_) restart_probing(added, now, random_ms(0, 250));
    }
}

void MdnsEngine::restart_links(Time now) {
    if (!registered_) return;
    auto delay = random_ms(0, 250);
    for (auto& l : links_) restart_probing(l, now, delay);
}

Status MdnsEngine::rebuild_names() {
    Name instance;
    if (!instance.append_label(label_) || !instance.append(type_name_))
        return Status::invalid("service instance name too long");
    instance_name_ = instance;
    return Status::done();
}

Status MdnsEngine::set_service(const MdnsServiceInfo& info, Time now) {
    if (registered_) return Status::exists("a service is registered already");
    auto type = Name::parse(info.type);
    auto server = Name::parse(info.server);
    if (!type || type->label_count() < 3)
        return Status::invalid("invalid service type " + info.type);
    if (!server || server->is_root()) return Status::invalid("invalid server name " + info.server);
    std::string suffix = "." + info.type;
    if (info.name.size() <= suffix.size() ||
        info.name.compare(info.name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return Status::invalid("instance name " + info.name + " is not of type " + info.type);
    std::string label = info.name.substr(0, info.name.size() - suffix.size());
    for (unsigned char c : label) {
        // RFC 6763 §4.1.1: any UTF-8 but no control characters.
        if (c < 0x20 || c == 0x7F) return Status::invalid("invalid instance name " + info.name);
    }
    if (label.empty() || label.size() > dns::MAX_LABEL)
        return Status::invalid("invalid instance name " + info.name);
    std::vector<std::uint8_t> txt;
    for (const auto& [key, value] : info.properties) {
        // RFC 6763 §6.4: printable ASCII keys without '='; one string at most 255 bytes.
        bool key_ok = !key.empty();
        for (unsigned char c : key) key_ok = key_ok && c >= 0x20 && c <= 0x7E && c != '=';
        std::size_t len = key.size() + 1 + value.size();
        if (!key_ok || len > 255) return Status::invalid("invalid TXT property " + key);
        txt.push_back(static_cast<std::uint8_t>(len));
        txt.insert(txt.end(), key.begin(), key.end());
        txt.push_back('=');
        txt.insert(txt.end(), value.begin(), value.end());
    }
    if (txt.empty()) txt.push_back(0);  // RFC 6763 §6.1: never an empty TXT rdata
    if (txt.size() > 1300) return Status::invalid("TXT record too long");

    type_name_ = *type;
    server_name_ = *server;
    enum_name_ = *Name::parse("_services._dns-sd._udp.local.");
    base_label_ = label;
    label_ = label;
    rename_number_ = 1;
    if (Status named = rebuild_names(); !named.ok()) return named;
    service_port_ = info.port;
    txt_ = std::move(txt);
    registered_ = true;
    auto delay = random_ms(0, 250);  // RFC 6762 §8.1: 0-250 ms before the first probe
    for (auto& l : links_) {
        l.last_multicast.fill(Time::min());
        restart_probing(l, now, delay);
    }
    return Status::done();
}

bool MdnsEngine::withdraw(Time now, MdnsOutbox& out) {
    if (!registered_) return false;
    for (auto& l : links_) {
        if (answering(l)) emit_announcement(l, now, out, Goodbye::Service);
        l.phase = Phase::Idle;
        l.answer.used = false;
    }
    for (auto& p : unicast_) p.used = false;
    departed_.clear();
    registered_ = false;
    return true;
}

void MdnsEngine::restart_probing(Link& link, Time now, Clock::duration delay) {
    link.phase = Phase::Probing;
    link.probes_sent = 0;
    link.announcements_sent = 0;
    link.next_step = now + delay;
    forget_pending(link.info.id);
}

void MdnsEngine::forget_pending(std::uint32_t link) {
    if (Link* l = find(link)) l->answer.used = false;
    for (auto& p : unicast_) {
        if (p.link == link) p.used = false;
    }
}

void MdnsEngine::conflict(Link& where, Time now, MdnsOutbox& out) {
    conflict_times_[conflict_next_] = now;
    conflict_next_ = (conflict_next_ + 1) % conflict_times_.size();
    // RFC 6762 §8.1: after 15 conflicts within 10 seconds, wait 5 seconds before each probe.
    bool storm = std::all_of(conflict_times_.begin(), conflict_times_.end(),
                             [&](Time t) { return t != Time::min() && now - t < 10s; });
    if (where.phase == Phase::Probing) {
        // The name is taken: pick the next one as DNS-SD does, "Name (2)", "Name (3)", ...
        // Links that announced the old name take it back first.
        for (auto& l : links_) {
            if (answering(l)) emit_announcement(l, now, out, Goodbye::Service);
        }
        ++rename_number_;
        std::string tail = " (" + std::to_string(rename_number_) + ")";
        label_ =
            base_label_.substr(0, utf8_prefix_length(base_label_, dns::MAX_LABEL - tail.size())) +
            tail;
        if (!rebuild_names().ok()) {
            registered_ = false;
            for (auto& l : links_) l.phase = Phase::Idle;
            return;
        }
        if (on_rename) on_rename(label_);
    }
    // RFC 6762 §9: a conflict after announcing sends the records back to probing first.
    auto delay = storm ? Clock::duration(5s) : random_ms(0, 250);
    for (auto& l : links_) restart_probing(l, now, delay);
}

// ---------------------------------------------------------------- receiving

void MdnsEngine::handle_packet(std::uint32_t link, std::span<const std::byte> packet,
                               const Endpoint& from, Time now, MdnsOutbox& out) {
    Link* l = find(link);
    if (!l) return;
    dns::Reader rd(packet);
    dns::Header h;
    if (!rd.read_header(h)) {
        ++malformed_;
        return;
    }
    // RFC 6762 §18.3 and §18.11: other opcodes and non-zero response codes are ignored.
    if (h.opcode() != 0 || h.rcode() != 0) return;
    bool ok = h.is_response() ? handle_response(*l, rd, h, from, now, out)
                              : handle_query(*l, rd, h, from, now, out);
    if (!ok) ++malformed_;
    flush(now, out);
}

MdnsEngine::RecSet MdnsEngine::match_question(const dns::Question& q) const {
    if (q.qclass != dns::CLASS_IN && q.qclass != dns::CLASS_ANY) return 0;
    bool any = q.type == dns::TYPE_ANY;
    if (q.name == type_name_) return (any || q.type == dns::TYPE_PTR) ? bit(R_PTR) : 0;
    if (q.name == enum_name_) return (any || q.type == dns::TYPE_PTR) ? bit(R_ENUM) : 0;
    if (q.name == instance_name_) {
        RecSet s = 0;
        if (any || q.type == dns::TYPE_SRV) s |= bit(R_SRV);
        if (any || q.type == dns::TYPE_TXT) s |= bit(R_TXT);
        // Any other type: say it does not exist (RFC 6762 §6.1).
        return s ? s : bit(R_NSEC);
    }
    // Only the A records, each link's own (RFC 6762 §14): other types of the host name are
    // the system's business.
    if (q.name == server_name_ && (any || q.type == dns::TYPE_A)) return bit(R_A);
    return 0;
}

MdnsEngine::Match MdnsEngine::identify(const dns::Reader& rd, const dns::Record& r,
                                       const Link& link) const {
    Match m;
    if (r.rclass != dns::CLASS_IN) return m;
    if (r.name == instance_name_) {
        m.kind = Match::Ours;
        if (r.type == dns::TYPE_SRV) {
            dns::Srv srv;
            if (!rd.read_srv(r, srv)) return {Match::Malformed};
            m.rec = R_SRV;
            m.identical = srv.priority == 0 && srv.weight == 0 && srv.port == service_port_ &&
                          srv.target == server_name_;
        } else if (r.type == dns::TYPE_TXT) {
            auto data = rd.rdata(r);
            if (!dns::valid_txt(data)) return {Match::Malformed};
            m.rec = R_TXT;
            m.identical = std::equal(data.begin(), data.end(), txt_.begin(), txt_.end());
        } else if (r.type == dns::TYPE_NSEC) {
            Name next;
            dns::TypeBitmap types;
            if (!rd.read_nsec(r, next, types)) return {Match::Malformed};
            m.rec = R_NSEC;
            m.identical = next == instance_name_ && types == nsec_types_;
        } else {
            m.kind = Match::SameInstanceName;
        }
        return m;
    }
    if (r.type == dns::TYPE_PTR && (r.name == type_name_ || r.name == enum_name_)) {
        Name target;
        if (!rd.read_ptr(r, target)) return {Match::Malformed};
        bool is_type = r.name == type_name_;
        // Other instances of the type are other receivers, not ours.
        if (target == (is_type ? instance_name_ : type_name_))
            return {Match::Ours, is_type ? R_PTR : R_ENUM, true};
        return m;
    }
    if (r.type == dns::TYPE_A && r.name == server_name_) {
        std::uint32_t a = 0;
        if (!rd.read_a(r, a)) return {Match::Malformed};
        const auto& mine = link.info.addresses;
        auto at = std::find(mine.begin(), mine.end(), a);
        if (at != mine.end()) {
            return {Match::Ours, R_A, true, static_cast<std::size_t>(at - mine.begin())};
        }
    }
    return m;
}

MdnsEngine::RecSet MdnsEngine::additionals_for(RecSet answers) const {
    RecSet add = 0;
    // RFC 6763 §12.1: a PTR answer brings the SRV, TXT and address; §12.2: an SRV the address.
    if (answers & bit(R_PTR)) add |= bit(R_SRV) | bit(R_TXT) | bit(R_A);
    if (answers & bit(R_SRV)) add |= bit(R_A);
    return add & static_cast<RecSet>(~answers);
}

bool MdnsEngine::handle_query(Link& link, dns::Reader& rd, const dns::Header& h,
                              const Endpoint& from, Time now, MdnsOutbox& out) {
    // RFC 6762 §6.7: a query from a port other than 5353 is a one-shot legacy query, answered
    // by unicast with its ID and question, short TTLs and no cache-flush bits.
    bool legacy = from.port != port_;
    bool local = is_local(from.address);
    bool open = answering(link);
    RecSet multicast = 0, unicast = 0;
    Pending legacy_reply;
    for (unsigned i = 0; i < h.qdcount; ++i) {
        dns::Question q;
        if (!rd.read_question(q)) return false;
        if (!open) continue;
        RecSet m = match_question(q);
        if (!m) continue;
        if (legacy) {
            unicast |= m;
            if (legacy_reply.question_count < MAX_LEGACY_QUESTIONS) {
                legacy_reply.questions[legacy_reply.question_count++] = {q.name, q.type, q.qclass};
            }
        } else if (q.unicast_response && !local) {
            // RFC 6762 §5.4: unicast as asked, unless the record has not been multicast on
            // this link within a quarter of its TTL: then multicast, and for a probe both.
            bool probe = h.nscount > 0;
            for (unsigned r = 0; r < R_COUNT; ++r) {
                if (!(m & bit(r))) continue;
                bool recent =
                    link.last_multicast[r] + std::chrono::seconds(ttl_of(Rec(r)) / 4) > now;
                if (recent || probe) unicast |= bit(r);
                if (!recent) multicast |= bit(r);
            }
        } else {
            // A querier on this machine shares port 5353 with us and maybe the system's own
            // responder: a unicast reply would reach only one of those sockets (RFC 6762
            // §15.1), so it gets multicast.
            multicast |= m;
        }
    }
    // Known answers (RFC 6762 §7.1): skip what the querier holds with at least half our TTL.
    RecSet known = 0;
    unsigned known_addresses = 0;  // the link's A records are known only when all of them are
    for (unsigned i = 0; i < h.ancount; ++i) {
        dns::Record r;
        if (!rd.read_record(r)) return false;
        Match m = identify(rd, r, link);
        if (m.kind == Match::Malformed) return false;
        if (m.kind != Match::Ours || !m.identical || r.ttl < ttl_of(m.rec) / 2) continue;
        if (m.rec == R_A) {
            known_addresses |= 1u << m.address_index;
        } else {
            known |= bit(m.rec);
        }
    }
    if (known_addresses == (1u << link.info.addresses.size()) - 1) known |= bit(R_A);
    std::array<dns::Record, 16> authority;
    std::size_t authority_count = 0;
    for (unsigned i = 0; i < h.nscount; ++i) {
        dns::Record r;
        if (!rd.read_record(r)) return false;
        if (r.name == instance_name_ && authority_count < authority.size())
            authority[authority_count++] = r;
    }
    for (unsigned i = 0; i < h.arcount; ++i) {
        dns::Record r;
        if (!rd.read_record(r)) return false;
    }

    if (registered_ && link.phase == Phase::Probing) {
        // Someone else probes for our name at the same time (RFC 6762 §8.2): the later
        // data wins; the loser waits a second and probes again.
        if (authority_count > 0 && tiebreak(rd, {authority.data(), authority_count}) > 0) {
            restart_probing(link, now, 1s);
        }
        return true;
    }
    if (!open) return true;

    // A continuation of a truncated query adds known answers to the one it continues (§7.2).
    if (h.qdcount == 0 && known) {
        auto take_known = [&](Pending& p) {
            if (p.used && p.tc && p.link == link.info.id && p.tc_source == from.address) {
                p.answers &= static_cast<RecSet>(~known);
                p.additionals &= static_cast<RecSet>(~known);
            }
        };
        take_known(link.answer);
        for (auto& p : unicast_) take_known(p);
    }
    multicast &= static_cast<RecSet>(~known);
    unicast &= static_cast<RecSet>(~known);
    if (!multicast && !unicast) return true;

    if (legacy) {
        // A one-shot resolver waits for one reply to its own port: it goes now, so a flood of
        // these holds nothing that the link's queriers need.
        Pending p = legacy_reply;
        p.link = link.info.id;
        p.multicast = false;
        p.legacy = true;
        p.to = from;
        p.id = h.id;
        p.answers = unicast;
        p.additionals = additionals_for(unicast) & static_cast<RecSet>(~known);
        send_pending(p, now, out);
        return true;
    }

    // RFC 6762 §6: unique answers at once; anything shared after 20-120 ms, so that several
    // responders do not answer together; a truncated query waits for its known answers.
    RecSet all = multicast | unicast;
    Clock::duration delay{};
    if (h.truncated()) {
        delay = random_ms(400, 500);
    } else if (all & static_cast<RecSet>(~UNIQUE)) {
        delay = random_ms(20, 120);
    }
    Pending base;
    base.used = true;
    base.link = link.info.id;
    base.due = now + delay;
    base.tc = h.truncated();
    base.tc_source = from.address;
    base.probe_defense = h.nscount > 0 && (all & UNIQUE);
    if (multicast) {
        Pending p = base;
        p.answers = multicast;
        p.additionals = additionals_for(multicast) & static_cast<RecSet>(~known);
        schedule(p);
    }
    if (unicast) {
        Pending p = base;
        p.multicast = false;
        p.to = from;
        p.answers = unicast;
        p.additionals = additionals_for(unicast) & static_cast<RecSet>(~known);
        schedule(p);
    }
    return true;
}

int MdnsEngine::tiebreak(const dns::Reader& rd, std::span<const dns::Record> theirs) const {
    // Records compared by class, then type, then uncompressed rdata, each list in that
    // order; the first difference decides (RFC 6762 §8.2). > 0: theirs is later, we lose.
    struct Entry {
        std::uint16_t rclass = 0, type = 0;
        std::array<std::uint8_t, 6 + dns::MAX_NAME_WIRE> buf{};
        std::span<const std::uint8_t> data;
    };
    auto less = [](const Entry* a, const Entry* b) {
        if (a->rclass != b->rclass) return a->rclass < b->rclass;
        if (a->type != b->type) return a->type < b->type;
        return std::lexicographical_compare(a->data.begin(), a->data.end(), b->data.begin(),
                                            b->data.end());
    };
    std::array<Entry, 16> their_entries;
    std::array<const Entry*, 16> their_sorted{};
    std::size_t n = 0;
    for (const auto& r : theirs) {
        Entry& e = their_entries[n];
        e.rclass = r.rclass;
        e.type = r.type;
        dns::Srv srv;
        if (r.type == dns::TYPE_SRV && rd.read_srv(r, srv)) {
            std::uint16_t f[3] = {srv.priority, srv.weight, srv.port};
            for (int k = 0; k < 3; ++k) {
                e.buf[2 * k] = static_cast<std::uint8_t>(f[k] >> 8);
                e.buf[2 * k + 1] = static_cast<std::uint8_t>(f[k]);
            }
            auto w = srv.target.wire();
            std::memcpy(&e.buf[6], w.data(), w.size());
            e.data = {e.buf.data(), 6 + w.size()};
        } else {
            e.data = rd.rdata(r);
        }
        their_sorted[n] = &e;
        ++n;
    }
    std::sort(their_sorted.begin(), their_sorted.begin() + static_cast<std::ptrdiff_t>(n), less);

    Entry txt, srv;
    txt.rclass = srv.rclass = dns::CLASS_IN;
    txt.type = dns::TYPE_TXT;
    txt.data = txt_;
    srv.type = dns::TYPE_SRV;
    srv.buf[4] = static_cast<std::uint8_t>(service_port_ >> 8);
    srv.buf[5] = static_cast<std::uint8_t>(service_port_);
    auto w = server_name_.wire();
    std::memcpy(&srv.buf[6], w.data(), w.size());
    srv.data = {srv.buf.data(), 6 + w.size()};
    const Entry* ours[2] = {&txt, &srv};  // already in order: TXT (16) before SRV (33)

    for (std::size_t i = 0; i < std::min<std::size_t>(n, 2); ++i) {
        if (less(ours[i], their_sorted[i])) return 1;
        if (less(their_sorted[i], ours[i])) return -1;
    }
    if (n == 2) return 0;  // identical sets: our own probe, or a mirror of it
    return n > 2 ? 1 : -1;
}

bool MdnsEngine::handle_response(Link& link, dns::Reader& rd, const dns::Header& h,
                                 const Endpoint& from, Time now, MdnsOutbox& out) {
    // RFC 6762 §11: responses must come from port 5353.
    if (from.port != port_) return true;
    for (unsigned i = 0; i < h.qdcount; ++i) {
        dns::Question q;
        if (!rd.read_question(q)) return false;
    }
    bool conflicting = false;
    RecSet seen = 0;
    unsigned seen_addresses = 0;
    unsigned total = static_cast<unsigned>(h.ancount) + h.nscount + h.arcount;
    for (unsigned i = 0; i < total; ++i) {
        dns::Record r;
        if (!rd.read_record(r)) return false;
        Match m = identify(rd, r, link);
        if (m.kind == Match::Malformed) return false;
        if (!registered_ || r.ttl == 0) continue;  // goodbyes claim nothing
        if (m.kind == Match::Ours) {
            if (m.identical) {
                if (r.ttl < ttl_of(m.rec)) continue;
                if (m.rec == R_A) {
                    seen_addresses |= 1u << m.address_index;
                } else {
                    seen |= bit(m.rec);
                }
            } else {
                // Same name, type and class, other data: someone else holds our name (§9).
                conflicting = true;
            }
        } else if (m.kind == Match::SameInstanceName && link.phase == Phase::Probing) {
            // While probing, any record with the name means it is taken (§8.1).
            conflicting = true;
        }
    }
    if (seen_addresses == (1u << link.info.addresses.size()) - 1) seen |= bit(R_A);
    if (conflicting) {
        conflict(link, now, out);
        return true;
    }
    if (seen && answering(link)) {
        // Duplicate answer suppression (RFC 6762 §7.4): another responder just said it.
        Pending& p = link.answer;
        if (p.used) {
            p.answers &= static_cast<RecSet>(~seen);
            p.additionals &= static_cast<RecSet>(~seen);
            if (!p.answers) p.used = false;
        }
        for (unsigned r = 0; r < R_COUNT; ++r) {
            if (seen & bit(r)) link.last_multicast[r] = now;
        }
    }
    return true;
}

// ---------------------------------------------------------------- sending

void MdnsEngine::schedule(const Pending& p) {
    auto merge = [&p](Pending& q) {
        q.answers |= p.answers;
        q.additionals = static_cast<RecSet>((q.additionals | p.additionals) & ~q.answers);
        q.due = std::min(q.due, p.due);
        q.probe_defense = q.probe_defense || p.probe_defense;
        if (!p.tc || q.tc_source != p.tc_source) q.tc = false;
    };
    auto multicast_slot = [&](Pending& q) {
        if (q.used) {
            merge(q);
        } else {
            q = p;
            q.multicast = true;
        }
    };
    Link* link = find(p.link);
    if (!link) return;
    if (p.multicast) {
        multicast_slot(link->answer);
        return;
    }
    for (auto& q : unicast_) {
        if (q.used && q.link == p.link && q.to.address == p.to.address && q.to.port == p.to.port) {
            merge(q);
            return;
        }
    }
    for (auto& q : unicast_) {
        if (!q.used) {
            q = p;
            return;
        }
    }
    // Every unicast slot is taken (many senders at once): the link's multicast answer
    // carries this one too (RFC 6762 §5.4 allows multicast for any query).
    multicast_slot(link->answer);
}

void MdnsEngine::flush(Time now, MdnsOutbox& out) {
    auto due = [&](Pending& p) {
        if (p.used && p.due <= now) {
            send_pending(p, now, out);
            p.used = false;
        }
    };
    for (auto& l : links_) due(l.answer);
    for (auto& p : unicast_) due(p);
}

void MdnsEngine::write_record(dns::Writer& w, Rec r, std::uint32_t ttl, bool cache_flush,
                              const Link& link) const {
    std::uint16_t cls = dns::CLASS_IN;
    if (cache_flush && (UNIQUE & bit(r))) cls |= dns::CLASS_TOP_BIT;
    switch (r) {
        case R_PTR:
            w.ptr(type_name_, cls, ttl, instance_name_);
            break;
        case R_ENUM:
            w.ptr(enum_name_, cls, ttl, type_name_);
            break;
        case R_SRV:
            w.srv(instance_name_, cls, ttl, 0, 0, service_port_, server_name_);
            break;
        case R_TXT:
            w.txt(instance_name_, cls, ttl, txt_);
            break;
        case R_A:
            for (auto a : link.info.addresses) w.a(server_name_, cls, ttl, a);
            break;
        case R_NSEC:
            w.nsec(instance_name_, cls, ttl, instance_name_, nsec_types_);
            break;
        default:
            break;
    }
}

void MdnsEngine::send_pending(Pending& p, Time now, MdnsOutbox& out) {
    RecSet answers = p.answers, additionals = p.additionals;
    Link* found = find(p.link);
    if (!found) return;
    Link& ifc = *found;
    if (p.multicast) {
        // RFC 6762 §6: a record goes to the group at most once a second per interface,
        // or every 250 ms in defence of a probed name.
        auto gap = p.probe_defense ? Clock::duration(250ms) : Clock::duration(1s);
        for (unsigned r = 0; r < R_COUNT; ++r) {
            if (ifc.last_multicast[r] + gap > now) {
                answers &= static_cast<RecSet>(~bit(r));
                additionals &= static_cast<RecSet>(~bit(r));
            }
        }
    }
    if (!answers) return;
    MdnsPacket& pkt = out.emplace_back();
    dns::Writer w(pkt.data);
    w.begin(p.legacy ? p.id : 0, dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE);
    for (std::size_t i = 0; i < p.question_count; ++i) {
        w.question(p.questions[i].name, p.questions[i].type, p.questions[i].qclass);
    }
    for (auto [section, set] :
         {std::pair{dns::Section::Answer, answers}, {dns::Section::Additional, additionals}}) {
        w.section(section);
        for (unsigned r = 0; r < R_COUNT; ++r) {
            if (!(set & bit(r))) continue;
            std::uint32_t ttl = ttl_of(Rec(r));
            write_record(w, Rec(r), p.legacy ? std::min(ttl, LEGACY_TTL_CAP) : ttl, !p.legacy, ifc);
        }
    }
    if (!seal_packet(out, w.finish().size(), ifc.info, p.multicast)) return;
    pkt.to = p.to;
    if (p.multicast) {
        for (unsigned r = 0; r < R_COUNT; ++r) {
            if ((answers | additionals) & bit(r)) ifc.last_multicast[r] = now;
        }
    }
}

void MdnsEngine::emit_probe(const Link& link, MdnsOutbox& out) const {
    MdnsPacket& pkt = out.emplace_back();
    dns::Writer w(pkt.data);
    w.begin(0, 0);
    // Asked as QM, not QU (RFC 6762 §8.1 allows either): a defender's unicast answer could
    // land in another process sharing port 5353 on this machine; a multicast one reaches us.
    w.question(instance_name_, dns::TYPE_ANY, dns::CLASS_IN);
    w.section(dns::Section::Authority);
    write_record(w, R_SRV, ttl_of(R_SRV), false, link);
    write_record(w, R_TXT, ttl_of(R_TXT), false, link);
    seal_packet(out, w.finish().size(), link.info, true);
}

void MdnsEngine::emit_announcement(Link& link, Time now, MdnsOutbox& out, Goodbye goodbye) {
    MdnsPacket& pkt = out.emplace_back();
    dns::Writer w(pkt.data);
    w.begin(0, dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE);
    w.section(dns::Section::Answer);
    RecSet set = bit(R_PTR) | bit(R_SRV) | bit(R_TXT);
    // Goodbyes leave out the type enumeration, which other receivers on the link share, and,
    // while the link stays, the A record, which the system's own responder may hold too
    // (RFC 6762 §10.1).
    if (goodbye == Goodbye::None) set |= bit(R_ENUM);
    if (goodbye != Goodbye::Service) set |= bit(R_A);
    for (unsigned r = 0; r < R_COUNT; ++r) {
        if (!(set & bit(r))) continue;
        write_record(w, Rec(r), goodbye == Goodbye::None ? ttl_of(Rec(r)) : 0, true, link);
    }
    if (!seal_packet(out, w.finish().size(), link.info, true)) return;
    if (goodbye == Goodbye::None) {
        for (unsigned r = 0; r < R_COUNT; ++r) {
            if (set & bit(r)) link.last_multicast[r] = now;
        }
    }
}

void MdnsEngine::emit_address_goodbye(const Link& link, const std::vector<std::uint32_t>& gone,
                                      MdnsOutbox& out) const {
    MdnsPacket& pkt = out.emplace_back();
    dns::Writer w(pkt.data);
    w.begin(0, dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE);
    w.section(dns::Section::Answer);
    for (auto a : gone) w.a(server_name_, dns::CLASS_IN, 0, a);
    seal_packet(out, w.finish().size(), link.info, true);
}

void MdnsEngine::handle_timer(Time now, MdnsOutbox& out) {
    for (auto& l : links_) {
        if (l.phase == Phase::Probing && now >= l.next_step) {
            if (l.probes_sent < PROBE_COUNT) {
                emit_probe(l, out);
                ++l.probes_sent;
                l.next_step = now + 250ms;  // RFC 6762 §8.1: three probes 250 ms apart
            } else {
                l.phase = Phase::Announcing;
                l.announcements_sent = 0;
            }
        }
        if (l.phase == Phase::Announcing && now >= l.next_step) {
            emit_announcement(l, now, out, Goodbye::None);
            ++l.announcements_sent;
            // RFC 6762 §8.3: at least two, one second apart, the gap at least doubling.
            if (l.announcements_sent >= ANNOUNCE_COUNT) {
                l.phase = Phase::Announced;
            } else {
                l.next_step = now + std::chrono::seconds(1 << (l.announcements_sent - 1));
            }
        }
    }
    flush(now, out);
}

std::optional<MdnsEngine::Time> MdnsEngine::next_deadline() const {
    std::optional<Time> t;
    auto earlier = [&t](Time x) {
        if (!t || x < *t) t = x;
    };
    for (const auto& l : links_) {
        if (l.phase == Phase::Probing || l.phase == Phase::Announcing) earlier(l.next_step);
        if (l.answer.used) earlier(l.answer.due);
    }
    for (const auto& p : unicast_) {
        if (p.used) earlier(p.due);
    }
    return t;
}

}  // namespace tapmira
