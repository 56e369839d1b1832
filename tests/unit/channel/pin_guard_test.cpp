#include "channel/pin_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "fakes.h"
#include "file_fakes.h"

namespace fs = std::filesystem;
using namespace tapmira;
using tapmira::testing::FakeClock;
using tapmira::testing::FakeRandom;
using tapmira::testing::ipv4;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

namespace {

class GuardTest : public ::testing::Test {
  protected:
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"012345", clock, rec.log};

    int fail_n(const std::string& ip, int n, double step = 0.0) {
        int accepted = 0;
        for (int i = 0; i < n; ++i) {
            accepted += guard.check_pin(ipv4(ip), "999999");
            clock.t += step;
        }
        return accepted;
    }
};

}  // namespace

TEST_F(GuardTest, TenthFailureLocksWithItsTwoWarnings) {
    fail_n("10.0.0.5", 9);
    rec.clear();
    EXPECT_FALSE(guard.check_pin(ipv4("10.0.0.5"), "999999"));
    std::vector<LogRecord> expected{
        {LogLevel::Warning, "PIN 실패 [10.0.0.5] 최근 10회 (30초 창)"},
        {LogLevel::Warning, "IP 잠금: 10.0.0.5 (300초)"},
    };
    EXPECT_EQ(rec.records(), expected);
}

TEST_F(GuardTest, NineFailuresThenTheRightPinResetsTheCount) {
    fail_n("10.0.0.5", 9);
    EXPECT_TRUE(guard.check_pin(ipv4("10.0.0.5"), "012345"));
    rec.clear();
    EXPECT_FALSE(guard.check_pin(ipv4("10.0.0.5"), "1"));
    EXPECT_EQ(rec.records().back().message, "PIN 실패 [10.0.0.5] 최근 1회 (30초 창)");
}

TEST_F(GuardTest, LockoutRefusesTheRightPinUntilItEndsWithoutExtension) {
    fail_n("10.0.0.5", 10);
    double locked_at = clock.t;
    clock.t = locked_at + 299.9;
    rec.clear();
    EXPECT_FALSE(guard.check_pin(ipv4("10.0.0.5"), "012345"));
    EXPECT_EQ(rec.records(),
              (std::vector<LogRecord>{{LogLevel::Warning, "PIN 잠금 중 접근 차단: 10.0.0.5"}}));
    // Attempts during the lockout neither count nor extend it.
    clock.t = locked_at + 300.0;
    EXPECT_TRUE(guard.check_pin(ipv4("10.0.0.5"), "012345"));
}

TEST_F(GuardTest, AfterALockoutAWrongPinCountsAsTheFirst) {
    fail_n("10.0.0.5", 10);
    clock.t += 301;
    rec.clear();
    EXPECT_FALSE(guard.check_pin(ipv4("10.0.0.5"), "x"));
    EXPECT_EQ(rec.records().back().message, "PIN 실패 [10.0.0.5] 최근 1회 (30초 창)");
}

TEST_F(GuardTest, SlidingWindowCountsFailuresExactlyThirtySecondsOld) {
    // One every 4 s: at most 8 fall within 30 s, never a lockout.
    fail_n("10.0.0.6", 40, 4.0);
    auto records = rec.records();
    for (const auto& r : records) EXPECT_EQ(r.message.find("IP 잠금"), std::string::npos);
    EXPECT_EQ(records.back().message, "PIN 실패 [10.0.0.6] 최근 8회 (30초 창)");
    // The failure exactly 30 s old still counts; a moment later it has dropped out.
    for (const char* ip : {"10.0.0.7", "10.0.0.8"}) {
        double t0 = clock.t = 5000.0;
        for (int i = 0; i < 9; ++i) {
            clock.t = t0 + i;
            guard.check_pin(ipv4(ip), "x");
        }
        clock.t = t0 + (std::string(ip) == "10.0.0.7" ? 30.0 : 30.001);
        rec.clear();
        guard.check_pin(ipv4(ip), "x");
        if (std::string(ip) == "10.0.0.7") {
            EXPECT_EQ(rec.records().back().message, "IP 잠금: 10.0.0.7 (300초)");
        } else {
            EXPECT_EQ(rec.records().back().message, "PIN 실패 [10.0.0.8] 최근 9회 (30초 창)");
        }
    }
}

// The reset's two counts after a history of checks: every address judged is counted, with or
// without failures on record, and every lockout entry, expired or not. Afterwards each of
// those addresses is judged as one never seen.
TEST(GuardReset, CountsEveryAddressJudgedAndEveryLockoutEntry) {
    struct Event {
        const char* ip;
        int wrong;        // wrong PINs, one after another
        bool right;       // then the right PIN
        double wait = 0;  // then the clock moves on, in seconds
    };
    const struct {
        const char* name;
        std::vector<Event> history;
        std::pair<std::size_t, std::size_t> counts;  // lockouts, failure records
    } cases[] = {
        {"nothing judged", {}, {0, 0}},
        {"right PIN only", {{"10.0.0.1", 0, true}}, {0, 1}},
        {"the right PIN again and again",
         {{"10.0.0.1", 0, true, 40}, {"10.0.0.1", 0, true}},
         {0, 1}},
        {"wrong only", {{"10.0.0.1", 3, false}}, {0, 1}},
        {"wrong long ago", {{"10.0.0.1", 1, false, 3600}}, {0, 1}},
        {"nine wrong then right", {{"10.0.0.1", 9, true}}, {0, 1}},
        {"ten wrong", {{"10.0.0.1", 10, false}}, {1, 1}},
        {"ten wrong, then right during the lockout", {{"10.0.0.1", 10, true}}, {1, 1}},
        {"ten wrong, the lockout over, nobody back", {{"10.0.0.1", 10, false, 301}}, {1, 1}},
        {"ten wrong then right after expiry",
         {{"10.0.0.1", 10, false, 301}, {"10.0.0.1", 0, true}},
         {0, 1}},
        {"ten wrong, wrong again after expiry",
         {{"10.0.0.1", 10, false, 301}, {"10.0.0.1", 1, false}},
         {0, 1}},
        {"mixed addresses",
         {{"10.0.0.1", 0, true},
          {"10.0.0.2", 10, false},
          {"10.0.0.3", 2, false},
          {"10.0.0.4", 10, false, 301},
          {"10.0.0.4", 0, true},
          {"10.0.0.5", 10, false},
          {"10.0.0.1", 1, true}},
         {2, 5}},  // .2's lockout has ended unseen, .4's was removed by its next check
        {"two lockouts, one of them over",
         {{"10.0.0.1", 10, false, 200}, {"10.0.0.2", 10, false, 200}},
         {2, 2}},
    };
    for (const auto& c : cases) {
        RecordingLog rec;
        FakeClock clock;
        PinGuard guard("012345", clock, rec.log);
        std::vector<std::string> seen;
        for (const Event& e : c.history) {
            for (int i = 0; i < e.wrong; ++i) guard.check_pin(ipv4(e.ip), "999999");
            if (e.right) guard.check_pin(ipv4(e.ip), "012345");
            clock.t += e.wait;
            if (std::find(seen.begin(), seen.end(), e.ip) == seen.end()) seen.push_back(e.ip);
        }
        EXPECT_EQ(guard.reset_pin_guard(), c.counts) << c.name;
        EXPECT_EQ(guard.held(), (std::pair<std::size_t, std::size_t>{0, 0})) << c.name;
        // Unseen again: no lockout holds, and nine wrong PINs lock nobody.
        for (const std::string& ip : seen) {
            EXPECT_TRUE(guard.check_pin(ipv4(ip), "012345")) << c.name << ", " << ip;
            for (int i = 0; i < 9; ++i) guard.check_pin(ipv4(ip), "999999");
        }
        EXPECT_EQ(guard.reset_pin_guard(), (std::pair<std::size_t, std::size_t>{0, seen.size()}))
            << c.name;
    }
}

// A table forgets nothing until it is full; then it lets go of what decides nothing first.
TEST(GuardPruning, NothingIsForgottenBeforeATableIsFull) {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard("012345", clock, rec.log, /*max_failure_records=*/16, /*max_lockouts=*/4);
    auto ip = [](int i) { return 0x0A000000u + static_cast<std::uint32_t>(i); };
    for (int i = 0; i < 8; ++i) guard.check_pin(ip(i), "012345");  // passing phones
    for (int i = 8; i < 12; ++i) guard.check_pin(ip(i), "1");      // a failure each
    for (int i = 12; i < 16; ++i) {
        for (int k = 0; k < 10; ++k) guard.check_pin(ip(i), "1");  // locked out
    }
    clock.t += 3600;  // every failure and lockout long over
    EXPECT_EQ(guard.held(), (std::pair<std::size_t, std::size_t>{4, 16}));

    // The 17th address finds the table full: all sixteen decided nothing any more.
    guard.check_pin(ip(16), "1");
    EXPECT_EQ(guard.held(), (std::pair<std::size_t, std::size_t>{4, 1}));
    // And the fifth lockout finds its table full of lockouts that have ended.
    for (int k = 0; k < 9; ++k) guard.check_pin(ip(16), "1");
    EXPECT_EQ(guard.held(), (std::pair<std::size_t, std::size_t>{1, 1}));
    EXPECT_FALSE(guard.check_pin(ip(16), "012345"));
    EXPECT_TRUE(guard.check_pin(ip(12), "012345"));
}

namespace {

// The guard as first written: every address keeps its entries for ever.
class ReferenceGuard {
  public:
    explicit ReferenceGuard(std::string pin) : pin_(std::move(pin)) {}
    // The decision and the lines written for it.
    std::pair<bool, std::vector<std::string>> check(const std::string& ip, const std::string& pin,
                                                    double now) {
        std::vector<std::string> lines;
        if (auto it = lockout_.find(ip); it != lockout_.end()) {
            if (now < it->second) return {false, {"PIN 잠금 중 접근 차단: " + ip}};
            lockout_.erase(it);
            fails_[ip].clear();
        }
        auto& times = fails_[ip];
        if (pin == pin_) {
            times.clear();
            return {true, {}};
        }
        times.push_back(now);
        while (!times.empty() && times.front() < now - FAILURE_WINDOW) times.pop_front();
        lines.push_back("PIN 실패 [" + ip + "] 최근 " + std::to_string(times.size()) +
                        "회 (30초 창)");
        if (times.size() >= MAX_FAILURES) {
            lockout_[ip] = now + LOCKOUT_SECONDS;
            times.clear();
            lines.push_back("IP 잠금: " + ip + " (300초)");
        }
        return {false, lines};
    }

  private:
    std::string pin_;
    std::map<std::string, std::deque<double>> fails_;
    std::map<std::string, double> lockout_;
};

struct Step {
    double after;  // seconds since the previous step
    bool right_pin;
    int repeat = 1;
};

}  // namespace

// One address's timeline judged by the guard with small tables that other addresses keep
// filling (one-off failures, passing phones, lockouts of their own), against the guard that
// never forgets: every decision and every line of that address is the same.
TEST(GuardPruning, DecisionsOfOneAddressAreThoseOfAGuardThatNeverForgets) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } timelines[] = {
        {"nine failures, a pause past the window, one more",
         {{1, false, 9}, {31, false}, {1, false, 9}}},
        {"ten failures spread over 29 s lock", {{2.9, false, 10}, {1, true}}},
        {"the right PIN is refused until the lockout ends",
         {{0.5, false, 10}, {299.9, true}, {0.1, true}}},
        {"a success clears the count", {{1, false, 9}, {1, true}, {1, false, 9}, {1, false}}},
        {"one failure every 4 s never locks", {{4, false, 40}}},
        {"the failure exactly 30 s old still counts",
         {{1, false}, {29, false, 1}, {0, false, 7}, {1, false}}},
        {"after a lockout the first failure counts as one",
         {{1, false, 10}, {301, false}, {1, false, 9}}},
        {"lockout, expiry, right PIN, lockout again",
         {{1, false, 10}, {400, true}, {0.2, false, 10}, {10, true}}},
    };
    for (const auto& tl : timelines) {
        RecordingLog rec;
        FakeClock clock;
        PinGuard guard("012345", clock, rec.log, /*max_failure_records=*/16, /*max_lockouts=*/4);
        ReferenceGuard reference("012345");
        const std::string ip = "10.0.0.5";
        int other = 0, step_no = 0;
        for (const Step& step : tl.steps) {
            for (int r = 0; r < step.repeat; ++r, ++step_no) {
                clock.t += step.after;
                // Others between the steps: a one-off failure, a phone that passes, and now
                // and then an address that gets itself locked out.
                guard.check_pin(ipv4("172.16.0." + std::to_string(other++ % 250)), "1");
                guard.check_pin(ipv4("172.17.0." + std::to_string(other % 250)), "012345");
                if (step_no % 7 == 0) {
                    std::string locker = "172.18.0." + std::to_string(other % 250);
                    for (int i = 0; i < 10; ++i) guard.check_pin(ipv4(locker), "1");
                }
                ASSERT_LE(guard.held().first, 4u);
                ASSERT_LE(guard.held().second, 16u);
                rec.clear();
                const std::string pin = step.right_pin ? "012345" : "999999";
                auto [expected, expected_lines] = reference.check(ip, pin, clock.t);
                EXPECT_EQ(guard.check_pin(ipv4(ip), pin), expected)
                    << tl.name << ", step " << step_no;
                std::vector<std::string> lines;
                for (const auto& r : rec.records()) lines.push_back(r.message);
                EXPECT_EQ(lines, expected_lines) << tl.name << ", step " << step_no;
            }
        }
        EXPECT_GT(other, 0);
    }
}

// A flood from forged sources: the tables stay within their caps, entries that decide nothing
// go before live ones, and lockouts outlast failure records.
TEST(GuardPruning, ForgedSourceFloodStaysWithinTheCaps) {
    RecordingLog rec;
    FakeClock clock;
    PinGuard guard("012345", clock, rec.log);
    auto forged = [](int i) { return 0x0A000000u + static_cast<std::uint32_t>(i); };  // 10.x.y.z
    // An attacker locked out, and a phone that mistyped a few times, before the flood.
    for (int i = 0; i < 10; ++i) guard.check_pin(ipv4("192.168.1.66"), "1");
    for (int i = 0; i < 8; ++i) guard.check_pin(ipv4("192.168.1.20"), "1");
    clock.t += 1;
    // 200,000 sources, one wrong PIN each, within 20 s.
    for (int i = 0; i < 200'000; ++i) {
        if (i % 10'000 == 0) clock.t += 1;
        guard.check_pin(forged(i), "1");
        ASSERT_LE(guard.held().second, MAX_FAILURE_RECORDS);
    }
    EXPECT_GT(guard.held().second, MAX_FAILURE_RECORDS / 2);
    EXPECT_FALSE(guard.check_pin(ipv4("192.168.1.66"), "012345"))
        << "a running lockout outlasts the flood";
    EXPECT_TRUE(guard.check_pin(ipv4("192.168.1.20"), "012345"));
    EXPECT_TRUE(guard.check_pin(ipv4("127.0.0.1"), "012345"));

    // Stale records give way before live ones: a phone with nine fresh failures keeps them
    // when the table, full of records older than the window, makes room.
    clock.t += 100;
    for (int i = 0; i < 9; ++i) guard.check_pin(ipv4("192.168.1.21"), "1");
    bool made_room = false;
    for (int i = 0; i < static_cast<int>(MAX_FAILURE_RECORDS) / 2; ++i) {
        std::size_t before = guard.held().second;
        guard.check_pin(forged(i + 300'000), "1");
        made_room = made_room || guard.held().second < before;
    }
    EXPECT_TRUE(made_room);
    rec.clear();
    guard.check_pin(ipv4("192.168.1.21"), "1");
    EXPECT_EQ(rec.records().back().message, "IP 잠금: 192.168.1.21 (300초)");

    // Forged sources with the right PIN, which anyone can learn from "scan": each is kept
    // until the table is full, then they are the first to go, before a phone's live record.
    for (int i = 0; i < 9; ++i) guard.check_pin(ipv4("192.168.1.22"), "1");
    for (int i = 0; i < 200'000; ++i) {
        guard.check_pin(forged(i + 400'000), "012345");
        ASSERT_LE(guard.held().second, MAX_FAILURE_RECORDS);
    }
    EXPECT_GT(guard.held().second, MAX_FAILURE_RECORDS / 2);
    rec.clear();
    guard.check_pin(ipv4("192.168.1.22"), "1");
    EXPECT_EQ(rec.records().back().message, "IP 잠금: 192.168.1.22 (300초)");

    // Sources that each get locked out: the lockout table stays within its cap and keeps
    // the lockouts that end last.
    for (int i = 0; i < 40'000; ++i) {
        for (int k = 0; k < 10; ++k) guard.check_pin(forged(i + 600'000), "1");
        ASSERT_LE(guard.held().first, MAX_LOCKOUTS);
        ASSERT_LE(guard.held().second, MAX_FAILURE_RECORDS);
    }
    EXPECT_FALSE(guard.check_pin(forged(600'000 + 39'999), "012345"));
    EXPECT_TRUE(guard.check_pin(forged(600'000), "012345")) << "the oldest lockout gave way";
}

// The phone's every request, from an address the guard knows and has not locked out, is
// judged without a clock read; everything whose answer depends on the time reads it.
TEST(GuardClock, IsReadOnlyWhereTheAnswerDependsOnTheTime) {
    struct CountingClock final : MonotonicClock {
        double now() override {
            ++reads;
            return t;
        }
        int reads = 0;
        double t = 1000.0;
    } clock;
    RecordingLog rec;
    PinGuard guard("012345", clock, rec.log);
    const struct {
        const char* what;
        const char* ip;
        const char* pin;
        bool accepted;
        int reads;
    } steps[] = {
        {"a new address, right PIN", "10.0.0.1", "012345", true, 1},
        {"known, right PIN", "10.0.0.1", "012345", true, 0},
        {"known, wrong PIN", "10.0.0.1", "1", false, 1},
        {"known with a failure, right PIN", "10.0.0.1", "012345", true, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        clock.reads = 0;
        EXPECT_EQ(guard.check_pin(ipv4(s.ip), s.pin), s.accepted);
        EXPECT_EQ(clock.reads, s.reads);
    }
    for (int i = 0; i < MAX_FAILURES; ++i) guard.check_pin(ipv4("10.0.0.2"), "1");
    // While any lockout is held, the known address still needs none; the locked one does.
    clock.reads = 0;
    EXPECT_TRUE(guard.check_pin(ipv4("10.0.0.1"), "012345"));
    EXPECT_EQ(clock.reads, 0);
    EXPECT_FALSE(guard.check_pin(ipv4("10.0.0.2"), "012345"));
    EXPECT_EQ(clock.reads, 1);
    clock.t += LOCKOUT_SECONDS;
    EXPECT_TRUE(guard.check_pin(ipv4("10.0.0.2"), "012345"));
}

TEST_F(GuardTest, PinIsComparedExactly) {
    for (const char* wrong : {" 012345", "012345 ", "12345", "0123456", ""}) {
        EXPECT_FALSE(guard.check_pin(ipv4("10.0.0.9"), wrong)) << wrong;
    }
}

namespace {

struct ConfigDir {
    tapmira::testing::TempDir tmp;
    tapmira::testing::ScriptedFiles files;
    fs::path file = tmp / "config.json";
    void write(const std::string& s) { std::ofstream(file, std::ios::binary) << s; }
    std::string read() {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

}  // namespace

TEST(LoadPin, FirstStartWritesTheFileByteExactWithLeadingZeros) {
    ConfigDir cfg;
    RecordingLog rec;
    FakeRandom random({4321});
    EXPECT_EQ(load_pin(cfg.files, cfg.file, random, rec.log), "004321");
    EXPECT_EQ(cfg.read(), "{\r\n  \"pin\": \"004321\",\r\n  \"version\": \"1.0.18\"\r\n}");
    EXPECT_TRUE(rec.records().empty());
}

TEST(LoadPin, ValidStoredPinIsUsedAndTheFileLeftUntouched) {
    ConfigDir cfg;
    RecordingLog rec;
    const std::string text = "{\"version\": \"0.9\", \"pin\": \"000123\", \"extra\": [1]}";
    cfg.write(text);
    FakeRandom random({}, /*fail=*/true);
    EXPECT_EQ(load_pin(cfg.files, cfg.file, random, rec.log), "000123");
    EXPECT_EQ(cfg.read(), text);
}

TEST(LoadPin, InvalidStoredPinsAreReplaced) {
    for (std::string text : {"{\"pin\": 123456}", "{\"pin\": \"12345\"}", "{\"pin\": \"1234567\"}",
                             "\xef\xbb\xbf{\"pin\": \"123456\"}", "{\"pin\": \"12a456\"}",
                             "[\"123456\"]", "{\"pin\": \"١٢٣٤٥٦\"}", "not json", "\xff"}) {
        ConfigDir cfg;
        RecordingLog rec;
        cfg.write(text);
        FakeRandom random({999999, 7});
        EXPECT_EQ(load_pin(cfg.files, cfg.file, random, rec.log), "999999") << text;
        EXPECT_EQ(cfg.read(), "{\r\n  \"pin\": \"999999\",\r\n  \"version\": \"1.0.18\"\r\n}");
        EXPECT_TRUE(rec.records().empty());
    }
}

TEST(LoadPin, DrawIsUniformByRejectingTheBiasedTail) {
    ConfigDir cfg;
    RecordingLog rec;
    // 4294000000 lies in the incomplete last block of a million and must be drawn again.
    FakeRandom random({4294000000u, 42});
    EXPECT_EQ(load_pin(cfg.files, cfg.file, random, rec.log), "000042");
}

TEST(LoadPin, UnwritableFileLogsAndTheNewPinServesThisRun) {
    ConfigDir cfg;
    fs::create_directories(cfg.file);  // a folder in the way
    RecordingLog rec;
    FakeRandom random({555555});
    EXPECT_EQ(load_pin(cfg.files, cfg.file, random, rec.log), "555555");
    auto records = rec.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].message.rfind("PIN 저장 실패: ", 0), 0u) << records[0].message;
    EXPECT_EQ(cfg.tmp.entries(), std::vector<std::string>{"config.json"})
        << "no temporary file stays";
}

TEST(LoadPin, AFailedSaveLeavesTheOldFileOrNoneNeverHalfOfOne) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // config.json before the start
        bool fail_write;                    // else the rename fails
    };
    const Case cases[] = {
        {"first start, disk full", std::nullopt, true},
        {"first start, rename refused", std::nullopt, false},
        {"broken file, disk full", "{\"pin\": \"12\"", true},
        {"broken file, rename refused", "{\"pin\": \"12\"", false},
    };
    for (const Case& c : cases) {
        ConfigDir cfg;
        if (c.before) cfg.write(*c.before);
        (c.fail_write ? cfg.files.fail_write : cfg.files.fail_replace) = "No space left on device";
        RecordingLog rec;
        FakeRandom random({246810});
        EXPECT_EQ(load_pin(cfg.files, cfg.file, random, rec.log), "246810") << c.name;
        EXPECT_EQ(tapmira::testing::read_bytes(cfg.file), c.before) << c.name;
        // The half-written temporary file is gone too.
        EXPECT_EQ(cfg.tmp.entries().size(), c.before ? 1u : 0u) << c.name;
        EXPECT_EQ(tapmira::testing::log_lines(rec),
                  std::vector<std::string>{"ERROR PIN 저장 실패: No space left on device"})
            << c.name;
    }
}

TEST(LoadPin, TheNewFileGoesInThroughATemporaryOne) {
    ConfigDir cfg;
    RecordingLog rec;
    FakeRandom random({135790});
    EXPECT_EQ(load_pin(cfg.files, cfg.file, random, rec.log), "135790");
    EXPECT_EQ(cfg.files.calls(),
              (std::vector<std::string>{"write config.json.tmp",
                                        "replace config.json.tmp -> config.json"}));
    EXPECT_EQ(cfg.tmp.entries(), std::vector<std::string>{"config.json"});
}
