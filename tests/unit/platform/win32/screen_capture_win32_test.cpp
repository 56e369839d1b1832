#include "platform/win32/screen_capture_win32.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/system.h"

using namespace tapmira;

namespace {

std::wstring temp_file(const wchar_t* name) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    return std::wstring(tmp) + name;
}

std::string read_all(const std::wstring& path) {
    std::ifstream f(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) |
           (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}

// Without a display (the unit tests' Wine has none) the screen cannot be read at all; the
// end-to-end run executes this program again under its X server, where it must not skip.
bool screen_readable() {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 1, 1);
    HGDIOBJ old = SelectObject(memory, bitmap);
    bool ok = BitBlt(memory, 0, 0, 1, 1, screen, 0, 0, SRCCOPY) != FALSE;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace

TEST(Win32ScreenCapture, SavesTheVirtualScreenAsAPng) {
    if (!screen_readable()) GTEST_SKIP() << "no display";
    const std::wstring path = temp_file(L"tapmira-capture-test 화면.png");
    DeleteFileW(path.c_str());
    Win32ScreenCapture capture;
    Status s = capture.save_png(to_utf8(path));
    ASSERT_TRUE(s.ok()) << s.text();
    std::string png = read_all(path);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), static_cast<std::uint32_t>(GetSystemMetrics(SM_CXVIRTUALSCREEN)));
    EXPECT_EQ(be32(png, 20), static_cast<std::uint32_t>(GetSystemMetrics(SM_CYVIRTUALSCREEN)));
    DeleteFileW(path.c_str());
}

TEST(Win32ScreenCapture, AFileThatCannotBeWrittenIsAFailureAndLeavesNothing) {
    if (!screen_readable()) GTEST_SKIP() << "no display";
    const std::wstring path = temp_file(L"tapmira-no-such-folder\\shot.png");
    Win32ScreenCapture capture;
    Status s = capture.save_png(to_utf8(path));
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.text().find("HRESULT 0x"), std::string::npos) << s.text();
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}
