// Test helper: waits for a message box with the given title, prints its text (UTF-8, one
// line "TEXT:<escaped>"), its buttons and where Yes is, whether it stays on top, its default
// button and how many boxes carry that title, then presses a button.
//   boxwatch.exe <title> <timeout ms> <button id: 1 OK, 6 yes, 7 no, 0 none>
#include <windows.h>

#include <cstdio>
#include <string>

#include "helper_text.h"

static std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    std::wstring title = argv[1];
    DWORD timeout = wcstoul(argv[2], nullptr, 10);
    int button = _wtoi(argv[3]);
    DWORD start = GetTickCount();
    HWND box = nullptr;
    while (!(box = FindWindowW(L"#32770", title.c_str()))) {
        if (GetTickCount() - start > timeout) {
            std::printf("TIMEOUT\n");
            return 1;
        }
        Sleep(50);
    }
    HWND label = GetDlgItem(box, 0xFFFF);
    wchar_t buf[4096] = {};
    if (label) SendMessageW(label, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf));
    std::printf("TEXT:%s\n", escape(utf8(buf)).c_str());
    std::printf("OK:%d YES:%d NO:%d\n", GetDlgItem(box, IDOK) != nullptr,
                GetDlgItem(box, IDYES) != nullptr, GetDlgItem(box, IDNO) != nullptr);
    // Where the Yes button is on the screen, for a test that aims a click at it.
    RECT yes{};
    if (HWND b = GetDlgItem(box, IDYES); b && GetWindowRect(b, &yes)) {
        std::printf("YES_RECT:%ld %ld %ld %ld\n", yes.left, yes.top, yes.right, yes.bottom);
    }
    // The default button is the one drawn as default, and it holds the focus, so Enter presses it.
    int default_id = 0;
    for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
        HWND b = GetDlgItem(box, id);
        if (b && (GetWindowLongW(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) default_id = id;
    }
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    int focus_id = 0;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui) && gui.hwndFocus) {
        focus_id = GetDlgCtrlID(gui.hwndFocus);
    }
    int boxes = 0;
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"#32770", title.c_str()));) ++boxes;
    std::printf("TOPMOST:%d DEFAULT:%d FOCUS:%d COUNT:%d\n",
                (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0, default_id, focus_id,
                boxes);
    std::fflush(stdout);
    if (button) {
        HWND b = GetDlgItem(box, button);
        if (!b) return 3;
        PostMessageW(b, BM_CLICK, 0, 0);
    }
    return 0;
}
