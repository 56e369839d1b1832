// Test helper: what the shell does to a program's tray icon, from outside.
//   traytool.exe forget <window class> <icon id>   the shell drops the icon (as a crashed
//                                                  Explorer loses every icon)
//   traytool.exe taskbar-created                   the shell announces that it is back
//   traytool.exe balloon-click <window class> <callback message> <icon id>
//                                                  the user clicked the icon's balloon (Wine's
//                                                  tray never says so), as the shell tells an
//                                                  icon of NOTIFYICON_VERSION_4
#include <windows.h>

#include <shellapi.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 && std::wstring(argv[1]) == L"forget") {
        HWND owner = FindWindowW(argv[2], nullptr);
        if (!owner) return 2;
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = owner;
        nid.uID = wcstoul(argv[3], nullptr, 10);
        return Shell_NotifyIconW(NIM_DELETE, &nid) ? 0 : 3;
    }
    if (argc >= 2 && std::wstring(argv[1]) == L"taskbar-created") {
        const UINT msg = RegisterWindowMessageW(L"TaskbarCreated");
        return SendNotifyMessageW(HWND_BROADCAST, msg, 0, 0) ? 0 : 3;
    }
    if (argc >= 5 && std::wstring(argv[1]) == L"balloon-click") {
        HWND owner = FindWindowW(argv[2], nullptr);
        if (!owner) return 2;
        const UINT message = wcstoul(argv[3], nullptr, 0);
        const WORD id = static_cast<WORD>(wcstoul(argv[4], nullptr, 10));
        return SendNotifyMessageW(owner, message, MAKEWPARAM(10, 10),
                                  MAKELPARAM(NIN_BALLOONUSERCLICK, id))
                   ? 0
                   : 3;
    }
    return 2;
}
