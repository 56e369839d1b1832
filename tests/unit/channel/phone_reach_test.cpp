#include "channel/phone_reach.h"

#include <gtest/gtest.h>

#include <mutex>

#include "fakes.h"
#include "reach_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;
using namespace std::chrono_literals;

namespace {

const std::string EXE = R"(C:\Program Files\Tapmira Receiver\TapmiraReceiver.exe)";
constexpr std::uint32_t PRIVATE_AND_DOMAIN = FW_PROFILE_PRIVATE | FW_PROFILE_DOMAIN;

// What the setup adds for UDP 3000.
FirewallRule setup_rule() {
    return {"Tapmira Receiver (UDP 3000)",
            true,
            true,
            true,
            FW_PROTOCOL_UDP,
            "3000",
            EXE,
            PRIVATE_AND_DOMAIN};
}
FirewallRule changed(std::function<void(FirewallRule&)> change) {
    FirewallRule r = setup_rule();
    change(r);
    return r;
}
FirewallState rules(std::vector<FirewallRule> list) {
    FirewallState s;
    s.rules = std::move(list);
    return s;
}
FirewallState unreadable() {
    FirewallState s;
    s.status = Status::failed("INetFwRules::get__NewEnum HRESULT 0x80004001");
    return s;
}

const Ipv4Interface LO{1, 0x7F000001, 8, true, true};
const Ipv4Interface LAN{2, 0xC0A80017, 24, false, true};   // 192.168.0.23
const Ipv4Interface WIFI{3, 0x0A000005, 24, false, true};  // 10.0.0.5

}  // namespace

TEST(PhoneReach, JudgesANetworkByItsCategoryAndTheRulesForThisProgramAlone) {
    using C = NetworkCategory;
    const FirewallRule mdns = changed([](FirewallRule& r) { r.local_ports = "5353"; });
    FirewallState firewall_off = rules({mdns});
    firewall_off.filtering_profiles = FW_PROFILE_DOMAIN | FW_PROFILE_PUBLIC;
    struct Case {
        const char* what;
        std::optional<C> category;
        FirewallState firewall;
        Reach reach;
    };
    const Case cases[] = {
        {"private, the setup's rules", C::Private, rules({setup_rule(), mdns}), Reach::Open},
        {"domain, the setup's rules", C::Domain, rules({mdns, setup_rule()}), Reach::Open},
        {"public, the setup's rules", C::Public, rules({setup_rule(), mdns}), Reach::PublicNetwork},
        {"private, the rule removed", C::Private, rules({mdns}), Reach::FirewallRule},
        {"private, the rule disabled", C::Private,
         rules({changed([](FirewallRule& r) { r.enabled = false; })}), Reach::FirewallRule},
        {"private, the rule for a copy in another folder", C::Private,
         rules(
             {changed([](FirewallRule& r) { r.application = R"(D:\Tools\TapmiraReceiver.exe)"; })}),
         Reach::FirewallRule},
        {"private, the rules cannot be read", C::Private, unreadable(), Reach::Unknown},
        {"public, the rules cannot be read", C::Public, unreadable(), Reach::PublicNetwork},
        {"the category is not known", std::nullopt, rules({setup_rule()}), Reach::Unknown},
        // Rules that do not let the phone in.
        {"private, TCP only", C::Private, rules({changed([](FirewallRule& r) { r.protocol = 6; })}),
         Reach::FirewallRule},
        {"private, outbound", C::Private,
         rules({changed([](FirewallRule& r) { r.inbound = false; })}), Reach::FirewallRule},
        {"private, a block rule", C::Private,
         rules({changed([](FirewallRule& r) { r.allow = false; })}), Reach::FirewallRule},
        {"private, for the public profile only", C::Private,
         rules({changed([](FirewallRule& r) { r.profiles = FW_PROFILE_PUBLIC; })}),
         Reach::FirewallRule},
        // Rules that do.
        {"private, the path in other letters", C::Private, rules({changed([](FirewallRule& r) {
             r.application = R"(c:\program files\tapmira receiver\tapmirareceiver.exe)";
         })}),
         Reach::Open},
        {"private, any program, any protocol, a range", C::Private,
         rules({changed([](FirewallRule& r) {
             r.application.clear();
             r.protocol = FW_PROTOCOL_ANY;
             r.local_ports = "1000-4000";
         })}),
         Reach::Open},
        {"public, a rule widened by hand", C::Public,
         rules({changed([](FirewallRule& r) { r.profiles = 0x7FFFFFFF; })}), Reach::Open},
        {"private, the firewall off there", C::Private, firewall_off, Reach::Open},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge(c.category, c.firewall, EXE, 3000), c.reach) << c.what;
    }
}

TEST(PhoneReach, PortListsAsTheFirewallWritesThem) {
    const std::pair<const char*, bool> cases[] = {
        {"3000", true},      {"5353", false},      {"3000,5353", true}, {"5353, 3000", true},
        {"2000-4000", true}, {"3001-4000", false}, {"*", true},         {"", true},
        {"RPC", false},      {"30000", false},     {"300", false},      {"3000-", false},
    };
    for (const auto& [ports, holds] : cases) EXPECT_EQ(ports_hold(ports, 3000), holds) << ports;
}

namespace {

struct Pc {
    RecordingLog rec;
    std::mutex m;
    std::vector<Ipv4Interface> up = {LO, LAN};
    InterfaceMonitor monitor{rec.log, [this] {
                                 std::lock_guard lock(m);
                                 return std::optional<std::vector<Ipv4Interface>>(up);
                             }};
    FakeInboundFilter filter;
    RecordingSleeper sleeper;
    std::vector<BlockedNetwork> told;
    PhoneReach reach{rec.log,
                     filter,
                     monitor,
                     sleeper,
                     EXE,
                     3000,
                     [this](const BlockedNetwork& b) { told.push_back(b); },
                     [](const std::string&, std::function<void()> body) { body(); }};

    Pc() {
        filter.list.networks = {{2, "{LAN}", NetworkCategory::Public, AdapterKind::Ethernet},
                                {3, "{WIFI}", NetworkCategory::Private, AdapterKind::Wifi}};
        filter.state = rules({setup_rule()});
        monitor.look();
    }
    void set_up(std::vector<Ipv4Interface> list) {
        {
            std::lock_guard lock(m);
            up = std::move(list);
        }
        monitor.look();  // the listener's judgement runs in place
    }
    void category(std::uint32_t index, NetworkCategory c) {
        for (ConnectedNetwork& n : filter.list.networks)
            if (n.interface_index == index) n.category = c;
    }
};

BlockedNetwork public_lan() {
    return {Reach::PublicNetwork, "{LAN}", "192.168.0.23", "ms-settings:network-ethernet"};
}

}  // namespace

TEST(PhoneReach, TellsOfABlockedNetworkEachTimeItBecomesBlockedAfterTheChangeSettled) {
    Pc pc;
    pc.reach.start();
    EXPECT_EQ(pc.sleeper.waits, std::vector<std::chrono::milliseconds>{10s});
    EXPECT_EQ(pc.told, std::vector<BlockedNetwork>{public_lan()});

    // Judged again, still the same: nothing more.
    pc.reach.check_now();
    // The person made it Private: nothing to tell; then a security suite removed the rule.
    pc.category(2, NetworkCategory::Private);
    pc.reach.check_now();
    pc.filter.state = rules({});
    pc.reach.check_now();
    // Another network comes up (Wi-Fi): it is told of too, with its own page.
    pc.set_up({LO, LAN, WIFI});
    EXPECT_EQ(pc.told,
              (std::vector<BlockedNetwork>{
                  public_lan(),
                  {Reach::FirewallRule, "{LAN}", "192.168.0.23", "ms-settings:network-status"},
                  {Reach::FirewallRule, "{WIFI}", "10.0.0.5", "ms-settings:network-status"},
              }));
    // The LAN goes and comes back, still without the rule: told again.
    pc.told.clear();
    pc.set_up({LO, WIFI});
    pc.set_up({LO, LAN, WIFI});
    EXPECT_EQ(pc.told, (std::vector<BlockedNetwork>{{Reach::FirewallRule, "{LAN}", "192.168.0.23",
                                                     "ms-settings:network-status"}}));
}

TEST(PhoneReach, ChangesDuringTheSettleBringOneJudgementAfterTheLast) {
    Pc pc;
    pc.sleeper.during = [&] { pc.set_up({LO, LAN, WIFI}); };
    pc.reach.start();
    // Started, a change in the middle of the wait: the wait begins again, then one look.
    EXPECT_EQ(pc.sleeper.waits, (std::vector<std::chrono::milliseconds>{10s, 10s}));
    EXPECT_EQ(pc.filter.network_queries, 1);
    // Only loopback: nothing to ask the system about.
    pc.set_up({LO});
    EXPECT_EQ(pc.filter.network_queries, 1);
}

TEST(PhoneReach, AStopDuringTheSettleEndsItWithoutAJudgementAndNoneFollows) {
    Pc pc;
    pc.sleeper.during = [&] { pc.reach.stop(); };
    pc.reach.start();
    EXPECT_EQ(pc.sleeper.waits, std::vector<std::chrono::milliseconds>{10s});
    EXPECT_EQ(pc.filter.network_queries, 0);
    EXPECT_TRUE(pc.told.empty());
    // A change after the stop starts no judgement.
    pc.set_up({LO, LAN, WIFI});
    EXPECT_EQ(pc.sleeper.waits.size(), 1u);
    EXPECT_EQ(pc.filter.network_queries, 0);
}

TEST(PhoneReach, LabelsEachAddressWithItsNetworkAndLogsAFailingQueryOnce) {
    Pc pc;
    pc.set_up({LO, LAN, WIFI});
    pc.reach.start();
    const std::vector<std::string> shown = {"192.168.0.23", "10.0.0.5", "127.0.0.1", "172.16.0.9"};
    EXPECT_EQ(pc.reach.labelled(shown),
              (std::vector<std::string>{"192.168.0.23 (공용 — 휴대폰 차단됨)", "10.0.0.5 (개인)",
                                        "127.0.0.1", "172.16.0.9"}));
    pc.filter.state = rules({});
    pc.category(3, NetworkCategory::Domain);
    pc.reach.check_now();
    EXPECT_EQ(pc.reach.labelled(shown)[1], "10.0.0.5 (도메인 — 방화벽 차단됨)");

    // Neither query answers: Private and Domain are not judged, Public still is.
    pc.rec.clear();
    pc.filter.list.status = Status::failed("E_NOTIMPL");
    pc.filter.state = unreadable();
    pc.reach.check_now();
    pc.reach.check_now();
    EXPECT_EQ(pc.reach.labelled(shown)[0], "192.168.0.23");
    EXPECT_EQ(
        pc.rec.records(),
        (std::vector<LogRecord>{{LogLevel::Info, "네트워크 범주 확인 불가(판단 보류): E_NOTIMPL"},
                                {LogLevel::Info,
                                 "방화벽 규칙 확인 불가(판단 보류): INetFwRules::get__NewEnum "
                                 "HRESULT 0x80004001"}}));
    // Without the list, the one profile in force is every network's.
    FirewallState one_profile = rules({setup_rule()});
    one_profile.current_profiles = FW_PROFILE_PRIVATE;
    pc.filter.state = one_profile;
    pc.reach.check_now();
    EXPECT_EQ(pc.reach.labelled(shown)[0], "192.168.0.23 (개인)");
    one_profile.current_profiles = FW_PROFILE_PRIVATE | FW_PROFILE_PUBLIC;
    pc.filter.state = one_profile;
    pc.reach.check_now();
    EXPECT_EQ(pc.reach.labelled(shown)[0], "192.168.0.23");
}
