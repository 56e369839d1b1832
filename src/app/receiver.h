#pragma once
// The composition root: every unit and adapter of the program, declared in the order in which
// the start sequence makes them. Constructing a Receiver is the start; run() is the tray loop
// and then the stop sequence, which ends the process. It is never destroyed: detached
// short-lived threads (a box, a scroll, a capture) may still use its members when the
// process ends, so no destructor runs under them.
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/crash_dumps.h"
#include "app/paths.h"
#include "base/clock.h"
#include "base/log.h"
#include "channel/allowed_devices.h"
#include "channel/datagram_server.h"
#include "channel/device_approval.h"
#include "channel/interface_monitor.h"
#include "channel/layout_store.h"
#include "channel/local_address.h"
#include "channel/mdns_advertise.h"
#include "channel/phone_reach.h"
#include "channel/pin_guard.h"
#include "input/action_queue.h"
#include "input/desktop_actions.h"
#include "input/foreground.h"
#include "input/foreground_rights.h"
#include "input/input_worker.h"
#include "input/keymap.h"
#include "input/shorts.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/program_file.h"
#include "platform/system.h"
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
#include "shell/approval_box.h"
#include "shell/autostart.h"
#include "shell/notices.h"
#include "shell/power_actions.h"
#include "shell/shell_actions.h"
#include "shell/tray_menu.h"
#include "update/update_feed.h"
#include "update/update_installer.h"

namespace tapmira {

class Receiver {
  public:
    Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Returns only when the start failed at the socket, with the status the process ends with.
    int run();

  private:
    // One step of the start sequence that makes nothing of its own, run where it is declared.
    struct Step {
        template <class F>
        explicit Step(F&& f) {
            f();
        }
    };
    // A failure that leaves nothing to serve: one critical line, the box, and a status that
    // says it was no orderly stop.
    [[noreturn]] void fail_start(const std::string& what, const std::string& error);
    AppHooks hooks();
    TrayIcon* create_tray_icon(std::function<void()> on_exit);
    void request_tray_refresh();
    void show_balloon(const Balloon& balloon);

    // 1. Data folder and paths; without them there is no log, only the box.
    AppPaths paths_;
    // 2. The log, folded so that a flood of datagrams cannot rotate its history away.
    SteadyClock clock_;
    Log log_{&local_time_now};
    Step log_opened_;
    Step network_started_;
    // 3. The PIN.
    SystemRandom random_;
    SystemFileSystem files_;
    // A dump Windows wrote for a crash since the previous start, named in the log.
    Step crash_dump_checked_;
    const std::string SERVER_PIN;
    // 4. The input facility: no pause of its own between actions, no screen-corner abort.
    Win32InputDevice input_device_;
    SystemSleeper sleeper_;
    // 5. The guard's tables.
    PinGuard guard_;
    // 6.-8. The action queue, the pause flag, then its consumer, all before the socket is
    // bound, so the first command finds the worker running.
    BoundedDropQueue input_queue_{INPUT_QUEUE_CAPACITY, log_};
    PauseFlag shutdown_pause_;
    InputWorker worker_{input_queue_, shutdown_pause_, input_device_, sleeper_, log_};
    std::jthread worker_thread_;

    LayoutStore store_;
    // The desktop behind the special commands. The clipboard's owner window belongs to the
    // main thread, whose message loop serves it for the whole run.
    Win32DesktopWindows foreground_;
    Win32Clipboard clipboard_;
    Win32ProcessLauncher launcher_;
    Win32ScreenCapture screen_;
    ShortsWheel shorts_{foreground_, clock_, sleeper_, input_queue_, log_};
    DesktopActions actions_;
    Win32Dialogs dialogs_;
    PowerActions power_{dialogs_, launcher_, input_queue_, shutdown_pause_, log_};
    // The desktop as the interpreter sees it: the units above, asked only when a command needs
    // them (the window queries on the scroll threads and in the player branches).
    class InterpreterDesktop final : public CommandDesktop {
      public:
        explicit InterpreterDesktop(Receiver& r) : r_(r) {}
        bool is_browser_active() override { return r_.shorts_.is_browser_active(); }
        void wheel_shorts_scroll(const std::string& direction) override {
            r_.shorts_.wheel_shorts_scroll(direction);
        }
        std::string get_foreground_process() override {
            return get_foreground_process_name(r_.foreground_, r_.log_);
        }
        SpecialActions* special_actions() override { return &r_.actions_; }
        void request_power(const std::string& command) override { r_.power_.run_shutdown(command); }

      private:
        Receiver& r_;
    };
    InterpreterDesktop interpreter_desktop_{*this};
    Interpreter interpreter_{log_, &interpreter_desktop_};
    // Found out at most once a second: a flood of "scan" opens no probe socket per datagram.
    RefreshedText local_ip_now_;
    RefreshedText pc_name_;
    // The interfaces, followed while the receiver runs: the discovery reply carries the address
    // each sender reaches, and the responder serves each interface with its own.
    Win32NetworkWatch network_watch_;
    InterfaceMonitor interfaces_{log_, &ipv4_interfaces, &network_watch_};
    Step interfaces_followed_;
    LocalAddresses local_addresses_{interfaces_, [this] { return local_ip_now_.get(); }};
    // Only devices the person at the PC has let in may act: the neighbour table that tells
    // one device from another, the box that asks, the file that remembers.
    Win32NeighbourTable neighbour_table_;
    ApprovalBox approval_box_{dialogs_, input_queue_, shutdown_pause_, log_};
    AllowedDevicesFile allowed_devices_;
    DeviceApproval approval_;
    DatagramServer server_;

    HiddenWindowLoop loop_{L"Tapmira Receiver"};
    // Balloons at the tray icon: a new phone, a lockout, input Windows will not deliver. They
    // are shown on the loop's thread, once the icon is there.
    Win32NotificationState notification_state_;
    Notices notices_{log_, clock_, notification_state_, loop_,
                     [this](const Balloon& b) { show_balloon(b); }};
    // Whether the phone gets in on each network served (the network's category, the firewall's
    // rules): one that keeps it out is a balloon, and a label in the server information.
    Win32InboundFilter inbound_filter_;
    PhoneReach phone_reach_{log_,
                            inbound_filter_,
                            interfaces_,
                            sleeper_,
                            running_program_path(),
                            PORT,
                            [this](const BlockedNetwork& n) { notices_.phone_blocked(n); }};
    Win32ProcessIntegrity integrity_;
    ForegroundRights foreground_rights_{foreground_, integrity_, log_,
                                        [this] { notices_.input_blocked(); }};
    MdnsAdvertiser advertiser_;
    // Self-update: the feed check and the update item's action.
    WinHttpsClient https_;
    BCryptDigests digests_;
    Win32InstallerFiles installer_files_;
    Win32DetachedLauncher installer_launcher_;
    UpdateFeed update_feed_;
    UpdateInstaller update_installer_;

    // The tray: its icon lives on the loop's window.
    Win32Tray tray_{loop_};
    WicImageReader image_reader_;
    Win32RunKey run_key_;
    Autostart autostart_;
    ShellActions shell_actions_;
    ApprovalMenu approval_menu_{approval_,       dialogs_, input_queue_,
                                shutdown_pause_, log_,     [this] { request_tray_refresh(); }};
    std::optional<TrayIcon> tray_icon_;
    App app_;
};

}  // namespace tapmira
