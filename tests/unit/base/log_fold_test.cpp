#include "base/log_fold.h"

#include <gtest/gtest.h>

#include "channel/datagram_server.h"
#include "channel/pin_guard.h"
#include "fakes.h"
#include "file_fakes.h"

using namespace tapmira;
using tapmira::testing::FakeClock;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

namespace {

struct Folded {
    RecordingLog rec;
    FakeClock clock;
    Folded() { rec.log.set_filter(std::make_unique<LineFolding>(clock, datagram_fold_rules())); }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& r : rec.records()) out.push_back(r.message);
        return out;
    }
};

std::vector<std::string> failures(const std::string& ip, int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n <= to; ++n)
        out.push_back("PIN 실패 [" + ip + "] 최근 " + std::to_string(n) + "회 (30초 창)");
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// One address floods wrong PINs: its whole run up to the lockout stands in the log, the
// blocked attempts after the first three are summed up once per minute.
TEST(LogFolding, LockedOutAddressFloodKeepsItsRunAndSumsUpTheRest) {
    Folded f;
    PinGuard guard("012345", f.clock, f.rec.log);
    for (int i = 0; i < 5000; ++i) guard.check_pin(tapmira::testing::ipv4("10.0.0.5"), "1");
    const auto run =
        failures("10.0.0.5", 1, 10) + std::vector<std::string>{"IP 잠금: 10.0.0.5 (300초)"};
    const std::vector<std::string> blocked(3, "PIN 잠금 중 접근 차단: 10.0.0.5");
    EXPECT_EQ(f.messages(), run + blocked);
    // The next minute begins with the summary of the last one, then the same again.
    f.clock.t += 60;
    f.rec.clear();
    for (int i = 0; i < 100; ++i) guard.check_pin(tapmira::testing::ipv4("10.0.0.5"), "1");
    EXPECT_EQ(f.messages(),
              std::vector<std::string>{
                  "PIN 잠금 중 접근 차단 [10.0.0.5]: 60초 동안 같은 줄 4987개 생략"} +
                  blocked);
    // After the lockout the address starts failing anew, and that stands in full.
    f.clock.t += 300;
    f.rec.clear();
    for (int i = 0; i < 10; ++i) guard.check_pin(tapmira::testing::ipv4("10.0.0.5"), "1");
    EXPECT_EQ(
        f.messages(),
        std::vector<std::string>{"PIN 잠금 중 접근 차단 [10.0.0.5]: 60초 동안 같은 줄 97개 생략"} +
            failures("10.0.0.5", 1, 10) + std::vector<std::string>{"IP 잠금: 10.0.0.5 (300초)"});
    EXPECT_EQ(f.rec.records().front().level, LogLevel::Warning);
}

// Many sources: the first few keys are followed one by one, the rest summed up together, so
// the log grows by a bounded amount however many senders there are.
TEST(LogFolding, ManySourcesAreSummedUpTogetherBeyondTheFollowedKeys) {
    Folded f;
    PinGuard guard("012345", f.clock, f.rec.log);
    for (int i = 0; i < 100'000; ++i) {
        guard.check_pin(0x0A000000u + static_cast<std::uint32_t>(i), "1");  // 10.x.y.z
    }
    auto lines = f.messages();
    ASSERT_EQ(lines.size(), FOLD_KEYS);
    EXPECT_EQ(lines.front(), "PIN 실패 [10.0.0.0] 최근 1회 (30초 창)");
    f.rec.log.flush_filter();
    EXPECT_EQ(f.messages().back(),
              "PIN 실패 [기타]: 60초 동안 " + std::to_string(100'000 - FOLD_KEYS) + "줄 생략");
    EXPECT_EQ(f.messages().size(), FOLD_KEYS + 1);
}

// Lines a datagram triggers at will on the receive loop fold the same way; other lines never.
TEST(LogFolding, BadDatagramsFoldPerSenderAndOtherLinesPass) {
    Folded f;
    PinGuard guard("012345", f.clock, f.rec.log);
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, f.rec.log, {}};
    DatagramServer server(
        f.rec.log, guard, store,
        HostInfo{[] { return std::string("pc"); }, [] { return std::string("1.2.3.4"); }},
        [](const Command&) { return Status::done(); });
    auto send = [&](std::string_view bytes, const std::string& ip) {
        server.handle_datagram(std::as_bytes(std::span(bytes.data(), bytes.size())),
                               tapmira::testing::ipv4(ip), [](std::string_view) {});
    };
    for (int i = 0; i < 50; ++i) {
        send("{bad", "10.0.0.7");
        send("\xff", "10.0.0.7");
        f.rec.log.info("UDP 서버 시작 (포트 %d)", 3000);
    }
    send("{bad", "10.0.0.8");
    auto records = f.rec.records();
    auto count = [&](const std::string& m) {
        return std::count_if(records.begin(), records.end(),
                             [&](const LogRecord& r) { return r.message == m; });
    };
    EXPECT_EQ(count("JSON 파싱 실패 from 10.0.0.7"), 3);
    EXPECT_EQ(count("JSON 파싱 실패 from 10.0.0.8"), 1);
    EXPECT_EQ(count("UDP 서버 시작 (포트 3000)"), 50);
    f.rec.clear();
    f.rec.log.flush_filter();
    auto summaries = f.messages();
    std::sort(summaries.begin(), summaries.end());
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0], "JSON 파싱 실패 [10.0.0.7]: 60초 동안 같은 줄 47개 생략");
    EXPECT_EQ(summaries[1].rfind("UDP 처리 오류 [10.0.0.7]: 60초 동안 같은 줄 47개 생략", 0), 0u)
        << summaries[1];
    // Each summary carries the level of the lines it stands for.
    for (const auto& r : f.rec.records()) {
        EXPECT_EQ(r.level, r.message.rfind("UDP", 0) == 0 ? LogLevel::Error : LogLevel::Warning)
            << r.message;
    }
}

// A rule knows its line by the constant the writer passes, whatever its words; a line that
// only shares them, or comes by its format alone, is never folded.
TEST(LogFolding, GoesByTheLinesIdentityNotByItsWords) {
    static constexpr LogLine RULED{"같은 말 %s"};
    static constexpr LogLine LOOKALIKE{"같은 말 %s"};
    RecordingLog rec;
    FakeClock clock;
    rec.log.set_filter(
        std::make_unique<LineFolding>(clock, std::vector<FoldRule>{{&RULED, "같은 말", 1}}));
    for (int i = 0; i < 5; ++i) {
        rec.log.warning(RULED, "a");
        rec.log.warning(LOOKALIKE, "a");
        rec.log.warning("같은 말 %s", "a");
    }
    EXPECT_EQ(rec.records().size(), 1u + 5u + 5u);
    rec.clear();
    rec.log.flush_filter();
    ASSERT_EQ(rec.records().size(), 1u);
    EXPECT_EQ(rec.records()[0].message, "같은 말 [a]: 60초 동안 같은 줄 4개 생략");
}
