#include "platform/win32/run_key_win32.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/program_file.h"
#include "platform/system.h"
#include "platform/win32/win32_util.h"

using namespace tapmira;

namespace {

// A key of its own per test process, never the real Run key: Wine would start what it names.
class RunKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        subkey_ = L"Software\\TapmiraTest\\Run-" + std::to_wstring(GetCurrentProcessId());
        UniqueKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str()); }

    std::optional<std::wstring> data(const wchar_t* name) {
        wchar_t buf[1024];
        DWORD size = sizeof buf, type = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, subkey_.c_str(), name, RRF_RT_ANY, &type, buf, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        return std::wstring(buf);
    }

    // What `reg query` prints for the key, as another program sees it.
    std::string reg_query() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        EXPECT_TRUE(CreatePipe(&read, &write, &sa, 0));
        UniqueHandle r(read), w(write);
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = write;
        si.hStdError = write;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::wstring cmd = L"reg.exe query \"HKCU\\" + subkey_ + L"\"";
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &si, &pi));
        UniqueHandle process(pi.hProcess), thread(pi.hThread);
        w.reset();
        std::string out;
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        WaitForSingleObject(pi.hProcess, 20000);
        return out;
    }

    std::wstring subkey_;
};

}  // namespace

TEST_F(RunKeyTest, WriteReadBackReplaceDeleteAndDeleteAgain) {
    Win32RunKey key(subkey_);
    EXPECT_FALSE(key.has_value("Tapmira_Receiver"));
    ASSERT_TRUE(key.set_value("Tapmira_Receiver", "\"C:\\Old Place\\TapmiraReceiver.exe\"").ok());
    EXPECT_TRUE(key.has_value("Tapmira_Receiver"));
    const std::string listed = reg_query();
    EXPECT_NE(listed.find("Tapmira_Receiver"), std::string::npos) << listed;
    EXPECT_NE(listed.find("REG_SZ"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"C:\\Old Place\\TapmiraReceiver.exe\""), std::string::npos) << listed;

    // A stale path is replaced; Hangul survives the round trip.
    ASSERT_TRUE(key.set_value("Tapmira_Receiver", "\"C:\\사용자\\TapmiraReceiver.exe\"").ok());
    EXPECT_EQ(data(L"Tapmira_Receiver"), L"\"C:\\\uC0AC\uC6A9\uC790\\TapmiraReceiver.exe\"");

    Result<bool> removed = key.delete_value("Tapmira_Receiver");
    ASSERT_TRUE(removed) << removed.text();
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(key.has_value("Tapmira_Receiver"));
    EXPECT_EQ(reg_query().find("Tapmira_Receiver"), std::string::npos);
    // Gone already: still a success, and says nothing was removed.
    removed = key.delete_value("Tapmira_Receiver");
    ASSERT_TRUE(removed) << removed.text();
    EXPECT_FALSE(*removed);
}

TEST_F(RunKeyTest, AValueOfAnyTypeCountsAsPresent) {
    DWORD one = 1;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, subkey_.c_str(), L"Tapmira_Receiver", REG_DWORD,
                              &one, sizeof one),
              ERROR_SUCCESS);
    EXPECT_TRUE(Win32RunKey(subkey_).has_value("Tapmira_Receiver"));
}

TEST_F(RunKeyTest, AMissingKeyIsOpenedNeverCreated) {
    const std::wstring missing = subkey_ + L"\\Missing";
    Win32RunKey key(missing);
    EXPECT_FALSE(key.has_value("Tapmira_Receiver"));
    Status set = key.set_value("Tapmira_Receiver", "\"x\"");
    EXPECT_FALSE(set.ok());
    EXPECT_EQ(set.text().rfind("[WinError 2]", 0), 0u) << set.text();
    EXPECT_FALSE(key.delete_value("Tapmira_Receiver"));
    UniqueKey probe;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, probe.put()),
              ERROR_FILE_NOT_FOUND);
}

TEST(RunningProgramPath, IsTheWholePathOfThisProgram) {
    wchar_t big[32768];
    DWORD n = GetModuleFileNameW(nullptr, big, 32768);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(running_program_path(), to_utf8(std::wstring(big, n)));
    EXPECT_NE(running_program_path().find("run_key_win32_test"), std::string::npos);
}
