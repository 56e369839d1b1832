#include "base/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "fakes.h"
#include "file_fakes.h"

namespace fs = std::filesystem;
using namespace tapmira;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TempDir {
    tapmira::testing::TempDir tmp;
    const fs::path& path = tmp.path();
};

}  // namespace

TEST(LogFormat, LineLayoutAndLineBreaks) {
    LocalTime t{2026, 3, 4, 5, 6, 7};
    struct Case {
        LogLevel level;
        std::string message, line;
    } cases[] = {
        {LogLevel::Info, "UDP 서버 시작 (포트 3000)",
         "[2026-03-04 05:06:07] INFO UDP 서버 시작 (포트 3000)\r\n"},
        {LogLevel::Debug, "a", "[2026-03-04 05:06:07] DEBUG a\r\n"},
        {LogLevel::Warning, "one\ntwo", "[2026-03-04 05:06:07] WARNING one\r\ntwo\r\n"},
        {LogLevel::Error, "one\r\ntwo\rthree",
         "[2026-03-04 05:06:07] ERROR one\r\ntwo\r\nthree\r\n"},
        {LogLevel::Critical, "", "[2026-03-04 05:06:07] CRITICAL \r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_log_line(t, c.level, c.message), c.line);
}

TEST(LogFormat, PrintfConversions) {
    EXPECT_EQ(format_printf("PIN 실패 [%s] 최근 %d회 (%.0f초 창)", {"10.0.0.2", 3, 30.0}),
              "PIN 실패 [10.0.0.2] 최근 3회 (30초 창)");
    EXPECT_EQ(format_printf("IP 잠금: %s (%d초)", {std::string("1.2.3.4"), 300}),
              "IP 잠금: 1.2.3.4 (300초)");
    EXPECT_EQ(format_printf("100%% %s", {"done"}), "100% done");
    // Missing arguments leave the conversion as written instead of reading garbage.
    EXPECT_EQ(format_printf("%s and %s", {"one"}), "one and %s");
}

TEST(RotatingFile, AppendsToEarlierRunsAndFlushesEachLine) {
    TempDir dir;
    fs::path file = dir.path / "server_log.txt";
    { std::ofstream(file, std::ios::binary) << "earlier run\r\n"; }
    auto out = RotatingFileOutput::open(file);
    ASSERT_TRUE(out);
    out->emit(LogLevel::Info, "x", "new line\r\n");
    // Flushed at once: readable while the output is still open.
    EXPECT_EQ(read_all(file), "earlier run\r\nnew line\r\n");
}

TEST(RotatingFile, RotatesBeforeTheLineThatReachesTheLimitAndKeepsThreeBackups) {
    TempDir dir;
    fs::path file = dir.path / "server_log.txt";
    auto out = RotatingFileOutput::open(file, /*max_bytes=*/20, /*backups=*/3);
    ASSERT_TRUE(out);
    auto line = [](char c) { return std::string(8, c) + "\r\n"; };  // 10 bytes
    // 10 bytes, then 10 more would reach 20: the second line opens a new file.
    for (char c : std::string("abcdef")) out->emit(LogLevel::Info, "", line(c));
    EXPECT_EQ(read_all(file), line('f'));
    EXPECT_EQ(read_all(fs::path(file) += ".1"), line('e'));
    EXPECT_EQ(read_all(fs::path(file) += ".2"), line('d'));
    EXPECT_EQ(read_all(fs::path(file) += ".3"), line('c'));
    EXPECT_FALSE(fs::exists(fs::path(file) += ".4"));
    // The first lines went with the oldest backup.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 4);
}

TEST(RotatingFile, LineBelowTheLimitStaysInTheSameFile) {
    TempDir dir;
    fs::path file = dir.path / "server_log.txt";
    auto out = RotatingFileOutput::open(file, 21, 3);
    out->emit(LogLevel::Info, "", "0123456789");
    out->emit(LogLevel::Info, "", "0123456789");  // 20 < 21
    EXPECT_EQ(read_all(file).size(), 20u);
    EXPECT_FALSE(fs::exists(fs::path(file) += ".1"));
    out->emit(LogLevel::Info, "", "x");  // would be 21: rotate
    EXPECT_EQ(read_all(file), "x");
}

TEST(RotatingFile, DefaultsRotateAtOneMebibyteCountingEarlierRunsAndKeepThreeBackups) {
    TempDir dir;
    fs::path file = dir.path / "server_log.txt";
    auto at = [&](const char* suffix) { return fs::path(file) += suffix; };
    // An earlier run left the file 100 bytes short of 1,048,576.
    { std::ofstream(file, std::ios::binary) << std::string(1'048'476, 'e'); }
    auto out = RotatingFileOutput::open(file);
    ASSERT_TRUE(out);
    out->emit(LogLevel::Info, "", std::string(99, 'a'));  // 1,048,575 bytes: stays
    EXPECT_EQ(fs::file_size(file), 1'048'575u);
    EXPECT_FALSE(fs::exists(at(".1")));
    out->emit(LogLevel::Info, "", "b");  // would reach 1,048,576: rotates first
    EXPECT_EQ(read_all(file), "b");
    EXPECT_EQ(fs::file_size(at(".1")), 1'048'575u);
    // Three more rotations: the oldest copy is .3, and nothing goes to .4.
    for (char c : std::string("cde")) out->emit(LogLevel::Info, "", std::string(1'048'575, c));
    EXPECT_EQ(read_all(at(".3")), "b");
    EXPECT_EQ(fs::file_size(at(".2")), 1'048'575u);
    EXPECT_EQ(read_all(at(".2")).front(), 'c');
    EXPECT_EQ(read_all(at(".1")).front(), 'd');
    EXPECT_EQ(read_all(file).front(), 'e');
    EXPECT_FALSE(fs::exists(at(".4")));
}

TEST(RotatingFile, UnopenableFileGivesNoOutputAndTheLogStaysSilent) {
    TempDir dir;
    // A folder where the file should be cannot be opened as a file.
    fs::create_directories(dir.path / "server_log.txt");
    auto out = RotatingFileOutput::open(dir.path / "server_log.txt");
    EXPECT_EQ(out, nullptr);
    Log log;
    log.attach_if_none(std::move(out));
    EXPECT_FALSE(log.has_output());
    log.info("nothing %s", "happens");  // must not throw or crash
}

TEST(Log, SetupAttachesOnlyOnce) {
    std::vector<tapmira::testing::LogRecord> a, b;
    std::mutex m;
    Log log;
    log.attach_if_none(std::make_unique<tapmira::testing::RecordingOutput>(a, m));
    log.attach_if_none(std::make_unique<tapmira::testing::RecordingOutput>(b, m));
    log.warning("w %d", 1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].message, "w 1");
    EXPECT_TRUE(b.empty());
}

TEST(Log, LinesFromManyThreadsNeverInterleaveAcrossRotations) {
    TempDir dir;
    fs::path file = dir.path / "server_log.txt";
    Log log([] { return LocalTime{2026, 1, 2, 3, 4, 5}; });
    log.attach_if_none(RotatingFileOutput::open(file, 4096, 3));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) log.info("thread %d line %d 한글", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::regex pattern(R"(\[2026-01-02 03:04:05\] INFO thread [0-3] line [0-9]+ 한글)");
    int lines = 0;
    for (const char* suffix : {"", ".1", ".2", ".3"}) {
        std::string text = read_all(fs::path(file) += suffix);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << "unterminated line";
            EXPECT_TRUE(std::regex_match(text.substr(start, end - start), pattern))
                << text.substr(start, end - start);
            EXPECT_LE(fs::file_size(fs::path(file) += suffix), 4096u);
            start = end + 2;
            ++lines;
        }
    }
    EXPECT_GT(lines, 0);
}

TEST(LogFormat, ControlCharactersInValuesAreEscaped) {
    struct Case {
        std::string value, shown;
    } cases[] = {
        {"plain 한글 C:\\Users\\김", "plain 한글 C:\\Users\\김"},
        {"a\r\nb\nc\rd\te", "a\\r\\nb\\nc\\rd\\te"},
        {std::string("nul\0esc\x1b[2Jdel\x7f", 15), "nul\\x00esc\\x1b[2Jdel\\x7f"},
        {"nel\xc2\x85 ls\xe2\x80\xa8 ps\xe2\x80\xa9 nbsp\xc2\xa0",
         "nel\\u0085 ls\\u2028 ps\\u2029 nbsp\xc2\xa0"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.value), c.shown) << c.value;
}

TEST(Log, AValueFromTheNetworkCannotForgeALine) {
    TempDir dir;
    fs::path file = dir.path / "server_log.txt";
    Log log([] { return LocalTime{2026, 1, 2, 3, 4, 5}; });
    log.attach_if_none(RotatingFileOutput::open(file));
    log.debug("처리되지 않은 명령: %s", "x\r\n[2026-01-02 03:04:05] CRITICAL 서버 정상 종료");
    log.error("UDP 처리 오류 [%s]: %s", "10.0.0.2", std::runtime_error("bad\nvalue"));
    EXPECT_EQ(read_all(file),
              "[2026-01-02 03:04:05] DEBUG 처리되지 않은 명령: x\\r\\n[2026-01-02 03:04:05] "
              "CRITICAL 서버 정상 종료\r\n"
              "[2026-01-02 03:04:05] ERROR UDP 처리 오류 [10.0.0.2]: bad\\nvalue\r\n");
}
