#include "shell/approval_box.h"

#include <exception>

#include "shell/dialogs.h"

namespace tapmira {

std::string approval_text(const std::string& ip, const std::string& hardware) {
    std::string text = "📱 " + ip + " 에서 이 PC를 조작하려고 합니다.\n";
    if (!hardware.empty()) text += "하드웨어 주소: " + hardware + "\n";
    return text + "허용하시겠습니까?";
}

std::string forget_devices_text(std::size_t count) {
    return "허용한 기기 " + std::to_string(count) +
           "대를 모두 지우시겠습니까?\n\n지운 뒤에는 기기마다 다시 연결할 때 이 PC에서 허용할지 "
           "묻습니다.";
}

ApprovalBox::ApprovalBox(Dialogs& dialogs, BoundedDropQueue& input_queue, PauseFlag& pause,
                         Log& log, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds settle)
    : dialogs_(dialogs),
      input_queue_(input_queue),
      pause_(pause),
      log_(log),
      timeout_(timeout),
      settle_(settle) {}

ApprovalPrompt::Answer ApprovalBox::ask(const std::string& ip, const std::string& hardware) {
    TimedAnswer answer = TimedAnswer::No;
    {
        InputHold held(pause_, input_queue_, settle_);
        if (held.settled()) {
            try {
                answer = dialogs_.ask_yes_no_within(approval_text(ip, hardware), APPROVAL_TITLE,
                                                    DialogKind::Confirm, timeout_);
            } catch (const std::exception& e) {
                log_.error("MessageBox 오류: %s", e.what());
            }
        }
    }
    if (answer == TimedAnswer::Yes) return Answer::Yes;
    if (answer == TimedAnswer::TimedOut) return Answer::TimedOut;
    return Answer::No;
}

ApprovalMenu::ApprovalMenu(DeviceApproval& approval, Dialogs& dialogs,
                           BoundedDropQueue& input_queue, PauseFlag& pause, Log& log,
                           std::function<void()> refresh_menu, ThreadStarter start,
                           std::chrono::milliseconds settle)
    : approval_(approval),
      dialogs_(dialogs),
      input_queue_(input_queue),
      pause_(pause),
      log_(log),
      refresh_menu_(std::move(refresh_menu)),
      start_(std::move(start)),
      settle_(settle) {}

void ApprovalMenu::on_toggle() {
    try {
        start_("ApprovalSetting", [this] { toggle(); });
    } catch (const std::exception& e) {
        log_.error("새 기기 연결 확인 설정 오류: %s", e.what());
    }
}

void ApprovalMenu::on_forget() {
    try {
        start_("ForgetDevices", [this] { forget(); });
    } catch (const std::exception& e) {
        log_.error("허용한 기기 지우기 오류: %s", e.what());
    }
}

void ApprovalMenu::toggle() {
    try {
        if (!approval_.asks()) {
            approval_.set_asks(true);
        } else {
            bool yes = false;
            {
                // Turning the check off lets every device in: no phone may answer this box.
                InputHold held(pause_, input_queue_, settle_);
                if (held.settled())
                    yes = dialogs_.ask_yes_no(APPROVAL_OFF_TEXT, APPROVAL_OFF_TITLE,
                                              DialogKind::WarningConfirm);
            }
            if (!yes) {
                log_.info("새 기기 연결 확인 끄기 — 사용자가 취소");
                return;
            }
            approval_.set_asks(false);
        }
        if (refresh_menu_) refresh_menu_();
    } catch (const std::exception& e) {
        log_.error("새 기기 연결 확인 설정 오류: %s", e.what());
    }
}

void ApprovalMenu::forget() {
    try {
        const std::size_t count = approval_.allowed_count();
        if (!dialogs_.ask_yes_no(forget_devices_text(count), FORGET_DEVICES_TITLE,
                                 DialogKind::Confirm)) {
            log_.info("허용한 기기 지우기 — 사용자가 취소");
            return;
        }
        const std::size_t forgotten = approval_.forget_all();
        dialogs_.inform("허용한 기기 " + std::to_string(forgotten) + "대를 지웠습니다.", "Tapmira");
    } catch (const std::exception& e) {
        log_.error("허용한 기기 지우기 오류: %s", e.what());
    }
}

}  // namespace tapmira
