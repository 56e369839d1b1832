// The real responder on sockets: set-up and tear-down, and what it makes of datagrams sent
// to it on 127.0.0.1. Its traffic with peers on a link is tested in network namespaces
// (tests/interop, tests/e2e).
#include "channel/mdns_responder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using namespace tapmira;

namespace {

MdnsResponder::Options ephemeral_port() {
    MdnsResponder::Options o;
    o.port = 0;  // an ephemeral port: nothing here may collide with a real responder
    return o;
}

// The loopback interface as the system lists it, passed off as a LAN with multicast, so that
// the responder serves it: the sockets are what is tested here.
std::vector<Ipv4Interface> loopback_interface() {
    for (const auto& i : ipv4_interfaces().value_or(std::vector<Ipv4Interface>{})) {
        if (i.address == 0x7F000001) {
            Ipv4Interface lo = i;
            lo.multicast = true;
            lo.loopback = false;
            return {lo};
        }
    }
    ADD_FAILURE() << "no interface holds 127.0.0.1";
    return {};
}

MdnsServiceInfo refused_record() {
    MdnsServiceInfo info;
    info.type = "_tapmira._udp.local.";
    info.name = "pc._other._udp.local.";  // not of the type: refused before anything is sent
    info.port = 3000;
    info.server = "pc.local.";
    return info;
}

UdpSocket loopback_socket() {
    UdpSocket s;
    Status made = s.open();
    EXPECT_TRUE(made.ok()) << made.text();
    Status bound = s.bind("127.0.0.1", 0);
    EXPECT_TRUE(bound.ok()) << bound.text();
    return s;
}

// A legacy (one-shot) SRV query for pc's instance, padded with zero bytes to `size`.
std::vector<std::byte> srv_query(std::uint16_t id, std::size_t size = 0) {
    std::vector<std::byte> buf(1500);
    dns::Writer w(buf);
    w.begin(id, 0);
    w.question(*dns::Name::parse("pc._tapmira._udp.local."), dns::TYPE_SRV, dns::CLASS_IN);
    auto msg = w.finish();
    std::vector<std::byte> out(msg.begin(), msg.end());
    if (size > out.size()) out.resize(size, std::byte{0});
    return out;
}

}  // namespace

TEST(MdnsResponder, OversizeDatagramsAreDroppedAndNeverDeafenIt) {
    ASSERT_TRUE(net_startup().ok());
    // A port no real responder uses, known before the responder binds it.
    std::uint16_t port;
    {
        UdpSocket probe = loopback_socket();
        Result<Endpoint> local = probe.local_endpoint();
        ASSERT_TRUE(local) << local.text();
        port = local->port;
    }
    MdnsResponder::Options o = ephemeral_port();
    o.port = port;
    auto made = MdnsResponder::create(o);
    ASSERT_TRUE(made) << made.text();
    auto& r = *made;
    r->set_interfaces(loopback_interface());
    MdnsServiceInfo info = refused_record();
    info.name = "pc._tapmira._udp.local.";
    Status registered = r->register_service(info);
    ASSERT_TRUE(registered.ok()) << registered.text();
    for (int i = 0; i < 300 && r->phase() == MdnsEngine::Phase::Probing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(r->phase(), MdnsEngine::Phase::Probing);

    UdpSocket client = loopback_socket();
    client.set_receive_timeout_ms(1000);
    const Endpoint to{0x7F000001, port};
    // Ten well-formed queries in datagrams over the 9,000 bytes an mDNS message may have,
    // then one of the usual size.
    for (std::uint16_t id = 1; id <= 10; ++id) {
        ASSERT_TRUE(client.send_to(srv_query(id, 9001), to).ok());
    }
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send_to(srv_query(0x7777), to).ok());
    std::set<std::uint16_t> answered;
    std::vector<std::byte> buf(65536);
    for (;;) {
        Result<ReceivedDatagram> got = client.receive(buf);
        if (!got) break;
        if (got->size < 2) continue;
        auto id = static_cast<std::uint16_t>((std::to_integer<unsigned>(buf[0]) << 8) |
                                             std::to_integer<unsigned>(buf[1]));
        answered.insert(id);
        if (id == 0x7777) break;
    }
    // The usual query is answered at once; the oversize ones are dropped, unanswered.
    EXPECT_EQ(answered, std::set<std::uint16_t>{0x7777});
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
    (void)r->unregister_service();
    r->close();
}

TEST(MdnsResponder, RefusedRegistrationStillWithdrawsAndCloses) {
    ASSERT_TRUE(net_startup().ok());
    auto made = MdnsResponder::create(ephemeral_port());
    ASSERT_TRUE(made) << made.text();
    auto& r = *made;
    r->set_interfaces(loopback_interface());
    ASSERT_EQ(r->links().size(), 1u);
    EXPECT_EQ(r->links()[0].addresses, std::vector<std::uint32_t>{0x7F000001});
    Status refused = r->register_service(refused_record());
    EXPECT_EQ(refused.code(), StatusCode::Invalid);
    EXPECT_NE(refused.text().find("is not of type"), std::string::npos) << refused.text();
    EXPECT_EQ(r->phase(), MdnsEngine::Phase::Idle);
    Status withdrawn = r->unregister_service();
    EXPECT_TRUE(withdrawn.ok()) << withdrawn.text();  // nothing to take back is no failure
    r->close();                                       // the threads end: close returns
    r->close();
    Status closed = r->register_service(refused_record());
    EXPECT_EQ(closed.code(), StatusCode::Closed);
    EXPECT_EQ(closed.text(), "mDNS responder closed");
}

namespace {

void serves_interfaces_only_once_they_come(bool stale_index) {
    ASSERT_TRUE(net_startup().ok());
    auto made = MdnsResponder::create(ephemeral_port());
    ASSERT_TRUE(made) << made.text();
    auto& r = *made;
    // None at first: registered as usual, announced nowhere yet.
    MdnsServiceInfo info = refused_record();
    info.name = "pc._tapmira._udp.local.";
    Status registered = r->register_service(info);
    ASSERT_TRUE(registered.ok()) << registered.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(r->links().empty());
    EXPECT_EQ(r->phase(), MdnsEngine::Phase::Probing);

    UdpSocket client = loopback_socket();
    client.set_receive_timeout_ms(300);
    const Endpoint to{0x7F000001, r->port()};
    auto answered = [&](std::uint16_t id) {
        EXPECT_TRUE(client.send_to(srv_query(id), to).ok());
        std::vector<std::byte> buf(65536);
        for (;;) {
            Result<ReceivedDatagram> got = client.receive(buf);
            if (!got) return false;
            if (got->size >= 2 && std::to_integer<unsigned>(buf[0]) == (id >> 8u) &&
                std::to_integer<unsigned>(buf[1]) == (id & 0xFFu)) {
                return true;
            }
        }
    };
    EXPECT_FALSE(answered(1));  // a query on loopback, which is not served

    std::vector<Ipv4Interface> lo = loopback_interface();
    // Wine lists an interface made anew under the index its name had before: the datagrams'
    // own index then matches no interface, and the sender's network decides.
    if (stale_index && !lo.empty()) lo[0].index += 1000;
    r->set_interfaces(lo);
    for (int i = 0; i < 300 && r->phase() == MdnsEngine::Phase::Probing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool served = false;  // answers start once probing is over
    for (std::uint16_t id = 2; id < 20 && !served; ++id) served = answered(id);
    EXPECT_TRUE(served);

    r->set_interfaces({});
    EXPECT_TRUE(r->links().empty());
    EXPECT_FALSE(answered(100));
    (void)r->unregister_service();
    r->close();
}

}  // namespace

TEST(MdnsResponder, ServesInterfacesOnlyOnceTheyComeAndNotAfterTheyGo) {
    for (bool stale_index : {false, true}) {
        SCOPED_TRACE(stale_index ? "listed under an index the datagrams do not carry"
                                 : "listed as it is");
        serves_interfaces_only_once_they_come(stale_index);
    }
}
