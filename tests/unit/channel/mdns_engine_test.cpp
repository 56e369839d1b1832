#include "channel/mdns_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "channel/mdns_responder.h"

using namespace tapmira;
using namespace tapmira::dns;
using namespace std::chrono_literals;

namespace {

using Time = MdnsEngine::Time;
using Bytes = std::vector<std::byte>;

// Two interfaces by their index, each with its address.
constexpr std::uint32_t L0 = 3, L1 = 7;
constexpr std::uint32_t IF0 = 0x0A000005;  // 10.0.0.5, on L0
constexpr std::uint32_t IF1 = 0xC0A80702;  // 192.168.7.2, on L1
std::vector<MdnsLink> two_links() { return {{L0, {IF0}}, {L1, {IF1}}}; }
const Endpoint PEER{0x0A000009, 5353};  // another host on the link

Name name(std::string_view t) { return *Name::parse(t); }

std::string type_name(std::uint16_t t) {
    switch (t) {
        case TYPE_A:
            return "A";
        case TYPE_PTR:
            return "PTR";
        case TYPE_TXT:
            return "TXT";
        case TYPE_SRV:
            return "SRV";
        case TYPE_NSEC:
            return "NSEC";
        case TYPE_ANY:
            return "ANY";
        default:
            return std::to_string(t);
    }
}

struct Rr {
    std::string name;
    std::string type;
    bool flush = false;
    std::uint32_t ttl = 0;
    std::string data;
};

struct Msg {
    Header h;
    std::vector<Question> qd;
    std::vector<Rr> an, ns, ar;
    std::uint32_t iface = 0;
    bool multicast = true;
    Endpoint to;
};

Rr decode_rr(const Reader& rd, const Record& r) {
    Rr out{r.name.text(), type_name(r.type), r.cache_flush, r.ttl, {}};
    Name n;
    Srv srv;
    std::uint32_t a;
    TypeBitmap types;
    if (r.type == TYPE_PTR && rd.read_ptr(r, n)) out.data = n.text();
    if (r.type == TYPE_SRV && rd.read_srv(r, srv)) {
        out.data = std::to_string(srv.priority) + " " + std::to_string(srv.weight) + " " +
                   std::to_string(srv.port) + " " + srv.target.text();
    }
    if (r.type == TYPE_A && rd.read_a(r, a)) out.data = ipv4_to_text(a);
    if (r.type == TYPE_TXT) {
        auto d = rd.rdata(r);
        for (std::size_t i = 0; i < d.size(); i += 1 + d[i]) {
            if (!out.data.empty()) out.data += ',';
            out.data.append(reinterpret_cast<const char*>(&d[i + 1]), d[i]);
        }
    }
    if (r.type == TYPE_NSEC && rd.read_nsec(r, n, types)) {
        out.data = n.text();
        for (unsigned t = 0; t < 256; ++t) {
            if (types.has(static_cast<std::uint16_t>(t)))
                out.data += " " + type_name(static_cast<std::uint16_t>(t));
        }
    }
    return out;
}

Msg decode(const MdnsPacket& p) {
    Msg m;
    m.iface = p.link;
    m.multicast = p.multicast;
    m.to = p.to;
    Reader rd(p.bytes());
    EXPECT_TRUE(rd.read_header(m.h));
    for (unsigned i = 0; i < m.h.qdcount; ++i) {
        Question q;
        EXPECT_TRUE(rd.read_question(q));
        m.qd.push_back(q);
    }
    for (auto [count, list] :
         {std::pair{m.h.ancount, &m.an}, {m.h.nscount, &m.ns}, {m.h.arcount, &m.ar}}) {
        for (unsigned i = 0; i < count; ++i) {
            Record r;
            EXPECT_TRUE(rd.read_record(r));
            list->push_back(decode_rr(rd, r));
        }
    }
    return m;
}

std::vector<std::string> types(const std::vector<Rr>& rrs) {
    std::vector<std::string> out;
    for (const auto& r : rrs) out.push_back(r.type);
    return out;
}

using Extra = std::function<void(Writer&)>;

struct Ask {
    std::string_view name;
    std::uint16_t type;
    bool qu = false;
    std::uint16_t qclass = CLASS_IN;
};

// A query; `known` writes its known answers, `authority` its proposed records (a probe).
Bytes query(std::vector<Ask> asks, Extra known = {}, Extra authority = {}, std::uint16_t flags = 0,
            std::uint16_t id = 0) {
    Bytes buf(1500);
    Writer w(buf);
    w.begin(id, flags);
    for (const auto& a : asks)
        w.question(name(a.name), a.type, a.qclass | (a.qu ? CLASS_TOP_BIT : 0));
    w.section(Section::Answer);
    if (known) known(w);
    w.section(Section::Authority);
    if (authority) authority(w);
    auto msg = w.finish();
    return Bytes(msg.begin(), msg.end());
}

Bytes response(Extra answers) {
    Bytes buf(1500);
    Writer w(buf);
    w.begin(0, FLAG_RESPONSE | FLAG_AUTHORITATIVE);
    w.section(Section::Answer);
    answers(w);
    auto msg = w.finish();
    return Bytes(msg.begin(), msg.end());
}

const char* TYPE = "_tapmira._udp.local.";
const char* INSTANCE = "pc._tapmira._udp.local.";
const char* SERVER = "pc.local.";
const Bytes TXT = [] {
    std::string t = "\x06os=win\x0eversion=1.0.18";
    Bytes b;
    for (char c : t) b.push_back(static_cast<std::byte>(c));
    return b;
}();
std::span<const std::uint8_t> txt_rdata() {
    return {reinterpret_cast<const std::uint8_t*>(TXT.data()), TXT.size()};
}

MdnsServiceInfo service(const std::string& label = "pc") {
    MdnsServiceInfo info;
    info.type = TYPE;
    info.name = label + "." + TYPE;
    info.port = 3000;
    info.properties = {{"os", "win"}, {"version", "1.0.18"}};
    info.server = label + ".local.";
    return info;
}

class Engine : public ::testing::Test {
  protected:
    explicit Engine(std::uint32_t seed = 7) : engine(seed) {
        engine.set_links(two_links(), now, out);
        engine.on_rename = [this](const std::string& l) { renames.push_back(l); };
    }

    void start(const MdnsServiceInfo& info = service()) {
        Status taken = engine.set_service(info, now);
        ASSERT_TRUE(taken.ok()) << taken.text();
    }
    // Runs every timer step up to `t`, keeping what was sent.
    void run_until(Time t) {
        while (auto d = engine.next_deadline()) {
            if (*d > t) break;
            now = std::max(now, *d);
            engine.handle_timer(now, out);
        }
        now = t;
    }
    void run_for(MdnsEngine::Clock::duration d) { run_until(now + d); }
    // Registered, probed and announced, with the announcements' rate limit over.
    void announced() {
        start();
        run_for(6s);
        ASSERT_EQ(engine.phase(), MdnsEngine::Phase::Announced);
        out.clear();
    }
    void receive(const Bytes& b, const Endpoint& from = PEER, std::uint32_t iface = L0) {
        engine.handle_packet(iface, b, from, now, out);
    }
    std::vector<Msg> sent() {
        std::vector<Msg> m;
        for (const auto& p : out) m.push_back(decode(p));
        out.clear();
        return m;
    }
    MdnsEngine::Clock::duration until_deadline() const {
        auto d = engine.next_deadline();
        return d ? *d - now : MdnsEngine::Clock::duration::max();
    }

    MdnsEngine engine;
    Time now = Time{} + 1000s;
    MdnsOutbox out;
    std::vector<std::string> renames;
};

}  // namespace

TEST_F(Engine, ProbesThreeTimesThenAnnouncesOnEveryInterface) {
    start();
    EXPECT_TRUE(out.empty());
    EXPECT_LE(until_deadline(), 250ms);  // first probe within 250 ms (RFC 6762 §8.1)

    struct Step {
        Time at;
        std::vector<Msg> msgs;
    };
    std::vector<Step> steps;
    while (auto d = engine.next_deadline()) {
        now = *d;
        engine.handle_timer(now, out);
        steps.push_back({now, sent()});
    }
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Announced);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(steps[i].msgs.size(), 2u);  // one per interface
        for (const auto& m : steps[i].msgs) {
            EXPECT_FALSE(m.h.is_response());
            ASSERT_EQ(m.qd.size(), 1u);
            EXPECT_EQ(m.qd[0].name.text(), INSTANCE);
            EXPECT_EQ(m.qd[0].type, TYPE_ANY);
            EXPECT_EQ(types(m.ns), (std::vector<std::string>{"SRV", "TXT"}));
            EXPECT_EQ(m.ns[0].data, "0 0 3000 pc.local.");
            EXPECT_EQ(m.ns[1].data, "os=win,version=1.0.18");
        }
    }
    EXPECT_EQ(steps[1].at - steps[0].at, 250ms);
    EXPECT_EQ(steps[2].at - steps[1].at, 250ms);
    EXPECT_EQ(steps[3].at - steps[2].at, 250ms);
    EXPECT_EQ(steps[4].at - steps[3].at, 1s);
    EXPECT_EQ(steps[5].at - steps[4].at, 2s);
    for (int i = 3; i < 6; ++i) {
        ASSERT_EQ(steps[i].msgs.size(), 2u);
        const Msg& on0 = steps[i].msgs[0].iface == L0 ? steps[i].msgs[0] : steps[i].msgs[1];
        const Msg& on1 = steps[i].msgs[0].iface == L0 ? steps[i].msgs[1] : steps[i].msgs[0];
        EXPECT_TRUE(on0.h.is_response());
        EXPECT_EQ(on0.h.id, 0);
        EXPECT_EQ(types(on0.an), (std::vector<std::string>{"PTR", "PTR", "SRV", "TXT", "A"}));
        EXPECT_EQ(on0.an[0].name, TYPE);
        EXPECT_EQ(on0.an[0].data, INSTANCE);
        EXPECT_EQ(on0.an[0].ttl, 4500u);
        EXPECT_FALSE(on0.an[0].flush);
        EXPECT_EQ(on0.an[1].name, "_services._dns-sd._udp.local.");
        EXPECT_EQ(on0.an[1].data, TYPE);
        EXPECT_TRUE(on0.an[2].flush);
        EXPECT_EQ(on0.an[2].ttl, 120u);
        EXPECT_TRUE(on0.an[3].flush);
        EXPECT_EQ(on0.an[4].name, SERVER);
        EXPECT_EQ(on0.an[4].data, "10.0.0.5");
        EXPECT_FALSE(on0.an[4].flush);  // the host name is shared with the system's responder
        // Each interface is told its own address only.
        EXPECT_EQ(types(on1.an), (std::vector<std::string>{"PTR", "PTR", "SRV", "TXT", "A"}));
        EXPECT_EQ(on1.an[4].data, "192.168.7.2");
    }
}

TEST_F(Engine, NothingIsAnsweredWhileProbing) {
    start();
    run_for(100ms);
    out.clear();
    receive(query({{INSTANCE, TYPE_SRV}}));
    receive(query({{TYPE, TYPE_PTR}}));
    run_for(200ms);
    for (const auto& m : sent()) EXPECT_FALSE(m.h.is_response());
}

TEST_F(Engine, UniqueAnswersGoAtOnceSharedOnesAfterARandomDelay) {
    announced();
    receive(query({{INSTANCE, TYPE_SRV}}));
    auto now_sent = sent();
    ASSERT_EQ(now_sent.size(), 1u);
    EXPECT_TRUE(now_sent[0].multicast);
    EXPECT_EQ(types(now_sent[0].an), std::vector<std::string>{"SRV"});
    EXPECT_EQ(types(now_sent[0].ar), std::vector<std::string>{"A"});

    std::vector<MdnsEngine::Clock::duration> delays;
    for (int i = 0; i < 20; ++i) {
        run_for(2s);  // past the one-second rate limit
        receive(query({{TYPE, TYPE_PTR}}));
        EXPECT_TRUE(out.empty());
        delays.push_back(until_deadline());
        EXPECT_GE(delays.back(), 20ms);
        EXPECT_LE(delays.back(), 120ms);
        run_for(until_deadline());
        auto m = sent();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(types(m[0].an), std::vector<std::string>{"PTR"});
        EXPECT_EQ(types(m[0].ar), (std::vector<std::string>{"SRV", "TXT", "A"}));
    }
    EXPECT_NE(*std::min_element(delays.begin(), delays.end()),
              *std::max_element(delays.begin(), delays.end()));
}

TEST_F(Engine, KnownAnswersWithHalfTheTtlAreNotRepeated) {
    announced();
    Name type = name(TYPE), instance = name(INSTANCE);
    receive(query({{TYPE, TYPE_PTR}}, [&](Writer& w) { w.ptr(type, CLASS_IN, 2250, instance); }));
    run_for(200ms);
    EXPECT_TRUE(sent().empty());

    // Less than half the TTL left: answered again, and a known SRV leaves the additionals.
    receive(query({{TYPE, TYPE_PTR}}, [&](Writer& w) {
        w.ptr(type, CLASS_IN, 2249, instance);
        w.srv(instance, CLASS_IN, 120, 0, 0, 3000, name(SERVER));
    }));
    run_for(200ms);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(types(m[0].an), std::vector<std::string>{"PTR"});
    EXPECT_EQ(types(m[0].ar), (std::vector<std::string>{"TXT", "A"}));

    // A known answer with other data (another instance) suppresses nothing.
    run_for(2s);
    receive(query({{TYPE, TYPE_PTR}}, [&](Writer& w) {
        w.ptr(type, CLASS_IN, 4500, name("other._tapmira._udp.local."));
    }));
    run_for(200ms);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Engine, UnicastRepliesWhenAskedUnlessTheQuerierSharesThisMachine) {
    announced();
    receive(query({{INSTANCE, TYPE_SRV, true}}));
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].multicast);
    EXPECT_EQ(m[0].to.address, PEER.address);
    EXPECT_EQ(m[0].to.port, 5353);
    EXPECT_EQ(m[0].h.id, 0);
    EXPECT_TRUE(m[0].an[0].flush);

    // From this machine: port 5353 is shared here, so the reply is multicast.
    for (std::uint32_t local : {IF0, IF1, 0x7F000001u}) {
        run_for(2s);
        receive(query({{INSTANCE, TYPE_SRV, true}}), Endpoint{local, 5353});
        m = sent();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_TRUE(m[0].multicast);
    }

    // Not multicast within a quarter of its TTL (30 s for the SRV): multicast it instead.
    run_for(31s);
    receive(query({{INSTANCE, TYPE_SRV, true}}));
    m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].multicast);
}

TEST_F(Engine, ProbeAskingForUnicastGetsItAndAMulticastWhenDue) {
    announced();
    run_for(31s);  // the SRV was last multicast over a quarter of its TTL ago
    auto probe = query({{INSTANCE, TYPE_ANY, true}}, {}, [](Writer& w) {
        w.srv(name(INSTANCE), CLASS_IN, 120, 0, 0, 4000, name("other.local."));
    });
    receive(probe);
    auto m = sent();
    ASSERT_EQ(m.size(), 2u);  // at once: the records are unique
    const Msg& uni = m[0].multicast ? m[1] : m[0];
    const Msg& multi = m[0].multicast ? m[0] : m[1];
    EXPECT_FALSE(uni.multicast);
    EXPECT_TRUE(multi.multicast);
    EXPECT_EQ(types(uni.an), (std::vector<std::string>{"SRV", "TXT"}));
    // The TXT (TTL 75 min) was multicast within a quarter of its TTL; the SRV was not.
    EXPECT_EQ(types(multi.an), std::vector<std::string>{"SRV"});
    // Just multicast: the next probe, 300 ms on, gets the unicast answer alone, as probe
    // defence may repeat every 250 ms.
    run_for(300ms);
    receive(probe);
    m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].multicast);
    EXPECT_EQ(m[0].to.address, PEER.address);
}

TEST_F(Engine, LegacyQueryGetsAConventionalUnicastReply) {
    announced();
    const Endpoint resolver{0x0A000009, 40000};
    receive(query({{INSTANCE, TYPE_SRV}}, {}, {}, 0, 0x4242), resolver);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_FALSE(m[0].multicast);
    EXPECT_EQ(m[0].to.port, 40000);
    EXPECT_EQ(m[0].h.id, 0x4242);
    ASSERT_EQ(m[0].qd.size(), 1u);
    EXPECT_EQ(m[0].qd[0].name.text(), INSTANCE);
    EXPECT_EQ(m[0].qd[0].type, TYPE_SRV);
    ASSERT_EQ(m[0].an.size(), 1u);
    EXPECT_EQ(m[0].an[0].ttl, 10u);
    EXPECT_FALSE(m[0].an[0].flush);
    ASSERT_EQ(m[0].ar.size(), 1u);
    EXPECT_EQ(m[0].ar[0].ttl, 10u);
}

TEST_F(Engine, LegacyFloodNeitherWaitsNorCrowdsOutTheLinksAnswers) {
    announced();
    // 500 legacy PTR queries a second from one resolver; the phone asks by multicast among
    // them, once per round, with the once-a-second limit over between rounds.
    const Endpoint flooder{0x0A000063, 40000};
    int phone_answers = 0, at_once = 0, late = 0;
    for (int round = 0; round < 13; ++round) {
        for (int i = 0; i < 550; ++i) {
            receive(query({{TYPE, TYPE_PTR}}, {}, {}, 0, static_cast<std::uint16_t>(i + 1)),
                    flooder);
            for (const Msg& m : sent()) {
                if (!m.multicast && m.to.address == flooder.address && m.to.port == flooder.port &&
                    m.h.id == i + 1) {
                    ++at_once;
                }
            }
            if (i == 300) receive(query({{TYPE, TYPE_PTR}}));
            run_for(2ms);
            for (const Msg& m : sent()) {
                if (m.multicast && !m.an.empty() && m.an[0].type == "PTR") {
                    ++phone_answers;
                } else if (!m.multicast) {
                    ++late;
                }
            }
        }
    }
    EXPECT_EQ(phone_answers, 13);
    EXPECT_EQ(at_once, 13 * 550);
    EXPECT_EQ(late, 0);
}

TEST_F(Engine, ManyUnicastQueriersNeverCrowdOutTheMulticastAnswer) {
    announced();
    // Twenty hosts ask for the shared PTR with the unicast bit (recently multicast, so each
    // gets a delayed unicast reply), the first of them thirty times; then the phone asks by
    // multicast.
    for (int i = 0; i < 30; ++i)
        receive(query({{TYPE, TYPE_PTR, true}}), Endpoint{0x0A000100, 5353});
    for (std::uint32_t host = 0; host < 20; ++host) {
        receive(query({{TYPE, TYPE_PTR, true}}), Endpoint{0x0A000100 + host, 5353});
    }
    receive(query({{TYPE, TYPE_PTR}}));
    EXPECT_TRUE(out.empty());
    run_for(200ms);
    std::set<std::uint32_t> unicast_to;
    int multicast = 0;
    for (const Msg& m : sent()) {
        ASSERT_EQ(types(m.an), std::vector<std::string>{"PTR"});
        if (m.multicast) {
            ++multicast;
        } else {
            unicast_to.insert(m.to.address);
        }
    }
    // One slot per host: sixteen hosts wait in unicast slots; the rest, and the phone, share
    // the multicast answer.
    EXPECT_EQ(unicast_to.size(), 16u);
    EXPECT_EQ(multicast, 1);
}

TEST_F(Engine, EachRecordIsMulticastAtMostOncePerSecond) {
    announced();
    receive(query({{INSTANCE, TYPE_SRV}}));
    EXPECT_EQ(sent().size(), 1u);
    run_for(500ms);
    receive(query({{INSTANCE, TYPE_SRV}}));
    EXPECT_TRUE(sent().empty());
    run_for(600ms);
    receive(query({{INSTANCE, TYPE_SRV}}));
    EXPECT_EQ(sent().size(), 1u);
}

TEST(EngineAnswers, WhatIsAnsweredForEachQuestion) {
    struct Case {
        const char* what;
        Ask ask;
        std::uint32_t iface;
        std::vector<std::string> answers;
        std::string data;  // of the first answer
    };
    const Case cases[] = {
        {"service type", {TYPE, TYPE_PTR}, L0, {"PTR"}, INSTANCE},
        {"service type, any type", {TYPE, TYPE_ANY}, L0, {"PTR"}, INSTANCE},
        {"type enumeration", {"_services._dns-sd._udp.local.", TYPE_PTR}, L0, {"PTR"}, TYPE},
        {"instance, any type", {INSTANCE, TYPE_ANY}, L0, {"SRV", "TXT"}, "0 0 3000 pc.local."},
        {"instance TXT", {INSTANCE, TYPE_TXT}, L1, {"TXT"}, "os=win,version=1.0.18"},
        {"instance in other case",
         {"PC._TAPMIRA._udp.local.", TYPE_SRV},
         L0,
         {"SRV"},
         "0 0 3000 pc.local."},
        {"instance AAAA does not exist",
         {INSTANCE, TYPE_AAAA},
         L0,
         {"NSEC"},
         std::string(INSTANCE) + " TXT SRV"},
        {"host address", {SERVER, TYPE_A}, L0, {"A"}, "10.0.0.5"},
        {"host address on the other interface: its own",
         {SERVER, TYPE_A},
         L1,
         {"A"},
         "192.168.7.2"},
        {"host IPv6 address is not ours to deny", {SERVER, TYPE_AAAA}, L0, {}, ""},
        {"another instance", {"other._tapmira._udp.local.", TYPE_SRV}, L0, {}, ""},
        {"another service type", {"_http._tcp.local.", TYPE_PTR}, L0, {}, ""},
        {"class CHAOS", {TYPE, TYPE_PTR, false, 3}, L0, {}, ""},
        {"class ANY", {TYPE, TYPE_PTR, false, CLASS_ANY}, L0, {"PTR"}, INSTANCE},
        {"an interface that is not served", {TYPE, TYPE_PTR}, 99, {}, ""},
    };
    for (const auto& c : cases) {
        MdnsEngine engine(3);
        Time now = Time{} + 100s;
        MdnsOutbox out;
        engine.set_links(two_links(), now, out);
        ASSERT_TRUE(engine.set_service(service(), now).ok());
        for (auto d = engine.next_deadline(); d && *d < now + 5s; d = engine.next_deadline()) {
            engine.handle_timer(*d, out);
        }
        out.clear();
        now += 10s;
        engine.handle_packet(c.iface, query({c.ask}), PEER, now, out);
        engine.handle_timer(now + 200ms, out);
        std::vector<std::string> got;
        std::string data;
        for (const auto& p : out) {
            Msg m = decode(p);
            for (const auto& r : m.an) got.push_back(r.type);
            if (!m.an.empty() && data.empty()) data = m.an[0].data;
            EXPECT_EQ(p.link, c.iface) << c.what;
        }
        EXPECT_EQ(got, c.answers) << c.what;
        EXPECT_EQ(data, c.data) << c.what;
    }
}

TEST_F(Engine, ConflictWhileProbingRenamesTheInstance) {
    start();
    run_for(300ms);  // one or two probes out
    receive(response([](Writer& w) {
        w.srv(name(INSTANCE), CLASS_IN | CLASS_TOP_BIT, 120, 0, 0, 4000, name("other.local."));
    }));
    EXPECT_EQ(renames, std::vector<std::string>{"pc (2)"});
    EXPECT_EQ(engine.instance_label(), "pc (2)");
    EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Probing);
    out.clear();
    run_for(260ms);
    auto m = sent();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].qd[0].name.text(), "pc (2)._tapmira._udp.local.");

    // Any record under the name being probed means it is taken.
    receive(
        response([](Writer& w) { w.a(name("pc (2)._tapmira._udp.local."), CLASS_IN, 120, 1); }));
    EXPECT_EQ(engine.instance_label(), "pc (3)");

    // Our own records heard back are no conflict.
    run_for(5s);
    ASSERT_EQ(engine.phase(), MdnsEngine::Phase::Announced);
    std::vector<std::pair<Bytes, std::uint32_t>> own;
    for (const auto& p : out) own.emplace_back(Bytes(p.bytes().begin(), p.bytes().end()), p.link);
    out.clear();
    for (const auto& [bytes, iface] : own) receive(bytes, Endpoint{IF0, 5353}, iface);
    EXPECT_EQ(engine.instance_label(), "pc (3)");
    EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Announced);
}

TEST_F(Engine, ResponsesFromOtherPortsAreIgnored) {
    start();
    run_for(100ms);
    receive(response([](Writer& w) {
                w.srv(name(INSTANCE), CLASS_IN, 120, 0, 0, 4000, name("other.local."));
            }),
            Endpoint{PEER.address, 5354});
    EXPECT_TRUE(renames.empty());
}

TEST_F(Engine, SimultaneousProbeIsDecidedByTheLaterData) {
    start();
    run_for(300ms);
    auto probe_with_port = [](std::uint16_t port) {
        return query({{INSTANCE, TYPE_ANY}}, {}, [port](Writer& w) {
            w.srv(name(INSTANCE), CLASS_IN, 120, 0, 0, port, name(SERVER));
            w.txt(name(INSTANCE), CLASS_IN, 4500, txt_rdata());
        });
    };
    // Ours (port 3000) is later than 2999: we go on probing as planned.
    receive(probe_with_port(2999));
    EXPECT_LE(until_deadline(), 250ms);
    // Our own probe heard back: no change either.
    receive(probe_with_port(3000));
    EXPECT_LE(until_deadline(), 250ms);
    // 3001 is later: on that link we defer for one second, then probe the same name again;
    // the other link, where nobody else probes, goes on.
    receive(probe_with_port(3001));
    EXPECT_TRUE(renames.empty());
    out.clear();
    run_for(999ms);
    auto m = sent();
    EXPECT_FALSE(m.empty());
    for (const auto& msg : m) EXPECT_EQ(msg.iface, L1);
    run_for(1ms);
    m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].iface, L0);
    EXPECT_FALSE(m[0].h.is_response());
    EXPECT_EQ(m[0].qd[0].name.text(), INSTANCE);
}

TEST_F(Engine, ConflictAfterAnnouncingProbesAgainUnderTheSameName) {
    announced();
    receive(response([](Writer& w) {
        w.txt(name(INSTANCE), CLASS_IN | CLASS_TOP_BIT, 4500, std::vector<std::uint8_t>{0});
    }));
    EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Probing);
    EXPECT_EQ(engine.instance_label(), "pc");
    // A goodbye (TTL 0) with other data claims nothing.
    run_for(5s);
    ASSERT_EQ(engine.phase(), MdnsEngine::Phase::Announced);
    receive(response(
        [](Writer& w) { w.txt(name(INSTANCE), CLASS_IN, 0, std::vector<std::uint8_t>{0}); }));
    EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Announced);
}

TEST_F(Engine, GoodbyeWithdrawsTheInstanceButNotSharedNames) {
    announced();
    ASSERT_TRUE(engine.withdraw(now, out));
    auto m = sent();
    ASSERT_EQ(m.size(), 2u);
    for (const auto& g : m) {
        EXPECT_TRUE(g.multicast);
        EXPECT_EQ(types(g.an), (std::vector<std::string>{"PTR", "SRV", "TXT"}));
        for (const auto& r : g.an) EXPECT_EQ(r.ttl, 0u);
    }
    EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Idle);
    EXPECT_FALSE(engine.next_deadline());
    receive(query({{INSTANCE, TYPE_SRV}}));
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(engine.withdraw(now, out));
}

TEST_F(Engine, WithdrawBeforeAnnouncingSendsNothing) {
    start();
    run_for(300ms);
    out.clear();
    EXPECT_TRUE(engine.withdraw(now, out));
    EXPECT_TRUE(out.empty());
    // The service can be registered again afterwards.
    start();
}

TEST_F(Engine, MalformedPacketsChangeNothing) {
    announced();
    // A good question, then an answer count that promises more than there is.
    Bytes q = query({{TYPE, TYPE_PTR}}, [](Writer& w) { w.a(name("x.local."), CLASS_IN, 120, 1); });
    q[7] = std::byte{2};  // ancount 2
    receive(q);
    // A good SRV question, then a truncated known answer.
    Bytes q2 =
        query({{INSTANCE, TYPE_SRV}}, [](Writer& w) { w.a(name("x.local."), CLASS_IN, 120, 1); });
    q2.resize(q2.size() - 3);
    receive(q2);
    receive(Bytes(5, std::byte{0xFF}));
    // A response whose SRV for our name has a broken target: no conflict is taken from it.
    Bytes r = response(
        [](Writer& w) { w.srv(name(INSTANCE), CLASS_IN, 120, 0, 0, 1, name("x.example.")); });
    r[r.size() - 1] = std::byte{0x05};  // the target's root byte becomes a label length
    receive(r);
    EXPECT_EQ(engine.malformed_packets(), 4u);
    EXPECT_FALSE(engine.next_deadline());
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Announced);
}

TEST_F(Engine, AnotherRespondersIdenticalAnswerSuppressesOurs) {
    announced();
    Name type = name(TYPE), instance = name(INSTANCE);
    receive(query({{TYPE, TYPE_PTR}}));
    ASSERT_TRUE(engine.next_deadline());
    receive(response([&](Writer& w) { w.ptr(type, CLASS_IN, 4500, instance); }),
            Endpoint{0x0A000007, 5353});
    run_for(200ms);
    EXPECT_TRUE(sent().empty());

    // With a shorter TTL than ours it does not count.
    run_for(2s);
    receive(query({{TYPE, TYPE_PTR}}));
    receive(response([&](Writer& w) { w.ptr(type, CLASS_IN, 100, instance); }),
            Endpoint{0x0A000007, 5353});
    run_for(200ms);
    EXPECT_EQ(sent().size(), 1u);
}

// A link with two addresses: one of them said by another responder, or held by the querier,
// is no reason to keep quiet about the other.
TEST_F(Engine, OneOfALinksTwoAddressesHeardOrKnownLeavesTheOtherAnswered) {
    constexpr std::uint32_t SECOND = 0x0A000064;  // 10.0.0.100, beside IF0 on L0
    engine.set_links({{L0, {IF0, SECOND}}, {L1, {IF1}}}, now, out);
    announced();
    const Extra first_only = [](Writer& w) { w.a(name(SERVER), CLASS_IN, 120, IF0); };
    for (bool by_responder : {true, false}) {
        SCOPED_TRACE(by_responder ? "another responder's answer" : "a known answer");
        run_for(2s);  // past the once-a-second limit
        if (by_responder) {
            receive(query({{SERVER, TYPE_A}}));
            receive(response(first_only), Endpoint{0x0A000007, 5353});
        } else {
            receive(query({{SERVER, TYPE_A}}, first_only));
        }
        run_for(200ms);
        std::vector<std::string> addresses;
        for (const Msg& m : sent()) {
            for (const Rr& r : m.an) {
                if (r.type == "A") addresses.push_back(r.data);
            }
        }
        EXPECT_THAT(addresses, ::testing::Contains("10.0.0.100"));
    }
}

TEST_F(Engine, TruncatedQueryWaitsForTheRestOfItsKnownAnswers) {
    announced();
    receive(query({{TYPE, TYPE_PTR}}, {}, {}, FLAG_TRUNCATED));
    EXPECT_GE(until_deadline(), 400ms);
    EXPECT_LE(until_deadline(), 500ms);
    run_for(100ms);
    receive(query({}, [](Writer& w) { w.ptr(name(TYPE), CLASS_IN, 4500, name(INSTANCE)); }));
    run_for(500ms);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Engine, ManyConflictsSlowProbingDown) {
    start();
    for (int i = 0; i < 15; ++i) {
        run_for(100ms);
        std::string label = engine.instance_label();
        receive(response([&](Writer& w) {
            w.srv(name(label + "._tapmira._udp.local."), CLASS_IN, 120, 0, 0, 1, name("x.local."));
        }));
    }
    EXPECT_EQ(engine.instance_label(), "pc (16)");
    EXPECT_EQ(until_deadline(), 5s);  // RFC 6762 §8.1
}

TEST_F(Engine, RenamedLabelStaysWithin63Bytes) {
    std::string long_label = std::string(58, 'x') + "\xea\xb9\x80" + "xx";  // 63 bytes
    start(service(long_label));
    run_for(100ms);
    receive(response([&](Writer& w) {
        w.srv(name(long_label + "._tapmira._udp.local."), CLASS_IN, 120, 0, 0, 1, name("x.local."));
    }));
    // 59 bytes would split the 3-byte character.
    EXPECT_EQ(engine.instance_label(), std::string(58, 'x') + " (2)");
}

TEST(EngineService, RejectsUnusableRecords) {
    struct Case {
        const char* what;
        std::function<void(MdnsServiceInfo&)> change;
    };
    const Case cases[] = {
        {"name of another type", [](MdnsServiceInfo& i) { i.name = "pc._http._tcp.local."; }},
        {"empty instance label", [](MdnsServiceInfo& i) { i.name = std::string(".") + TYPE; }},
        {"label over 63 bytes",
         [](MdnsServiceInfo& i) { i.name = std::string(64, 'a') + "." + TYPE; }},
        {"control character in the label",
         [](MdnsServiceInfo& i) { i.name = std::string("p\tc.") + TYPE; }},
        {"TXT key with '='",
         [](MdnsServiceInfo& i) {
             i.properties = {{"o=s", "win"}};
         }},
        {"empty TXT key",
         [](MdnsServiceInfo& i) {
             i.properties = {{"", "win"}};
         }},
        {"TXT string over 255 bytes",
         [](MdnsServiceInfo& i) {
             i.properties = {{"k", std::string(254, 'v')}};
         }},
        {"bad server name", [](MdnsServiceInfo& i) { i.server = "a..local."; }},
        {"bad type",
         [](MdnsServiceInfo& i) {
             i.type = "local.";
             i.name = "pc.local.";
         }},
    };
    for (const auto& c : cases) {
        MdnsEngine engine(1);
        MdnsServiceInfo info = service();
        c.change(info);
        Status refused = engine.set_service(info, Time{});
        EXPECT_EQ(refused.code(), StatusCode::Invalid) << c.what;
        EXPECT_FALSE(refused.text().empty()) << c.what;
        EXPECT_EQ(engine.phase(), MdnsEngine::Phase::Idle) << c.what;
    }
    MdnsEngine engine(1);
    ASSERT_TRUE(engine.set_service(service(), Time{}).ok());
    EXPECT_EQ(engine.set_service(service("other"), Time{}).code(), StatusCode::Exists);
}

namespace {

// One packet in a few words: "probe@3", "announce@3 10.0.0.5", "answer@7 192.168.7.2",
// "bye@3 service 10.0.0.5" (a goodbye of the service and of the address), "bye@3 10.0.0.5".
std::string summary(const Msg& m) {
    std::string link = "@" + std::to_string(m.iface);
    if (!m.h.is_response()) return "probe" + link;
    bool bye = true, service = false;
    std::string addresses;
    for (const auto* list : {&m.an, &m.ar}) {
        for (const auto& r : *list) {
            bye = bye && r.ttl == 0;
            service = service || r.type == "PTR";
            if (r.type == "A") addresses += " " + r.data;
        }
    }
    if (bye) return "bye" + link + (service ? " service" : "") + addresses;
    return (types(m.an).size() >= 4 && m.qd.empty() ? "announce" : "answer") + link + addresses;
}

using Sent = std::vector<std::string>;

// Three probes a quarter second apart, then three announcements, on each link together.
Sent probed_and_announced(std::vector<std::pair<std::uint32_t, std::string>> links) {
    Sent out;
    for (int i = 0; i < 3; ++i) {
        for (const auto& [id, a] : links) out.push_back("probe@" + std::to_string(id));
    }
    for (int i = 0; i < 3; ++i) {
        for (const auto& [id, a] : links) out.push_back("announce@" + std::to_string(id) + " " + a);
    }
    return out;
}

struct Step {
    enum Kind { Links, Register, Withdraw, Query, Wait, Resume } kind;
    std::vector<MdnsLink> links = {};  // Links
    std::uint32_t at = 0;              // Query: the link it arrives on
    MdnsEngine::Clock::duration wait{};
    Sent sent = {};  // what goes out during the step, in order
};
Step links(std::vector<MdnsLink> l, Sent sent = {}) {
    return {Step::Links, std::move(l), 0, {}, std::move(sent)};
}
Step wait(MdnsEngine::Clock::duration d, Sent sent = {}) {
    return {Step::Wait, {}, 0, d, std::move(sent)};
}
Step query(std::uint32_t at, Sent sent) { return {Step::Query, {}, at, {}, std::move(sent)}; }
Step action(Step::Kind k, Sent sent = {}) { return {k, {}, 0, {}, std::move(sent)}; }

constexpr std::uint32_t C = 0x0A000063;  // 10.0.0.99
constexpr std::uint32_t D = 0x0A000064;  // 10.0.0.100

}  // namespace

TEST(EngineLinks, InterfacesComeGoAndChangeWhileTheServiceRuns) {
    const Step registered = action(Step::Register);
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"an interface that comes up later is probed and announced on, there alone",
         {links({{L0, {IF0}}}), registered, wait(6s, probed_and_announced({{L0, "10.0.0.5"}})),
          links({{L0, {IF0}}, {L1, {IF1}}}), wait(6s, probed_and_announced({{L1, "192.168.7.2"}})),
          query(L1, {"answer@7 192.168.7.2"}), query(L0, {"answer@3 10.0.0.5"})}},
        {"no interface at the start: silent, then announced within a second of one",
         {registered, wait(10s), query(L0, {}), links({{L0, {IF0}}}),
          wait(1s, {"probe@3", "probe@3", "probe@3", "announce@3 10.0.0.5"}),
          wait(5s, {"announce@3 10.0.0.5", "announce@3 10.0.0.5"})}},
        {"an interface that goes says goodbye, address included, and is no longer answered",
         {links(two_links()), registered,
          wait(6s, probed_and_announced({{L0, "10.0.0.5"}, {L1, "192.168.7.2"}})),
          links({{L0, {IF0}}}, {"bye@7 service 192.168.7.2"}), query(L1, {}),
          query(L0, {"answer@3 10.0.0.5"})}},
        {"a changed address: a goodbye to the old one and the new announced, without probing",
         {links({{L0, {IF0}}}), registered, wait(6s, probed_and_announced({{L0, "10.0.0.5"}})),
          links({{L0, {C}}}, {"bye@3 10.0.0.5"}),
          wait(6s, {"announce@3 10.0.0.99", "announce@3 10.0.0.99", "announce@3 10.0.0.99"}),
          query(L0, {"answer@3 10.0.0.99"})}},
        {"a second address is announced beside the first, and a goodbye is for the one that went",
         {links({{L0, {IF0}}}), registered, wait(6s, probed_and_announced({{L0, "10.0.0.5"}})),
          links({{L0, {IF0, D}}}),
          wait(6s, {"announce@3 10.0.0.5 10.0.0.100", "announce@3 10.0.0.5 10.0.0.100",
                    "announce@3 10.0.0.5 10.0.0.100"}),
          query(L0, {"answer@3 10.0.0.5 10.0.0.100"}), links({{L0, {D}}}, {"bye@3 10.0.0.5"})}},
        {"gone and back, as at a resume: probed and announced anew",
         {links({{L0, {IF0}}}), registered, wait(6s, probed_and_announced({{L0, "10.0.0.5"}})),
          links({}, {"bye@3 service 10.0.0.5"}), wait(10s), links({{L0, {IF0}}}),
          wait(6s, probed_and_announced({{L0, "10.0.0.5"}}))}},
        {"back with another address: the old one's goodbye again, then probed anew",
         {links({{L0, {IF0}}}), registered, wait(6s, probed_and_announced({{L0, "10.0.0.5"}})),
          links({}, {"bye@3 service 10.0.0.5"}), links({{L0, {C}}}, {"bye@3 10.0.0.5"}),
          wait(6s, probed_and_announced({{L0, "10.0.0.99"}})), query(L0, {"answer@3 10.0.0.99"})}},
        {"after a sleep every interface probes and announces again",
         {links(two_links()), registered,
          wait(6s, probed_and_announced({{L0, "10.0.0.5"}, {L1, "192.168.7.2"}})),
          action(Step::Resume),
          wait(6s, probed_and_announced({{L0, "10.0.0.5"}, {L1, "192.168.7.2"}}))}},
        {"a withdrawal says goodbye on every interface, but not to the addresses, which stay the "
         "PC's",
         {links(two_links()), registered,
          wait(6s, probed_and_announced({{L0, "10.0.0.5"}, {L1, "192.168.7.2"}})),
          action(Step::Withdraw, {"bye@3 service", "bye@7 service"}), links({{L0, {C}}}),
          query(L0, {})}},
        {"without a service, interfaces come and go in silence",
         {links(two_links()), wait(6s), links({{L0, {C}}}), links({}), query(L0, {})}},
    };
    for (const auto& c : cases) {
        MdnsEngine engine(11);
        Time now = Time{} + 1000s;
        MdnsOutbox out;
        int n = 0;
        for (const auto& s : c.steps) {
            ++n;
            switch (s.kind) {
                case Step::Links:
                    engine.set_links(s.links, now, out);
                    break;
                case Step::Register:
                    ASSERT_TRUE(engine.set_service(service(), now).ok());
                    break;
                case Step::Withdraw:
                    engine.withdraw(now, out);
                    break;
                case Step::Resume:
                    engine.restart_links(now);
                    break;
                case Step::Query:
                    now += 2s;  // past the once-a-second limit
                    engine.handle_packet(s.at, query({{INSTANCE, TYPE_SRV}}), PEER, now, out);
                    break;
                case Step::Wait: {
                    Time end = now + s.wait;
                    while (auto d = engine.next_deadline()) {
                        if (*d > end) break;
                        now = std::max(now, *d);
                        engine.handle_timer(now, out);
                    }
                    now = end;
                    break;
                }
            }
            Sent sent;
            for (const auto& p : out) {
                Msg m = decode(p);
                EXPECT_TRUE(p.multicast) << c.what;
                // A multicast leaves by its link's own address.
                if (!p.multicast || p.via == 0)
                    ADD_FAILURE() << c.what << ": step " << n << " sent without a way out";
                sent.push_back(summary(m));
            }
            out.clear();
            EXPECT_EQ(sent, s.sent) << c.what << ": step " << n;
        }
    }
}

TEST(EngineLinks, ServedInterfacesAreThoseThatMulticastAndNeverLoopback) {
    const std::vector<Ipv4Interface> system = {
        {1, 0x7F000001, 8, true, true},     // loopback
        {2, 0xC0A80017, 24, false, true},   // Wi-Fi, two addresses
        {3, 0x0A080005, 24, false, false},  // a VPN without multicast
        {2, 0xC0A80063, 24, false, true},  {4, 0xAC100001, 16, false, true},
    };
    EXPECT_EQ(mdns_links_of(system),
              (std::vector<MdnsLink>{{2, {0xC0A80017, 0xC0A80063}}, {4, {0xAC100001}}}));
}
