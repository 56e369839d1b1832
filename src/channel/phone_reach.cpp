#include "channel/phone_reach.h"

#include <cctype>
#include <charconv>
#include <exception>

#include "platform/udp_socket.h"

namespace tapmira {
namespace {

std::uint32_t profile_of(NetworkCategory c) {
    switch (c) {
        case NetworkCategory::Private:
            return FW_PROFILE_PRIVATE;
        case NetworkCategory::Domain:
            return FW_PROFILE_DOMAIN;
        default:
            return FW_PROFILE_PUBLIC;
    }
}

// Windows paths: letter case and the kind of slash make no difference.
bool same_path(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) {
            if (c == '/') return '\\';
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

bool lets_in(const FirewallRule& r, std::uint32_t profile, const std::string& own_exe,
             std::uint16_t port) {
    return r.enabled && r.inbound && r.allow &&
           (r.protocol == FW_PROTOCOL_UDP || r.protocol == FW_PROTOCOL_ANY) &&
           (r.profiles & profile) != 0 && ports_hold(r.local_ports, port) &&
           (r.application.empty() || same_path(r.application, own_exe));
}

// A single profile in force is every network's, also one the network list did not describe.
std::optional<NetworkCategory> only_profile(std::uint32_t profiles) {
    if (profiles == FW_PROFILE_PRIVATE) return NetworkCategory::Private;
    if (profiles == FW_PROFILE_DOMAIN) return NetworkCategory::Domain;
    if (profiles == FW_PROFILE_PUBLIC) return NetworkCategory::Public;
    return std::nullopt;
}

bool blocks(Reach r) { return r == Reach::PublicNetwork || r == Reach::FirewallRule; }

}  // namespace

bool ports_hold(const std::string& ports, std::uint16_t port) {
    if (trimmed(ports).empty()) return true;
    std::string_view rest = ports;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item = trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item == "*") return true;
        // Numbers and ranges; keywords ("RPC", "mDNS", ...) name other ports.
        unsigned low = 0, high = 0;
        const char* end = item.data() + item.size();
        auto [p, ec] = std::from_chars(item.data(), end, low);
        if (ec != std::errc()) continue;
        high = low;
        if (p != end) {
            if (*p != '-') continue;
            auto [q, ec2] = std::from_chars(p + 1, end, high);
            if (ec2 != std::errc() || q != end) continue;
        }
        if (low <= port && port <= high) return true;
    }
    return false;
}

Reach judge(std::optional<NetworkCategory> category, const FirewallState& firewall,
            const std::string& own_exe, std::uint16_t port) {
    if (!category) return Reach::Unknown;
    if (!firewall.status.ok())
        return *category == NetworkCategory::Public ? Reach::PublicNetwork : Reach::Unknown;
    const std::uint32_t profile = profile_of(*category);
    if ((firewall.filtering_profiles & profile) == 0) return Reach::Open;
    for (const FirewallRule& r : firewall.rules) {
        if (lets_in(r, profile, own_exe, port)) return Reach::Open;
    }
    return *category == NetworkCategory::Public ? Reach::PublicNetwork : Reach::FirewallRule;
}

std::string reach_label(std::optional<NetworkCategory> category, Reach reach) {
    if (!category) return {};
    std::string name = *category == NetworkCategory::Private  ? "개인"
                       : *category == NetworkCategory::Domain ? "도메인"
                                                              : "공용";
    if (reach == Reach::PublicNetwork) name += " — 휴대폰 차단됨";
    if (reach == Reach::FirewallRule) name += " — 방화벽 차단됨";
    return " (" + name + ")";
}

std::string settings_page(Reach reach, AdapterKind adapter) {
    if (reach == Reach::PublicNetwork && adapter == AdapterKind::Wifi)
        return "ms-settings:network-wifi";
    if (reach == Reach::PublicNetwork && adapter == AdapterKind::Ethernet)
        return "ms-settings:network-ethernet";
    return "ms-settings:network-status";
}

PhoneReach::PhoneReach(Log& log, InboundFilter& filter, InterfaceMonitor& monitor, Sleeper& sleeper,
                       std::string own_exe, std::uint16_t port, Blocked blocked,
                       ThreadStarter start)
    : log_(log),
      filter_(filter),
      monitor_(monitor),
      sleeper_(sleeper),
      own_exe_(std::move(own_exe)),
      port_(port),
      blocked_(std::move(blocked)),
      start_(std::move(start)) {}

PhoneReach::~PhoneReach() {
    if (subscription_) monitor_.unsubscribe(subscription_);
}

void PhoneReach::start() {
    subscription_ = monitor_.subscribe([this](const InterfaceSnapshot&, bool) { changed(); });
    changed();
}

void PhoneReach::stop() { stop_.request_stop(); }

void PhoneReach::changed() {
    if (stop_.stop_requested()) return;
    {
        MutexLock lock(pending_mutex_);
        again_ = true;
        if (running_) return;
        running_ = true;
    }
    try {
        start_("NetCheck", [this] { run(); });
    } catch (const std::exception& e) {
        {
            MutexLock lock(pending_mutex_);
            running_ = false;
        }
        log_.error("네트워크 확인 스레드 시작 실패: %s", e.what());
    }
}

void PhoneReach::run() {
    for (;;) {
        {
            MutexLock lock(pending_mutex_);
            if (!again_) {
                running_ = false;
                return;
            }
            again_ = false;
        }
        if (!sleeper_.sleep_unless_stopped(SETTLE, stop_.get_token())) {
            MutexLock lock(pending_mutex_);
            running_ = false;
            return;
        }
        {
            // Another change during the wait: it settles first.
            MutexLock lock(pending_mutex_);
            if (again_) continue;
        }
        check_now();
    }
}

void PhoneReach::note_failure(const char* what, const Status& status, std::string& last) {
    // Once per reason: the next judgement fails the same way (under Wine, always).
    if (status.ok()) {
        last.clear();
        return;
    }
    if (status.text() == last) return;
    last = status.text();
    log_.info("%s 확인 불가(판단 보류): %s", what, status.text());
}

std::optional<NetworkCategory> PhoneReach::category_of(std::uint32_t index, const NetworkList& list,
                                                       const FirewallState& firewall,
                                                       const ConnectedNetwork** found) const {
    *found = nullptr;
    if (list.status.ok()) {
        for (const ConnectedNetwork& n : list.networks) {
            if (n.interface_index == index) {
                *found = &n;
                return n.category;
            }
        }
    }
    return firewall.status.ok() ? only_profile(firewall.current_profiles) : std::nullopt;
}

void PhoneReach::check_now() {
    try {
        MutexLock one(check_mutex_);
        const std::shared_ptr<const InterfaceSnapshot> snapshot = monitor_.current();
        // The interfaces served, each with its first address (what the log names).
        std::map<std::uint32_t, std::uint32_t> served;
        for (const Ipv4Interface& i : snapshot->interfaces) {
            if (!i.loopback) served.emplace(i.index, i.address);
        }
        std::map<std::uint32_t, Verdict> now;
        if (!served.empty()) {
            const NetworkList list = filter_.networks();
            const FirewallState firewall = filter_.firewall();
            note_failure("네트워크 범주", list.status, last_network_failure_);
            note_failure("방화벽 규칙", firewall.status, last_firewall_failure_);
            for (const auto& [index, address] : served) {
                const ConnectedNetwork* network = nullptr;
                Verdict v;
                v.category = category_of(index, list, firewall, &network);
                v.reach = judge(v.category, firewall, own_exe_, port_);
                v.network = network ? network->network_id : "if" + std::to_string(index);
                v.adapter = network ? network->adapter : AdapterKind::Other;
                now.emplace(index, v);
            }
        }
        std::map<std::uint32_t, Verdict> before;
        {
            MutexLock lock(verdicts_mutex_);
            before.swap(verdicts_);
            verdicts_ = now;
        }
        for (const auto& [index, v] : now) {
            if (!blocks(v.reach)) continue;
            auto was = before.find(index);
            if (was != before.end() && was->second == v) continue;
            if (blocked_) {
                blocked_({v.reach, v.network, ipv4_to_text(served.at(index)),
                          settings_page(v.reach, v.adapter)});
            }
        }
    } catch (const std::exception& e) {
        log_.error("네트워크 확인 오류: %s", e.what());
    }
}

std::vector<std::string> PhoneReach::labelled(const std::vector<std::string>& addresses) const {
    const std::shared_ptr<const InterfaceSnapshot> snapshot = monitor_.current();
    MutexLock lock(verdicts_mutex_);
    std::vector<std::string> out;
    for (const std::string& a : addresses) {
        std::string line = a;
        for (const Ipv4Interface& i : snapshot->interfaces) {
            if (i.loopback || ipv4_to_text(i.address) != a) continue;
            if (auto v = verdicts_.find(i.index); v != verdicts_.end())
                line += reach_label(v->second.category, v->second.reach);
            break;
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace tapmira
