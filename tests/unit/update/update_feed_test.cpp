#include "update/update_feed.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes.h"
#include "update_fakes.h"

using namespace tapmira;
using tapmira::testing::CountedSleeper;
using tapmira::testing::FakeAnswer;
using tapmira::testing::FakeClock;
using tapmira::testing::FakeHttps;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

namespace {

const std::string FEED = "https://updates.example.com/server_versions.json";
const std::string URL = "https://updates.example.com/Tapmira_Setup.exe";
const std::string SHA = "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12";

struct FeedTest : ::testing::Test {
    RecordingLog rec;
    FakeHttps http;
    CountedSleeper sleeper;
    FakeClock clock;
    UpdateFeed feed{rec.log, http, sleeper, FEED, &clock};
    int refreshes = 0;

    void SetUp() override {
        feed.set_menu_refresh([this] { ++refreshes; });
        http.clock = &clock;
    }
    void serve(std::string body) {
        http.answers[FEED] = FakeAnswer{Status::done(), std::move(body)};
    }
    void serve_failure(Status st) { http.answers[FEED] = FakeAnswer{std::move(st), ""}; }
    // Leaves the record for 1.0.19 in place and the log empty.
    void know_an_update() {
        serve(R"({"win":{"latest":"1.0.19","url":")" + URL + R"(","sha256":")" + SHA + R"("}})");
        feed.check_for_update();
        ASSERT_TRUE(feed.update_info());
        rec.clear();
        refreshes = 0;
    }
};

}  // namespace

TEST(VersionTuple, EveryEdgeCase) {
    using V = std::vector<std::uint64_t>;
    const std::pair<std::string, V> cases[] = {
        {"1.0.18", {1, 0, 18}},
        {"1.0.19", {1, 0, 19}},
        {"1.1", {1, 1, 0}},
        {"2", {2, 0, 0}},
        {"", {0, 0, 0}},
        {"1.0.18.0", {1, 0, 18, 0}},
        {"v1.0.19", {0, 19, 0}},  // a dropped part, the rest still count
        {"1.0.19-beta", {1, 0, 0}},
        {"1.0.019", {1, 0, 19}},
        {" 1 . 0 . 19 ", {1, 0, 19}},
        {"1..2", {1, 2, 0}},  // empty parts are dropped
        {".1.", {1, 0, 0}},
        {"1.-2.3", {1, 3, 0}},         // a sign is no digit
        {"\u0661.\u0662", {0, 0, 0}},  // digits of other scripts are no digits
        {"18446744073709551615", {18446744073709551615ull, 0, 0}},
        {"18446744073709551616.1", {0}},  // too wide: the whole result is (0)
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(version_tuple(text), expected) << text;
}

TEST(VersionTuple, ComparesElementByElementAndTheLongerWinsATie) {
    const auto running = version_tuple("1.0.18");
    for (const char* newer : {"1.0.19", "1.1", "2", "1.0.18.0", "1.0.018.1"})
        EXPECT_GT(version_tuple(newer), running) << newer;
    for (const char* not_newer : {"1.0.18", "1.0.17", "v1.0.19", "1.0.19-beta", "0.9.99", "abc"})
        EXPECT_FALSE(version_tuple(not_newer) > running) << not_newer;
}

TEST(UrlHost, IsTheSiteOfTheDialogs) {
    EXPECT_EQ(url_host("https://updates.example.com/server_versions.json"), "updates.example.com");
    EXPECT_EQ(url_host("https://localhost:8443/server_versions.json"), "localhost");
    EXPECT_EQ(url_host("https://user@host.example/x"), "host.example");
    EXPECT_EQ(url_host("https://[::1]:8443/x"), "[::1]");
    EXPECT_EQ(url_host("https://host.example"), "host.example");
}

TEST_F(FeedTest, RequestsTheFeedWithTheUserAgentAndTenSeconds) {
    serve(R"({"win":{}})");
    feed.check_for_update();
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, FEED);
    EXPECT_EQ(http.requests[0].user_agent, "Tapmira/1.0.18");
    EXPECT_EQ(http.requests[0].timeout_seconds, 10);
}

TEST_F(FeedTest, ANewerVersionIsKeptLoggedAndRefreshesTheMenu) {
    serve(
        R"({"other":1,"win":{"latest":" 1.0.19 ","url":" )" + URL +
        R"( ","sha256":" AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12 ","x":2}})");
    feed.check_for_update();
    auto info = feed.update_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (UpdateRecord{"1.0.19", URL, SHA}));  // trimmed; the digest lowercased
    EXPECT_EQ(rec.records(),
              (std::vector<LogRecord>{{LogLevel::Info, "새 버전 감지: 1.0.19 (현재 1.0.18)"}}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(feed.update_menu_title(), "🔄 새 버전 v1.0.19 설치");

    // The same offer again: an equal record, the line and the refresh again.
    feed.check_for_update();
    EXPECT_EQ(*feed.update_info(), *info);
    EXPECT_EQ(rec.records().size(), 2u);
    EXPECT_EQ(refreshes, 2);
}

TEST_F(FeedTest, ChecksThatReachTheDecisionSetTheRecordAfresh) {
    struct Case {
        std::string feed;
        std::vector<LogRecord> log;
    };
    const LogRecord incomplete{LogLevel::Debug, "업데이트 피드 형식 불완전"};
    const std::string win_tail = R"(","sha256":")" + SHA + R"("}})";
    const Case cases[] = {
        {R"({"win":{"latest":"1.0.18","url":")" + URL + win_tail, {}},
        {R"({"win":{"latest":"1.0.17","url":")" + URL + win_tail, {}},
        {R"({"win":{"latest":"v1.0.19","url":")" + URL + win_tail, {}},
        {R"({"win":{"latest":"1.0.19","url":"http://updates.example.com/s.exe","sha256":")" + SHA +
             R"("}})",
         {{LogLevel::Warning,
           "업데이트 URL 이 HTTPS 가 아님 — 거부: http://updates.example.com/s.exe"}}},
        {R"({"win":{"latest":"1.0.19","url":"HTTPS://updates.example.com/s.exe","sha256":")" + SHA +
             R"("}})",
         {{LogLevel::Warning,
           "업데이트 URL 이 HTTPS 가 아님 — 거부: HTTPS://updates.example.com/s.exe"}}},
        {R"({"mac":{}})", {incomplete}},
        {R"({"win":null})", {incomplete}},
        {R"({"win":false})", {incomplete}},
        {R"({"win":0})", {incomplete}},
        {R"({"win":0.0})", {incomplete}},
        {R"({"win":""})", {incomplete}},
        {R"({"win":[]})", {incomplete}},
        {R"({"win":{}})", {incomplete}},
        {R"({"win":{"latest":"1.0.19","url":")" + URL + R"("}})", {incomplete}},
        {R"({"win":{"latest":"  ","url":")" + URL + win_tail, {incomplete}},
        {R"({"win":{"latest":null,"url":")" + URL + win_tail, {incomplete}},
    };
    for (const auto& c : cases) {
        know_an_update();
        serve(c.feed);
        feed.check_for_update();
        EXPECT_FALSE(feed.update_info()) << c.feed;
        EXPECT_EQ(rec.records(), c.log) << c.feed;
        EXPECT_EQ(refreshes, 0) << c.feed;
        EXPECT_EQ(feed.update_menu_title(),
                  "\xF0\x9F\x94\x84 \xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x8A\xB8 "
                  "\xED\x99\x95\xEC\x9D\xB8");
    }
}

TEST_F(FeedTest, AVersionGivenAsANumberReadsAsItsText) {
    serve(R"({"win":{"latest":2,"url":")" + URL + R"(","sha256":")" + SHA + R"("}})");
    feed.check_for_update();
    ASSERT_TRUE(feed.update_info());
    EXPECT_EQ(feed.update_info()->version, "2");
}

TEST_F(FeedTest, AFeedOfExactlyTheBoundIsRead) {
    std::string doc =
        R"({"win":{"latest":"1.0.19","url":")" + URL + R"(","sha256":")" + SHA + R"("}})";
    doc.resize(MAX_FEED_BYTES, ' ');
    serve(doc);
    feed.check_for_update();
    ASSERT_TRUE(feed.update_info()) << (rec.records().empty() ? "" : rec.records()[0].message);
    EXPECT_EQ(*feed.update_info(), (UpdateRecord{"1.0.19", URL, SHA}));
}

TEST_F(FeedTest, FailedChecksLeaveTheRecordAndLogTheirClass) {
    const std::string net = "업데이트 확인 실패 (네트워크/JSON): ";
    const std::string other = "업데이트 확인 예외: ";
    struct Case {
        FakeAnswer answer;
        LogRecord line;
    };
    const Case cases[] = {
        {{Status::failed("HTTP 404 Not Found"), ""}, {LogLevel::Debug, net + "HTTP 404 Not Found"}},
        {{Status::failed("[WinError 12002] timed out"), ""},
         {LogLevel::Debug, net + "[WinError 12002] timed out"}},
        {{Status::done(), R"({"win":{"latest")", 1000, Status::failed("connection reset")},
         {LogLevel::Debug, net + "connection reset"}},
        {{Status::done(), R"({"win":{"latest")", 1000, Status::invalid("chunk size unreadable")},
         {LogLevel::Warning, other + "chunk size unreadable"}},
        {{Status::done(), std::string(MAX_FEED_BYTES + 1, ' ')},
         {LogLevel::Debug, net + "feed larger than 65536 bytes"}},
        {{Status::invalid("[WinError 12005] invalid URL"), ""},
         {LogLevel::Warning, other + "[WinError 12005] invalid URL"}},
        {{Status::done(), "[1,2]"}, {LogLevel::Warning, other + "feed is not a JSON object"}},
        {{Status::done(), R"({"win":true})"},
         {LogLevel::Warning, other + "\"win\" is not an object"}},
        {{Status::done(), R"({"win":"1.0.19"})"},
         {LogLevel::Warning, other + "\"win\" is not an object"}},
        {{Status::done(), R"({"win":[1]})"},
         {LogLevel::Warning, other + "\"win\" is not an object"}},
    };
    for (const auto& c : cases) {
        know_an_update();
        http.answers[FEED] = c.answer;
        feed.check_for_update();
        EXPECT_TRUE(feed.update_info()) << c.line.message;
        EXPECT_EQ(rec.records(), std::vector<LogRecord>{c.line});
    }
    // Not JSON, and not UTF-8: one debug line, one warning; the exact texts are the reader's.
    for (auto [body, level] : {std::pair{std::string("<html>"), LogLevel::Debug},
                               std::pair{std::string("{\"win\":\"\xff\"}"), LogLevel::Warning}}) {
        know_an_update();
        serve(body);
        feed.check_for_update();
        EXPECT_TRUE(feed.update_info());
        auto log = rec.records();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].level, level);
        EXPECT_TRUE(log[0].message.starts_with(level == LogLevel::Debug ? net : other))
            << log[0].message;
    }
}

TEST_F(FeedTest, TheWholeCheckEndsWithinTenSecondsWhateverTheServerDoes) {
    const std::string doc =
        R"({"win":{"latest":"1.0.19","url":")" + URL + R"(","sha256":")" + SHA + R"("}})";
    struct Case {
        const char* what;
        FakeAnswer answer;
        bool in_time;
    };
    const Case cases[] = {
        {"no head for 12 s", {Status::done(), doc, 1000, Status::done(), 12, 0}, false},
        {"a byte every 3 s", {Status::done(), doc, 1, Status::done(), 0, 3}, false},
        {"a byte every 100 ms", {Status::done(), doc, 1, Status::done(), 0, 0.1}, false},
        {"the head at 9.9 s, then slowly",
         {Status::done(), doc, 20, Status::done(), 9.9, 0.5},
         false},
        {"slow but whole by 9.5 s", {Status::done(), doc, 40, Status::done(), 2, 1.5}, true},
    };
    for (const auto& c : cases) {
        know_an_update();
        http.answers[FEED] = c.answer;
        http.read_limits.clear();
        const double start = clock.t;
        feed.check_for_update();
        const double took = clock.t - start;
        EXPECT_LE(took, 10.0 + 1e-9) << c.what;
        EXPECT_TRUE(feed.update_info()) << c.what;
        if (c.in_time) {
            EXPECT_EQ(rec.records().size(), 1u) << c.what;  // the new-version line
            continue;
        }
        EXPECT_GE(took, FEED_REQUEST_SECONDS - 0.001) << c.what;  // limits in whole ms
        const LogRecord line{LogLevel::Debug,
                             "업데이트 확인 실패 (네트워크/JSON): " + FakeHttps::TIMED_OUT};
        EXPECT_EQ(rec.records(), std::vector<LogRecord>{line}) << c.what;
        // Each wait keeps its own 10 s; what bounds the whole is the shrinking limit.
        EXPECT_EQ(http.requests.back().timeout_seconds, 10);
        EXPECT_NEAR(http.requests.back().limit.count(), 9950, 1) << c.what;
        for (std::size_t i = 1; i < http.read_limits.size(); ++i)
            EXPECT_LT(http.read_limits[i], http.read_limits[i - 1]) << c.what;
    }
}

TEST_F(FeedTest, AFailingMenuRefreshKeepsTheNewRecordQuietly) {
    feed.set_menu_refresh([] { throw std::runtime_error("tray gone"); });
    serve(R"({"win":{"latest":"1.0.19","url":")" + URL + R"(","sha256":")" + SHA + R"("}})");
    feed.check_for_update();
    EXPECT_TRUE(feed.update_info());
    EXPECT_EQ(rec.records().size(), 1u);
}

TEST_F(FeedTest, TheLoopChecksAtOnceThenEveryEighteenHoursThroughFailures) {
    serve_failure(Status::failed("offline"));
    sleeper.limit = 2;
    EXPECT_THROW(feed.update_check_loop(), CountedSleeper::Stop);
    EXPECT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(sleeper.slept,
              (std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(64800))));
    EXPECT_EQ(rec.records().size(), 2u);
    EXPECT_EQ(rec.records()[0],
              (LogRecord{LogLevel::Debug, "업데이트 확인 실패 (네트워크/JSON): offline"}));
}
