#pragma once
// The mDNS/DNS-SD responder's protocol logic for one service, without sockets or threads:
// packets and the clock go in, packets to send come out. MdnsResponder runs it on sockets.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "channel/dns_message.h"
#include "platform/udp_socket.h"

namespace tapmira {

inline constexpr std::uint32_t MDNS_GROUP = 0xE00000FB;  // 224.0.0.251
inline constexpr std::uint16_t MDNS_PORT = 5353;
// Our answers are a few hundred bytes; stay within one Ethernet frame (RFC 6762 §17).
inline constexpr std::size_t MDNS_MAX_PACKET = 1460;

// At most this many interfaces are served, each with at most this many addresses; any
// further ones are left out. A few hundred bytes per answer, within one frame.
inline constexpr std::size_t MDNS_MAX_LINKS = 32;
inline constexpr std::size_t MDNS_MAX_LINK_ADDRESSES = 4;

// One network interface as the responder serves it.
struct MdnsLink {
    std::uint32_t id = 0;                  // the system's interface index
    std::vector<std::uint32_t> addresses;  // its IPv4 addresses, host order; the first sends
    friend bool operator==(const MdnsLink&, const MdnsLink&) = default;
};

// The service record as the advertisement builds it. Its address is each interface's own.
struct MdnsServiceInfo {
    std::string type;  // "_tapmira._udp.local."
    std::string name;  // "{label}._tapmira._udp.local."
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> properties;  // TXT, in this order
    std::string server;                                           // "{label}.local."
};

struct MdnsPacket {
    std::uint32_t link = 0;
    // The link's own address when the packet was made: the interface a multicast leaves by,
    // also for a link that is gone by then.
    std::uint32_t via = 0;
    bool multicast = true;  // to the group on `link`; else to `to`
    Endpoint to;
    std::size_t size = 0;
    std::array<std::byte, MDNS_MAX_PACKET> data;
    std::span<const std::byte> bytes() const { return {data.data(), size}; }
};
using MdnsOutbox = std::vector<MdnsPacket>;

class MdnsEngine {
  public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    enum class Phase { Idle, Probing, Announcing, Announced };

    explicit MdnsEngine(std::uint32_t seed, std::uint16_t port = MDNS_PORT);

    // The links served from now on. A new one is probed and announced on (RFC 6762 §8); one
    // that is gone gets its goodbyes in `out`, for the caller to send while it still can; one
    // whose addresses changed says goodbye to the old ones and announces anew (§8.4), as does
    // one that comes back with other addresses than it left with.
    void set_links(std::vector<MdnsLink> links, Time now, MdnsOutbox& out);
    // After a sleep every link probes and announces again, as if it had just come up (§8.1).
    void restart_links(Time now);

    // Takes the one service and starts probing its name. Invalid when the record is
    // unusable, Exists when a service is held already.
    Status set_service(const MdnsServiceInfo& info, Time now);
    // Drops the service; goodbye packets go to `out` where it had been announced.
    // False when no service was held.
    bool withdraw(Time now, MdnsOutbox& out);

    // One datagram received on `link`. Malformed ones change nothing; those of a link not
    // served are ignored.
    void handle_packet(std::uint32_t link, std::span<const std::byte> packet, const Endpoint& from,
                       Time now, MdnsOutbox& out);
    // Probes, announcements and delayed answers that are due.
    void handle_timer(Time now, MdnsOutbox& out);
    // When handle_timer has work next; none while idle.
    std::optional<Time> next_deadline() const;

    // Idle without a service; else its phase on the least advanced link (Probing with none).
    Phase phase() const;
    std::optional<Phase> phase_on(std::uint32_t link) const;
    // The instance label in use (changes when a conflict renames it).
    std::string instance_label() const { return label_; }
    std::uint64_t malformed_packets() const { return malformed_; }

    // Called after a conflict renamed the instance.
    std::function<void(const std::string& label)> on_rename;

    enum Rec : unsigned { R_PTR, R_ENUM, R_SRV, R_TXT, R_A, R_NSEC, R_COUNT };
    using RecSet = std::uint8_t;

  private:
    struct PendingQuestion {
        dns::Name name;
        std::uint16_t type = 0;
        std::uint16_t qclass = 0;
    };
    static constexpr std::size_t MAX_LEGACY_QUESTIONS = 4;
    struct Pending {
        bool used = false;
        std::uint32_t link = 0;
        bool multicast = true;
        bool legacy = false;
        bool probe_defense = false;
        bool tc = false;
        std::uint32_t tc_source = 0;
        Endpoint to;
        std::uint16_t id = 0;
        RecSet answers = 0;
        RecSet additionals = 0;
        Time due{};
        std::size_t question_count = 0;
        std::array<PendingQuestion, MAX_LEGACY_QUESTIONS> questions;
    };
    struct Link {
        MdnsLink info;
        Phase phase = Phase::Idle;
        int probes_sent = 0;
        int announcements_sent = 0;
        Time next_step{};
        std::array<Time, R_COUNT> last_multicast{};
        // Its one multicast answer, which every querier on the link shares and nobody can
        // crowd out.
        Pending answer;
    };
    struct Match {
        enum Kind { None, Malformed, Ours, SameInstanceName } kind = None;
        Rec rec = R_COUNT;
        bool identical = false;
        std::size_t address_index = 0;  // of an A record's address among the link's
    };
    enum class Goodbye { None, Service, Everything };

    Link* find(std::uint32_t id);
    const Link* find(std::uint32_t id) const;
    bool handle_query(Link& link, dns::Reader& rd, const dns::Header& h, const Endpoint& from,
                      Time now, MdnsOutbox& out);
    bool handle_response(Link& link, dns::Reader& rd, const dns::Header& h, const Endpoint& from,
                         Time now, MdnsOutbox& out);
    RecSet match_question(const dns::Question& q) const;
    Match identify(const dns::Reader& rd, const dns::Record& r, const Link& link) const;
    RecSet additionals_for(RecSet answers) const;
    int tiebreak(const dns::Reader& rd, std::span<const dns::Record> theirs) const;
    void schedule(const Pending& p);
    void flush(Time now, MdnsOutbox& out);
    void send_pending(Pending& p, Time now, MdnsOutbox& out);
    void write_record(dns::Writer& w, Rec r, std::uint32_t ttl, bool cache_flush,
                      const Link& link) const;
    void emit_probe(const Link& link, MdnsOutbox& out) const;
    void emit_announcement(Link& link, Time now, MdnsOutbox& out, Goodbye goodbye);
    void emit_address_goodbye(const Link& link, const std::vector<std::uint32_t>& gone,
                              MdnsOutbox& out) const;
    void conflict(Link& where, Time now, MdnsOutbox& out);
    void restart_probing(Link& link, Time now, Clock::duration delay);
    void forget_pending(std::uint32_t link);
    Status rebuild_names();
    bool is_local(std::uint32_t address) const;
    bool answering(const Link& l) const {
        return registered_ && (l.phase == Phase::Announcing || l.phase == Phase::Announced);
    }
    Clock::duration random_ms(int lo, int hi);
    static std::uint32_t ttl_of(Rec r);

    std::vector<Link> links_;
    // Links that went while announced, with the addresses they had: should one come back with
    // others, its old addresses get their goodbye then.
    std::vector<MdnsLink> departed_;
    std::uint16_t port_;
    std::minstd_rand rng_;
    std::uint64_t malformed_ = 0;

    bool registered_ = false;
    std::array<Time, 15> conflict_times_{};
    std::size_t conflict_next_ = 0;
    // Delayed unicast answers, at most one per destination. Legacy queries never wait here:
    // they are answered at once. When these are taken, the link's multicast answer carries
    // the rest.
    static constexpr std::size_t UNICAST_SLOTS = 16;
    std::array<Pending, UNICAST_SLOTS> unicast_{};

    // The service, with its names and record data ready for the wire.
    std::string base_label_;
    std::string label_;
    int rename_number_ = 1;
    dns::Name type_name_, enum_name_, instance_name_, server_name_;
    std::uint16_t service_port_ = 0;
    std::vector<std::uint8_t> txt_;
    dns::TypeBitmap nsec_types_;
};

}  // namespace tapmira
