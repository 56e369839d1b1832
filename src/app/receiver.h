#pragma once
// The composition root: every unit of the program over the platform's ports, declared in the
// order in which the start needs them. Building a Receiver does nothing outside it; run() is
// the start, the tray loop and the stop, after which every thread it started has ended (see
// stopped()) and it can go out of scope.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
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
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/detached_launcher.h"
#include "platform/file_system.h"
#include "platform/foreground.h"
#include "platform/https_client.h"
#include "platform/image_reader.h"
#include "platform/inbound_filter.h"
#include "platform/input_device.h"
#include "platform/installer_files.h"
#include "platform/launcher.h"
#include "platform/neighbour_table.h"
#include "platform/network_watch.h"
#include "platform/notification_state.h"
#include "platform/process_integrity.h"
#include "platform/run_key.h"
#include "platform/screen_capture.h"
#include "platform/sha256.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "shell/approval_box.h"
#include "shell/autostart.h"
#include "shell/notices.h"
#include "shell/power_actions.h"
#include "shell/shell_actions.h"
#include "shell/tray_menu.h"
#include "update/update_feed.h"
#include "update/update_installer.h"

namespace tapmira {

// The desktop and the system as the receiver uses them; the platform's side owns each one and
// keeps it for longer than the receiver.
struct ReceiverPorts {
    InputDevice& input_device;
    DesktopWindows& desktop;
    Clipboard& clipboard;
    ProcessLauncher& launcher;
    ScreenCapture& screen;
    Dialogs& dialogs;
    // The main thread's loop, made on the thread that calls run().
    MainLoop& loop;
    Tray& tray;
    NetworkWatch& network_watch;
    NeighbourTable& neighbours;
    NotificationState& notification_state;
    InboundFilter& inbound_filter;
    ProcessIntegrity& integrity;
    HttpsClient& https;
    Digests& digests;
    InstallerFiles& installer_files;
    DetachedLauncher& installer_launcher;
    ImageReader& image_reader;
    RunKey& run_key;
    // The mDNS responders; empty: the real one, over the interfaces the receiver follows.
    ResponderFactory mdns_responders;
    std::uint16_t port = PORT;
};

class Receiver {
  public:
    explicit Receiver(ReceiverPorts ports);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // The start, the tray loop until Exit, then the stop. Returns the status the process ends
    // with: 0 after an orderly stop and after a bind failure, 1 after a start that failed.
    int run();
    // Every thread the run started has ended. False only when one would not end in time (a
    // box waiting for the person, a receive or a download still under way): the receiver must
    // then be left to end with the process.
    bool stopped() const { return stopped_; }
    // Windows' word that it woke from sleep; any thread.
    void resumed() { interfaces_.resumed(); }

    // The stop waits this long for "UDPServer", and as long again for the short-lived threads.
    static constexpr std::chrono::seconds STOP_WAIT{2};

  private:
    bool make_data_folder();
    void open_log();
    void report_crash_dump_since_last_start();
    Status start_input_worker();
    void follow_interfaces();
    void create_tray_icon();
    void start_update_checker();
    void stop();
    // What runs beside the socket, in the order the stop needs; false when a thread outlived
    // its wait.
    bool stop_background();
    void stop_input_worker();
    bool stop_short_lived_threads();
    // A failure that leaves nothing to serve: one critical line, the box, status 1.
    int fail_start(const std::string& what, const std::string& error);
    // Starts a short-lived thread that the stop waits for.
    ThreadStarter tracked();
    void request_tray_refresh();
    void show_balloon(const Balloon& balloon);

    ReceiverPorts ports_;
    // 1. Data folder and paths; without them there is no log, only the box.
    AppPaths paths_;
    // 2. The log, folded so that a flood of datagrams cannot rotate its history away.
    SteadyClock clock_;
    Log log_{&local_time_now};
    // 3. The PIN.
    SystemRandom random_;
    SystemFileSystem files_;
    // 4. The input facility is a port (no pause of its own between actions, no screen-corner
    // abort); its fixed waits, and every other, go through the sleeper.
    SystemSleeper sleeper_;
    // 5. The guard's tables.
    PinGuard guard_;
    // 6.-8. The action queue, the pause flag, then its consumer, all before the socket is
    // bound, so the first command finds the worker running.
    BoundedDropQueue input_queue_{INPUT_QUEUE_CAPACITY, log_};
    PauseFlag shutdown_pause_;
    InputWorker worker_;
    std::jthread worker_thread_;

    LayoutStore store_;
    // The desktop behind the special commands.
    ShortsWheel shorts_;
    DesktopActions actions_;
    PowerActions power_;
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
            return get_foreground_process_name(r_.ports_.desktop, r_.log_);
        }
        SpecialActions* special_actions() override { return &r_.actions_; }
        void request_power(const std::string& command) override { r_.power_.run_shutdown(command); }

      private:
        Receiver& r_;
    };
    InterpreterDesktop interpreter_desktop_{*this};
    Interpreter interpreter_;
    // Found out at most once a second: a flood of "scan" opens no probe socket per datagram.
    RefreshedText local_ip_now_;
    RefreshedText pc_name_;
    // The interfaces, followed while the receiver runs: the discovery reply carries the address
    // each sender reaches, and the responder serves each interface with its own.
    InterfaceMonitor interfaces_;
    LocalAddresses local_addresses_;
    // Only devices the person at the PC has let in may act: the neighbour table that tells
    // one device from another, the box that asks, the file that remembers.
    ApprovalBox approval_box_;
    AllowedDevicesFile allowed_devices_;
    DeviceApproval approval_;
    DatagramServer server_;

    // Balloons at the tray icon: a new phone, a lockout, input Windows will not deliver. They
    // are shown on the loop's thread, once the icon is there.
    Notices notices_;
    // Whether the phone gets in on each network served (the network's category, the firewall's
    // rules): one that keeps it out is a balloon, and a label in the server information.
    PhoneReach phone_reach_;
    ForegroundRights foreground_rights_;
    MdnsAdvertiser advertiser_;
    // Self-update: the feed check and the update item's action.
    UpdateFeed update_feed_;
    UpdateInstaller update_installer_;

    // The tray: its icon lives on the loop's window; the menu's actions are made with it.
    Autostart autostart_;
    ApprovalMenu approval_menu_;
    std::optional<ShellActions> shell_actions_;
    std::optional<TrayIcon> tray_icon_;
    App app_;
    bool stopped_ = true;

    // Last, so that it is gone first: the short-lived threads ("Cmd-scroll", "Screenshot",
    // "NewDevice", "NetCheck", "Shutdown-", the tray's boxes, "UpdateInstaller",
    // "UpdateChecker") use the members above.
    ThreadGroup threads_;
};

}  // namespace tapmira
