#pragma once
// The command interpreter: turns one command from the phone, as the request reader named it
// (channel/command.h), into input tasks and special actions.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "channel/command.h"
#include "input/action_queue.h"
#include "platform/threads.h"

namespace tapmira {

using ForegroundProcessQuery = std::function<std::string()>;

// A command that no step of the chain takes; any phone can send such commands at will.
inline constexpr LogLine UNHANDLED_COMMAND_LINE{"처리되지 않은 명령: %s"};

// The chain's branches that other units of the input subsystem supply.
class SpecialActions {
  public:
    virtual ~SpecialActions() = default;
    // Seek, full screen, next and previous video for the player in front.
    virtual void player_aware_command(PlayerCommand command, BoundedDropQueue& input_queue,
                                      const ForegroundProcessQuery& get_foreground_process) = 0;
    virtual void play_pause(BoundedDropQueue& input_queue,
                            const ForegroundProcessQuery& get_foreground_process) = 0;
    // The "text" command; with nothing to paste it does nothing.
    virtual void text_paste(const cmd::Paste& paste, BoundedDropQueue& input_queue) = 0;
    // The default-browser launch's failure is returned to the caller; the others are logged
    // inside and return done.
    virtual Status launch(Launch what) = 0;
    // Runs on a thread of its own, started by the interpreter.
    virtual void full_screenshot() = 0;
};

// What the interpreter asks of the desktop, handed to it once, at construction. Each query is
// made only where a command needs it: the window queries by the scroll step and the player
// branches, never for other commands.
class CommandDesktop {
  public:
    virtual ~CommandDesktop() = default;
    // A web browser window is in front. Never fails.
    virtual bool is_browser_active() = 0;
    // A large swipe in a browser; `direction` is "up" or "down". Never fails.
    virtual void wheel_shorts_scroll(const std::string& direction) = 0;
    // The player label of the program in front, empty text when there is none.
    virtual std::string get_foreground_process() = 0;
    // The branches of the chain that other units serve, asked for once, when the interpreter is
    // made; null when there are none.
    virtual SpecialActions* special_actions() = 0;
    // "shutdown" or "restart": the confirmation and the action. Returns once the confirmation
    // is under way; its failures pass to the caller.
    virtual void request_power(const std::string& command) = 0;
};

class Interpreter {
  public:
    // Without a desktop: no browser is ever in front, the special actions' commands do nothing
    // beyond the unhandled-command line, and the power commands only warn.
    explicit Interpreter(Log& log, CommandDesktop* desktop = nullptr,
                         ThreadStarter start = detached_thread_starter());

    // A full-screen capture started by this interpreter is still running.
    bool capture_in_progress() const { return capturing_->load(); }

    // Failures not handled inside go to the caller: a field without a whole-number reading
    // and a default browser that would not open as the status; a failing power request and a
    // capture thread that will not start as what they throw.
    Status process_shortcut(const Command& command, BoundedDropQueue& input_queue) const;

  private:
    struct Step;
    void scroll_step(std::int64_t dy, BoundedDropQueue& input_queue) const;
    void screenshot(std::string_view word) const;
    bool no_actions(std::string_view word) const;

    Log& log_;
    CommandDesktop* desktop_;
    SpecialActions* actions_;
    // The desktop's foreground query in the form the player branches take.
    ForegroundProcessQuery get_foreground_process_;
    // The capture's thread.
    ThreadStarter start_;
    // Set while a capture runs; shared with the capture's thread, which may outlive us.
    std::shared_ptr<std::atomic<bool>> capturing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tapmira
