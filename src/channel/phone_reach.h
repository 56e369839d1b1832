#pragma once
// Whether the phone's datagrams can reach the receiver on each network it serves: the setup's
// firewall rules let them in on Private and Domain networks only, and Windows makes a newly
// joined network Public unless the person picks otherwise. Judged when the interfaces change
// (once they have settled) and when the person asks for the server information; a network
// that turns out blocked is reported once each time it becomes so.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "channel/interface_monitor.h"
#include "platform/inbound_filter.h"
#include "platform/threads.h"

namespace tapmira {

enum class Reach {
    Open,           // a rule lets the phone in, or the firewall does not filter there
    PublicNetwork,  // a Public network, where no rule lets it in
    FirewallRule,   // a Private or Domain network without a rule that lets it in
    Unknown,        // the category or the rules could not be read
};

// The verdict for one network. The rules count when enabled, inbound, allowing, for UDP (or any
// protocol), for `port` (or any), for `own_exe` (or any program; the path compared without
// regard to letter case) and for the network's profile. A failing firewall query decides
// nothing on a Private or Domain network; on a Public one the category alone blocks, since
// the setup's rules never cover it.
Reach judge(std::optional<NetworkCategory> category, const FirewallState& firewall,
            const std::string& own_exe, std::uint16_t port);

// Whether the firewall's port list ("3000,5353", "2000-4000", "*", empty) holds `port`.
bool ports_hold(const std::string& ports, std::uint16_t port);

// Beside an address in the server information: " (개인)", " (도메인)", " (공용 — 휴대폰 차단됨)";
// empty when the category is not known.
std::string reach_label(std::optional<NetworkCategory> category, Reach reach);

// The Settings page that fixes it: the adapter's own page for a Public network, where its
// profile is changed; the network status page otherwise.
std::string settings_page(Reach reach, AdapterKind adapter);

struct BlockedNetwork {
    Reach reason = Reach::PublicNetwork;  // PublicNetwork or FirewallRule
    std::string network;                  // the network's identity, for once-per-network rules
    std::string address;                  // the PC's address there
    std::string settings_page;
    bool operator==(const BlockedNetwork&) const = default;
};

class PhoneReach {
  public:
    using Blocked = std::function<void(const BlockedNetwork&)>;

    // Wait after a change before judging: Windows first calls a network it is still
    // identifying Public.
    static constexpr std::chrono::seconds SETTLE{10};

    PhoneReach(Log& log, InboundFilter& filter, InterfaceMonitor& monitor, Sleeper& sleeper,
               std::string own_exe, std::uint16_t port, Blocked blocked,
               ThreadStarter start = detached_thread_starter());
    PhoneReach(const PhoneReach&) = delete;
    PhoneReach& operator=(const PhoneReach&) = delete;
    ~PhoneReach();

    // Follows the monitor: every change it tells of, and the start itself, bring a judgement
    // on the short-lived thread "NetCheck", SETTLE after the last of them.
    void start();
    // Ends a wait for the networks to settle, and every later one: no further judgement runs
    // on "NetCheck".
    void stop();
    // Judges now, on the calling thread.
    void check_now();
    // `addresses` with the label of each one's network.
    std::vector<std::string> labelled(const std::vector<std::string>& addresses) const;

  private:
    struct Verdict {
        std::optional<NetworkCategory> category;
        Reach reach = Reach::Unknown;
        std::string network;
        AdapterKind adapter = AdapterKind::Other;
        bool operator==(const Verdict&) const = default;
    };

    void changed();
    void run();
    void note_failure(const char* what, const Status& status, std::string& last);
    std::optional<NetworkCategory> category_of(std::uint32_t index, const NetworkList& list,
                                               const FirewallState& firewall,
                                               const ConnectedNetwork** found) const;

    Log& log_;
    InboundFilter& filter_;
    InterfaceMonitor& monitor_;
    Sleeper& sleeper_;
    const std::string own_exe_;
    const std::uint16_t port_;
    Blocked blocked_;
    ThreadStarter start_;
    std::size_t subscription_ = 0;
    std::stop_source stop_;

    Mutex pending_mutex_;
    bool running_ GUARDED_BY(pending_mutex_) = false;  // a "NetCheck" thread is under way
    bool again_ GUARDED_BY(pending_mutex_) = false;    // and owes a judgement after a settle

    Mutex check_mutex_;  // one judgement at a time
    std::string last_network_failure_ GUARDED_BY(check_mutex_);
    std::string last_firewall_failure_ GUARDED_BY(check_mutex_);

    mutable Mutex verdicts_mutex_;
    std::map<std::uint32_t, Verdict> verdicts_ GUARDED_BY(verdicts_mutex_);  // by interface index
};

}  // namespace tapmira
