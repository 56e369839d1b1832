#include "update/update_installer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "fakes.h"
#include "platform/file_system.h"
#include "update_fakes.h"

using namespace tapmira;
using tapmira::testing::CountedSleeper;
using tapmira::testing::FakeAnswer;
using tapmira::testing::FakeClock;
using tapmira::testing::FakeDetachedLauncher;
using tapmira::testing::FakeDialogs;
using tapmira::testing::FakeDigests;
using tapmira::testing::FakeHttps;
using tapmira::testing::FakeInstallerFiles;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;
using tapmira::testing::ShownBox;

namespace {

const std::string FEED = "https://updates.example.com/server_versions.json";
const std::string URL = "https://updates.example.com/Tapmira_Setup.exe";
const std::string SITE = "updates.example.com";
const std::filesystem::path FILE_PATH =
    std::filesystem::path("T:/temp") / "Tapmira_Setup_v1.0.19.exe";

const std::string CONFIRM =
    "새 버전 v1.0.19 가 있습니다.\n\n지금 다운로드 후 자동 설치하시겠습니까?\n기존 설정·PIN·단축키 "
    "데이터는 그대로 "
    "유지됩니다.\n\n(설치 도중 UAC 권한 확인 창이 뜰 수 있습니다.)";
const ShownBox CONFIRM_BOX{CONFIRM, "Tapmira — 업데이트", DialogKind::Question};

Sha256Value digest_of_bytes(unsigned char first) {
    Sha256Value v{};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(first + i);
    return v;
}

struct InstallerTest : ::testing::Test {
    RecordingLog rec;
    FakeHttps http;
    CountedSleeper sleeper;
    FakeDialogs dialogs;
    FakeInstallerFiles files;
    FakeDigests digests;
    FakeDetachedLauncher launcher{files};
    FakeClock clock;
    UpdateFeed feed{rec.log, http, sleeper, FEED, &clock};
    // Thread bodies wait here until the test runs them.
    std::vector<std::function<void()>> threads;
    std::vector<std::string> thread_names;
    bool thread_fails = false;
    UpdateInstaller installer{rec.log,
                              feed,
                              {dialogs, files, http, digests, launcher},
                              SITE,
                              [this](const std::string& name, std::function<void()> body) {
                                  if (thread_fails)
                                      throw std::system_error(std::make_error_code(
                                          std::errc::resource_unavailable_try_again));
                                  thread_names.push_back(name);
                                  threads.push_back(std::move(body));
                              },
                              DownloadLimits{},
                              &clock};
    std::string installer_bytes = std::string(200000, 'x') + "end";

    void SetUp() override {
        http.clock = &clock;
        dialogs.yes = true;
        digests.value = digest_of_bytes(0xa0);
        serve_feed("1.0.19", hex_lower(digests.value));
        http.answers[URL] = FakeAnswer{Status::done(), installer_bytes, 70000};
    }
    void serve_feed(const std::string& version, const std::string& sha) {
        http.answers[FEED] =
            FakeAnswer{Status::done(), R"({"win":{"latest":")" + version + R"(","url":")" + URL +
                                           R"(","sha256":")" + sha + R"("}})"};
    }
    void know_update() {
        feed.check_for_update();
        ASSERT_TRUE(feed.update_info());
        rec.clear();
        http.requests.clear();
    }
    // One click, run to its end on this thread.
    void click() {
        installer.on_install_update();
        ASSERT_EQ(threads.size(), 1u);
        auto body = std::move(threads.back());
        threads.clear();
        body();
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& r : rec.records()) out.push_back(r.message);
        return out;
    }
};

}  // namespace

TEST(InstallerFileName, StaysOneNameDirectlyInTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"1.0.19", "Tapmira_Setup_v1.0.19.exe"},
        {"2.0.0-rc1+b7", "Tapmira_Setup_v2.0.0-rc1+b7.exe"},
        {"..\\..\\Windows\\evil", "Tapmira_Setup_v.._.._Windows_evil.exe"},
        {"../x", "Tapmira_Setup_v.._x.exe"},
        {"C:\\x", "Tapmira_Setup_vC__x.exe"},
        {"1.0:stream", "Tapmira_Setup_v1.0_stream.exe"},
        {"<>\"|?*\t", "Tapmira_Setup_v_______.exe"},
        {"..", "Tapmira_Setup_v...exe"},
        {"버전", "Tapmira_Setup_v______.exe"},  // each UTF-8 byte
        {std::string(300, '9'), "Tapmira_Setup_v" + std::string(64, '9') + ".exe"},
    };
    for (const auto& [version, name] : cases) {
        EXPECT_EQ(installer_file_name(version), name) << version;
        EXPECT_EQ(std::filesystem::path(name).filename().string(), name);
    }
}

TEST_F(InstallerTest, AVerifiedInstallerStartsSilentlyWhileTheFileIsHeld) {
    know_update();
    files.files[FILE_PATH] = "an older attempt, longer than nothing";
    click();
    EXPECT_EQ(thread_names, std::vector<std::string>{"UpdateInstaller"});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, CONFIRM);
    EXPECT_EQ(dialogs.shown[0].title, CONFIRM_BOX.title);
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Question);
    EXPECT_EQ(files.space_asked_for, std::filesystem::path("T:/temp"));

    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, URL);
    EXPECT_EQ(http.requests[0].user_agent, "Tapmira/1.0.18");
    EXPECT_EQ(http.requests[0].timeout_seconds, 60);
    EXPECT_EQ(http.largest_read, 65536u);
    EXPECT_EQ(files.files.at(FILE_PATH), installer_bytes);  // overwritten, not appended to
    for (auto n : files.writes) EXPECT_LE(n, 65536u);
    EXPECT_EQ(digests.hashed, installer_bytes);
    for (auto n : files.reads) EXPECT_EQ(n, 65536u);

    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].program, FILE_PATH);
    EXPECT_EQ(launcher.started[0].args,
              (std::vector<std::string>{"/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"}));
    EXPECT_EQ(launcher.started[0].held_at_start, 1);
    // The hold from the digest goes on in the new process; only then is ours let go.
    EXPECT_EQ(launcher.started[0].handed_hold_on, FILE_PATH);
    EXPECT_EQ(files.held, 0);
    EXPECT_TRUE(files.files.count(FILE_PATH));  // left for the installer to run from
    const std::string path = path_text(FILE_PATH);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "업데이트 다운로드 시작: " + URL,
                              "다운로드 완료: " + path + " (0.2 MB)",
                              "SHA-256 검증 중",
                              "SHA-256 검증 통과",
                              "Silent 설치 실행: " + path,
                              "설치파일 실행됨 — Inno Setup 이 서버 종료 후 새 버전으로 교체합니다",
                          }));
    EXPECT_TRUE(feed.update_info());  // the record stays after a launch
}

TEST_F(InstallerTest, ADigestInCapitalsMatchesAndAWrongOneDeletesTheFile) {
    std::string upper = hex_lower(digests.value);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    UpdateRecord record{"1.0.19", URL, upper};
    installer.install_update_worker(record);
    EXPECT_EQ(launcher.started.size(), 1u);

    rec.clear();
    dialogs.shown.clear();
    record.sha256 = std::string(64, '0');
    installer.install_update_worker(record);
    EXPECT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(rec.records().back(),
              (LogRecord{LogLevel::Error, "SHA-256 불일치: expected=" + std::string(64, '0') +
                                              " actual=" + hex_lower(digests.value)}));
    EXPECT_EQ(files.removed, std::vector<std::filesystem::path>{FILE_PATH});
    EXPECT_FALSE(files.files.count(FILE_PATH));  // the hold ended before the delete
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Tapmira — 보안 검증 실패");
    EXPECT_EQ(dialogs.shown[1].text,
              "다운로드한 파일의 무결성 검증에 실패했습니다.\n안전을 위해 설치를 "
              "중단합니다.\n\n잠시 후 다시 시도하거나 "
              "updates.example.com 에서 직접 받아주세요.");
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Error);
}

TEST_F(InstallerTest, ARefusalStopsBeforeAnyWorkAndKeepsTheRecord) {
    know_update();
    dialogs.yes = false;
    click();
    EXPECT_EQ(messages(), std::vector<std::string>{"업데이트 사용자가 취소"});
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(files.created.empty());
    EXPECT_EQ(feed.update_menu_title(), "🔄 새 버전 v1.0.19 설치");
}

TEST_F(InstallerTest, WithoutARecordTheClickChecksFirst) {
    // The feed offers a newer version: straight on to the confirmation.
    dialogs.yes = false;
    click();
    EXPECT_EQ(messages(), (std::vector<std::string>{"사용자 트리거 업데이트 확인",
                                                    "새 버전 감지: 1.0.19 (현재 1.0.18)",
                                                    "업데이트 사용자가 취소"}));
    EXPECT_EQ(dialogs.shown.at(0).text, CONFIRM);

    // The feed is unreachable and nothing is known: the running version is called the latest.
    feed.check_for_update();
    http.answers.clear();
    serve_feed("1.0.18", hex_lower(digests.value));
    feed.check_for_update();
    ASSERT_FALSE(feed.update_info());
    http.answers.clear();
    dialogs.shown.clear();
    rec.clear();
    click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "현재 최신 버전입니다 (v1.0.18).");
    EXPECT_EQ(dialogs.shown[0].title, "Tapmira — 업데이트");
    EXPECT_EQ(dialogs.shown[0].kind, DialogKind::Info);
    EXPECT_EQ(rec.records().at(0), (LogRecord{LogLevel::Info, "사용자 트리거 업데이트 확인"}));
    EXPECT_EQ(rec.records().at(1).level, LogLevel::Debug);
}

TEST_F(InstallerTest, TheGuardIsFreeAgainAfterTheLatestVersionBox) {
    serve_feed("1.0.18", hex_lower(digests.value));
    click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "현재 최신 버전입니다 (v1.0.18).");
    // The next click is a new check of its own, not a duplicate.
    rec.clear();
    click();
    EXPECT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(rec.records().at(0), (LogRecord{LogLevel::Info, "사용자 트리거 업데이트 확인"}));
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST_F(InstallerTest, OneOperationAtATime) {
    know_update();
    installer.on_install_update();
    installer.on_install_update();  // while the first has not even shown its box
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(messages(), std::vector<std::string>{"업데이트 이미 진행 중 — 중복 클릭 무시"});
    auto body = std::move(threads[0]);
    threads.clear();
    body();
    // Ended: the next click starts a new operation.
    installer.on_install_update();
    EXPECT_EQ(threads.size(), 1u);
}

TEST_F(InstallerTest, AThreadThatCannotStartReleasesTheGuard) {
    know_update();
    thread_fails = true;
    installer.on_install_update();
    ASSERT_EQ(rec.records().size(), 1u);
    EXPECT_EQ(rec.records()[0].level, LogLevel::Error);
    EXPECT_TRUE(rec.records()[0].message.starts_with("업데이트 스레드 시작 실패: "))
        << rec.records()[0].message;
    thread_fails = false;
    installer.on_install_update();
    EXPECT_EQ(threads.size(), 1u);
}

TEST_F(InstallerTest, FreeSpace) {
    know_update();
    dialogs.yes = true;
    files.space = MIN_FREE_BYTES - 1;
    click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Tapmira — 디스크 공간 부족");
    EXPECT_EQ(dialogs.shown[1].text,
              "임시 폴더 여유 공간이 100MB 미만입니다.\n공간 확보 후 다시 시도해주세요.");
    EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Error);
    EXPECT_TRUE(http.requests.empty());
    EXPECT_TRUE(rec.records().empty());

    files.space = MIN_FREE_BYTES;  // exactly enough
    click();
    EXPECT_EQ(launcher.started.size(), 1u);

    files.space.reset();  // the query fails: go on as if there were room
    rec.clear();
    click();
    EXPECT_EQ(
        rec.records().at(0),
        (LogRecord{
            LogLevel::Warning,
            "디스크 공간 확인 실패 (무시하고 진행): [WinError 21] 장치가 준비되지 않았습니다"}));
    EXPECT_EQ(launcher.started.size(), 2u);
}

TEST_F(InstallerTest, DownloadFailuresAreReportedAndLeaveWhatWasWritten) {
    know_update();
    struct Case {
        std::function<void()> arrange;
        std::string logged;
        std::size_t left;  // bytes of the file left behind
    };
    const Case cases[] = {
        {[&] { http.answers[URL].head = Status::failed("HTTP 404 Not Found"); },
         "HTTP 404 Not Found", 0},
        {[&] { files.fail_create = true; }, "[WinError 5] 액세스가 거부되었습니다", 0},
        {[&] { files.fail_write_after = 140000; }, "[WinError 112] 디스크 공간이 부족합니다",
         131072},
        {[&] {
             http.answers[URL].body.resize(100000);
             http.answers[URL].end = Status::failed("[WinError 12030] connection aborted");
         },
         "[WinError 12030] connection aborted", 100000},
        {[&] { files.fail_temp = true; }, "[WinError 5] no temp", 0},
    };
    for (const auto& c : cases) {
        SetUp();
        files = FakeInstallerFiles{};
        dialogs.shown.clear();
        rec.clear();
        c.arrange();
        click();
        EXPECT_EQ(rec.records().back(), (LogRecord{LogLevel::Error, "다운로드 실패: " + c.logged}));
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.logged;
        EXPECT_EQ(dialogs.shown[1].title, "Tapmira — 다운로드 실패");
        EXPECT_EQ(dialogs.shown[1].text,
                  "네트워크 오류가 발생했습니다:\n" + c.logged +
                      "\n\n잠시 후 다시 시도하거나 updates.example.com 에서 직접 받아주세요.");
        EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Error);
        EXPECT_TRUE(launcher.started.empty());
        EXPECT_TRUE(files.removed.empty());
        if (c.left) {
            EXPECT_EQ(files.files.at(FILE_PATH).size(), c.left);
        }
    }
}

TEST_F(InstallerTest, ADownloadFailsOnceFewerThan64KiBArriveInAMinute) {
    know_update();
    struct Case {
        const char* what;
        std::size_t piece;
        double piece_seconds, head_seconds;
        bool completes;
    };
    const Case cases[] = {
        {"1 KiB every 5 s", 1024, 5, 0, false},        // a trickle
        {"63,000 bytes a minute", 1050, 1, 0, false},  // just under the floor
        {"67,800 bytes a minute", 1130, 1, 0, true},   // just over it: a slow link
        {"8 KiB every 6 s", 8192, 6, 0, true},
        {"64 KiB every 59 s", 65536, 59, 0, true},  // bursts, each inside its minute
        {"64 KiB every 61 s", 65536, 61, 0, false},
        {"no head for 61 s", 65536, 0, 61, false},  // the head counts in the first minute
    };
    for (const auto& c : cases) {
        http.answers[URL] = FakeAnswer{Status::done(), installer_bytes, c.piece,
                                       Status::done(), c.head_seconds,  c.piece_seconds};
        http.read_limits.clear();
        launcher.started.clear();
        dialogs.shown.clear();
        rec.clear();
        const double start = clock.t;
        click();
        for (HttpWait limit : http.read_limits) EXPECT_LE(limit, std::chrono::seconds(60));
        EXPECT_EQ(http.requests.back().timeout_seconds, 60);  // each wait keeps its own
        if (c.completes) {
            EXPECT_EQ(launcher.started.size(), 1u) << c.what;
            EXPECT_EQ(files.files.at(FILE_PATH), installer_bytes) << c.what;
            continue;
        }
        // Failed at the end of the first window that came up short, with its box.
        EXPECT_NEAR(clock.t - start, 60.0, 0.002) << c.what;
        EXPECT_EQ(rec.records().back(),
                  (LogRecord{LogLevel::Error, "다운로드 실패: " + FakeHttps::TIMED_OUT}))
            << c.what;
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.what;
        EXPECT_EQ(dialogs.shown[1].title, "Tapmira — 다운로드 실패");
        EXPECT_TRUE(launcher.started.empty()) << c.what;
    }
}

TEST_F(InstallerTest, AnAddressTheClientCannotUseEndsSilently) {
    know_update();
    http.answers[URL].head = Status::invalid("[WinError 12005] invalid URL");
    click();
    EXPECT_EQ(messages(), std::vector<std::string>{"업데이트 다운로드 시작: " + URL});
    EXPECT_EQ(dialogs.shown.size(), 1u);
    installer.on_install_update();  // released all the same
    EXPECT_EQ(threads.size(), 1u);
}

TEST_F(InstallerTest, ReadAndLaunchFailures) {
    know_update();
    files.fail_read_after = 65536;
    click();
    EXPECT_EQ(rec.records().back(),
              (LogRecord{LogLevel::Error, "해시 계산 오류: [WinError 23] 데이터 오류"}));
    EXPECT_EQ(dialogs.shown.back().title, "Tapmira — 파일 읽기 오류");
    EXPECT_EQ(dialogs.shown.back().text, "[WinError 23] 데이터 오류");
    EXPECT_EQ(dialogs.shown.back().kind, DialogKind::Error);
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_TRUE(files.files.count(FILE_PATH));

    files.fail_read_after.reset();
    files.fail_hold = true;
    click();
    EXPECT_EQ(dialogs.shown.back().text, "[WinError 32] 다른 프로세스가 파일을 사용 중입니다");

    files.fail_hold = false;
    launcher.fail = true;
    click();
    const std::string why = "[WinError 193] %1은(는) 올바른 Win32 응용 프로그램이 아닙니다";
    EXPECT_EQ(rec.records().back(), (LogRecord{LogLevel::Error, "설치 실행 실패: " + why}));
    EXPECT_EQ(dialogs.shown.back().title, "Tapmira — 설치 실행 실패");
    EXPECT_EQ(dialogs.shown.back().text, "설치 프로그램을 시작할 수 없습니다:\n" + why);
    EXPECT_EQ(files.held, 0);
    EXPECT_TRUE(feed.update_info());
}
