// The layout store through the datagram server, as the phone uses it, and on its own for
// the stop, the unreadable file and the failing disk.
#include "channel/layout_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "channel/datagram_server.h"
#include "channel/pin_guard.h"
#include "file_fakes.h"
#include "platform/clock.h"

namespace tapmira {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace tapmira::testing;

constexpr LocalTime ASIDE_TIME{2025, 1, 2, 3, 4, 5};
constexpr const char* ASIDE_NAME = "shortcuts_db.unreadable-20250102-030405.json";

// One run of the receiver: a store on the file in `dir` and a server in front of it.
struct Receiver {
    explicit Receiver(const TempDir& dir, FileSystem& fs)
        : store(dir / "shortcuts_db.json", fs, rec.log, [] { return ASIDE_TIME; }),
          guard("123456", clock, rec.log),
          server(rec.log, guard, store,
                 HostInfo{[] { return std::string("pc"); }, [] { return std::string("10.0.0.2"); }},
                 [this](const Command&) {
                     ++commands;
                     return Status::done();
                 }) {}

    std::vector<std::string> send(std::string_view text) {
        std::vector<std::string> replies;
        server.handle_datagram(std::as_bytes(std::span(text.data(), text.size())),
                               tapmira::testing::ipv4("127.0.0.1"),
                               [&](std::string_view r) { replies.emplace_back(r); });
        return replies;
    }
    std::string fetch() {
        auto replies = send(R"({"type": "fetch_shortcuts", "pin": "123456"})");
        return replies.size() == 1 ? replies[0]
                                   : "<" + std::to_string(replies.size()) + " replies>";
    }

    RecordingLog rec;
    FakeClock clock;
    LayoutStore store;
    PinGuard guard;
    DatagramServer server;
    int commands = 0;
};

std::string reply_with(std::string_view db) {
    return std::string(R"({"type": "shortcuts_sync", "shortcuts_db": )") + std::string(db) + "}";
}

struct SyncCase {
    const char* name;
    std::optional<std::string> file_before;
    std::vector<std::string> syncs;
    std::optional<std::string> file_after;  // nullopt: no file at all
    std::string fetched_db;
};

const SyncCase SYNC_CASES[] = {
    {"only_user_replaces_user",
     R"({"3x3": [1, 2], "4x4": {"a": "b"}, "5x5": "five", "user": [9]})",
     {R"({"type": "sync_shortcuts", "pin": "123456", "user": {"k": true}})"},
     crlf_lines({"{", R"(    "3x3": [)", "        1,", "        2", "    ],", R"(    "4x4": {)",
                 R"(        "a": "b")", "    },", R"(    "5x5": "five",)", R"(    "user": {)",
                 R"(        "k": true)", "    }", "}"}),
     R"({"3x3": [1, 2], "4x4": {"a": "b"}, "5x5": "five", "user": {"k": true}})"},
    {"null_counts_as_present",
     std::nullopt,
     {R"({"type": "sync_shortcuts", "pin": "123456", "user": null})"},
     crlf_lines({"{", R"(    "user": null)", "}"}),
     R"({"user": null})"},
    {"fixed_key_order_new_keys_last_request_fields_not_stored",
     R"({"other": 1})",
     {R"({"user": [], "pin": "123456", "type": "sync_shortcuts", "3x3": {}, "extra": 5})"},
     crlf_lines({"{", R"(    "other": 1,)", R"(    "3x3": {},)", R"(    "user": [])", "}"}),
     R"({"other": 1, "3x3": {}, "user": []})"},
    {"korean_text_and_escapes",
     std::nullopt,
     {R"({"type": "sync_shortcuts", "pin": "123456", "user": {"이름": "한글 \"인용\" \\ / \n\t\u0001\u007f😀"}})"},
     crlf_lines({"{", R"(    "user": {)",
                 "        \"이름\": \"한글 \\\"인용\\\" \\\\ / \\n\\t\\u0001\x7f"
                 "😀\"",
                 "    }", "}"}),
     R"({"user": {"\uc774\ub984": "\ud55c\uae00 \"\uc778\uc6a9\" \\ / \n\t\u0001\u007f\ud83d\ude00"}})"},
    {"second_sync_keeps_first_syncs_other_keys",
     std::nullopt,
     {R"({"type": "sync_shortcuts", "pin": "123456", "3x3": "a", "4x4": "b", "user": "u"})",
      R"({"type": "sync_shortcuts", "pin": "123456", "4x4": "B"})"},
     crlf_lines({"{", R"(    "3x3": "a",)", R"(    "4x4": "B",)", R"(    "user": "u")", "}"}),
     R"({"3x3": "a", "4x4": "B", "user": "u"})"},
    {"no_known_key_writes_nothing",
     std::nullopt,
     {R"({"type": "sync_shortcuts", "pin": "123456", "6x6": [1]})"},
     std::nullopt,
     "{}"},
    {"empty_containers_and_numbers",
     std::nullopt,
     {R"({"type": "sync_shortcuts", "pin": "123456",
          "user": {"a": {}, "b": [], "c": [[], {}], "n": [0, -7, 18446744073709551615, 1.5, -0.25, 1e100]}})"},
     crlf_lines({"{", R"(    "user": {)", R"(        "a": {},)", R"(        "b": [],)",
                 R"(        "c": [)", "            [],", "            {}", "        ],",
                 R"(        "n": [)", "            0,", "            -7,",
                 "            18446744073709551615,", "            1.5,", "            -0.25,",
                 "            1e+100", "        ]", "    }", "}"}),
     R"({"user": {"a": {}, "b": [], "c": [[], {}], "n": [0, -7, 18446744073709551615, 1.5, -0.25, 1e+100]}})"},
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SyncTable : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SyncTable, FileBytesAndFetchReply) {
    const SyncCase& c = GetParam();
    TempDir dir;
    SystemFileSystem fs;
    if (c.file_before) write_bytes(dir / "shortcuts_db.json", *c.file_before);
    Receiver run(dir, fs);
    int effective = 0;
    for (const auto& sync : c.syncs) {
        EXPECT_THAT(run.send(sync), ElementsAre()) << "a sync gets no reply";
        if (c.file_after) ++effective;
    }
    EXPECT_EQ(read_bytes(dir / "shortcuts_db.json"), c.file_after);
    EXPECT_EQ(run.fetch(), reply_with(c.fetched_db));
    EXPECT_EQ(log_lines(run.rec),
              std::vector<std::string>(effective, "INFO shortcuts DB 저장 완료"));
    EXPECT_EQ(run.commands, 0);

    // The next run reads the same document back from the file.
    if (c.file_after) {
        Receiver next(dir, fs);
        EXPECT_EQ(next.fetch(), reply_with(c.fetched_db));
        EXPECT_THAT(log_lines(next.rec), ElementsAre());
    }
}

INSTANTIATE_TEST_SUITE_P(Syncs, SyncTable, ::testing::ValuesIn(SYNC_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutStore, SyncWithWrongPinChangesNothing) {
    TempDir dir;
    SystemFileSystem fs;
    Receiver run(dir, fs);
    EXPECT_THAT(run.send(R"({"type": "sync_shortcuts", "pin": "654321", "user": 1})"),
                ElementsAre(R"({"error":"invalid_pin"})"));
    EXPECT_FALSE(std::filesystem::exists(dir / "shortcuts_db.json"));
    EXPECT_EQ(run.fetch(), reply_with("{}"));
}

TEST(LayoutStore, FileIsReadOnceAndHandEditsAreOverwrittenAtStop) {
    TempDir dir;
    ScriptedFiles fs;
    write_bytes(dir / "shortcuts_db.json", R"({"user": "from file"})");
    Receiver run(dir, fs);
    EXPECT_EQ(run.fetch(), reply_with(R"({"user": "from file"})"));
    write_bytes(dir / "shortcuts_db.json", R"({"user": "edited by hand"})");
    EXPECT_EQ(run.fetch(), reply_with(R"({"user": "from file"})"));
    run.send(R"({"type": "sync_shortcuts", "pin": "123456", "3x3": 1})");
    run.store.write_back();
    EXPECT_EQ(fs.reads.load(), 1);
    EXPECT_EQ(read_bytes(dir / "shortcuts_db.json"),
              crlf_lines({"{", R"(    "user": "from file",)", R"(    "3x3": 1)", "}"}));
}

TEST(LayoutStore, WriteBackCreatesEmptyObjectOrRewritesInLayout) {
    TempDir dir;
    SystemFileSystem fs;
    {
        Receiver run(dir, fs);
        run.store.write_back();
        EXPECT_EQ(read_bytes(dir / "shortcuts_db.json"), "{}");
        EXPECT_THAT(log_lines(run.rec), ElementsAre("INFO shortcuts DB 저장 완료"));
    }
    write_bytes(dir / "shortcuts_db.json", "{\"user\":[1,{}],\"x\":\"\xea\xb0\x80\"}\n");
    Receiver run(dir, fs);  // never used before the stop
    run.store.write_back();
    EXPECT_EQ(read_bytes(dir / "shortcuts_db.json"),
              crlf_lines({"{", R"(    "user": [)", "        1,", "        {}", "    ],",
                          "    \"x\": \"\xea\xb0\x80\"", "}"}));
    EXPECT_THAT(dir.entries(), ElementsAre("shortcuts_db.json"));
}

// Files that cannot be read: the run works on an empty document and the file survives.
struct UnreadableCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
};

const UnreadableCase UNREADABLE[] = {
    {"byte_order_mark", [](const auto& p) { write_bytes(p, "\xEF\xBB\xBF{\"user\": [1]}"); }},
    {"broken_json", [](const auto& p) { write_bytes(p, "{\"user\": [1, 2"); }},
    {"not_utf8", [](const auto& p) { write_bytes(p, "{\"user\": \"\xC3\x28\"}"); }},
    {"empty_file", [](const auto& p) { write_bytes(p, ""); }},
    {"too_deep",
     [](const auto& p) { write_bytes(p, std::string(200, '[') + std::string(200, ']')); }},
    // A folder where the file should be cannot be opened as a file on either platform.
    {"cannot_be_opened", [](const auto& p) { std::filesystem::create_directory(p); }},
};

// What the unreadable thing was, to compare after the fact.
std::string fingerprint(const std::filesystem::path& p) {
    if (std::filesystem::is_directory(p)) return "<folder>";
    auto bytes = read_bytes(p);
    return bytes ? *bytes : "<missing>";
}

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFile : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFile, LeftAloneByWriteBackMovedAsideBeforeFirstSync) {
    TempDir dir;
    SystemFileSystem fs;
    const auto file = dir / "shortcuts_db.json";
    GetParam().make(file);
    const std::string original = fingerprint(file);
    {
        Receiver run(dir, fs);
        EXPECT_EQ(run.fetch(), reply_with("{}"));
        run.store.write_back();
        auto lines = log_lines(run.rec);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_THAT(lines[0], StartsWith("ERROR DB 로드 실패: "));
        EXPECT_EQ(lines[1], "WARNING 읽을 수 없는 shortcuts DB는 그대로 둠: " + path_text(file));
        EXPECT_EQ(fingerprint(file), original);
        EXPECT_THAT(dir.entries(), ElementsAre("shortcuts_db.json"));
    }
    Receiver run(dir, fs);
    run.send(R"({"type": "sync_shortcuts", "pin": "123456", "user": 1})");
    run.store.write_back();
    EXPECT_EQ(fingerprint(dir / ASIDE_NAME), original);
    EXPECT_EQ(read_bytes(file), crlf_lines({"{", R"(    "user": 1)", "}"}));
    EXPECT_THAT(dir.entries(), ElementsAre("shortcuts_db.json", ASIDE_NAME));
    auto lines = log_lines(run.rec);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], StartsWith("ERROR DB 로드 실패: "));
    EXPECT_EQ(lines[1],
              "WARNING 읽을 수 없는 shortcuts DB를 옮겨 둠: " + path_text(dir / ASIDE_NAME));
    EXPECT_EQ(lines[2], "INFO shortcuts DB 저장 완료");
    EXPECT_EQ(lines[3], "INFO shortcuts DB 저장 완료");
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFile, ::testing::ValuesIn(UNREADABLE),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutStore, EarlierMovedAsideFilesAreKept) {
    TempDir dir;
    SystemFileSystem fs;
    for (const char* broken : {"{first", "{second", "{third"}) {
        write_bytes(dir / "shortcuts_db.json", broken);
        Receiver run(dir, fs);
        run.send(R"({"type": "sync_shortcuts", "pin": "123456", "user": 1})");
    }
    EXPECT_THAT(dir.entries(),
                ElementsAre("shortcuts_db.json", "shortcuts_db.unreadable-20250102-030405-2.json",
                            "shortcuts_db.unreadable-20250102-030405-3.json", ASIDE_NAME));
    EXPECT_EQ(read_bytes(dir / ASIDE_NAME), "{first");
    EXPECT_EQ(read_bytes(dir / "shortcuts_db.unreadable-20250102-030405-3.json"), "{third");
}

TEST(LayoutStore, FailedMoveAsideWritesNothingAndWriteBackRetries) {
    TempDir dir;
    ScriptedFiles fs;
    const auto file = dir / "shortcuts_db.json";
    write_bytes(file, "{broken");
    Receiver run(dir, fs);
    fs.fail_move = "[WinError 32] in use";
    run.send(R"({"type": "sync_shortcuts", "pin": "123456", "user": 1})");
    EXPECT_EQ(read_bytes(file), "{broken");
    EXPECT_THAT(dir.entries(), ElementsAre("shortcuts_db.json"));
    EXPECT_EQ(run.fetch(), reply_with(R"({"user": 1})"));
    auto lines = log_lines(run.rec);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "ERROR DB 저장 실패: cannot move the unreadable file aside: [WinError 32] in use");

    fs.fail_move.clear();
    run.store.write_back();
    EXPECT_EQ(read_bytes(dir / ASIDE_NAME), "{broken");
    EXPECT_EQ(read_bytes(file), crlf_lines({"{", R"(    "user": 1)", "}"}));
}

TEST(LayoutStore, TopLevelThatIsNotAnObjectIsKept) {
    TempDir dir;
    SystemFileSystem fs;
    const auto file = dir / "shortcuts_db.json";
    write_bytes(file, R"([1, {"a": "b"}])");
    Receiver run(dir, fs);
    EXPECT_EQ(run.fetch(), reply_with(R"([1, {"a": "b"}])"));
    run.send(
        R"({"type": "sync_shortcuts", "pin": "123456", "6x6": 1})");  // nothing to set: no failure
    run.send(R"({"type": "sync_shortcuts", "pin": "123456", "3x3": 1})");
    EXPECT_EQ(read_bytes(file), R"([1, {"a": "b"}])");
    EXPECT_EQ(run.fetch(), reply_with(R"([1, {"a": "b"}])"));
    auto lines = log_lines(run.rec);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("ERROR UDP 처리 오류 [127.0.0.1]: "));
    run.store.write_back();
    EXPECT_EQ(read_bytes(file),
              crlf_lines({"[", "    1,", "    {", R"(        "a": "b")", "    }", "]"}));
    EXPECT_THAT(dir.entries(), ElementsAre("shortcuts_db.json"));
}

// A failed write leaves the old file whole; the cache keeps the new document and the stop
// writes it.
struct WriteFailure {
    const char* name;
    std::string ScriptedFiles::*step;
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class FailedWrite : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(FailedWrite, OldFileStaysWholeAndWriteBackRetriesOrSaysWhatIsLost) {
    TempDir dir;
    ScriptedFiles fs;
    const auto file = dir / "shortcuts_db.json";
    write_bytes(file, R"({"user": "old"})");
    Receiver run(dir, fs);
    fs.*(GetParam().step) = "disk full";
    run.send(R"({"type": "sync_shortcuts", "pin": "123456", "user": "new"})");
    EXPECT_EQ(read_bytes(file), R"({"user": "old"})");
    EXPECT_THAT(dir.entries(), ElementsAre("shortcuts_db.json")) << "no temporary file left behind";
    EXPECT_THAT(log_lines(run.rec), ElementsAre("ERROR DB 저장 실패: disk full"));
    EXPECT_EQ(run.fetch(), reply_with(R"({"user": "new"})"));

    // Still full at the stop: one more line says what is lost.
    run.store.write_back();
    EXPECT_EQ(read_bytes(file), R"({"user": "old"})");
    auto lines = log_lines(run.rec);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "ERROR DB 저장 실패: disk full");
    EXPECT_THAT(lines[2], StartsWith("ERROR 종료 시에도 shortcuts DB 저장 실패 — 저장되지 않은 "
                                     "레이아웃은 다음 시작 때 없음: "));
    EXPECT_THAT(lines[2], HasSubstr("shortcuts_db.json"));

    run.rec.clear();
    fs.*(GetParam().step) = "";
    run.store.write_back();
    EXPECT_EQ(read_bytes(file), crlf_lines({"{", R"(    "user": "new")", "}"}));
    EXPECT_THAT(log_lines(run.rec), ElementsAre("INFO shortcuts DB 저장 완료"));
}

TEST_P(FailedWrite, StopThatFailsWithNothingUnsavedLosesNothingAndSaysNoMore) {
    TempDir dir;
    ScriptedFiles fs;
    Receiver run(dir, fs);
    run.send(R"({"type": "sync_shortcuts", "pin": "123456", "user": "saved"})");
    fs.*(GetParam().step) = "disk full";
    run.store.write_back();
    EXPECT_THAT(log_lines(run.rec),
                ElementsAre("INFO shortcuts DB 저장 완료", "ERROR DB 저장 실패: disk full"));
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedWrite,
                         ::testing::Values(WriteFailure{"write", &ScriptedFiles::fail_write},
                                           WriteFailure{"replace", &ScriptedFiles::fail_replace}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutStore, MissingDataFolderFailsTheSaveUntilItIsBack) {
    TempDir dir;
    SystemFileSystem fs;
    const auto sub = dir / "TapmiraServer";
    std::filesystem::create_directory(sub);
    RecordingLog rec;
    LayoutStore store(sub / "shortcuts_db.json", fs, rec.log, [] { return ASIDE_TIME; });
    std::filesystem::remove(sub);
    store.sync(LayoutSync{std::nullopt, std::nullopt, std::nullopt, Json(1)});
    auto lines = log_lines(rec);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("ERROR DB 저장 실패: "));
    EXPECT_THAT(lines[0], HasSubstr("shortcuts_db.json.tmp"));

    std::filesystem::create_directory(sub);
    store.write_back();
    EXPECT_EQ(read_bytes(sub / "shortcuts_db.json"), crlf_lines({"{", R"(    "user": 1)", "}"}));
}

TEST(LayoutStore, TextWithoutUtf8FormNeverReachesTheFile) {
    TempDir dir;
    ScriptedFiles fs;
    RecordingLog rec;
    const auto file = dir / "shortcuts_db.json";
    write_bytes(file, R"({"user": "old"})");
    LayoutStore store(file, fs, rec.log, [] { return ASIDE_TIME; });
    store.save_db(Json{{"user", std::string("\xED\xA0\x80")}});  // a lone surrogate, as CESU-8
    EXPECT_EQ(read_bytes(file), R"({"user": "old"})");
    EXPECT_THAT(fs.calls(), ElementsAre()) << "nothing may be written";
    auto lines = log_lines(rec);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("ERROR DB 저장 실패: "));
}

TEST(LayoutStore, WriteBackWaitsForASyncInProgress) {
    TempDir dir;
    ScriptedFiles fs;
    Receiver run(dir, fs);
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    std::atomic<bool> first{true};
    fs.before_write = [&] {
        if (first.exchange(false)) {
            entered.set_value();
            release_future.wait();
        }
    };
    std::thread udp([&] {
        run.send(
            R"({"type": "sync_shortcuts", "pin": "123456", "3x3": "a", "4x4": "b", "5x5": "c", "user": "d"})");
    });
    entered.get_future().wait();
    std::thread stop([&] { run.store.write_back(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fs.calls().size(), 1u) << "the write-back went ahead during the sync";
    release.set_value();
    udp.join();
    stop.join();

    EXPECT_EQ(fs.max_active_writes.load(), 1);
    EXPECT_THAT(fs.calls(), ElementsAre("write shortcuts_db.json.tmp",
                                        "replace shortcuts_db.json.tmp -> shortcuts_db.json",
                                        "write shortcuts_db.json.tmp",
                                        "replace shortcuts_db.json.tmp -> shortcuts_db.json"));
    const std::string merged = crlf_lines({"{", R"(    "3x3": "a",)", R"(    "4x4": "b",)",
                                           R"(    "5x5": "c",)", R"(    "user": "d")", "}"});
    EXPECT_THAT(fs.written(), ElementsAre(merged, merged));
    EXPECT_EQ(read_bytes(dir / "shortcuts_db.json"), merged);
}

}  // namespace
}  // namespace tapmira

namespace tapmira {
namespace {

// A "user" layout of `n` Hangul syllables: three bytes each in the file, six in the reply.
std::string hangul_sync(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "한";
    return R"({"type": "sync_shortcuts", "pin": "123456", "user": ")" + text + "\"}";
}

}  // namespace

TEST(LayoutStore, DocumentTooBigToFetchIsStoredWithAWarningAndTheFetchSaysWhy) {
    TempDir dir;
    SystemFileSystem fs;
    Receiver run(dir, fs);
    // The reply carries 56 bytes around the layout and its key: 10,900 syllables fit.
    run.send(hangul_sync(10'900));
    EXPECT_THAT(log_lines(run.rec), ElementsAre("INFO shortcuts DB 저장 완료"));
    EXPECT_EQ(run.fetch().size(), 56u + 10'900 * 6);

    run.rec.clear();
    run.send(hangul_sync(11'000));
    EXPECT_THAT(log_lines(run.rec), ElementsAre("INFO shortcuts DB 저장 완료",
                                                "WARNING shortcuts DB는 저장했지만 가져올 수 없음: "
                                                "응답 66056바이트 > 데이터그램 한도 65507바이트"));
    EXPECT_EQ(read_bytes(dir / "shortcuts_db.json").value_or("").size(), 20u + 11'000 * 3)
        << "stored whole";

    run.rec.clear();
    EXPECT_EQ(run.fetch(), "<0 replies>");
    EXPECT_THAT(log_lines(run.rec), ElementsAre("ERROR UDP 처리 오류 [127.0.0.1]: shortcuts 응답이 "
                                                "66056바이트로 한 데이터그램(65507바이트)보다 "
                                                "커서 보낼 수 없음"));
}

}  // namespace tapmira
