#include "app/receiver.h"

#include <memory>
#include <string_view>

#include "base/build_config.h"
#include "platform/program_file.h"
#include "platform/threads.h"
#include "shell/dialogs.h"
#include "shell/tray_image.h"

namespace tapmira {
namespace {

static_assert(
    is_shell_safe_url(build::BROWSER_START_URL),
    "TAPMIRA_BROWSER_START_URL must not hold blanks or characters the command shell interprets");
static_assert(std::string_view(build::UPDATE_FEED_URL).starts_with("https://"),
              "TAPMIRA_UPDATE_FEED_URL must be HTTPS");

// Without a data folder there is no log either: the box is the only way to tell the user.
AppPaths data_folder_or_end() {
    try {
        return paths_for(get_app_data_dir());
    } catch (const std::exception& e) {
        Win32Dialogs().error(std::string("데이터 폴더를 만들 수 없습니다:\n") + e.what(),
                             "Tapmira 오류");
        exit_process(1);
    }
}

}  // namespace

Receiver::Receiver()
    : paths_(data_folder_or_end()),
      log_opened_([this] {
          log_.attach_if_none(RotatingFileOutput::open(fs_path(paths_.LOG_PATH)));
          std::vector<FoldRule> rules = datagram_fold_rules();
          for (const FoldRule& rule : input_fold_rules()) rules.push_back(rule);
          for (const FoldRule& rule : notice_fold_rules()) rules.push_back(rule);
          for (const FoldRule& rule : approval_fold_rules()) rules.push_back(rule);
          log_.set_filter(std::make_unique<LineFolding>(clock_, std::move(rules)));
          escaped_failure_log().store(&log_);
      }),
      network_started_([this] {
          if (Status net = net_startup(); !net.ok()) fail_start("네트워크 시작 실패", net.text());
      }),
      crash_dump_checked_([this] {
          if (auto place = crash_dump_place_for(environment_variable(L"LOCALAPPDATA")))
              report_crash_dump(files_, *place, local_time_now(), log_);
      }),
      SERVER_PIN(load_pin(files_, fs_path(paths_.CONFIG_PATH), random_, log_)),
      guard_(SERVER_PIN, clock_, log_),
      worker_thread_([this] {
          try {
              return start_jthread("MouseWorker",
                                   [this](std::stop_token stop) { worker_.mouse_worker(stop); });
          } catch (const std::exception& e) {
              fail_start("시작 실패", e.what());
          }
      }()),
      store_(fs_path(paths_.SHORTCUTS_DB), files_, log_, &local_time_now),
      actions_(log_, clipboard_, launcher_, screen_,
               ScreenshotPlace{[] { return to_utf8(user_home_folder()); }, &local_time_now,
                               &make_folders_on_disk, &exists_on_disk, &clock_},
               build::BROWSER_START_URL),
      local_ip_now_([] { return get_local_ip(build::ROUTE_PROBE_ADDRESS); }, clock_),
      pc_name_(&host_name, clock_),
      interfaces_followed_([this] {
          try {
              interfaces_.start();
          } catch (const std::exception& e) {
              // The start-time list stays: served as found, not followed.
              log_.error("네트워크 감시 시작 실패: %s", e.what());
          }
      }),
      allowed_devices_(fs_path(paths_.ALLOWED_DEVICES), files_, log_, &local_time_now),
      approval_(DeviceApproval::Ports{log_, clock_, neighbour_table_,
                                      [this] { return interfaces_.current(); }, approval_box_,
                                      allowed_devices_, &local_time_now}),
      server_(log_, guard_, store_,
              HostInfo{[this] { return pc_name_.get(); }, [this] { return local_ip_now_.get(); },
                       [this](const std::string& sender) {
                           return local_addresses_.for_sender(sender);
                       }},
              [this](const Command& c) { return interpreter_.process_shortcut(c, input_queue_); }),
      advertiser_(log_,
                  mdns_responder_factory(
                      [this] {
                          MdnsResponder::Options options;
                          options.log = &log_;
                          return options;
                      }(),
                      &interfaces_),
                  &host_name),
      update_feed_(log_, https_, sleeper_, build::UPDATE_FEED_URL),
      update_installer_(log_, update_feed_,
                        {dialogs_, installer_files_, https_, digests_, installer_launcher_},
                        url_host(build::UPDATE_FEED_URL)),
      run_key_(from_utf8(AUTOSTART_REG_KEY)),
      autostart_(run_key_, log_, &running_program_path),
      shell_actions_(
          log_, dialogs_,
          [this] {
              // At the moment of the click, not as last seen.
              interfaces_.look();
              phone_reach_.check_now();
              return phone_reach_.labelled(
                  local_addresses_.usable(get_local_ip(build::ROUTE_PROBE_ADDRESS)));
          },
          SERVER_PIN, PORT, [this] { return guard_.reset_pin_guard(); }),
      app_(log_, dialogs_, loop_, server_, store_, hooks()) {
    // Any thread may ask for the menu to be rebuilt (the update check, the autostart toggle).
    update_feed_.set_menu_refresh([this] { request_tray_refresh(); });
    // Before the receive loop starts; the worker, already running, takes the check as it comes.
    guard_.set_on_lockout([this](const std::string& ip) { notices_.lockout(ip); });
    // A new phone is announced once it is let in, not before.
    approval_.load();
    server_.set_admission([this](std::uint32_t ip) { return approval_.admit(ip); });
    server_.set_on_pin_accepted([this](std::uint32_t ip) { notices_.pin_accepted(ip); });
    worker_.set_precheck(&foreground_rights_);
    phone_reach_.start();
    // Windows' word that it woke from sleep: the interfaces are looked at again at once (the
    // re-scan may be a minute away), and the responder joins its groups again.
    loop_.on_message(WM_POWERBROADCAST, [this](WPARAM event, LPARAM) -> std::optional<LRESULT> {
        if (event == PBT_APMRESUMEAUTOMATIC) interfaces_.resumed();
        return std::nullopt;
    });
}

void Receiver::fail_start(const std::string& what, const std::string& error) {
    log_.critical("%s: %s", what, error);
    // Its own box adapter: the start may fail before the members' one is made.
    Win32Dialogs().error(what + ":\n" + error, "Tapmira 오류");
    exit_process(1);
}

int Receiver::run() { return app_.run_tray_and_server(); }

AppHooks Receiver::hooks() {
    AppHooks h;
    h.start_mdns_advertise = [this] { advertiser_.start_mdns_advertise(); };
    h.stop_mdns_advertise = [this] { advertiser_.stop_mdns_advertise(); };
    h.cancel_pending_shutdown = [this] { power_.cancel_pending_shutdown(); };
    h.stop_input_worker = [this] {
        worker_thread_.request_stop();
        input_queue_.wake_takers();
        if (worker_thread_.joinable()) worker_thread_.join();
    };
    h.start_update_checker = [this] {
        try {
            start_thread("UpdateChecker", [this] { update_feed_.update_check_loop(); }).detach();
        } catch (const std::exception& e) {
            log_.error("업데이트 확인 스레드 시작 실패: %s", e.what());
        }
    };
    h.create_tray_icon = [this](std::function<void()> on_exit) {
        return create_tray_icon(std::move(on_exit));
    };
    return h;
}

void Receiver::request_tray_refresh() {
    if (tray_icon_) tray_icon_->request_refresh();
}

void Receiver::show_balloon(const Balloon& balloon) {
    // The icon is made on the loop's thread and only there is it used.
    loop_.post([this, balloon] {
        if (tray_icon_) tray_icon_->show_balloon(balloon);
    });
}

TrayIcon* Receiver::create_tray_icon(std::function<void()> on_exit) {
    ShellMenuActions menu;
    menu.show_server_info = [this] { shell_actions_.show_server_info(); };
    menu.update = TrayActions{[this] { return update_feed_.update_menu_title(); },
                              [this] { update_installer_.on_install_update(); }};
    menu.is_autostart_enabled = [this] { return autostart_.is_autostart_enabled(); };
    menu.on_toggle_autostart = [this] {
        autostart_.on_toggle_autostart([this] { request_tray_refresh(); });
    };
    menu.on_clear_pin_lockout = [this] { shell_actions_.on_clear_pin_lockout(); };
    menu.is_approval_on = [this] { return approval_menu_.is_on(); };
    menu.on_toggle_approval = [this] { approval_menu_.on_toggle(); };
    menu.on_forget_devices = [this] { approval_menu_.on_forget(); };
    menu.on_exit = std::move(on_exit);
    TrayIconLook look{"tapmira", std::string("Tapmira 서버 v") + APP_VERSION,
                      create_tray_icon_image(image_reader_, program_folder())};
    tray_icon_.emplace(tray_, loop_, log_, std::move(look), build_tray_menu(std::move(menu)));
    tray_icon_->set_balloon_opener([this](const std::string& target) {
        log_.info("설정 열기: %s", target);
        if (Status opened = launcher_.shell_open(target); !opened.ok())
            log_.warning("설정 열기 실패 (%s): %s", target, opened.text());
    });
    tray_icon_->create();
    return &*tray_icon_;
}

}  // namespace tapmira
