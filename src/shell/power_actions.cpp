#include "shell/power_actions.h"

#include <exception>

#include "platform/threads.h"
#include "shell/dialogs.h"

namespace tapmira {

PowerCommand power_command_for(const std::string& cmd) {
    if (cmd == "shutdown") return {"종료", "/s"};
    return {"재시작", "/r"};
}

// By its full path: no folder on the search path can stand in for the system's program.
std::string shutdown_command_line(const PowerCommand& c) {
    return "%SystemRoot%\\System32\\shutdown.exe " + c.flag + " /t 0";
}

std::string confirm_title(const std::string& action) { return "PC " + action + " 확인"; }

std::string confirm_text(const std::string& action) {
    return "Tapmira에서 PC " + action + "을 요청했습니다.\n\nPC를 " + action + "하시겠습니까?";
}

PowerActions::PowerActions(Dialogs& dialogs, ProcessLauncher& launcher,
                           BoundedDropQueue& input_queue, PauseFlag& shutdown_pause, Log& log,
                           ThreadStarter start, std::chrono::milliseconds settle)
    : dialogs_(dialogs),
      launcher_(launcher),
      input_queue_(input_queue),
      shutdown_pause_(shutdown_pause),
      log_(log),
      start_(std::move(start)),
      settle_(settle) {}

void PowerActions::run_shutdown(const std::string& cmd) {
    std::shared_ptr<CancelFlag> cancelled;
    {
        MutexLock lock(pending_shutdown_lock_);
        // A flood of requests costs one test each: no flag, no thread, no line.
        if (pending_shutdown_) return;
        cancelled = std::make_shared<CancelFlag>(false);
        pending_shutdown_ = cancelled;
    }
    try {
        start_("Shutdown-" + cmd, [this, cmd, cancelled] { confirm(cmd, cancelled); });
    } catch (const std::exception& e) {
        // No confirmation will ever run: the slot must not stay taken.
        log_.error("shutdown 처리 오류: %s", e.what());
        free_slot();
    }
}

void PowerActions::confirm(const std::string& cmd, const std::shared_ptr<CancelFlag>& cancelled) {
    const PowerCommand c = power_command_for(cmd);
    try {
        // Input under way could answer the box (a chord's last "y"): it must be over, and
        // delivered, first. A worker stuck in a task past its limit: refused, never a box beside
        // running input. What was queued while the box was open is thrown away at the end.
        InputHold held(shutdown_pause_, input_queue_, settle_);
        const bool yes =
            held.settled() && dialogs_.ask_yes_no(confirm_text(c.action),
                                                  DIALOG_TITLE_PREFIX + confirm_title(c.action),
                                                  DialogKind::WarningConfirm);
        if (yes) {
            if (!cancelled->load()) {
                Status started = launcher_.start_shell(shutdown_command_line(c));
                if (started.ok()) {
                    log_.info("PC %s 실행됨", c.action);
                } else {
                    log_.error("shutdown 처리 오류: %s", started.text());
                }
            }
        } else {
            log_.info("PC %s 사용자가 취소함", c.action);
        }
    } catch (const std::exception& e) {
        log_.error("shutdown 처리 오류: %s", e.what());
    } catch (...) {
        log_.error("shutdown 처리 오류: %s", "unknown");
    }
    // Last: until here a new request is dropped.
    free_slot();
}

void PowerActions::free_slot() noexcept {
    MutexLock lock(pending_shutdown_lock_);
    pending_shutdown_.reset();
}

void PowerActions::cancel_pending_shutdown() {
    MutexLock lock(pending_shutdown_lock_);
    if (!pending_shutdown_) return;
    pending_shutdown_->store(true);
    log_.info("pending shutdown/restart 취소됨");
}

bool PowerActions::is_pending() {
    MutexLock lock(pending_shutdown_lock_);
    return pending_shutdown_ != nullptr;
}

}  // namespace tapmira
