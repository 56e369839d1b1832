#pragma once
// The phone's commands as the interpreter takes them: each kind with exactly its fields, its
// keys already looked up. The request reader (channel/request.h) makes them, once per
// datagram, by the one chain of tests below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"
#include "platform/keys.h"

namespace tapmira {

// Keys of one chord at most. No hand holds more keys at once (the longest chords in use have
// four); what comes beyond this is a flood, not a chord.
inline constexpr std::size_t MAX_CHORD_KEYS = 16;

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

// Commands that mean different keys in different media players, in the order of
// PlayerCommand: the action asked of the player, and the keys sent when no known player is
// in front.
enum class PlayerCommand : std::uint8_t {
    Rewind10,
    Rewind5,
    Forward10,
    Forward5,
    Fullscreen,
    NextVideo,
    PrevVideo
};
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
constexpr const PlayerAwareCommand& player_row(PlayerCommand c) {
    return PLAYER_AWARE[static_cast<std::size_t>(c)];
}

// Programs the launch commands start.
enum class Launch { Explorer, CommandPrompt, DefaultBrowser, Chrome, Edge, Calculator, Notepad };

enum class PowerAction { Shutdown, Restart };
// "shutdown" or "restart".
std::string_view power_word(PowerAction action);

// The kinds of command. A command that other units serve keeps the word it was asked by,
// for the line written when there is none to serve it.
namespace cmd {
struct Move {
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    bool operator==(const Move&) const = default;
};
// dy as sent; "dx" is never read.
struct Scroll {
    std::int64_t dy = 0;
    bool operator==(const Scroll&) const = default;
};
struct Click {
    bool operator==(const Click&) const = default;
};
struct RightClick {
    bool operator==(const RightClick&) const = default;
};
struct Press {
    Key key;
    bool operator==(const Press&) const = default;
};
// Keys in the order in which they go down. A name that is no key keeps its place as
// Key::unknown(), its text in `unknown` (in order), for the line that skips it.
struct Chord {
    std::vector<Key> keys;
    std::vector<std::string> unknown;
    bool operator==(const Chord&) const = default;
};
// A chord of more than MAX_CHORD_KEYS keys, refused.
struct ChordTooLong {
    std::size_t keys = 0;
    bool operator==(const ChordTooLong&) const = default;
};
// The "text" command. Its field absent or null: nothing to paste. An array or an object is
// no text: the clipboard stays as it is, and its content is pasted all the same.
struct Paste {
    enum class What : std::uint8_t { Nothing, Text, NoText };
    What what = What::Nothing;
    std::string text;
    bool operator==(const Paste&) const = default;
};
struct PlayerAware {
    PlayerCommand command = PlayerCommand::Rewind10;
    bool operator==(const PlayerAware&) const = default;
};
struct PlayPause {
    bool operator==(const PlayPause&) const = default;
};
struct Open {
    Launch what = Launch::Explorer;
    std::string_view word;
    bool operator==(const Open&) const = default;
};
struct Power {
    PowerAction action = PowerAction::Shutdown;
    bool operator==(const Power&) const = default;
};
// A full-screen capture, saved to a file.
struct Screenshot {
    std::string_view word;
    bool operator==(const Screenshot&) const = default;
};
// A command that does nothing and says nothing ("browser_safari", a chord of no keys).
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
// No step of the chain takes the word (lowercased, trimmed).
struct Unhandled {
    std::string word;
    bool operator==(const Unhandled&) const = default;
};
// A field the command reads has no value it can use; `reason` is the failure's text.
struct Refused {
    std::string reason;
    bool operator==(const Refused&) const = default;
};
}  // namespace cmd

using Command =
    std::variant<cmd::Move, cmd::Scroll, cmd::Click, cmd::RightClick, cmd::Press, cmd::Chord,
                 cmd::ChordTooLong, cmd::Paste, cmd::PlayerAware, cmd::PlayPause, cmd::Open,
                 cmd::Power, cmd::Screenshot, cmd::Nothing, cmd::Unhandled, cmd::Refused>;

// A request's fields as the command chain reads them, each only when its command does.
class CommandFields {
  public:
    virtual ~CommandFields() = default;
    // "dx" or "dy" as a whole number; false, with the failure's text in `reason`, when it
    // has none.
    virtual bool whole_number(std::string_view name, std::int64_t& value,
                              std::string& reason) const = 0;
    virtual cmd::Paste paste() const = 0;
};

// The chain: the command that `word` (the type's text, lowercased and trimmed) names, with
// the fields it reads. The first test that matches decides, in this order: "text", "scroll",
// "move", "click", "right_click", the player-aware commands, "play_pause", the volume keys,
// browser back and forward, the launchers, "browser_safari", the task manager, the power
// commands, "hangul", the print key, "win", EXTENDED_MAP, the screenshot commands, the
// macOS screenshot chords, any text with a "+" (a chord), a key name alone.
Command command_named(std::string_view word, const CommandFields& fields);

// The interpreter's entry, handed one command at a time; a failure is the caller's to log.
using ProcessShortcut = std::function<Status(const Command& command)>;

}  // namespace tapmira
