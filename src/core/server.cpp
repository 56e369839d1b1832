// Entry point: builds the adapters, runs the start order and hands over to the app.
#include <windows.h>

#include <memory>
#include <optional>
#include <string_view>

#include "channel/datagram_server.h"
#include "channel/layout_store.h"
#include "channel/mdns_advertise.h"
#include "channel/pin_guard.h"
#include "core/app.h"
#include "core/build_config.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/threads.h"
#include "input/action_queue.h"
#include "input/foreground.h"
#include "input/input_worker.h"
#include "input/keymap.h"
#include "input/shorts.h"
#include "input/desktop_actions.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/udp_socket.h"
#include "platform/win32/clipboard_win32.h"
#include "platform/win32/desktop_win32.h"
#include "platform/win32/foreground_win32.h"
#include "platform/win32/input_device_win32.h"
#include "platform/win32/launcher_win32.h"
#include "platform/win32/screen_capture_win32.h"
#include "platform/win32/update_win32.h"
#include "update/update_feed.h"
#include "update/update_installer.h"
#include "platform/win32/image_reader_win32.h"
#include "platform/win32/run_key_win32.h"
#include "platform/win32/tray_win32.h"
#include "platform/program_file.h"
#include "shell/autostart.h"
#include "shell/power_actions.h"
#include "shell/shell_actions.h"
#include "shell/tray_image.h"
#include "shell/tray_menu.h"

using namespace tapmira;

static_assert(is_shell_safe_url(build::kBrowserStartUrl),
              "TAPMIRA_BROWSER_START_URL must not hold blanks or characters the command shell interprets");
static_assert(std::string_view(build::kUpdateFeedUrl).starts_with("https://"), "TAPMIRA_UPDATE_FEED_URL must be HTTPS");

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // 1. Data folder and paths. Without a data folder there is no log either: the box is
    // the only way to tell the user, and the status says it was no orderly stop.
    AppPaths paths;
    try {
        paths = paths_for(get_app_data_dir());
    } catch (const std::exception& e) {
        Win32Dialogs().message_box(std::string("데이터 폴더를 만들 수 없습니다:\n") + e.what(), "Tapmira 오류",
                                   MB_ERROR_OK);
        return 1;
    }
    // 2. The log.
    static Log log(&local_time_now);
    log.attach_if_none(RotatingFileOutput::open(fs_path(paths.LOG_PATH)));
    static SteadyClock clock;
    // A flood of datagrams must not rotate the log's history away.
    log.set_filter(std::make_unique<LineFolding>(clock, datagram_fold_rules()));

    // Failures from here on that leave nothing to serve: one critical line, the box, and a
    // status that says it was no orderly stop.
    auto start_failed = [](const std::string& what, const std::string& error) {
        log.critical("%s: %s", what, error);
        Win32Dialogs().message_box(what + ":\n" + error, "Tapmira 오류", MB_ERROR_OK);
        exit_process(1);
    };
    if (CallStatus net = net_startup(); !net.ok) start_failed("네트워크 시작 실패", net.error);
    static SystemRandom random;
    // 3. The PIN.
    static SystemFileSystem files;
    static const std::string SERVER_PIN = load_pin(files, fs_path(paths.CONFIG_PATH), random, log);
    // 4. The input facility: no pause of its own between actions, no screen-corner abort.
    static Win32InputDevice input_device;
    static SystemSleeper sleeper;
    // 5. The guard's tables.
    static PinGuard guard(SERVER_PIN, clock, log);
    // 6.-8. The action queue, the pause flag, then its consumer, all before the socket is
    // bound, so the first command finds the worker running.
    static BoundedDropQueue mouse_queue(MOUSE_QUEUE_CAPACITY, log);
    static PauseFlag _shutdown_pause;
    static InputWorker worker(mouse_queue, _shutdown_pause, input_device, sleeper, log);
    try {
        start_thread("MouseWorker", [] { worker.mouse_worker(); }).detach();
    } catch (const std::exception& e) {
        start_failed("시작 실패", e.what());
    }

    static LayoutStore store(fs_path(paths.SHORTCUTS_DB), files, log, &local_time_now);
    // The desktop behind the special commands. The clipboard's owner window belongs to this
    // thread, whose message loop serves it for the whole run.
    static Win32ForegroundWindows foreground;
    static Win32WindowMessages window_messages;
    static Win32Clipboard clipboard;
    static Win32ProcessLauncher launcher;
    static Win32ScreenCapture screen;
    static ShortsWheel shorts(foreground, window_messages, clock, sleeper, mouse_queue, log);
    static DesktopActions actions(
        log, clipboard, launcher, screen,
        ScreenshotPlace{[] { return to_utf8(user_home_folder()); }, &local_time_now, &make_folders_on_disk,
                        &exists_on_disk, &clock},
        build::kBrowserStartUrl);
    static Interpreter interpreter(log, &actions);
    // Asked only when a command needs them: the window queries run on the scroll threads
    // and in the player branches, never for other commands on the receive loop.
    static const BrowserActiveQuery is_browser_active = [] { return shorts.is_browser_active(); };
    static const ShortsScroll wheel_shorts_scroll = [](const std::string& direction) {
        shorts.wheel_shorts_scroll(direction);
    };
    static const ForegroundProcessQuery get_foreground_process = [] {
        return get_foreground_process_name(foreground, log);
    };
    static Win32Dialogs dialogs;
    static PowerActions power(dialogs, launcher, mouse_queue, _shutdown_pause, log);
    // Found out at most once a second: a flood of "scan" opens no probe socket per datagram.
    static RefreshedText local_ip_now([] { return get_local_ip(build::kRouteProbeAddress); }, clock);
    static RefreshedText pc_name(&host_name, clock);
    static const std::function<std::string()> local_ip = [] { return local_ip_now.get(); };
    static DatagramServer server(
        log, guard, store, HostInfo{[] { return pc_name.get(); }, local_ip},
        [](const Json& type, const CommandRequest& extra) {
            interpreter.process_shortcut(type, extra, mouse_queue, is_browser_active, wheel_shorts_scroll,
                                         get_foreground_process);
        },
        [](const std::string& cmd) { power._run_shutdown(cmd); });

    static HiddenWindowLoop loop(L"Tapmira Receiver");
    MdnsResponder::Options mdns_options;
    mdns_options.log = &log;
    static MdnsAdvertiser advertiser(log, mdns_responder_factory(mdns_options), &host_name, local_ip);
    // Self-update: the feed check and the update item's action.
    static WinHttpsClient https;
    static BCryptDigests digests;
    static Win32InstallerFiles installer_files;
    static Win32DetachedLauncher installer_launcher;
    static UpdateFeed update_feed(log, https, sleeper, build::kUpdateFeedUrl);
    static UpdateInstaller update_installer(log, update_feed,
                                            {dialogs, installer_files, https, digests, installer_launcher},
                                            url_host(build::kUpdateFeedUrl));
    AppHooks hooks;
    hooks.start_update_checker = [] {
        try {
            start_thread("UpdateChecker", [] { update_feed._update_check_loop(); }).detach();
        } catch (const std::exception& e) {
            log.error("업데이트 확인 스레드 시작 실패: %s", e.what());
        }
    };
    hooks.start_mdns_advertise = [] { advertiser.start_mdns_advertise(); };
    hooks.stop_mdns_advertise = [] { advertiser.stop_mdns_advertise(); };
    hooks.cancel_pending_shutdown = [] { power.cancel_pending_shutdown(); };

    // The tray: its icon lives on the loop's window.
    static Win32Tray tray(loop);
    static WicImageReader image_reader;
    static Win32RunKey run_key(from_utf8(_AUTOSTART_REG_KEY));
    static Autostart autostart(run_key, log, &running_program_path);
    static ShellActions shell_actions(log, dialogs, [] { return get_local_ip(build::kRouteProbeAddress); },
                                      SERVER_PIN, PORT, [] { return guard.reset_pin_guard(); });
    static std::optional<TrayIcon> _tray_icon;
    // Any thread may ask for the menu to be rebuilt (the update check, the autostart toggle).
    static const std::function<void()> request_tray_refresh = [] {
        if (_tray_icon) _tray_icon->request_refresh();
    };
    static TrayActions update_actions{[] { return update_feed.update_menu_title(); },
                                      [] { update_installer.on_install_update(); }};
    update_feed.set_menu_refresh(request_tray_refresh);
    hooks.create_tray_icon = [](std::function<void()> on_exit) -> TrayIcon* {
        ShellMenuActions menu;
        menu.show_server_info = [] { shell_actions.show_server_info(); };
        menu.update = update_actions;
        menu.is_autostart_enabled = [] { return autostart.is_autostart_enabled(); };
        menu.on_toggle_autostart = [] { autostart.on_toggle_autostart(request_tray_refresh); };
        menu.on_clear_pin_lockout = [] { shell_actions.on_clear_pin_lockout(); };
        menu.on_exit = std::move(on_exit);
        TrayIconLook look{"tapmira", std::string("Tapmira 서버 v") + APP_VERSION,
                          create_tray_icon_image(image_reader, _resource_base())};
        _tray_icon.emplace(tray, loop, log, std::move(look), build_tray_menu(std::move(menu)));
        _tray_icon->create();
        return &*_tray_icon;
    };
    static App app(log, dialogs, loop, server, store, std::move(hooks));
    // Only a failed start gets here, once its box is closed.
    exit_process(app.run_tray_and_server());
}
