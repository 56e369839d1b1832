// The real responder's set-up and tear-down on sockets, without sending anything: its
// traffic with peers is tested in network namespaces (tests/interop, tests/e2e).
#include "channel/mdns_responder.h"

#include <gtest/gtest.h>

using namespace tapmira;

namespace {

MdnsResponder::Options loopback_only() {
    MdnsResponder::Options o;
    o.port = 0;  // an ephemeral port: nothing here may collide with a real responder
    o.interfaces = {0x7F000001};
    return o;
}

MdnsServiceInfo refused_record() {
    MdnsServiceInfo info;
    info.type = "_tapmira._udp.local.";
    info.name = "pc._other._udp.local.";  // not of the type: refused before anything is sent
    info.address = {127, 0, 0, 1};
    info.port = 3000;
    info.server = "pc.local.";
    return info;
}

}  // namespace

TEST(MdnsResponder, RefusedRegistrationStillWithdrawsAndCloses) {
    ASSERT_TRUE(net_startup().ok);
    std::string error;
    auto r = MdnsResponder::create(loopback_only(), error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->interfaces(), std::vector<std::uint32_t>{0x7F000001});
    EXPECT_FALSE(r->register_service(refused_record(), error));
    EXPECT_NE(error.find("is not of type"), std::string::npos) << error;
    EXPECT_EQ(r->phase(), MdnsEngine::Phase::Idle);
    error.clear();
    EXPECT_TRUE(r->unregister_service(error)) << error;  // nothing to take back is no failure
    r->close();                                           // the threads end: close returns
    r->close();
    EXPECT_FALSE(r->register_service(refused_record(), error));
    EXPECT_EQ(error, "mDNS responder closed");
}

TEST(MdnsResponder, NoUsableInterfaceIsAnError) {
    ASSERT_TRUE(net_startup().ok);
    MdnsResponder::Options o = loopback_only();
    o.interfaces = {0xC0000237};  // 192.0.2.55: no interface of this machine has it
    std::string error;
    EXPECT_FALSE(MdnsResponder::create(o, error));
    EXPECT_EQ(error.rfind("192.0.2.55: ", 0), 0u) << error;
}
