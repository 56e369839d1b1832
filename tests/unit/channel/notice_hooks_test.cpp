// The places that raise the notices: the guard's lockout, the server's accepted PIN and the
// worker's check before each task.
#include <gtest/gtest.h>

#include <chrono>

#include "channel/datagram_server.h"
#include "channel/pin_guard.h"
#include "fakes.h"
#include "file_fakes.h"
#include "input/input_worker.h"
#include "input_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;
using namespace std::chrono_literals;
using Ips = std::vector<std::string>;

TEST(NoticeHooks, TheGuardTellsEachLockoutOnceAsItHappens) {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard("012345", clock, rec.log);
    Ips locked;
    guard.set_on_lockout([&](const std::string& ip) { locked.push_back(ip); });
    for (int i = 0; i < MAX_FAILURES - 1; ++i)
        EXPECT_FALSE(guard.check_pin(tapmira::testing::ipv4("10.0.0.2"), "999999"));
    EXPECT_TRUE(locked.empty());
    EXPECT_FALSE(guard.check_pin(tapmira::testing::ipv4("10.0.0.2"), "999999"));
    EXPECT_EQ(locked, Ips{"10.0.0.2"});
    // Refused while locked out, right PIN or not: no second lockout.
    EXPECT_FALSE(guard.check_pin(tapmira::testing::ipv4("10.0.0.2"), "012345"));
    EXPECT_FALSE(guard.check_pin(tapmira::testing::ipv4("10.0.0.2"), "999999"));
    EXPECT_TRUE(guard.check_pin(tapmira::testing::ipv4("10.0.0.3"), "012345"));
    EXPECT_EQ(locked, Ips{"10.0.0.2"});
    // Over, and ten more: locked again, told again.
    clock.t += LOCKOUT_SECONDS;
    for (int i = 0; i < MAX_FAILURES; ++i)
        EXPECT_FALSE(guard.check_pin(tapmira::testing::ipv4("10.0.0.2"), "999999"));
    EXPECT_EQ(locked, (Ips{"10.0.0.2", "10.0.0.2"}));
}

TEST(NoticeHooks, TheServerTellsEveryRequestWithTheRightPinAndNothingElse) {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard("012345", clock, rec.log);
    MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    DatagramServer server{
        rec.log,
        guard,
        store,
        HostInfo{[] { return std::string("PC"); }, [] { return std::string("192.168.0.7"); }},
        [](const Command&) { return Status::done(); },
        &clock};
    Ips accepted;
    server.set_on_pin_accepted([&](std::uint32_t ip) { accepted.push_back(ipv4_to_text(ip)); });
    struct Case {
        std::string datagram;
        bool told;
    };
    for (const Case& c : {Case{"scan", false}, Case{R"({"type":"scan","pin":"012345"})", false},
                          Case{R"({"type":"ping","pin":"012345"})", false},
                          Case{R"({"type":"x","pin":"999999"})", false},
                          Case{R"({"type":"move","dx":1,"dy":2})", false}, Case{"{broken", false},
                          Case{R"({"type":"move","dx":1,"dy":2,"pin":"012345"})", true},
                          Case{R"({"type":"fetch_shortcuts","pin":"012345"})", true},
                          Case{R"({"type":"click","pin":12345})", false}}) {
        SCOPED_TRACE(c.datagram);
        accepted.clear();
        server.handle_datagram(std::as_bytes(std::span(c.datagram.data(), c.datagram.size())),
                               tapmira::testing::ipv4("10.0.0.5"), [](std::string_view) {});
        EXPECT_EQ(accepted, c.told ? Ips{"10.0.0.5"} : Ips{});
    }
}

namespace {

class RecordingPrecheck final : public InputPrecheck {
  public:
    explicit RecordingPrecheck(Timeline& t) : timeline(t) {}
    void before_input() override { timeline.add("precheck"); }
    Timeline& timeline;
};

}  // namespace

TEST(NoticeHooks, TheWorkerAsksBeforeEachTaskItPerforms) {
    RecordingLog rec;
    Timeline timeline;
    FakeInputDevice device{timeline};
    FakeSleeper sleeper{timeline};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    PauseFlag pause;
    FakeClock clock;
    InputWorker worker{queue, pause, device, sleeper, rec.log, &clock};
    RecordingPrecheck precheck{timeline};

    queue.put(InputTask::click());
    EXPECT_TRUE(worker.run_once(0ms));  // before it is set: not asked
    worker.set_precheck(&precheck);
    queue.put(InputTask::click());
    queue.put(InputTask::press(key("a")));
    EXPECT_TRUE(worker.run_once(0ms));
    EXPECT_TRUE(worker.run_once(0ms));
    // A task the pause discards is not input.
    pause.set();
    queue.put(InputTask::click());
    EXPECT_TRUE(worker.run_once(0ms));
    EXPECT_EQ(timeline.entries(),
              (std::vector<std::string>{"click left", "precheck", "click left", "precheck",
                                        "down a", "wait 20", "up a"}));
}
