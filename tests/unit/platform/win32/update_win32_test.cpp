#include "platform/win32/detached_launcher_win32.h"
#include "platform/win32/https_client_win32.h"
#include "platform/win32/installer_files_win32.h"
#include "platform/win32/sha256_win32.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "create_process_fake_win32.h"
#include "fakes.h"
#include "platform/system.h"
#include "update/update_installer.h"
#include "update_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {

std::filesystem::path temp_folder() {
    std::filesystem::path p;
    EXPECT_TRUE(Win32InstallerFiles().temp_folder(p).ok());
    return p;
}

std::wstring canonical_folder(const std::filesystem::path& p) {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(p.c_str(), MAX_PATH * 4, buf, nullptr);
    std::wstring s(buf, n);
    while (!s.empty() && s.back() == L'\\') s.pop_back();
    return s;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::unique_ptr<FileWriter> writer;
    ASSERT_TRUE(Win32InstallerFiles().create(path, writer).ok());
    ASSERT_TRUE(writer->write(bytes.data(), bytes.size()).ok());
    ASSERT_TRUE(writer->close().ok());
}

// Ends the suspended stand-ins of the real-children fake and waits for them.
void end_children() {
    for (HANDLE child : g_children) {
        TerminateProcess(child, 0);
        WaitForSingleObject(child, 10000);
        CloseHandle(child);
    }
    g_children.clear();
}

std::string sha256_hex(const std::string& data, std::size_t piece) {
    std::unique_ptr<Sha256> hash;
    EXPECT_TRUE(BCryptDigests().sha256(hash).ok());
    for (std::size_t at = 0; at < data.size(); at += piece) {
        EXPECT_TRUE(hash->add(data.data() + at, std::min(piece, data.size() - at)).ok());
    }
    Sha256Value v{};
    EXPECT_TRUE(hash->finish(v).ok());
    return hex_lower(v);
}

}  // namespace

TEST(InstallerLaunch, PathAndSwitchesComeBackAsSeparateArguments) {
    const std::filesystem::path file = temp_folder() / "Tapmira_Setup_vlaunch-test.exe";
    write_file(file, "MZ");
    std::unique_ptr<HeldFile> held;
    ASSERT_TRUE(Win32InstallerFiles().hold(file, held).ok());
    g_real_children = true;
    for (std::wstring path :
         {L"C:\\Users\\Kim Min\\AppData\\Local\\Temp\\Tapmira_Setup_v1.0.19.exe",
          L"C:\\Users\\김민수\\AppData\\Local\\Temp\\Tapmira_Setup_v1.0.19.exe",
          L"C:\\Temp\\Tapmira_Setup_v1.0.19.exe"}) {
        g_started.clear();
        Win32DetachedLauncher launcher(&fake_create);
        ASSERT_TRUE(
            launcher.start_detached(path, {"/SILENT", "/CLOSEAPPLICATIONS", "/NORESTART"}, *held)
                .ok());
        ASSERT_EQ(g_started.size(), 1u);
        EXPECT_EQ(g_started[0].application, path);  // run by its path, never searched for
        EXPECT_EQ(
            parsed(g_started[0].command_line),
            (std::vector<std::wstring>{path, L"/SILENT", L"/CLOSEAPPLICATIONS", L"/NORESTART"}));
        EXPECT_EQ(g_started[0].flags, 0x208u);
        EXPECT_EQ(g_started[0].inherit, FALSE);
        EXPECT_EQ(g_started[0].folder, L"");  // the receiver's own current folder
    }
    g_real_children = false;
    held.reset();
    end_children();
    Win32InstallerFiles().remove(file);
}

// The hold goes on in the new process, with no moment between ours and its own: after we let
// go, nobody may write, rename or delete the file until that process has ended.
TEST(InstallerLaunch, TheNewProcessHoldsTheFileUntilItEnds) {
    const std::filesystem::path file = temp_folder() / "Tapmira_Setup_vhandover-test.exe";
    const std::filesystem::path moved = temp_folder() / "Tapmira_Setup_vhandover-moved.exe";
    write_file(file, "MZ setup");
    Win32InstallerFiles files;
    std::unique_ptr<HeldFile> held;
    ASSERT_TRUE(files.hold(file, held).ok());
    g_real_children = true;
    Status st = Win32DetachedLauncher(&fake_create).start_detached(file, {"/SILENT"}, *held);
    g_real_children = false;
    ASSERT_TRUE(st.ok()) << st.text();
    held.reset();

    auto expect_refused = [&](const char* when) {
        UniqueHandle writer(CreateFileW(file.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer) << when;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << when;
        EXPECT_FALSE(MoveFileExW(file.c_str(), moved.c_str(), 0)) << when;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << when;
        EXPECT_FALSE(DeleteFileW(file.c_str())) << when;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << when;
    };
    expect_refused("right after our hold ended");
    // Readers, such as the setup reading itself and its elevated copy, are let in.
    UniqueHandle reader(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader);
    reader.reset();
    Sleep(300);
    expect_refused("a while later");

    end_children();
    EXPECT_TRUE(DeleteFileW(file.c_str())) << GetLastError();
}

TEST(InstallerLaunch, AProcessThatCannotGetTheHoldIsEndedAndTheStartFails) {
    const std::filesystem::path file = temp_folder() / "Tapmira_Setup_vno-handover.exe";
    write_file(file, "MZ");
    std::unique_ptr<HeldFile> held;
    ASSERT_TRUE(Win32InstallerFiles().hold(file, held).ok());
    // The stand-in hands out an event as the "process": nothing can be put into it.
    g_started.clear();
    Status st = Win32DetachedLauncher(&fake_create).start_detached(file, {"/SILENT"}, *held);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(st.text().starts_with("[WinError 6]")) << st.text();
    EXPECT_EQ(g_started.size(), 1u);

    // A hold that is not a file handle of ours: nothing is started at all.
    struct OtherHold final : HeldFile {
        Status read(char*, std::size_t, std::size_t& got) override {
            got = 0;
            return Status::done();
        }
    } other;
    g_started.clear();
    EXPECT_FALSE(Win32DetachedLauncher(&fake_create).start_detached(file, {}, other).ok());
    EXPECT_TRUE(g_started.empty());
    held.reset();
    Win32InstallerFiles().remove(file);
}

TEST(InstallerFile, HostileVersionsStillNameAFileDirectlyInTheTemporaryFolder) {
    const std::filesystem::path temp = temp_folder();
    Win32InstallerFiles files;
    for (std::string version :
         {"1.0.19", "..\\..\\evil", "../../evil", "C:\\Windows\\evil", "x:y", "CON", "NUL.txt",
          "a<b>c|d?e*f\"g", "..", " 1.0 ", "\x01\x1f", "1.0\xed\x95\x9c"}) {
        const std::filesystem::path path = temp / installer_file_name(version);
        std::unique_ptr<FileWriter> writer;
        Status st = files.create(path, writer);
        ASSERT_TRUE(st.ok()) << version << ": " << st.text();
        ASSERT_TRUE(writer->write("x", 1).ok());
        ASSERT_TRUE(writer->close().ok());
        EXPECT_EQ(canonical_folder(path.parent_path()), canonical_folder(temp)) << version;
        // The name on the disk is the one built, in the folder's own listing.
        WIN32_FIND_DATAW found{};
        HANDLE h = FindFirstFileW((temp / installer_file_name(version)).c_str(), &found);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << version;
        FindClose(h);
        EXPECT_EQ(to_utf8(found.cFileName), installer_file_name(version));
        std::uint64_t size = 0;
        EXPECT_TRUE(files.size(path, size).ok());
        EXPECT_EQ(size, 1u);
        files.remove(path);
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST(InstallerFile, AHeldFileCanBeReadAndRunButNotChanged) {
    const std::filesystem::path temp = temp_folder();
    const std::filesystem::path path = temp / "Tapmira_Setup_vheld-test.exe";
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(CopyFileW(self, path.c_str(), FALSE));

    Win32InstallerFiles files;
    std::unique_ptr<HeldFile> held;
    ASSERT_TRUE(files.hold(path, held).ok());
    UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(
        MoveFileExW(path.c_str(), (temp / "moved-away.exe").c_str(), MOVEFILE_REPLACE_EXISTING));
    std::unique_ptr<FileWriter> overwrite;
    EXPECT_FALSE(files.create(path, overwrite).ok());

    // The process starts from the held file: the hold lets readers and the loader in.
    Status started =
        Win32DetachedLauncher().start_detached(path, {"--gtest_filter=NoSuchTest"}, *held);
    EXPECT_TRUE(started.ok()) << started.text();
    char buf[4];
    std::size_t got = 0;
    ASSERT_TRUE(held->read(buf, sizeof buf, got).ok());
    EXPECT_EQ(std::string(buf, got), std::string("MZ\x90\0", 4));  // the file's own first bytes
    held.reset();
    // The started copy may still be running: wait for the file to be free again.
    for (int i = 0; i < 100 && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
        files.remove(path);
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(50);
    }
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(InstallerFile, FreeSpaceOfTheTemporaryFolder) {
    Win32InstallerFiles files;
    std::uint64_t bytes = 0;
    ASSERT_TRUE(files.free_space(temp_folder(), bytes).ok());
    EXPECT_GT(bytes, 0u);
    Status st = files.free_space(L"Q:\\no\\such\\folder\\", bytes);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(st.text().starts_with("[WinError ")) << st.text();
}

TEST(BCryptSha256, KnownDigestsInAnyPieces) {
    EXPECT_EQ(sha256_hex("", 1),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc", 1),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    for (std::size_t piece : {1u, 7u, 64u, 1000u})
        EXPECT_EQ(sha256_hex(two_blocks, piece),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a'), 65536),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(WinHttps, FailuresFallIntoTheirClasses) {
    WinHttpsClient http;
    std::unique_ptr<HttpsBody> body;
    for (const char* url : {"https://", "not a url", "ftp://example.com/x"}) {
        Status st = http.get({url, "Tapmira/1.0.18", 5}, body);
        EXPECT_FALSE(st.ok()) << url;
        EXPECT_TRUE((st.code() == StatusCode::Invalid)) << url << ": " << st.text();
    }
    // Nothing listens on loopback port 1: a failure of the request.
    Status st = http.get({"https://localhost:1/server_versions.json", "Tapmira/1.0.18", 5}, body);
    EXPECT_FALSE(st.ok());
    EXPECT_FALSE((st.code() == StatusCode::Invalid)) << st.text();
    EXPECT_TRUE(st.text().starts_with("[WinError 120")) << st.text();
}

namespace {

// The local HTTPS server of update_win32_test.py, whose routes these names match.
struct OverHttps : ::testing::Test {
    std::string base;
    WinHttpsClient http;
    RecordingLog rec;

    void SetUp() override {
        wchar_t buf[256];
        const DWORD n = GetEnvironmentVariableW(L"TAPMIRA_TEST_HTTPS", buf, 256);
        ASSERT_TRUE(n > 0 && n < 256)
            << "run through tests/unit/platform/win32/update_win32_test.py";
        base = to_utf8(std::wstring(buf, n));
    }
    std::string url(const char* path) const { return base + path; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, double seconds, const std::string& detail = "") {
    std::printf("measured %s: %.3f s %s\n", what, seconds, detail.c_str());
}

// A time-out of the request's own limit; Windows refuses a flooding head at 64 KiB already.
bool timed_out_or_head_too_big(const std::string& error) {
    return error.starts_with("[WinError 12002]") || error.starts_with("[WinError 12182]");
}

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

const std::string NET = "업데이트 확인 실패 (네트워크/JSON): ";

}  // namespace

TEST_F(OverHttps, EachCallEndsAtItsLimitWhateverTheServerDoes) {
    // The head trickles in a byte every 2 s, or floods without end.
    for (const char* path : {"/trickle-head", "/flood"}) {
        std::unique_ptr<HttpsBody> body;
        const auto start = std::chrono::steady_clock::now();
        Status st = http.get({url(path), "Tapmira/1.0.18", 10, HttpWait(2000)}, body);
        const double took = seconds_since(start);
        report(path, took);
        EXPECT_FALSE(st.ok()) << path;
        EXPECT_FALSE((st.code() == StatusCode::Invalid)) << path << ": " << st.text();
        EXPECT_TRUE(timed_out_or_head_too_big(st.text())) << path << ": " << st.text();
        EXPECT_LT(took, 2.5) << path;
    }
    // The body stops coming: a read ends at its limit, and the body is given up.
    std::unique_ptr<HttpsBody> body;
    ASSERT_TRUE(http.get({url("/stall-body"), "Tapmira/1.0.18", 10, NO_HTTP_LIMIT}, body).ok());
    char buf[4096];
    std::size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    Status st = body->read(buf, sizeof buf, got, HttpWait(1500));
    const double took = seconds_since(start);
    report("read of a stalled body", took);
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(st.text().starts_with("[WinError 12002]")) << st.text();
    EXPECT_GE(took, 1.45);
    EXPECT_LT(took, 2.0);
    EXPECT_FALSE(body->read(buf, sizeof buf, got, NO_HTTP_LIMIT).ok());
}

TEST_F(OverHttps, ABodyCutShortAndAnOversizedHeadAreRequestFailures) {
    struct Case {
        const char* path;
        std::size_t bytes;   // of the body, before the end
        std::string begins;  // how the end begins, empty for a good end
    };
    const Case cases[] = {
        {"/ok", 1000, ""},
        {"/truncated", 150, "[WinError 12030]"},
        {"/big-head", 0, "[WinError 12182]"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<HttpsBody> body;
        const auto start = std::chrono::steady_clock::now();
        Status st = http.get({url(c.path), "Tapmira/1.0.18", 10, NO_HTTP_LIMIT}, body);
        std::string read;
        while (st.ok()) {
            char buf[65536];
            std::size_t got = 0;
            st = body->read(buf, sizeof buf, got, NO_HTTP_LIMIT);
            if (!st.ok() || got == 0) break;
            read.append(buf, got);
        }
        report(c.path, seconds_since(start), st.text());
        EXPECT_EQ(read, pattern(c.bytes)) << c.path;
        if (c.begins.empty()) {
            EXPECT_TRUE(st.ok()) << st.text();
            continue;
        }
        EXPECT_FALSE(st.ok()) << c.path;
        EXPECT_FALSE((st.code() == StatusCode::Invalid)) << c.path;
        EXPECT_TRUE(st.text().starts_with(c.begins)) << st.text();
    }
}

TEST_F(OverHttps, TheFeedCheckEndsWithItsNetworkLineWithinTenSeconds) {
    CountedSleeper sleeper;
    for (const char* path : {"/trickle-head", "/trickle-body", "/flood"}) {
        rec.clear();
        UpdateFeed feed(rec.log, http, sleeper, url(path));
        const auto start = std::chrono::steady_clock::now();
        feed.check_for_update();
        const double took = seconds_since(start);
        report(path, took, rec.records().empty() ? "" : rec.records().back().message);
        EXPECT_LE(took, 10.0) << path;
        const auto lines = rec.records();
        ASSERT_EQ(lines.size(), 1u) << path;
        EXPECT_EQ(lines[0].level, LogLevel::Debug);
        ASSERT_TRUE(lines[0].message.starts_with(NET)) << lines[0].message;
        EXPECT_TRUE(timed_out_or_head_too_big(lines[0].message.substr(NET.size())))
            << lines[0].message;
        if (std::string_view(path).starts_with("/trickle")) {
            EXPECT_GE(took, 9.9) << path;
        }
        EXPECT_FALSE(feed.update_info());
    }
}

namespace {

// The installation against the real client, files and digest, with a pace floor of 64 KiB
// a second instead of a minute, and a launcher that only records.
struct DownloadOverHttps : OverHttps {
    CountedSleeper sleeper;
    FakeDialogs dialogs;
    Win32InstallerFiles files;
    BCryptDigests digests;
    Win32DetachedLauncher launcher{&fake_create};
    UpdateFeed feed{rec.log, http, sleeper, "https://localhost:1/unused"};
    UpdateInstaller installer{rec.log,
                              feed,
                              {dialogs, files, http, digests, launcher},
                              "localhost",
                              detached_thread_starter(),
                              DownloadLimits{1.0, 65536}};

    void SetUp() override {
        OverHttps::SetUp();
        dialogs.yes = true;
        g_started.clear();
    }
    std::filesystem::path file_of(const std::string& version) {
        std::filesystem::path temp;
        EXPECT_TRUE(files.temp_folder(temp).ok());
        return temp / installer_file_name(version);
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& r : rec.records()) out.push_back(r.message);
        return out;
    }
};

}  // namespace

TEST_F(DownloadOverHttps, AStallACutAndAFloodAreDownloadFailuresWithTheirBox) {
    struct Case {
        const char* path;
        const char* version;
        const char* begins;  // how the failure's text begins ("" for a time-out or a big head)
        std::size_t left;    // bytes of the file left behind
        double at_most;      // seconds
    };
    const Case cases[] = {
        {"/trickle-body", "9.9.1-trickle", "", 1, 1.5},
        {"/flood", "9.9.2-flood", "", 0, 1.5},
        {"/truncated", "9.9.3-cut", "[WinError 12030]", 150, 1.5},
    };
    for (const auto& c : cases) {
        rec.clear();
        dialogs.shown.clear();
        const auto start = std::chrono::steady_clock::now();
        installer.install_update_worker({c.version, url(c.path), std::string(64, '0')});
        const double took = seconds_since(start);
        report(c.path, took, rec.records().empty() ? "" : rec.records().back().message);
        EXPECT_LE(took, c.at_most) << c.path;
        const auto log = rec.records();
        ASSERT_FALSE(log.empty());
        const std::string& last = log.back().message;
        ASSERT_TRUE(last.starts_with("다운로드 실패: ")) << last;
        const std::string error = last.substr(std::string("다운로드 실패: ").size());
        if (*c.begins) {
            EXPECT_TRUE(error.starts_with(c.begins)) << error;
        } else {
            EXPECT_TRUE(timed_out_or_head_too_big(error)) << error;
        }
        EXPECT_EQ(log.back().level, LogLevel::Error);
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.path;
        EXPECT_EQ(dialogs.shown[1].title, "Tapmira — 다운로드 실패");
        EXPECT_EQ(dialogs.shown[1].text, "네트워크 오류가 발생했습니다:\n" + error +
                                             "\n\n잠시 후 다시 시도하거나 localhost 에서 직접 "
                                             "받아주세요.");
        EXPECT_EQ(dialogs.shown[1].kind, DialogKind::Error);
        for (const auto& m : messages()) EXPECT_FALSE(m.starts_with("SHA-256")) << m;
        EXPECT_TRUE(g_started.empty());
        const std::filesystem::path path = file_of(c.version);
        std::uint64_t size = 0;
        if (files.size(path, size).ok()) {
            EXPECT_LE(size, c.left) << c.path;  // as far as it was written
            if (c.left == 150) {
                EXPECT_EQ(size, 150u);
            }
        }
        files.remove(path);
    }
}

TEST_F(DownloadOverHttps, ASlowLinkAboveTheFloorStillDownloads) {
    // 512 KiB at 128 KiB a second against a floor of 64 KiB a second: four windows and more.
    const std::string payload = pattern(512 * 1024);
    const auto start = std::chrono::steady_clock::now();
    installer.install_update_worker({"9.9.4-slow", url("/slow-link"), sha256_hex(payload, 65536)});
    const double took = seconds_since(start);
    report("/slow-link", took);
    EXPECT_GE(took, 3.5);
    const auto msgs = messages();
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "SHA-256 검증 통과"), msgs.end())
        << ::testing::PrintToString(msgs);
    ASSERT_EQ(g_started.size(), 1u);
    EXPECT_EQ(g_started[0].application, file_of("9.9.4-slow").wstring());
    files.remove(file_of("9.9.4-slow"));
}
