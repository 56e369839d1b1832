#pragma once
// The menu actions that belong to the shell itself: the server-information popup and the PIN
// lockout reset. Each click gets a thread of its own, so the tray never waits for a box and
// several boxes can be open at once, each acting on its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/desktop.h"
#include "platform/threads.h"

namespace tapmira {

// `ips`: the default route's address first, then the PC's other ones, each on its own line.
std::string server_info_text(const std::vector<std::string>& ips, const std::string& pin,
                             std::uint16_t port, const std::string& version);

inline constexpr const char* CLEAR_LOCKOUT_CONFIRM_TEXT =
    "PIN 잠금 기록을 모두 초기화하시겠습니까?\n\n현재 잠금 상태인 IP 의 차단이 즉시 해제됩니다.\n"
    "정상적인 5분 자동 만료를 기다리지 않고 풀 때만 사용하세요.\n\n(보안에는 영향 없음 — 잠금 규칙 "
    "자체는 그대로 유지)";

class ShellActions {
  public:
    // The PC's usable addresses at this moment, the default route's first.
    using LocalAddresses = std::function<std::vector<std::string>()>;
    // Returns the number of lockout entries and of failure entries, and clears both tables.
    using ResetPinGuard = std::function<std::pair<std::size_t, std::size_t>()>;

    ShellActions(Log& log, Dialogs& dialogs, LocalAddresses local_addresses, std::string pin,
                 std::uint16_t port, ResetPinGuard reset_pin_guard,
                 ThreadStarter start = detached_thread_starter());

    // Return at once; the work runs on a fresh thread.
    void show_server_info();
    void on_clear_pin_lockout();

  private:
    void server_info_popup();
    void clear_pin_lockout();

    Log& log_;
    Dialogs& dialogs_;
    LocalAddresses local_addresses_;
    std::string pin_;
    std::uint16_t port_;
    ResetPinGuard reset_pin_guard_;
    ThreadStarter start_;
};

}  // namespace tapmira
