#include "channel/local_address.h"

#include <gtest/gtest.h>

#include <map>

#include "channel/datagram_server.h"
#include "fakes.h"
#include "file_fakes.h"

using namespace tapmira;
using tapmira::testing::FakeClock;
using tapmira::testing::RecordingLog;

namespace {

std::uint32_t ip(const char* dotted) { return Endpoint::parse(dotted, 0)->address; }

struct Rig {
    RecordingLog rec;
    std::vector<Ipv4Interface> system = {
        {1, ip("127.0.0.1"), 8, true, true},
        {2, ip("192.168.0.23"), 24, false, true},  // the Wi-Fi, with a second address
        {2, ip("192.168.0.99"), 24, false, true},
        {3, ip("10.8.0.5"), 24, false, false},    // a VPN, which holds the default route
        {4, ip("100.64.0.7"), 32, false, false},  // a point-to-point link
        {5, ip("172.16.0.2"), 16, false, true},   // two virtual adapters on one network
        {6, ip("172.16.1.2"), 16, false, true},
    };
    InterfaceMonitor monitor{rec.log, [this] { return system; }};
    std::map<std::uint32_t, std::uint32_t> routes = {{ip("203.0.113.9"), ip("10.8.0.5")},
                                                     {ip("172.16.5.5"), ip("172.16.1.2")}};
    std::vector<std::string> probed;
    LocalAddresses addresses{monitor, [] { return std::string("10.8.0.5"); },
                             [this](std::uint32_t to) -> std::optional<std::uint32_t> {
                                 probed.push_back(ipv4_to_text(to));
                                 auto it = routes.find(to);
                                 if (it == routes.end()) return std::nullopt;
                                 return it->second;
                             }};
    Rig() { monitor.look(); }
};

}  // namespace

TEST(LocalAddresses, TheSenderGetsTheAddressOfTheInterfaceItReaches) {
    struct Case {
        const char* sender;
        const char* reply;
        std::vector<std::string> probed;
    };
    const Case cases[] = {
        {"192.168.0.50",
         "192.168.0.23",
         {}},  // the phone on the Wi-Fi, while the VPN holds the default route
        {"192.168.0.255", "192.168.0.23", {}},
        {"10.8.0.1", "10.8.0.5", {}},
        {"127.0.0.1", "127.0.0.1", {}},
        {"127.0.0.9", "127.0.0.1", {}},
        {"192.168.0.23", "192.168.0.23", {}},  // from this PC, by its own address
        {"192.168.0.99", "192.168.0.99", {}},  // and by its second one on that network
        {"100.64.0.7", "100.64.0.7", {}},
        {"203.0.113.9", "10.8.0.5", {"203.0.113.9"}},    // behind a router: the route decides
        {"172.16.5.5", "172.16.1.2", {"172.16.5.5"}},    // on two interfaces' networks: so does it
        {"198.51.100.1", "10.8.0.5", {"198.51.100.1"}},  // no route found: the default route's
        {"not an address", "10.8.0.5", {}},
    };
    for (const auto& c : cases) {
        Rig rig;
        EXPECT_EQ(rig.addresses.for_sender(c.sender), c.reply) << c.sender;
        EXPECT_EQ(rig.probed, c.probed) << c.sender;
    }
}

TEST(LocalAddresses, ARouteIsProbedOncePerSenderUntilTheNetworkChanges) {
    Rig rig;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.addresses.for_sender("203.0.113.9"), "10.8.0.5");
    EXPECT_EQ(rig.probed.size(), 1u);
    rig.system.push_back({7, ip("192.0.2.44"), 24, false, true});
    rig.routes[ip("203.0.113.9")] = ip("192.0.2.44");
    rig.monitor.look();
    EXPECT_EQ(rig.addresses.for_sender("203.0.113.9"), "192.0.2.44");
    EXPECT_EQ(rig.probed.size(), 2u);
}

TEST(LocalAddresses, UsableAddressesPutTheDefaultRoutesFirstAndLeaveOutLoopback) {
    struct Case {
        const char* what;
        std::vector<Ipv4Interface> system;
        std::string default_route;
        std::vector<std::string> usable;
    };
    const Ipv4Interface lo{1, ip("127.0.0.1"), 8, true, true};
    const Ipv4Interface wifi{2, ip("192.168.0.23"), 24, false, true};
    const Ipv4Interface vpn{3, ip("10.8.0.5"), 24, false, true};
    const Case cases[] = {
        {"one network", {lo, wifi}, "192.168.0.23", {"192.168.0.23"}},
        {"the VPN holds the default route",
         {lo, wifi, vpn},
         "10.8.0.5",
         {"10.8.0.5", "192.168.0.23"}},
        {"no default route", {lo, wifi}, "127.0.0.1", {"192.168.0.23"}},
        {"no network", {lo}, "127.0.0.1", {"127.0.0.1"}},
        {"the list lags behind the route", {lo}, "192.168.0.23", {"192.168.0.23"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.system = c.system;
        rig.monitor.look();
        EXPECT_EQ(rig.addresses.usable(c.default_route), c.usable) << c.what;
    }
}

TEST(LocalAddresses, TheDiscoveryReplyCarriesTheAddressTheSenderReaches) {
    Rig rig;
    FakeClock clock;
    PinGuard guard{"012345", clock, rig.rec.log};
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rig.rec.log, {}};
    const HostInfo host{
        [] { return std::string("pc"); }, [] { return std::string("10.8.0.5"); },
        [&](const std::string& sender) { return rig.addresses.for_sender(sender); }};
    DatagramServer server{
        rig.rec.log, guard, store, host, [](const Command&) { return Status::done(); }, &clock};
    for (auto [sender, datagram] : {std::pair{"192.168.0.50", "scan"},
                                    {"192.168.0.50", R"({"type":"scan"})"},
                                    {"10.8.0.1", R"({"type":"scan"})"}}) {
        std::vector<std::string> replies;
        std::string_view bytes(datagram);
        server.handle_datagram(std::as_bytes(std::span(bytes.data(), bytes.size())),
                               tapmira::testing::ipv4(sender),
                               [&](std::string_view r) { replies.emplace_back(r); });
        std::string mine = std::string(sender).starts_with("192.") ? "192.168.0.23" : "10.8.0.5";
        EXPECT_EQ(replies,
                  std::vector<std::string>{"device_info:pc|" + mine + "|win|012345|1.0.18"})
            << sender << " " << datagram;
    }
}
