#include "channel/mdns_advertise.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes.h"

using namespace tapmira;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

namespace {

// Records the calls the advertisement makes, and fails where told to.
struct ResponderScript {
    bool fail_create = false;
    bool fail_register = false;
    bool fail_unregister = false;
    bool throw_unregister = false;
    bool left_running = false;  // threads outlive the close
    std::vector<std::string> calls;
    std::optional<MdnsServiceInfo> registered;
};

class FakeResponder final : public ServiceResponder {
  public:
    explicit FakeResponder(ResponderScript& s) : s_(s) {}
    Status register_service(const MdnsServiceInfo& info) override {
        s_.calls.push_back("register");
        s_.registered = info;
        return s_.fail_register ? Status::refused("registration refused") : Status::done();
    }
    Status unregister_service(const MdnsServiceInfo&) override {
        s_.calls.push_back("unregister");
        if (s_.throw_unregister) throw std::runtime_error("boom");
        return s_.fail_unregister ? Status::failed("withdrawal failed") : Status::done();
    }
    void close() override { s_.calls.push_back("close"); }
    bool left_running() const override { return s_.left_running; }
    ~FakeResponder() override { s_.calls.push_back("destroyed"); }

  private:
    ResponderScript& s_;
};

ResponderFactory factory(ResponderScript& s) {
    return [&s]() -> Result<std::unique_ptr<ServiceResponder>> {
        s.calls.push_back("create");
        if (s.fail_create) return Status::failed("no IPv4 interface can multicast");
        return std::unique_ptr<ServiceResponder>(std::make_unique<FakeResponder>(s));
    };
}

struct Advert {
    RecordingLog rec;
    ResponderScript script;
    std::string host = "DESKTOP-7Q2K";
    bool no_responder_facility = false;
    std::unique_ptr<MdnsAdvertiser> adv;

    MdnsAdvertiser& make() {
        adv = std::make_unique<MdnsAdvertiser>(
            rec.log, no_responder_facility ? ResponderFactory{} : factory(script),
            [this] { return host; });
        return *adv;
    }
};

const std::string WARNING = "[mDNS] 광고 실패(서버는 정상 동작): ";

}  // namespace

TEST(HostLabel, ValidLabelsStayAndOthersAreMadeIntoOne) {
    struct Case {
        const char* host;
        std::string label;
    };
    const Case cases[] = {
        {"DESKTOP-7Q2K", "DESKTOP-7Q2K"},
        {"my--pc", "my--pc"},
        {"\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98-PC",
         "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98-PC"},  // 김철수-PC
        {"pc.corp.example.com", "pc"},
        {"my_pc", "my-pc"},
        {"Living Room PC", "Living-Room-PC"},
        {"a _ b", "a-b"},
        {"-pc-", "pc"},
        {"__pc__", "pc"},
        {"pc\xff\xfe", "pc"},         // not UTF-8
        {"pc\xed\xa0\x80x", "pc-x"},  // an encoded surrogate is not UTF-8 either
        {"pc\xc0\xafx", "pc-x"},      // nor an overlong form
        {".hidden", "hidden"},
        {"", "tapmira"},
        {"___", "tapmira"},
        {"...", "tapmira"},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_label_from_host_name(c.host), c.label) << c.host;

    EXPECT_EQ(dns_label_from_host_name(std::string(70, 'a')), std::string(63, 'a'));
    // 21 three-byte characters are 63 bytes; a 64th byte would split the next character.
    std::string hangul;
    for (int i = 0; i < 22; ++i) hangul += "\xea\xb9\x80";
    EXPECT_EQ(dns_label_from_host_name(hangul), hangul.substr(0, 63));
    EXPECT_EQ(dns_label_from_host_name("a" + hangul), "a" + hangul.substr(0, 60));
    // A cut that leaves a hyphen at the end drops it.
    EXPECT_EQ(dns_label_from_host_name(std::string(62, 'a') + "-b"), std::string(62, 'a'));
}

TEST(ServiceRecord, HoldsExactlyWhatIsAdvertised) {
    MdnsServiceInfo info = build_service_info("DESKTOP-7Q2K", 3000);
    EXPECT_EQ(info.type, "_tapmira._udp.local.");
    EXPECT_EQ(info.name, "DESKTOP-7Q2K._tapmira._udp.local.");
    EXPECT_EQ(info.server, "DESKTOP-7Q2K.local.");
    EXPECT_EQ(info.port, 3000);
    EXPECT_EQ(info.properties, (std::vector<std::pair<std::string, std::string>>{
                                   {"os", "win"}, {"version", "1.0.18"}}));
    // The engine takes the record as built.
    MdnsEngine engine(1);
    Status taken = engine.set_service(info, MdnsEngine::Time{});
    EXPECT_TRUE(taken.ok()) << taken.text();
}

TEST(Advertise, StartRegistersAndLogsHostAndPortStopWithdrawsAndCloses) {
    Advert a;
    a.make().start_mdns_advertise();
    EXPECT_EQ(a.script.calls, (std::vector<std::string>{"create", "register"}));
    ASSERT_TRUE(a.script.registered);
    EXPECT_EQ(a.script.registered->name, "DESKTOP-7Q2K._tapmira._udp.local.");
    EXPECT_EQ(a.rec.records(),
              (std::vector<LogRecord>{
                  {LogLevel::Info, "[mDNS] _tapmira._udp 광고 시작 (DESKTOP-7Q2K:3000)"}}));
    EXPECT_TRUE(a.adv->holds_responder());
    EXPECT_TRUE(a.adv->service_info());

    a.adv->stop_mdns_advertise();
    EXPECT_EQ(a.script.calls,
              (std::vector<std::string>{"create", "register", "unregister", "close", "destroyed"}));
    EXPECT_FALSE(a.adv->holds_responder());
    EXPECT_FALSE(a.adv->service_info());
    EXPECT_EQ(a.rec.records().size(), 1u);  // the stop writes nothing
    EXPECT_FALSE(a.adv->left_threads_running());

    a.adv->stop_mdns_advertise();  // a second stop does nothing
    EXPECT_EQ(a.script.calls.size(), 5u);
}

TEST(Advertise, AResponderWhoseThreadsOutliveItsCloseIsReportedAfterTheStop) {
    Advert a;
    a.script.left_running = true;
    a.make().start_mdns_advertise();
    EXPECT_FALSE(a.adv->left_threads_running());
    a.adv->stop_mdns_advertise();
    EXPECT_TRUE(a.adv->left_threads_running());
    EXPECT_FALSE(a.adv->holds_responder());
}

TEST(Advertise, TheHostNameIsMadeIntoTheLabel) {
    Advert a;
    a.host = "my_pc.lan";
    a.make().start_mdns_advertise();
    ASSERT_TRUE(a.script.registered);
    EXPECT_EQ(a.script.registered->name, "my-pc._tapmira._udp.local.");
    EXPECT_EQ(a.script.registered->server, "my-pc.local.");
    EXPECT_EQ(a.rec.records().at(0).message, "[mDNS] _tapmira._udp 광고 시작 (my-pc:3000)");
}

TEST(Advertise, FailuresWriteOneWarningAndTheStopCleansUpWhatWasMade) {
    struct Case {
        const char* what;
        std::function<void(Advert&)> setup;
        std::string logged;
        bool responder_held;
        bool record_held;
        std::vector<std::string> calls_at_stop;  // after those of the start
    };
    const Case cases[] = {
        {"responder cannot be created",
         [](Advert& a) { a.script.fail_create = true; },
         "no IPv4 interface can multicast",
         false,
         false,
         {}},
        {"registration refused",
         [](Advert& a) { a.script.fail_register = true; },
         "registration refused",
         true,
         true,
         {"unregister", "close", "destroyed"}},
        {"no responder facility",
         [](Advert& a) { a.no_responder_facility = true; },
         "mDNS responder unavailable",
         false,
         false,
         {}},
    };
    for (const auto& c : cases) {
        Advert a;
        c.setup(a);
        a.make().start_mdns_advertise();
        EXPECT_EQ(a.rec.records(),
                  (std::vector<LogRecord>{{LogLevel::Warning, WARNING + c.logged}}))
            << c.what;
        EXPECT_EQ(a.adv->holds_responder(), c.responder_held) << c.what;
        EXPECT_EQ(a.adv->service_info().has_value(), c.record_held) << c.what;
        std::size_t before = a.script.calls.size();
        a.adv->stop_mdns_advertise();
        EXPECT_EQ(
            std::vector<std::string>(a.script.calls.begin() + static_cast<std::ptrdiff_t>(before),
                                     a.script.calls.end()),
            c.calls_at_stop)
            << c.what;
        EXPECT_FALSE(a.adv->holds_responder()) << c.what;
        EXPECT_FALSE(a.adv->service_info()) << c.what;
        EXPECT_EQ(a.rec.records().size(), 1u) << c.what;
    }
}

TEST(Advertise, FailedWithdrawalSkipsTheCloseSilently) {
    for (bool throws : {false, true}) {
        Advert a;
        a.script.fail_unregister = !throws;
        a.script.throw_unregister = throws;
        a.make().start_mdns_advertise();
        a.rec.clear();
        a.adv->stop_mdns_advertise();
        EXPECT_EQ(a.script.calls, (std::vector<std::string>{"create", "register", "unregister"}));
        EXPECT_FALSE(a.adv->holds_responder());
        EXPECT_FALSE(a.adv->service_info());
        EXPECT_TRUE(a.rec.records().empty());
    }
}
