#include "channel/command.h"

#include <optional>

#include "base/json_text.h"
#include "base/utf16.h"

namespace tapmira {
namespace {

// A name the tables use: always one of the key table's.
Key table_key_of(std::string_view name) { return table_key(name).value(); }

// One key is a press, several a chord in the given order.
Command keys_of(const std::string_view* names, std::size_t count) {
    if (count == 1) return cmd::Press{table_key_of(names[0])};
    cmd::Chord chord;
    chord.keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) chord.keys.push_back(table_key_of(names[i]));
    return chord;
}

Command keys_of(std::initializer_list<std::string_view> names) {
    return keys_of(names.begin(), names.size());
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

// Split at every "+", each part trimmed, empty parts dropped, the macOS names made Windows
// ones anywhere inside a part. The parts are no table's: each is looked up as a key name.
Command chord_of(std::string_view word) {
    cmd::Chord chord;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = word.find('+', start);
        const std::string_view piece = trim_ascii_space(word.substr(
            start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // Past the cap the keys are only counted, for the warning.
        if (!piece.empty() && ++count <= MAX_CHORD_KEYS) {
            std::string part = ascii_lowercase(piece);
            replace_all(part, "cmd", "win");
            replace_all(part, "opt", "alt");
            replace_all(part, "prtsc", "printscreen");
            if (std::optional<Key> key = key_from_name(part)) {
                chord.keys.push_back(*key);
            } else {
                chord.keys.push_back(Key::unknown());
                chord.unknown.push_back(std::move(part));
            }
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (count > MAX_CHORD_KEYS) return cmd::ChordTooLong{count};
    if (chord.keys.empty()) return cmd::Nothing{};
    return chord;
}

Command whole_numbers(const CommandFields& fields, bool move) {
    std::int64_t dx = 0, dy = 0;
    std::string reason;
    if (move && !fields.whole_number("dx", dx, reason)) return cmd::Refused{std::move(reason)};
    if (!fields.whole_number("dy", dy, reason)) return cmd::Refused{std::move(reason)};
    if (move) return cmd::Move{dx, dy};
    return cmd::Scroll{dy};
}

struct Named {
    std::string_view word;
    Launch what;
};
constexpr Named LAUNCHES[] = {
    {"explorer", Launch::Explorer},         {"terminal", Launch::CommandPrompt},
    {"cmd", Launch::CommandPrompt},         {"browser", Launch::DefaultBrowser},
    {"browser_chrome", Launch::Chrome},     {"browser_edge", Launch::Edge},
    {"calc", Launch::Calculator},           {"notes", Launch::Notepad},
    {"new_text_document", Launch::Notepad},
};
constexpr std::string_view SCREENSHOTS[] = {"win+prtsc", "win+printscreen", "screenshot_full"};

std::optional<Command> launch_named(std::string_view c) {
    for (const Named& n : LAUNCHES) {
        if (c == n.word) return cmd::Open{n.what, n.word};
    }
    return std::nullopt;
}

}  // namespace

std::string_view power_word(PowerAction action) {
    return action == PowerAction::Shutdown ? "shutdown" : "restart";
}

Command command_named(std::string_view c, const CommandFields& fields) {
    if (c == "text") return fields.paste();
    if (c == "scroll") return whole_numbers(fields, false);
    if (c == "move") return whole_numbers(fields, true);
    if (c == "click") return cmd::Click{};
    if (c == "right_click") return cmd::RightClick{};
    for (std::size_t i = 0; i < PLAYER_AWARE.size(); ++i) {
        if (c == PLAYER_AWARE[i].command) return cmd::PlayerAware{static_cast<PlayerCommand>(i)};
    }
    if (c == "play_pause") return cmd::PlayPause{};
    for (const auto& [command, key] : VOLUME_KEYS) {
        if (c == command) return keys_of({key});
    }
    if (c == "go_back" || c == "back") return keys_of({"browserback"});
    if (c == "go_forward" || c == "forward") return keys_of({"browserforward"});
    // The launchers, "calc" and the notepad's among them, differ from every name between.
    if (auto launch = launch_named(c)) return *launch;
    if (c == "browser_safari") return cmd::Nothing{};
    if (c == "taskmgr" || c == "task_manager") return keys_of({"ctrl", "shift", "esc"});
    if (c == "shutdown") return cmd::Power{PowerAction::Shutdown};
    if (c == "restart") return cmd::Power{PowerAction::Restart};
    if (c == "hangul") return keys_of({"hangul"});
    if (c == "print_screen" || c == "prtsc") return keys_of({"printscreen"});
    if (c == "win") return keys_of({"win"});
    for (const KeyCommand& row : EXTENDED_MAP) {
        if (c == row.command) return keys_of(row.keys.data(), row.count);
    }
    for (std::string_view name : SCREENSHOTS) {
        if (c == name) return cmd::Screenshot{name};
    }
    if (c == "cmd+shift+4" || c == "cmd+shift+5") return keys_of({"win", "shift", "s"});
    if (c.find('+') != std::string_view::npos) return chord_of(c);
    if (!c.empty() && c.find(' ') == std::string_view::npos) {
        if (std::optional<Key> key = table_key(c); key && key->row()->single) {
            return cmd::Press{*key};
        }
    }
    return cmd::Unhandled{std::string(c)};
}

}  // namespace tapmira
