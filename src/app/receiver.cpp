#include "app/receiver.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/crash_dumps.h"
#include "base/build_config.h"
#include "platform/program_file.h"
#include "shell/dialogs.h"
#include "shell/tray_image.h"

namespace tapmira {

static_assert(
    is_shell_safe_url(build::BROWSER_START_URL),
    "TAPMIRA_BROWSER_START_URL must not hold blanks or characters the command shell interprets");
static_assert(std::string_view(build::UPDATE_FEED_URL).starts_with("https://"),
              "TAPMIRA_UPDATE_FEED_URL must be HTTPS");

Receiver::Receiver(ReceiverPorts ports)
    : ports_(std::move(ports)),
      paths_(paths_for(app_data_dir_for(environment_variable(L"APPDATA"), user_home_folder()))),
      // The PIN is set by the start, before the first datagram.
      guard_(std::string(), clock_, log_),
      worker_(input_queue_, shutdown_pause_, ports_.input_device, sleeper_, log_),
      store_(fs_path(paths_.SHORTCUTS_DB), files_, log_, &local_time_now),
      shorts_(ports_.desktop, clock_, sleeper_, input_queue_, log_),
      actions_(log_, ports_.clipboard, ports_.launcher, ports_.screen,
               ScreenshotPlace{[] { return to_utf8(user_home_folder()); }, &local_time_now,
                               &make_folders_on_disk, &exists_on_disk, &clock_},
               build::BROWSER_START_URL),
      power_(ports_.dialogs, ports_.launcher, input_queue_, shutdown_pause_, log_, tracked()),
      interpreter_(log_, &interpreter_desktop_, tracked()),
      local_ip_now_([] { return get_local_ip(build::ROUTE_PROBE_ADDRESS); }, clock_),
      pc_name_(&host_name, clock_),
      interfaces_(log_, &ipv4_interfaces, &ports_.network_watch),
      local_addresses_(interfaces_, [this] { return local_ip_now_.get(); }),
      approval_box_(ports_.dialogs, input_queue_, shutdown_pause_, log_),
      allowed_devices_(fs_path(paths_.ALLOWED_DEVICES), files_, log_, &local_time_now),
      approval_(DeviceApproval::Ports{log_, clock_, ports_.neighbours,
                                      [this] { return interfaces_.current(); }, approval_box_,
                                      allowed_devices_, &local_time_now, tracked()}),
      server_(log_, guard_, store_,
              HostInfo{[this] { return pc_name_.get(); }, [this] { return local_ip_now_.get(); },
                       [this](const std::string& sender) {
                           return local_addresses_.for_sender(sender);
                       }},
              [this](const Command& c) { return interpreter_.process_shortcut(c, input_queue_); }),
      notices_(log_, clock_, ports_.notification_state, ports_.loop,
               [this](const Balloon& b) { show_balloon(b); }),
      phone_reach_(
          log_, ports_.inbound_filter, interfaces_, sleeper_, running_program_path(), ports_.port,
          [this](const BlockedNetwork& n) { notices_.phone_blocked(n); }, tracked()),
      foreground_rights_(ports_.desktop, ports_.integrity, log_,
                         [this] { notices_.input_blocked(); }),
      advertiser_(log_,
                  ports_.mdns_responders ? ports_.mdns_responders
                                         : mdns_responder_factory(
                                               [this] {
                                                   MdnsResponder::Options options;
                                                   options.log = &log_;
                                                   return options;
                                               }(),
                                               &interfaces_),
                  &host_name, ports_.port),
      update_feed_(log_, ports_.https, sleeper_, build::UPDATE_FEED_URL),
      update_installer_(log_, update_feed_,
                        {ports_.dialogs, ports_.installer_files, ports_.https, ports_.digests,
                         ports_.installer_launcher},
                        url_host(build::UPDATE_FEED_URL), tracked()),
      autostart_(ports_.run_key, log_, &running_program_path),
      approval_menu_(
          approval_, ports_.dialogs, input_queue_, shutdown_pause_, log_,
          [this] { request_tray_refresh(); }, tracked()),
      app_(log_, ports_.dialogs, ports_.loop, server_, ports_.port) {
    // Any thread may ask for the menu to be rebuilt (the update check, the autostart toggle).
    update_feed_.set_menu_refresh([this] { request_tray_refresh(); });
    // Before the receive loop starts; the worker, once running, takes the check as it comes.
    guard_.set_on_lockout([this](const std::string& ip) { notices_.lockout(ip); });
    // A new phone is announced once it is let in, not before.
    server_.set_admission([this](std::uint32_t ip) { return approval_.admit(ip); });
    server_.set_on_pin_accepted([this](std::uint32_t ip) { notices_.pin_accepted(ip); });
    server_.set_command_starter(tracked());
    worker_.set_precheck(&foreground_rights_);
}

Receiver::~Receiver() {
    // Failures escaping a thread are no longer written to this log.
    Log* ours = &log_;
    escaped_failure_log().compare_exchange_strong(ours, nullptr);
}

int Receiver::run() {
    // 1. The data folder, with the paths in it.
    if (!make_data_folder()) return 1;
    // 2. The log; from here on, every step may write lines.
    open_log();
    if (Status net = net_startup(); !net.ok()) return fail_start("네트워크 시작 실패", net.text());
    report_crash_dump_since_last_start();
    // 3. The PIN, read or made.
    guard_.set_server_pin(load_pin(files_, fs_path(paths_.CONFIG_PATH), random_, log_));
    // 4.-5. The input device and the guard's empty tables are as built.
    // 6. The queue and the pause flag are there; their consumer starts before the socket.
    if (Status started = start_input_worker(); !started.ok())
        return fail_start("시작 실패", started.text());
    // The interfaces followed, the devices let in read, the networks' reach judged.
    follow_interfaces();
    approval_.load();
    phone_reach_.start();
    // 7.-9. The socket, exclusive, bound to the port; a failure has shown its box.
    if (std::optional<int> failed = app_.open_and_bind()) {
        stopped_ = stop_background();
        return *failed;
    }
    // 10. "UDPServer".
    app_.start_server();
    // 11. The advertisement; a failure does not hold up the start.
    advertiser_.start_mdns_advertise();
    // 12. The tray icon and its menu.
    create_tray_icon();
    // 13. "UpdateChecker", once the icon is there to be refreshed.
    start_update_checker();
    // 14.
    log_.info("트레이 아이콘 시작 (v%s)", APP_VERSION);
    // 15. The tray loop, until Exit.
    ports_.loop.run([this] { app_.on_exit(); },
                    [this] {
                        // The session ends: Windows ends the process once this returns.
                        app_.on_exit();
                        stop();
                        exit_process(0);
                    });
    stop();
    return 0;
}

// The start undone in reverse.
void Receiver::stop() {
    // 12. First the icon, so that no dead icon stays in the tray while the rest runs.
    if (tray_icon_) tray_icon_->remove();
    // A power action that waits for its confirmation will not be carried out.
    power_.cancel_pending_shutdown();
    // 11.
    advertiser_.stop_mdns_advertise();
    // 10. Exit has closed the socket; a command that holds "UDPServer" longer does not hold
    // up the stop.
    const bool server_ended = app_.wait_for_server(STOP_WAIT);
    // 13., 6.
    const bool threads_ended = stop_background();
    store_.write_back();
    log_.flush_filter();
    log_.info("서버 정상 종료");
    stopped_ = server_ended && threads_ended && !advertiser_.left_threads_running();
}

bool Receiver::stop_background() {
    // The short-lived threads: no network judgement, no change to follow, then each thread
    // asked to stop and waited for. Before the worker, which a box's input hold waits for.
    phone_reach_.stop();
    interfaces_.stop();
    const bool threads_ended = stop_short_lived_threads();
    // The worker, once nothing puts input any more.
    stop_input_worker();
    return threads_ended;
}

bool Receiver::make_data_folder() {
    try {
        std::filesystem::create_directories(fs_path(paths_.APP_DIR));
        return true;
    } catch (const std::exception& e) {
        // Without a data folder there is no log either: the box is the only way to tell.
        ports_.dialogs.error(std::string("데이터 폴더를 만들 수 없습니다:\n") + e.what(),
                             "Tapmira 오류");
        return false;
    }
}

void Receiver::open_log() {
    log_.attach_if_none(RotatingFileOutput::open(fs_path(paths_.LOG_PATH)));
    std::vector<FoldRule> rules = datagram_fold_rules();
    for (const FoldRule& rule : input_fold_rules()) rules.push_back(rule);
    for (const FoldRule& rule : notice_fold_rules()) rules.push_back(rule);
    for (const FoldRule& rule : approval_fold_rules()) rules.push_back(rule);
    log_.set_filter(std::make_unique<LineFolding>(clock_, std::move(rules)));
    escaped_failure_log().store(&log_);
}

void Receiver::report_crash_dump_since_last_start() {
    // A dump Windows wrote for a crash since the previous start, named in the log.
    if (auto place = crash_dump_place_for(environment_variable(L"LOCALAPPDATA")))
        report_crash_dump(files_, *place, local_time_now(), log_);
}

Status Receiver::start_input_worker() {
    try {
        worker_thread_ = start_jthread(
            "MouseWorker", [this](std::stop_token stop) { worker_.mouse_worker(stop); });
        return Status::done();
    } catch (const std::exception& e) {
        return Status::failed(e.what());
    }
}

void Receiver::stop_input_worker() {
    worker_thread_.request_stop();
    input_queue_.wake_takers();
    if (worker_thread_.joinable()) worker_thread_.join();
}

void Receiver::follow_interfaces() {
    try {
        interfaces_.start();
    } catch (const std::exception& e) {
        // The start-time list stays: served as found, not followed.
        log_.error("네트워크 감시 시작 실패: %s", e.what());
    }
}

bool Receiver::stop_short_lived_threads() {
    // A box waits for the person, who may not answer: it disappears with the process, as the
    // stop does not answer it in the person's name.
    if (ports_.dialogs.open_boxes() > 0) return false;
    return threads_.stop(STOP_WAIT);
}

int Receiver::fail_start(const std::string& what, const std::string& error) {
    log_.critical("%s: %s", what, error);
    ports_.dialogs.error(what + ":\n" + error, "Tapmira 오류");
    return 1;
}

ThreadStarter Receiver::tracked() {
    // Only called once the group is made: units start threads at run time, never while the
    // receiver is built.
    return [this](const std::string& name, std::function<void()> body) {
        threads_.start(name, std::move(body));
    };
}

void Receiver::start_update_checker() {
    try {
        threads_.start("UpdateChecker", [this, stop = threads_.stop_token()] {
            update_feed_.update_check_loop(stop);
        });
    } catch (const std::exception& e) {
        log_.error("업데이트 확인 스레드 시작 실패: %s", e.what());
    }
}

void Receiver::request_tray_refresh() {
    if (tray_icon_) tray_icon_->request_refresh();
}

void Receiver::show_balloon(const Balloon& balloon) {
    // The icon is made on the loop's thread and only there is it used.
    ports_.loop.post([this, balloon] {
        if (tray_icon_) tray_icon_->show_balloon(balloon);
    });
}

void Receiver::create_tray_icon() {
    shell_actions_.emplace(
        log_, ports_.dialogs,
        [this] {
            // At the moment of the click, not as last seen.
            interfaces_.look();
            phone_reach_.check_now();
            return phone_reach_.labelled(
                local_addresses_.usable(get_local_ip(build::ROUTE_PROBE_ADDRESS)));
        },
        guard_.server_pin(), ports_.port, [this] { return guard_.reset_pin_guard(); }, tracked());
    ShellMenuActions menu;
    menu.show_server_info = [this] { shell_actions_->show_server_info(); };
    menu.update = TrayActions{[this] { return update_feed_.update_menu_title(); },
                              [this] { update_installer_.on_install_update(); }};
    menu.is_autostart_enabled = [this] { return autostart_.is_autostart_enabled(); };
    menu.on_toggle_autostart = [this] {
        autostart_.on_toggle_autostart([this] { request_tray_refresh(); });
    };
    menu.on_clear_pin_lockout = [this] { shell_actions_->on_clear_pin_lockout(); };
    menu.is_approval_on = [this] { return approval_menu_.is_on(); };
    menu.on_toggle_approval = [this] { approval_menu_.on_toggle(); };
    menu.on_forget_devices = [this] { approval_menu_.on_forget(); };
    menu.on_exit = [this] { app_.on_exit(); };
    TrayIconLook look{"tapmira", std::string("Tapmira 서버 v") + APP_VERSION,
                      create_tray_icon_image(ports_.image_reader, program_folder())};
    tray_icon_.emplace(ports_.tray, ports_.loop, log_, std::move(look),
                       build_tray_menu(std::move(menu)));
    tray_icon_->set_balloon_opener([this](const std::string& target) {
        log_.info("설정 열기: %s", target);
        if (Status opened = ports_.launcher.shell_open(target); !opened.ok())
            log_.warning("설정 열기 실패 (%s): %s", target, opened.text());
    });
    tray_icon_->create();
}

}  // namespace tapmira
