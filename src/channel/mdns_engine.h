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
inline constexpr std::size_t kMdnsMaxPacket = 1460;

// The service record as the advertisement builds it.
struct MdnsServiceInfo {
    std::string type;                       // "_tapmira._udp.local."
    std::string name;                       // "{label}._tapmira._udp.local."
    std::array<std::uint8_t, 4> address{};  // network byte order
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> properties;  // TXT, in this order
    std::string server;                                           // "{label}.local."
};

struct MdnsPacket {
    std::size_t iface = 0;
    bool multicast = true;  // to the group on `iface`; else to `to`
    Endpoint to;
    std::size_t size = 0;
    std::array<std::byte, kMdnsMaxPacket> data;
    std::span<const std::byte> bytes() const { return {data.data(), size}; }
};
using MdnsOutbox = std::vector<MdnsPacket>;

class MdnsEngine {
  public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    enum class Phase { Idle, Probing, Announcing, Announced };

    // `interfaces`: the IPv4 address (host order) of each interface, indexed as `iface` below.
    MdnsEngine(std::vector<std::uint32_t> interfaces, std::uint32_t seed,
               std::uint16_t port = MDNS_PORT);

    // Takes the one service and starts probing its name. False with `error` when the
    // record is unusable or a service is held already.
    bool set_service(const MdnsServiceInfo& info, Time now, std::string& error);
    // Drops the service; goodbye packets go to `out` when it had been announced.
    // False when no service was held.
    bool withdraw(Time now, MdnsOutbox& out);

    // One received datagram. Malformed ones change nothing.
    void handle_packet(std::size_t iface, std::span<const std::byte> packet, const Endpoint& from,
                       Time now, MdnsOutbox& out);
    // Probes, announcements and delayed answers that are due.
    void handle_timer(Time now, MdnsOutbox& out);
    // When handle_timer has work next; none while idle.
    std::optional<Time> next_deadline() const;

    Phase phase() const { return phase_; }
    // The instance label in use (changes when a conflict renames it).
    std::string instance_label() const { return label_; }
    std::uint64_t malformed_packets() const { return malformed_; }

    // Called after a conflict renamed the instance.
    std::function<void(const std::string& label)> on_rename;

    enum Rec : unsigned { R_PTR, R_ENUM, R_SRV, R_TXT, R_A, R_NSEC, R_COUNT };
    using RecSet = std::uint8_t;

  private:
    struct Iface {
        std::uint32_t address = 0;
        bool has_a = false;  // the advertised address lives on this interface
        std::array<Time, R_COUNT> last_multicast{};
    };
    struct PendingQuestion {
        dns::Name name;
        std::uint16_t type = 0;
        std::uint16_t qclass = 0;
    };
    static constexpr std::size_t kMaxLegacyQuestions = 4;
    struct Pending {
        bool used = false;
        std::size_t iface = 0;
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
        std::array<PendingQuestion, kMaxLegacyQuestions> questions;
    };
    struct Match {
        enum Kind { None, Malformed, Ours, SameInstanceName } kind = None;
        Rec rec = R_COUNT;
        bool identical = false;
    };

    bool handle_query(std::size_t iface, dns::Reader& rd, const dns::Header& h,
                      const Endpoint& from, Time now, MdnsOutbox& out);
    bool handle_response(std::size_t iface, dns::Reader& rd, const dns::Header& h,
                         const Endpoint& from, Time now);
    RecSet match_question(const dns::Question& q, std::size_t iface) const;
    Match identify(const dns::Reader& rd, const dns::Record& r) const;
    RecSet additionals_for(RecSet answers, std::size_t iface) const;
    int tiebreak(const dns::Reader& rd, std::span<const dns::Record> theirs) const;
    void schedule(const Pending& p);
    void flush(Time now, MdnsOutbox& out);
    void send_pending(Pending& p, Time now, MdnsOutbox& out);
    void write_record(dns::Writer& w, Rec r, std::uint32_t ttl, bool cache_flush) const;
    void emit_probe(std::size_t iface, MdnsOutbox& out) const;
    void emit_announcement(std::size_t iface, Time now, MdnsOutbox& out, bool goodbye);
    void conflict(Time now);
    void restart_probing(Time now, Clock::duration delay);
    bool rebuild_names(std::string& error);
    bool is_local(std::uint32_t address) const;
    bool answering() const { return phase_ == Phase::Announcing || phase_ == Phase::Announced; }
    Clock::duration random_ms(int lo, int hi);
    static std::uint32_t ttl_of(Rec r);

    std::vector<Iface> ifaces_;
    std::uint16_t port_;
    std::minstd_rand rng_;
    std::uint64_t malformed_ = 0;

    Phase phase_ = Phase::Idle;
    int probes_sent_ = 0;
    int announcements_sent_ = 0;
    Time next_step_{};
    std::array<Time, 15> conflict_times_{};
    std::size_t conflict_next_ = 0;
    // Delayed answers: first one multicast answer per interface, which every querier on that
    // link shares and nobody can crowd out, then kUnicastSlots unicast answers, at most one
    // per destination. Legacy queries never wait here: they are answered at once.
    static constexpr std::size_t kUnicastSlots = 16;
    std::vector<Pending> pending_;

    // The service, with its names and record data ready for the wire.
    std::string base_label_;
    std::string label_;
    int rename_number_ = 1;
    dns::Name type_name_, enum_name_, instance_name_, server_name_;
    std::uint32_t address_ = 0;
    std::uint16_t service_port_ = 0;
    std::vector<std::uint8_t> txt_;
    dns::TypeBitmap nsec_types_;
};

}  // namespace tapmira
