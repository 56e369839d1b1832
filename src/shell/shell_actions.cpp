#include "shell/shell_actions.h"

#include <exception>

#include "base/constants.h"
#include "platform/threads.h"
#include "shell/dialogs.h"

namespace tapmira {

std::string server_info_text(const std::vector<std::string>& ips, const std::string& pin,
                             std::uint16_t port, const std::string& version) {
    std::string lines;
    for (const auto& ip : ips) lines += ip + "\n";
    if (lines.empty()) lines = "127.0.0.1\n";
    return "[IP Address]\n" + lines + "\n[PIN Code]\n" + pin + "\n\n[UDP Port]\n" +
           std::to_string(port) + "\n\n[Version]\n" + version;
}

ShellActions::ShellActions(Log& log, Dialogs& dialogs, LocalAddresses local_addresses,
                           std::string pin, std::uint16_t port, ResetPinGuard reset_pin_guard,
                           ThreadStarter start)
    : log_(log),
      dialogs_(dialogs),
      local_addresses_(std::move(local_addresses)),
      pin_(std::move(pin)),
      port_(port),
      reset_pin_guard_(std::move(reset_pin_guard)),
      start_(std::move(start)) {}

void ShellActions::show_server_info() {
    try {
        start_("", [this] { server_info_popup(); });
    } catch (const std::exception&) {
        // A popup that cannot be shown: nothing further happens.
    }
}

void ShellActions::server_info_popup() {
    try {
        // The address at the moment of the click: the network may have changed since start.
        const std::string text = server_info_text(local_addresses_(), pin_, port_, APP_VERSION);
        dialogs_.inform(text, "Tapmira Server Info");
    } catch (const std::exception&) {
    }
}

void ShellActions::on_clear_pin_lockout() {
    try {
        start_("ClearPinLockout", [this] { clear_pin_lockout(); });
    } catch (const std::exception& e) {
        log_.error("PIN 잠금 초기화 오류: %s", e.what());
    }
}

void ShellActions::clear_pin_lockout() {
    try {
        if (!dialogs_.ask_yes_no(CLEAR_LOCKOUT_CONFIRM_TEXT, "Tapmira — PIN 잠금 초기화",
                                 DialogKind::Confirm)) {
            log_.info("PIN 잠금 초기화 — 사용자가 취소");
            return;
        }
        auto [locked, failed] = reset_pin_guard_();
        log_.info("PIN 잠금 사용자 초기화: lockout=%d, fail_records=%d 해제", locked, failed);
        dialogs_.inform("잠금 " + std::to_string(locked) + "건, 실패 기록 " +
                            std::to_string(failed) + "건 초기화 완료.",
                        "Tapmira");
    } catch (const std::exception& e) {
        log_.error("PIN 잠금 초기화 오류: %s", e.what());
    }
}

}  // namespace tapmira
