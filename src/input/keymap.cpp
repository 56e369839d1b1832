#include "input/keymap.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "base/json_flat.h"
#include "platform/threads.h"

namespace tapmira {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How a refused field value shows in the error text; long texts are cut.
std::string shown(const Json& value) {
    std::string text = dump_ascii_line(value);
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

[[noreturn]] void not_whole(std::string_view name, const Json& value) {
    throw std::invalid_argument("'" + std::string(name) +
                                "' is not a whole number: " + shown(value));
}

std::int64_t parse_decimal(std::string_view name, const Json& value) {
    if (auto n = parse_whole_decimal(value.get_ref<const std::string&>())) return *n;
    not_whole(name, value);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

bool is_player_aware(const std::string& command) {
    for (const auto& row : PLAYER_AWARE) {
        if (row.command == command) return true;
    }
    return false;
}

bool in_whitelist(std::string_view command) {
    static const std::unordered_set<std::string_view> NAMES(SINGLE_KEY_NAMES.begin(),
                                                            SINGLE_KEY_NAMES.end());
    return NAMES.count(command) != 0;
}

// Commands that are a fixed key or chord, whatever is in front.
std::optional<KeyCommand> fixed_keys(std::string_view c) {
    for (const auto& [command, key] : VOLUME_KEYS) {
        if (c == command) return KeyCommand{command, {key}, 1};
    }
    static constexpr KeyCommand OTHERS[] = {
        {"go_back", {"browserback"}, 1},
        {"back", {"browserback"}, 1},
        {"go_forward", {"browserforward"}, 1},
        {"forward", {"browserforward"}, 1},
        {"taskmgr", {"ctrl", "shift", "esc"}, 3},
        {"task_manager", {"ctrl", "shift", "esc"}, 3},
        {"hangul", {"hangul"}, 1},
        {"print_screen", {"printscreen"}, 1},
        {"prtsc", {"printscreen"}, 1},
        {"win", {"win"}, 1},
    };
    for (const KeyCommand& row : OTHERS) {
        if (c == row.command) return row;
    }
    for (const KeyCommand& row : EXTENDED_MAP) {
        if (c == row.command) return row;
    }
    return std::nullopt;
}

bool is_single_key(std::string_view c) {
    return !c.empty() && c.find(' ') == std::string_view::npos && in_whitelist(c);
}

// The commands that need of their request at most "dx" and "dy": none of their names is
// taken by another step of the chain, so they may be decided first.
enum class NumberStep { None, Scroll, Move, Click, RightClick, FixedKeys, SingleKey };
NumberStep number_step_for(std::string_view c, std::optional<KeyCommand>& keys) {
    if (c == "scroll") return NumberStep::Scroll;
    if (c == "move") return NumberStep::Move;
    if (c == "click") return NumberStep::Click;
    if (c == "right_click") return NumberStep::RightClick;
    if ((keys = fixed_keys(c))) return NumberStep::FixedKeys;
    if (is_single_key(c)) return NumberStep::SingleKey;
    return NumberStep::None;
}

std::int64_t times_three(std::int64_t dy) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max() / 3;
    if (dy > MAX) return std::numeric_limits<std::int64_t>::max();
    if (dy < -MAX) return std::numeric_limits<std::int64_t>::min();
    return dy * 3;
}

}  // namespace

std::string normalise_command(const Json& cmd_type) {
    std::string text;
    if (cmd_type.is_string()) {
        text = cmd_type.get<std::string>();
    } else if (cmd_type.is_number_unsigned()) {
        text = std::to_string(cmd_type.get<std::uint64_t>());
    } else if (cmd_type.is_number_integer()) {
        text = std::to_string(cmd_type.get<std::int64_t>());
    } else if (cmd_type.is_boolean()) {
        text = cmd_type.get<bool>() ? "true" : "false";
    } else if (cmd_type.is_null()) {
        text = "none";
    } else {
        text = cmd_type.dump();
    }
    for (char& c : text) c = ascii_lower(c);
    return std::string(trim_ascii_space(text));
}

std::int64_t whole_number_field(const Json& fields, std::string_view name) {
    auto it = fields.find(name);
    if (it == fields.end()) return 0;
    const Json& v = *it;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            not_whole(name, v);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        if (auto n = whole_of_fraction(v.get<double>())) return *n;
        not_whole(name, v);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return parse_decimal(name, v);
    not_whole(name, v);
}

void enqueue_command(BoundedDropQueue& input_queue, const KeyCommand& value) {
    if (value.count == 1) {
        input_queue.put(InputTask::press(std::string(value.keys[0])));
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(value.count);
    for (std::size_t i = 0; i < value.count; ++i) keys.emplace_back(value.keys[i]);
    input_queue.put(InputTask::hotkey(std::move(keys)));
}

Interpreter::Interpreter(Log& log, CommandDesktop* desktop)
    : log_(log),
      desktop_(desktop),
      actions_(desktop ? desktop->special_actions() : nullptr),
      get_foreground_process_(
          [desktop] { return desktop ? desktop->get_foreground_process() : std::string(); }) {}

bool Interpreter::no_actions(const std::string& command) const {
    if (actions_) return false;
    log_.debug("처리되지 않은 명령: %s", command);
    return true;
}

void Interpreter::process_shortcut(const Json& cmd_type, const CommandRequest& extra,
                                   BoundedDropQueue& q) const {
    const std::string c = normalise_command(cmd_type);
    static const Json NO_FIELDS = Json::object();
    const Json& fields = extra.fields.is_object() ? extra.fields : NO_FIELDS;

    if (c == "text") {
        if (!no_actions(c)) actions_->text_paste(fields, q);
        return;
    }
    if (number_step(
            c, [&](std::string_view name) { return whole_number_field(fields, name); }, q))
        return;
    if (is_player_aware(c)) {
        if (!no_actions(c)) actions_->player_aware_command(c, q, get_foreground_process_);
        return;
    }
    if (c == "play_pause") {
        if (!no_actions(c)) actions_->play_pause(q, get_foreground_process_);
        return;
    }

    auto launch = [&](Launch what) {
        if (!no_actions(c)) actions_->launch(what);
    };
    if (c == "explorer") return launch(Launch::Explorer);
    if (c == "terminal" || c == "cmd") return launch(Launch::CommandPrompt);
    if (c == "browser") return launch(Launch::DefaultBrowser);
    if (c == "browser_chrome") return launch(Launch::Chrome);
    if (c == "browser_edge") return launch(Launch::Edge);
    if (c == "browser_safari") return;
    if (c == "calc") return launch(Launch::Calculator);
    if (c == "notes" || c == "new_text_document") return launch(Launch::Notepad);
    if (c == "shutdown" || c == "restart") return power_step(c);
    if (c == "win+prtsc" || c == "win+printscreen" || c == "screenshot_full") {
        if (no_actions(c)) return;
        // One capture at a time: each holds a copy of the whole screen, and a burst of
        // requests would otherwise pile up threads and memory.
        if (capturing_->exchange(true)) {
            log_.info("스크린샷 진행 중 — 요청 무시: %s", c);
            return;
        }
        // Clears the flag when the capture's thread is done with it, or never started.
        struct Done {
            explicit Done(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
            Done(const Done&) = delete;
            Done& operator=(const Done&) = delete;
            ~Done() { flag->store(false); }
            std::shared_ptr<std::atomic<bool>> flag;
        };
        auto done = std::make_shared<Done>(capturing_);
        SpecialActions* actions = actions_;
        // Not waited for: a capture may take a while.
        start_thread("Screenshot", [actions, done] { actions->full_screenshot(); }).detach();
        return;
    }
    if (c == "cmd+shift+4" || c == "cmd+shift+5")
        return q.put(InputTask::hotkey({"win", "shift", "s"}));
    if (c.find('+') != std::string::npos) return chord_rule(c, q);
    log_.debug("처리되지 않은 명령: %s", c);
}

template <class Number>
bool Interpreter::number_step(std::string_view c, Number number, BoundedDropQueue& q) const {
    std::optional<KeyCommand> keys;
    switch (number_step_for(c, keys)) {
        case NumberStep::None:
            return false;
        case NumberStep::Scroll:
            scroll_step(number("dy"), q);
            return true;
        case NumberStep::Move: {
            std::int64_t dx = number("dx");
            std::int64_t dy = number("dy");
            if (dx != 0 || dy != 0) q.put(InputTask::move(dx, dy));
            return true;
        }
        case NumberStep::Click:
            q.put(InputTask::click());
            return true;
        case NumberStep::RightClick:
            q.put(InputTask::right_click());
            return true;
        case NumberStep::FixedKeys:
            enqueue_command(q, *keys);
            return true;
        case NumberStep::SingleKey:
            q.put(InputTask::press(std::string(c)));
            return true;
    }
    return false;
}

bool Interpreter::takes_flat(std::string_view type) {
    // Only the form the chain compares as it stands: no capitals, no blanks around it.
    for (char ch : type) {
        if (ch >= 'A' && ch <= 'Z') return false;
    }
    if (trim_ascii_space(type).size() != type.size()) return false;
    std::optional<KeyCommand> keys;
    return number_step_for(type, keys) != NumberStep::None;
}

void Interpreter::process_flat(std::string_view type, std::int64_t dx, std::int64_t dy,
                               BoundedDropQueue& q) const {
    number_step(
        type, [&](std::string_view name) { return name == "dx" ? dx : dy; }, q);
}

void Interpreter::scroll_step(std::int64_t dy, BoundedDropQueue& q) const {
    if (dy == 0) return;
    // The browser test comes before the size test, so it is made for every non-zero dy.
    if (desktop_ && desktop_->is_browser_active() && (dy >= 100 || dy <= -100)) {
        desktop_->wheel_shorts_scroll(dy < 0 ? "down" : "up");
        return;
    }
    q.put(InputTask::scroll(times_three(dy)));
}

void Interpreter::power_step(const std::string& command) const {
    if (desktop_) {
        desktop_->request_power(command);
    } else {
        log_.warning("shutdown/restart 콜백 없음 — 무시됨");
    }
}

void Interpreter::chord_rule(const std::string& command, BoundedDropQueue& q) const {
    std::vector<std::string> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = command.find('+', start);
        std::string_view piece(command.data() + start,
                               (plus == std::string::npos ? command.size() : plus) - start);
        piece = trim_ascii_space(piece);
        // Past the cap the keys are only counted, for the warning.
        if (!piece.empty() && ++count <= MAX_CHORD_KEYS) {
            std::string part(piece);
            for (char& ch : part) ch = ascii_lower(ch);
            replace_all(part, "cmd", "win");
            replace_all(part, "opt", "alt");
            replace_all(part, "prtsc", "printscreen");
            parts.push_back(std::move(part));
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (count > MAX_CHORD_KEYS) {
        log_.warning("조합키가 너무 많음: %d개 (최대 %d개) — 무시", count, MAX_CHORD_KEYS);
        return;
    }
    if (!parts.empty()) q.put(InputTask::hotkey(std::move(parts)));
}

}  // namespace tapmira
