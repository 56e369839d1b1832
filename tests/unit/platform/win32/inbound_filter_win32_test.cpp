#include "platform/win32/inbound_filter_win32.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/network_watch.h"

using namespace tapmira;

// Each interface the receiver serves is found in the network list under its own index, so
// that its verdict lands beside its address.
TEST(Win32InboundFilter, FindsTheNetworkOfEachInterfaceThatIsUp) {
    Win32InboundFilter filter;
    const NetworkList list = filter.networks();
    ASSERT_TRUE(list.status.ok()) << list.status.text();
    const auto up = ipv4_interfaces();
    ASSERT_TRUE(up);
    for (const Ipv4Interface& i : *up) {
        if (i.loopback) continue;
        const auto n =
            std::count_if(list.networks.begin(), list.networks.end(),
                          [&](const ConnectedNetwork& c) { return c.interface_index == i.index; });
        EXPECT_EQ(n, 1) << "interface " << i.index;
    }
    for (const ConnectedNetwork& c : list.networks) {
        EXPECT_FALSE(c.network_id.empty());
        std::printf("interface %u: network %s, category %d, adapter %d\n", c.interface_index,
                    c.network_id.c_str(), static_cast<int>(c.category),
                    static_cast<int>(c.adapter));
    }
}

// Wine lists no rules (the enumeration is not implemented): that must be a failure, never
// "no rules", which would tell the user the setup's rule is gone.
TEST(Win32InboundFilter, ARuleListThatCannotBeReadIsAFailureNotAnEmptyList) {
    Win32InboundFilter filter;
    const FirewallState state = filter.firewall();
    std::printf("firewall: %s, %zu rules, profiles in force %u, filtering %u\n",
                state.status.ok() ? "read" : state.status.text().c_str(), state.rules.size(),
                state.current_profiles, state.filtering_profiles);
    if (!state.status.ok()) {
        EXPECT_TRUE(state.rules.empty());
        EXPECT_NE(state.status.text().find("HRESULT 0x"), std::string::npos);
    } else {
        for (const FirewallRule& r : state.rules) EXPECT_NE(r.profiles, 0u) << r.name;
    }
}
