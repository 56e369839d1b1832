#pragma once
// The person at the PC lets a new device in: the box that asks, with phone input held back
// while it is open so that no phone can answer it, and the tray's two items of the setting.
#include <chrono>
#include <functional>
#include <string>

#include "base/log.h"
#include "channel/device_approval.h"
#include "input/action_queue.h"
#include "platform/desktop.h"
#include "platform/threads.h"

namespace tapmira {

inline constexpr std::chrono::milliseconds APPROVAL_TIMEOUT{std::chrono::minutes(2)};

inline constexpr const char* APPROVAL_TITLE = "Tapmira — 새 기기 연결";
// "📱 {ip} 에서 이 PC를 조작하려고 합니다.\n허용하시겠습니까?", with a line for the hardware address
// when it is known.
std::string approval_text(const std::string& ip, const std::string& hardware);

inline constexpr const char* APPROVAL_OFF_TITLE = "Tapmira — 새 기기 연결 확인 끄기";
inline constexpr const char* APPROVAL_OFF_TEXT =
    "새 기기 연결 확인을 끄시겠습니까?\n\n끄면 이 PC에 \"scan\"을 보낼 수 있는 기기는 모두 PIN을 "
    "알아내어, 묻지 않고 이 PC의 마우스와 키보드를 조작할 수 있습니다.\n\n믿을 수 있는 "
    "네트워크에서만 끄세요.";
inline constexpr const char* FORGET_DEVICES_TITLE = "Tapmira — 허용한 기기 지우기";
// "허용한 기기 {n}대를 모두 지우시겠습니까? ..."
std::string forget_devices_text(std::size_t count);

// Holds phone input back, lets what was sent before settle, shows the box with its time-out,
// and afterwards throws away what was queued meanwhile.
class ApprovalBox final : public ApprovalPrompt {
  public:
    ApprovalBox(Dialogs& dialogs, BoundedDropQueue& input_queue, PauseFlag& pause, Log& log,
                std::chrono::milliseconds timeout = APPROVAL_TIMEOUT,
                std::chrono::milliseconds settle = INPUT_SETTLE);
    Answer ask(const std::string& ip, const std::string& hardware) override;

  private:
    Dialogs& dialogs_;
    BoundedDropQueue& input_queue_;
    PauseFlag& pause_;
    Log& log_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds settle_;
};

// The tray items "🔐 새 기기 연결 시 확인" and "📱 허용한 기기 지우기". Each click runs on a thread
// of its own; the menu is refreshed once the setting has changed.
class ApprovalMenu {
  public:
    ApprovalMenu(DeviceApproval& approval, Dialogs& dialogs, BoundedDropQueue& input_queue,
                 PauseFlag& pause, Log& log, std::function<void()> refresh_menu,
                 ThreadStarter start = detached_thread_starter(),
                 std::chrono::milliseconds settle = INPUT_SETTLE);

    bool is_on() const { return approval_.asks(); }
    // On: at once. Off: only after a Yes in a warning box, which phones cannot answer either.
    void on_toggle();
    void on_forget();

  private:
    void toggle();
    void forget();

    DeviceApproval& approval_;
    Dialogs& dialogs_;
    BoundedDropQueue& input_queue_;
    PauseFlag& pause_;
    Log& log_;
    std::function<void()> refresh_menu_;
    ThreadStarter start_;
    std::chrono::milliseconds settle_;
};

}  // namespace tapmira
