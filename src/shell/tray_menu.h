#pragma once
// The tray icon's menu and the icon itself, portable: the shell facility behind the Tray port.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "platform/desktop.h"
#include "platform/tray.h"

namespace tapmira {

// Item 2 of the menu, owned by the update code.
struct TrayActions {
    std::function<std::string()> update_menu_title;
    std::function<void()> on_install_update;
};

// One item. The title, visibility and check mark are computed each time the menu is built.
struct MenuItem {
    std::function<std::string()> title;
    std::function<void()> action;
    bool is_default = false;
    bool separator = false;
    std::function<bool()> visible;  // empty: always shown
    std::function<bool()> checked;  // empty: never checked
};

// Every action runs on the tray thread and returns at once (boxes go to threads of their own),
// except Exit and the autostart toggle, which run to their end there.
struct ShellMenuActions {
    std::function<void()> show_server_info;
    TrayActions update;
    std::function<bool()> is_autostart_enabled;
    std::function<void()> on_toggle_autostart;
    std::function<void()> on_clear_pin_lockout;
    std::function<bool()> is_approval_on;
    std::function<void()> on_toggle_approval;
    std::function<void()> on_forget_devices;
    std::function<void()> on_exit;
};

inline constexpr const char* SERVER_INFO_TITLE = "ℹ️ Server Info (IP & PIN)";
inline constexpr const char* AUTOSTART_TITLE = "Windows 시작 시 자동 실행";
inline constexpr const char* CLEAR_LOCKOUT_TITLE = "🔓 PIN 잠금 초기화";
inline constexpr const char* ASK_NEW_DEVICES_TITLE = "🔐 새 기기 연결 시 확인";
inline constexpr const char* FORGET_DEVICES_ITEM = "📱 허용한 기기 지우기";
inline constexpr const char* EXIT_TITLE = "Exit";

std::vector<MenuItem> build_tray_menu(ShellMenuActions actions);

// Evaluates the items as the menu is to be shown now; ids are positions in `items`.
std::vector<TrayMenuEntry> evaluate_menu(const std::vector<MenuItem>& items);

// The one tray icon of the run. Everything but `request_refresh` runs on the loop's thread.
class TrayIcon final : public TrayEvents {
  public:
    TrayIcon(Tray& tray, MainLoop& loop, Log& log, TrayIconLook look, std::vector<MenuItem> items,
             std::chrono::milliseconds retry = std::chrono::seconds(2));

    // Builds the menu and shows the icon. While the shell has no tray yet it tries again every
    // `retry` and goes on meanwhile; the first failure alone is logged.
    void create();
    // From any thread: the menu is rebuilt on the loop's thread.
    void request_refresh();
    void remove();
    // Shows a balloon at the icon; nothing while the icon is not shown.
    void show_balloon(const Balloon& balloon);
    // What opens the target of a balloon that was clicked (the shell's open action).
    void set_balloon_opener(std::function<void(const std::string& target)> open) {
        open_ = std::move(open);
    }
    // The menu as last built (at creation, a refresh or an opening).
    const std::vector<TrayMenuEntry>& current_menu() const { return menu_; }
    bool shown() const { return shown_; }

    std::vector<TrayMenuEntry> menu_entries() override;
    void pick(std::size_t id) override;
    void pick_default() override;
    void balloon_clicked() override;

  private:
    void try_add();
    void rebuild();

    Tray& tray_;
    MainLoop& loop_;
    Log& log_;
    TrayIconLook look_;
    std::vector<MenuItem> items_;
    std::chrono::milliseconds retry_;
    std::vector<TrayMenuEntry> menu_;
    std::function<void(const std::string&)> open_;
    std::string clicked_target_;  // of the balloon shown last
    bool shown_ = false;
    bool removed_ = false;
    bool failure_logged_ = false;
};

}  // namespace tapmira
