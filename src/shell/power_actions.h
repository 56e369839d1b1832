#pragma once
// Shutdown and restart asked for by the phone: nothing happens until the person at the PC
// answers Yes in a box that stays on top with No as its default. One request at a time;
// input is held back while the box is open and what was queued meanwhile is thrown away.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/thread_annotations.h"
#include "input/action_queue.h"
#include "platform/desktop.h"
#include "platform/launcher.h"
#include "platform/threads.h"

namespace tapmira {

// The action word of the box and the switch of "shutdown {flag} /t 0" for a command.
struct PowerCommand {
    std::string action;
    std::string flag;
};
PowerCommand power_command_for(const std::string& cmd);
std::string shutdown_command_line(const PowerCommand& c);
std::string confirm_title(const std::string& action);  // without the program's title prefix
std::string confirm_text(const std::string& action);

class PowerActions {
  public:
    PowerActions(Dialogs& dialogs, ProcessLauncher& launcher, BoundedDropQueue& input_queue,
                 PauseFlag& shutdown_pause, Log& log,
                 ThreadStarter start = detached_thread_starter(),
                 std::chrono::milliseconds settle = INPUT_SETTLE);
    PowerActions(const PowerActions&) = delete;
    PowerActions& operator=(const PowerActions&) = delete;

    // Called on the receive loop; returns at once. A request while another is pending is
    // dropped without a box or a log line.
    void run_shutdown(const std::string& cmd);
    // The stop sequence: a later Yes on the open box runs nothing.
    void cancel_pending_shutdown();

    bool is_pending();

  private:
    using CancelFlag = std::atomic<bool>;
    void confirm(const std::string& cmd, const std::shared_ptr<CancelFlag>& cancelled);
    void free_slot() noexcept;

    Dialogs& dialogs_;
    ProcessLauncher& launcher_;
    BoundedDropQueue& input_queue_;
    PauseFlag& shutdown_pause_;
    Log& log_;
    ThreadStarter start_;
    std::chrono::milliseconds settle_;

    Mutex pending_shutdown_lock_;
    std::shared_ptr<CancelFlag> pending_shutdown_
        GUARDED_BY(pending_shutdown_lock_);  // the pending request's cancel flag
};

}  // namespace tapmira
