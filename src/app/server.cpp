// Entry point: the Windows adapters, then the receiver over them. The receiver goes out of
// scope before the adapters it uses, once every thread it started has ended.
#include <windows.h>

#include "app/receiver.h"
#include "platform/win32/clipboard_win32.h"
#include "platform/win32/desktop_win32.h"
#include "platform/win32/detached_launcher_win32.h"
#include "platform/win32/foreground_win32.h"
#include "platform/win32/https_client_win32.h"
#include "platform/win32/image_reader_win32.h"
#include "platform/win32/inbound_filter_win32.h"
#include "platform/win32/input_device_win32.h"
#include "platform/win32/installer_files_win32.h"
#include "platform/win32/launcher_win32.h"
#include "platform/win32/neighbour_table_win32.h"
#include "platform/win32/network_watch_win32.h"
#include "platform/win32/notification_state_win32.h"
#include "platform/win32/process_integrity_win32.h"
#include "platform/win32/run_key_win32.h"
#include "platform/win32/screen_capture_win32.h"
#include "platform/win32/sha256_win32.h"
#include "platform/win32/tray_win32.h"

namespace tapmira {
namespace {

// The Windows side of the receiver's ports, made on the main thread, whose loop serves the
// windows among them (the tray icon's, the clipboard owner's).
struct Win32Platform {
    Win32InputDevice input_device;
    Win32DesktopWindows desktop;
    Win32Clipboard clipboard;
    Win32ProcessLauncher launcher;
    Win32ScreenCapture screen;
    Win32Dialogs dialogs;
    HiddenWindowLoop loop{L"Tapmira Receiver"};
    Win32Tray tray{loop};
    Win32NetworkWatch network_watch;
    Win32NeighbourTable neighbours;
    Win32NotificationState notification_state;
    Win32InboundFilter inbound_filter;
    Win32ProcessIntegrity integrity;
    WinHttpsClient https;
    BCryptDigests digests;
    Win32InstallerFiles installer_files;
    Win32DetachedLauncher installer_launcher;
    WicImageReader image_reader;
    Win32RunKey run_key{from_utf8(AUTOSTART_REG_KEY)};

    ReceiverPorts ports() {
        return {input_device,
                desktop,
                clipboard,
                launcher,
                screen,
                dialogs,
                loop,
                tray,
                network_watch,
                neighbours,
                notification_state,
                inbound_filter,
                integrity,
                https,
                digests,
                installer_files,
                installer_launcher,
                image_reader,
                run_key,
                {}};
    }
};

}  // namespace
}  // namespace tapmira

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    tapmira::Win32Platform platform;
    // Windows' word that it woke from sleep: the interfaces are looked at again at once (the
    // re-scan may be a minute away), and the responder joins its groups again.
    tapmira::Receiver* awake = nullptr;
    platform.loop.on_message(WM_POWERBROADCAST, [&awake](WPARAM event, LPARAM) {
        if (event == PBT_APMRESUMEAUTOMATIC && awake) awake->resumed();
        return std::optional<LRESULT>();
    });
    int status;
    {
        tapmira::Receiver receiver(platform.ports());
        awake = &receiver;
        status = receiver.run();
        // A thread that would not end in time (a box the person has not answered) still uses
        // the receiver: it ends with the process, as the box does.
        if (!receiver.stopped()) tapmira::exit_process(status);
        awake = nullptr;
    }
    return status;
}
