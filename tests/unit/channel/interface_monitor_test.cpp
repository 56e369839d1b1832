#include "channel/interface_monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fakes.h"

using namespace tapmira;
using namespace std::chrono_literals;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

namespace {

const Ipv4Interface LO{1, 0x7F000001, 8, true, true};
const Ipv4Interface LAN{2, 0xC0A80017, 24, false, true};  // 192.168.0.23
const Ipv4Interface VPN{5, 0x0A080005, 24, false, true};  // 10.8.0.5

struct Heard {
    std::uint64_t generation;
    std::size_t interfaces;
    bool resumed;
    bool operator==(const Heard&) const = default;
};

class FakeWatch final : public NetworkWatch {
  public:
    bool start(std::function<void()> changed) override {
        changed_ = std::move(changed);
        return true;
    }
    void stop() override { stopped = true; }
    void notify() { changed_(); }
    bool stopped = false;

  private:
    std::function<void()> changed_;
};

struct Rig {
    RecordingLog rec;
    std::mutex m;
    std::vector<Ipv4Interface> system = {LO, LAN};
    bool query_fails = false;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point{} + 1000h;
    std::vector<std::chrono::steady_clock::time_point> looks;  // when each listing was asked for
    FakeWatch watch;
    tapmira::testing::FakeClock clock;
    InterfaceMonitor monitor{rec.log,
                             [this]() -> std::optional<std::vector<Ipv4Interface>> {
                                 std::lock_guard lock(m);
                                 looks.push_back(std::chrono::steady_clock::now());
                                 cv.notify_all();
                                 if (query_fails) return std::nullopt;
                                 return system;
                             },
                             &watch, [this] { return wall; }, &clock};
    std::vector<Heard> heard;
    std::condition_variable cv;

    Rig() {
        monitor.subscribe([this](const InterfaceSnapshot& s, bool resumed) {
            std::lock_guard lock(m);
            heard.push_back({s.generation, s.interfaces.size(), resumed});
            cv.notify_all();
        });
    }
    void set(std::vector<Ipv4Interface> list) {
        std::lock_guard lock(m);
        system = std::move(list);
    }
};

}  // namespace

TEST(InterfaceMonitor, AFlappingInterfaceLeavesItsFirstStatesACountAndItsLastState) {
    Rig rig;
    const std::vector<Ipv4Interface> up = {LO, LAN, VPN}, down = {LO, LAN};
    // A minute of an interface going and coming every quarter of a second, looked at each time.
    for (int i = 0; i < 223; ++i) {
        rig.set(i % 2 ? down : up);
        rig.wall += 1s;
        rig.monitor.look();
        rig.clock.t += 0.25;
    }
    std::vector<std::string> lines;
    for (const auto& r : rig.rec.records()) lines.push_back(r.message);
    std::vector<std::string> first;
    for (int i = 0; i < InterfaceMonitor::ADDRESS_LINES_PER_MINUTE; ++i)
        first.push_back(i % 2 ? "네트워크 주소: 192.168.0.23"
                              : "네트워크 주소: 192.168.0.23, 10.8.0.5");
    EXPECT_EQ(lines, first);
    // The next look after the minute sums up what was held, then the state it ended in.
    rig.clock.t += 10;
    rig.rec.clear();
    rig.monitor.look();
    EXPECT_EQ(rig.rec.records(),
              (std::vector<LogRecord>{
                  {LogLevel::Info, "네트워크 주소 [변경]: 60초 동안 같은 줄 213개 생략"},
                  {LogLevel::Info, "네트워크 주소: 192.168.0.23, 10.8.0.5"}}));
    // A quiet network afterwards: its next change is written at once.
    rig.rec.clear();
    rig.set(down);
    rig.monitor.look();
    EXPECT_EQ(rig.rec.records(),
              (std::vector<LogRecord>{{LogLevel::Info, "네트워크 주소: 192.168.0.23"}}));
}

TEST(InterfaceMonitor, TellsOfChangesOnlyAndOfASleepEvenWithoutOne) {
    struct Step {
        const char* what;
        bool query_fails;
        std::vector<Ipv4Interface> system;
        std::chrono::seconds wall_advance;
        std::vector<Heard> heard;  // by this look
        std::vector<LogRecord> lines;
    };
    const Step steps[] = {
        {"the first look",
         false,
         {LO, LAN},
         0s,
         {{1, 2, false}},
         {{LogLevel::Info, "네트워크 주소: 192.168.0.23"}}},
        {"nothing changed", false, {LO, LAN}, 2s, {}, {}},
        {"a VPN came up",
         false,
         {LO, LAN, VPN},
         2s,
         {{2, 3, false}},
         {{LogLevel::Info, "네트워크 주소: 192.168.0.23, 10.8.0.5"}}},
        // A failed query is not a network without interfaces.
        {"the query failed", true, {}, 2s, {}, {}},
        {"its address changed",
         false,
         {LO, LAN, {5, 0x0A080009, 24, false, true}},
         2s,
         {{3, 3, false}},
         {{LogLevel::Info, "네트워크 주소: 192.168.0.23, 10.8.0.9"}}},
        // A change the person cannot see in the address list (the prefix) writes no line.
        {"a prefix changed",
         false,
         {LO, LAN, {5, 0x0A080009, 16, false, true}},
         2s,
         {{4, 3, false}},
         {}},
        {"slept for an hour, the same list",
         false,
         {LO, LAN, {5, 0x0A080009, 16, false, true}},
         3600s,
         {{4, 3, true}},
         {{LogLevel::Info, "절전에서 돌아옴 — 네트워크 다시 확인"}}},
        {"a late look (12 s) is no sleep",
         false,
         {LO, LAN, {5, 0x0A080009, 16, false, true}},
         12s,
         {},
         {}},
        {"only loopback left",
         false,
         {LO},
         2s,
         {{5, 1, false}},
         {{LogLevel::Info, "네트워크 주소: 없음"}}},
    };
    Rig rig;
    std::vector<Ipv4Interface> listed;
    for (const auto& s : steps) {
        rig.set(s.system);
        rig.query_fails = s.query_fails;
        if (!s.query_fails) listed = s.system;
        rig.wall += s.wall_advance;
        rig.heard.clear();
        rig.rec.clear();
        rig.monitor.look();
        EXPECT_EQ(rig.heard, s.heard) << s.what;
        EXPECT_EQ(rig.rec.records(), s.lines) << s.what;
        EXPECT_EQ(rig.monitor.current()->interfaces, listed) << s.what;
    }
}

TEST(InterfaceMonitor, TheSystemsWordBringsALookWithoutWaitingForTheRescan) {
    Rig rig;
    rig.monitor.start();
    EXPECT_TRUE(rig.monitor.notified_by_system());
    ASSERT_EQ(rig.heard.size(), 1u);  // the look at start
    rig.set({LO, LAN, VPN});
    auto asked = std::chrono::steady_clock::now();
    rig.watch.notify();
    {
        std::unique_lock lock(rig.m);
        ASSERT_TRUE(rig.cv.wait_for(lock, 5s, [&] { return rig.heard.size() == 2; }));
    }
    // Within the settling time, well before the re-scan would have come.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, InterfaceMonitor::RESCAN);
    EXPECT_EQ(rig.monitor.current()->interfaces.size(), 3u);
    rig.monitor.stop();
    EXPECT_TRUE(rig.watch.stopped);
}

// Each notification is answered once: the thread must not keep looking as if it had been
// told again.
TEST(InterfaceMonitor, OneNotificationBringsOneLook) {
    Rig rig;
    rig.monitor.start();
    rig.watch.notify();
    std::unique_lock lock(rig.m);
    ASSERT_TRUE(rig.cv.wait_for(lock, 5s, [&] { return rig.looks.size() >= 2; }));
    const auto asked = rig.looks[1];  // the first is the look at start
    // Several settling times, yet less than the re-scan's interval.
    rig.cv.wait_for(lock, 4 * InterfaceMonitor::SETTLE, [] { return false; });
    for (std::size_t i = 2; i < rig.looks.size(); ++i) {
        EXPECT_GE(rig.looks[i] - asked, InterfaceMonitor::RESCAN)
            << "look " << i << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(rig.looks[i] - asked).count()
            << " ms";
    }
    lock.unlock();
    rig.monitor.stop();
}

TEST(InterfaceMonitor, AListenerThatLeftHearsNothingMore) {
    Rig rig;
    std::size_t calls = 0;
    std::size_t id = rig.monitor.subscribe([&](const InterfaceSnapshot&, bool) { ++calls; });
    rig.monitor.look();
    rig.monitor.unsubscribe(id);
    rig.set({LO});
    rig.monitor.look();
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(rig.heard.size(), 2u);
}

namespace {

// The watch thread's loop on a fake clock: it sleeps as long as the pace lets it, or until the
// next word of the system; the times of its looks up to `until`.
std::vector<double> looks(double interval, std::vector<double> words, double until) {
    double t = 0;
    RescanPace pace(interval, t);
    std::vector<double> out;
    std::size_t next = 0;
    while (t <= until) {
        if (pace.due(t)) {
            out.push_back(t);
            continue;
        }
        const double wake = t + pace.wait(t);
        if (next < words.size() && words[next] < wake) {
            t = words[next++];
            pace.poked(t);
        } else {
            t = wake;
        }
    }
    return out;
}

std::vector<double> every(double step, double until) {
    std::vector<double> out;
    for (double t = step; t <= until; t += step) out.push_back(t);
    return out;
}

class SilentWatch final : public NetworkWatch {
  public:
    bool start(std::function<void()>) override { return false; }
    void stop() override {}
};

}  // namespace

TEST(InterfaceMonitor, LooksOnceAMinuteWhereTheSystemTellsOfChangesAndEvery2sWhereItCannot) {
    const double notified = 60, silent = 2;
    struct Case {
        const char* what;
        double interval;
        std::vector<double> words;
        double until;
        std::vector<double> looks;
    };
    const Case cases[] = {
        {"told of changes, idle for ten minutes", notified, {}, 600, every(60, 600)},
        {"told of nothing, idle for ten minutes", silent, {}, 600, every(2, 600)},
        // A burst of words is one look once it has settled; the next look a minute after it.
        {"a burst", notified, {30, 30.1, 30.2}, 200, {30.25, 90.25, 150.25}},
        {"a word after the burst's look", notified, {10, 10.2, 10.4}, 80, {10.25, 10.65, 70.65}},
        {"a word where the system is otherwise silent", silent, {3}, 6, {2, 3.25, 5.25}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = looks(c.interval, c.words, c.until);
        ASSERT_EQ(got.size(), c.looks.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.looks[i], 1e-9) << c.what;
    }

    // The interval follows the notification handles the system gave.
    RecordingLog rec;
    auto none = [] {
        return std::optional<std::vector<Ipv4Interface>>(std::vector<Ipv4Interface>{});
    };
    FakeWatch working;
    SilentWatch silent_watch;
    InterfaceMonitor told(rec.log, none, &working), untold(rec.log, none, &silent_watch),
        unwatched(rec.log, none);
    for (InterfaceMonitor* m : {&told, &untold, &unwatched}) m->start();
    EXPECT_EQ(told.rescan_interval(), 60s);
    EXPECT_EQ(untold.rescan_interval(), 2s);
    EXPECT_EQ(unwatched.rescan_interval(), 2s);
}

TEST(InterfaceMonitor, AResumeTheSystemReportsIsHeardOnceEvenWithTheSameList) {
    Rig rig;
    rig.monitor.look();
    rig.heard.clear();
    rig.monitor.resumed();
    rig.wall += 1s;  // too short a gap for the wall clock to tell
    rig.monitor.look();
    rig.monitor.look();
    EXPECT_EQ(rig.heard, (std::vector<Heard>{{1, 2, true}}));
}
