#pragma once
// The command interpreter: turns one command from the phone into input tasks and special
// actions, walking one fixed chain of tests in which the first match decides.
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "channel/command.h"
#include "base/json_text.h"
#include "base/log.h"
#include "input/action_queue.h"
#include "input/key_names.h"

namespace tapmira {

using ForegroundProcessQuery = std::function<std::string()>;

// Programs the launch commands start.
enum class Launch { Explorer, CommandPrompt, DefaultBrowser, Chrome, Edge, Calculator, Notepad };

// The chain's branches that other units of the input subsystem supply.
class SpecialActions {
  public:
    virtual ~SpecialActions() = default;
    // Seek, full screen, next and previous video for the player in front.
    virtual void player_aware_command(const std::string& command, BoundedDropQueue& input_queue,
                                      const ForegroundProcessQuery& get_foreground_process) = 0;
    virtual void play_pause(BoundedDropQueue& input_queue,
                            const ForegroundProcessQuery& get_foreground_process) = 0;
    // The "text" command: the request's fields go in whole; without a "text" field, or with
    // null in it, it does nothing.
    virtual void text_paste(const Json& fields, BoundedDropQueue& input_queue) = 0;
    // Failures of the default-browser launch pass to the caller; the others are handled inside.
    virtual void launch(Launch what) = 0;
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

// Volume commands.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> VOLUME_KEYS = {{
    {"vol_up", "volumeup"},
    {"vol_down", "volumedown"},
    {"mute", "volumemute"},
}};

struct KeyCommand {
    std::string_view command;
    std::array<std::string_view, 3> keys;
    std::size_t count;
};

// Extended key commands: one key is a press, several a chord in this order.
inline constexpr std::array<KeyCommand, 37> EXTENDED_MAP = {{
    {"screenshot_part", {"win", "shift", "s"}, 3},
    {"forward_delete", {"delete"}, 1},
    {"new_window", {"ctrl", "n"}, 2},
    {"prev_tab", {"ctrl", "shift", "tab"}, 3},
    {"next_tab", {"ctrl", "tab"}, 2},
    {"page_up", {"pgup"}, 1},
    {"page_down", {"pgdn"}, 1},
    {"media_play_pause", {"playpause"}, 1},
    {"tab", {"tab"}, 1},
    {"space", {"space"}, 1},
    {"delete", {"delete"}, 1},
    {"backspace", {"backspace"}, 1},
    {"home", {"home"}, 1},
    {"end", {"end"}, 1},
    {"enter", {"enter"}, 1},
    {"return", {"enter"}, 1},
    {"esc", {"esc"}, 1},
    {"escape", {"esc"}, 1},
    {"mission_control", {"win", "tab"}, 2},
    {"task_view", {"win", "tab"}, 2},
    {"show_desktop", {"win", "d"}, 2},
    {"switch_app", {"alt", "tab"}, 2},
    {"select_all", {"ctrl", "a"}, 2},
    {"zoom_in", {"ctrl", "+"}, 2},
    {"zoom_out", {"ctrl", "-"}, 2},
    {"f1", {"f1"}, 1},
    {"f2", {"f2"}, 1},
    {"f3", {"f3"}, 1},
    {"f4", {"f4"}, 1},
    {"f5", {"f5"}, 1},
    {"f6", {"f6"}, 1},
    {"f7", {"f7"}, 1},
    {"f8", {"f8"}, 1},
    {"f9", {"f9"}, 1},
    {"f10", {"f10"}, 1},
    {"f11", {"f11"}, 1},
    {"f12", {"f12"}, 1},
}};

// Commands that mean different keys in different media players: the action asked of the
// player, and the keys sent when no known player is in front.
struct PlayerAwareCommand {
    std::string_view command;
    std::string_view action;
    std::array<std::string_view, 2> fallback;
    std::size_t fallback_count;
};
inline constexpr std::array<PlayerAwareCommand, 7> PLAYER_AWARE = {{
    {"rewind_10", "rewind", {"left"}, 1},
    {"rewind_5", "rewind", {"left"}, 1},
    {"forward_10", "forward", {"right"}, 1},
    {"forward_5", "forward", {"right"}, 1},
    {"fullscreen", "fullscreen", {"f"}, 1},
    {"next_video", "next", {"shift", "n"}, 2},
    {"prev_video", "prev", {"shift", "p"}, 2},
}};

// The command's text form: lowercased, trimmed; integers as their digits.
std::string normalise_command(const Json& cmd_type);

// A request field read as a whole number: missing is 0, fractions are cut toward zero,
// true/false are 1/0, text must hold a decimal integer. Anything else throws.
std::int64_t whole_number_field(const Json& fields, std::string_view name);

// One task for a table value: a single key is a press, several a chord.
void enqueue_command(BoundedDropQueue& input_queue, const KeyCommand& value);

class Interpreter {
  public:
    // Without a desktop: no browser is ever in front, the special actions' commands do nothing
    // beyond the unhandled-command line, and the power commands only warn.
    explicit Interpreter(Log& log, CommandDesktop* desktop = nullptr);

    // A full-screen capture started by this interpreter is still running.
    bool capture_in_progress() const { return capturing_->load(); }

    // Failures not handled inside (a field without a whole-number reading, a failing power
    // request or default-browser launch, a capture thread that will not start) pass to the
    // caller.
    void process_shortcut(const Json& cmd_type, const CommandRequest& extra,
                          BoundedDropQueue& input_queue) const;

    // The flat road (FlatCommands): `type` exactly as sent is a command that needs no more than
    // "dx" and "dy" as whole numbers, and process_shortcut would take it as it stands.
    static bool takes_flat(std::string_view type);
    // Steps for such a command, the same as process_shortcut's.
    void process_flat(std::string_view type, std::int64_t dx, std::int64_t dy,
                      BoundedDropQueue& input_queue) const;

  private:
    template <class Number>
    bool number_step(std::string_view c, Number number, BoundedDropQueue& input_queue) const;
    void scroll_step(std::int64_t dy, BoundedDropQueue& input_queue) const;
    void power_step(const std::string& command) const;
    void chord_rule(const std::string& command, BoundedDropQueue& input_queue) const;
    bool no_actions(const std::string& command) const;

    Log& log_;
    CommandDesktop* desktop_;
    SpecialActions* actions_;
    // The desktop's foreground query in the form the player branches take.
    ForegroundProcessQuery get_foreground_process_;
    // Set while a capture runs; shared with the capture's thread, which may outlive us.
    std::shared_ptr<std::atomic<bool>> capturing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tapmira
