#include "shell/tray_menu.h"

#include <exception>

namespace tapmira {

std::vector<MenuItem> build_tray_menu(ShellMenuActions a) {
    auto fixed = [](const char* t) { return [t] { return std::string(t); }; };
    std::vector<MenuItem> items;
    items.push_back({fixed(SERVER_INFO_TITLE), std::move(a.show_server_info), true, false, {}, {}});
    // The update item is always shown; only its title changes.
    items.push_back({std::move(a.update.update_menu_title),
                     std::move(a.update.on_install_update),
                     false,
                     false,
                     [] { return true; },
                     {}});
    items.push_back({fixed(AUTOSTART_TITLE),
                     std::move(a.on_toggle_autostart),
                     false,
                     false,
                     {},
                     std::move(a.is_autostart_enabled)});
    items.push_back(
        {fixed(CLEAR_LOCKOUT_TITLE), std::move(a.on_clear_pin_lockout), false, false, {}, {}});
    items.push_back({fixed(ASK_NEW_DEVICES_TITLE),
                     std::move(a.on_toggle_approval),
                     false,
                     false,
                     {},
                     std::move(a.is_approval_on)});
    items.push_back(
        {fixed(FORGET_DEVICES_ITEM), std::move(a.on_forget_devices), false, false, {}, {}});
    items.push_back({{}, {}, false, true, {}, {}});
    items.push_back({fixed(EXIT_TITLE), std::move(a.on_exit), false, false, {}, {}});
    return items;
}

std::vector<TrayMenuEntry> evaluate_menu(const std::vector<MenuItem>& items) {
    std::vector<TrayMenuEntry> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        if (item.visible && !item.visible()) continue;
        TrayMenuEntry e;
        e.id = i;
        e.separator = item.separator;
        if (!item.separator) {
            e.title = item.title ? item.title() : std::string();
            e.is_default = item.is_default;
            e.checked = item.checked && item.checked();
        }
        out.push_back(std::move(e));
    }
    return out;
}

TrayIcon::TrayIcon(Tray& tray, MainLoop& loop, Log& log, TrayIconLook look,
                   std::vector<MenuItem> items, std::chrono::milliseconds retry)
    : tray_(tray),
      loop_(loop),
      log_(log),
      look_(std::move(look)),
      items_(std::move(items)),
      retry_(retry) {}

void TrayIcon::create() {
    rebuild();
    try_add();
}

void TrayIcon::try_add() {
    if (shown_ || removed_) return;
    Status status = tray_.add(look_, *this);
    if (status.ok()) {
        shown_ = true;
        return;
    }
    if (!failure_logged_) {
        failure_logged_ = true;
        log_.warning("트레이 아이콘 생성 실패, 다시 시도합니다: %s", status.text());
    }
    loop_.post_after(retry_, [this] { try_add(); });
}

void TrayIcon::request_refresh() {
    loop_.post([this] { rebuild(); });
}

void TrayIcon::remove() {
    removed_ = true;
    if (shown_) tray_.remove();
    shown_ = false;
}

void TrayIcon::show_balloon(const Balloon& balloon) {
    if (!shown_) return;
    if (Status shown = tray_.show_balloon(balloon); !shown.ok()) {
        log_.debug("알림 표시 실패: %s", shown.text());
        return;
    }
    // It takes the place of the one before, click and all.
    clicked_target_ = balloon.open_on_click;
}

void TrayIcon::balloon_clicked() {
    if (clicked_target_.empty() || !open_) return;
    try {
        open_(clicked_target_);
    } catch (const std::exception& e) {
        log_.error("알림 클릭 처리 오류: %s", e.what());
    }
}

void TrayIcon::rebuild() {
    try {
        menu_ = evaluate_menu(items_);
    } catch (const std::exception& e) {
        log_.error("트레이 메뉴 오류: %s", e.what());
    }
}

std::vector<TrayMenuEntry> TrayIcon::menu_entries() {
    // Evaluated again at each opening: that is what the user sees.
    rebuild();
    return menu_;
}

void TrayIcon::pick(std::size_t id) {
    if (id >= items_.size() || items_[id].separator || !items_[id].action) return;
    try {
        items_[id].action();
    } catch (const std::exception& e) {
        log_.error("트레이 메뉴 오류: %s", e.what());
    }
}

void TrayIcon::pick_default() {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].is_default) return pick(i);
    }
}

}  // namespace tapmira
