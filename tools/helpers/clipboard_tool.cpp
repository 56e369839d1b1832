// Test helper for the clipboard, as another program sees it.
//   clipboard_tool.exe read       prints "text=<UTF-8 as hex> bytes=<size of the block>" or "empty"
//   clipboard_tool.exe set TEXT   puts TEXT on the clipboard, prints "set"
//   clipboard_tool.exe hold       opens the clipboard and keeps it open until a line on stdin,
//                                 printing "held" once it has it
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

HWND own_window() {
    return CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

int read() {
    if (!OpenClipboard(own_window())) {
        std::printf("error open %lu\n", GetLastError());
        return 1;
    }
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    if (!h) {
        CloseClipboard();
        std::printf("empty\n");
        return 0;
    }
    SIZE_T bytes = GlobalSize(h);
    const auto* text = static_cast<const wchar_t*>(GlobalLock(h));
    std::string utf8;
    if (text) {
        int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        utf8.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
        GlobalUnlock(h);
    }
    CloseClipboard();
    std::printf("text=");
    for (unsigned char c : utf8) std::printf("%02x", c);
    std::printf(" bytes=%llu\n", static_cast<unsigned long long>(bytes));
    return 0;
}

int set(const wchar_t* text) {
    std::size_t n = (std::wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
    if (!block) return 1;
    std::memcpy(GlobalLock(block), text, n);
    GlobalUnlock(block);
    if (!OpenClipboard(own_window())) {
        GlobalFree(block);
        return 1;
    }
    EmptyClipboard();
    bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    if (!ok) GlobalFree(block);
    std::printf(ok ? "set\n" : "error set\n");
    return ok ? 0 : 1;
}

int hold() {
    if (!OpenClipboard(own_window())) {
        std::printf("error open %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    std::fgets(line, sizeof line, stdin);
    CloseClipboard();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"read") == 0) return read();
    if (argc >= 3 && std::wcscmp(argv[1], L"set") == 0) return set(argv[2]);
    if (argc >= 2 && std::wcscmp(argv[1], L"hold") == 0) return hold();
    return 2;
}
