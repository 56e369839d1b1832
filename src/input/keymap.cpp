#include "input/keymap.h"

#include <limits>
#include <stdexcept>
#include <unordered_set>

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
    throw std::invalid_argument("'" + std::string(name) + "' is not a whole number: " + shown(value));
}

std::int64_t parse_decimal(std::string_view name, const Json& value) {
    std::string_view s = trim_ascii_space(value.get_ref<const std::string&>());
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) not_whole(name, value);
    // Accumulate negatively so that the most negative value fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') not_whole(name, value);
        int d = c - '0';
        if (n < (kMin + d) / 10) not_whole(name, value);
        n = n * 10 - d;
    }
    if (!negative) {
        if (n == kMin) not_whole(name, value);
        n = -n;
    }
    return n;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

bool is_player_aware(const std::string& command) {
    for (const auto& row : _PLAYER_AWARE) {
        if (row.command == command) return true;
    }
    return false;
}

bool in_whitelist(const std::string& command) {
    static const std::unordered_set<std::string_view> kNames(_SINGLE_KEY_WHITELIST.begin(),
                                                             _SINGLE_KEY_WHITELIST.end());
    return kNames.count(command) != 0;
}

std::int64_t times_three(std::int64_t dy) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 3;
    if (dy > kMax) return std::numeric_limits<std::int64_t>::max();
    if (dy < -kMax) return std::numeric_limits<std::int64_t>::min();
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
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) not_whole(name, v);
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        // 2^63 is exactly representable; anything from there on does not fit.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) not_whole(name, v);
        return static_cast<std::int64_t>(d);
    }
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) return parse_decimal(name, v);
    not_whole(name, v);
}

void _enqueue(BoundedDropQueue& mouse_queue, const KeyCommand& value) {
    if (value.count == 1) {
        mouse_queue.put(InputTask::press(std::string(value.keys[0])));
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(value.count);
    for (std::size_t i = 0; i < value.count; ++i) keys.emplace_back(value.keys[i]);
    mouse_queue.put(InputTask::hotkey(std::move(keys)));
}

Interpreter::Interpreter(Log& log, CommandDesktop* desktop)
    : log_(log),
      desktop_(desktop),
      actions_(desktop ? desktop->special_actions() : nullptr),
      get_foreground_process_([desktop] {
          return desktop ? desktop->get_foreground_process() : std::string();
      }) {}

bool Interpreter::no_actions(const std::string& command) const {
    if (actions_) return false;
    log_.debug("처리되지 않은 명령: %s", command);
    return true;
}

void Interpreter::process_shortcut(const Json& cmd_type, const CommandRequest& extra,
                                   BoundedDropQueue& q) const {
    const std::string c = normalise_command(cmd_type);
    static const Json kNoFields = Json::object();
    const Json& fields = extra.fields.is_object() ? extra.fields : kNoFields;

    auto press = [&q](std::string_view key) { q.put(InputTask::press(std::string(key))); };

    if (c == "text") {
        if (!no_actions(c)) actions_->text_paste(fields, q);
        return;
    }
    if (c == "scroll") return scroll_step(fields, q);
    if (c == "move") return move_step(fields, q);
    if (c == "click") return q.put(InputTask::click());
    if (c == "right_click") return q.put(InputTask::right_click());
    if (is_player_aware(c)) {
        if (!no_actions(c)) actions_->player_aware_command(c, q, get_foreground_process_);
        return;
    }
    if (c == "play_pause") {
        if (!no_actions(c)) actions_->play_pause(q, get_foreground_process_);
        return;
    }
    for (const auto& [command, key] : YT_MAP) {
        if (c == command) return press(key);
    }
    if (c == "go_back" || c == "back") return press("browserback");
    if (c == "go_forward" || c == "forward") return press("browserforward");

    auto launch = [&](Launch what) {
        if (!no_actions(c)) actions_->launch(what);
    };
    if (c == "explorer") return launch(Launch::Explorer);
    if (c == "terminal" || c == "cmd") return launch(Launch::CommandPrompt);
    if (c == "browser") return launch(Launch::DefaultBrowser);
    if (c == "browser_chrome") return launch(Launch::Chrome);
    if (c == "browser_edge") return launch(Launch::Edge);
    if (c == "browser_safari") return;
    if (c == "taskmgr" || c == "task_manager") return q.put(InputTask::hotkey({"ctrl", "shift", "esc"}));
    if (c == "calc") return launch(Launch::Calculator);
    if (c == "notes" || c == "new_text_document") return launch(Launch::Notepad);
    if (c == "shutdown" || c == "restart") return power_step(c);
    if (c == "hangul") return press("hangul");
    if (c == "print_screen" || c == "prtsc") return press("printscreen");
    if (c == "win") return press("win");
    for (const KeyCommand& row : EXTENDED_MAP) {
        if (c == row.command) return _enqueue(q, row);
    }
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
    if (c == "cmd+shift+4" || c == "cmd+shift+5") return q.put(InputTask::hotkey({"win", "shift", "s"}));
    if (c.find('+') != std::string::npos) return chord_rule(c, q);
    if (!c.empty() && c.find(' ') == std::string::npos && in_whitelist(c)) return press(c);
    log_.debug("처리되지 않은 명령: %s", c);
}

void Interpreter::scroll_step(const Json& fields, BoundedDropQueue& q) const {
    std::int64_t dy = whole_number_field(fields, "dy");
    if (dy == 0) return;
    // The browser test comes before the size test, so it is made for every non-zero dy.
    if (desktop_ && desktop_->is_browser_active() && (dy >= 100 || dy <= -100)) {
        desktop_->wheel_shorts_scroll(dy < 0 ? "down" : "up");
        return;
    }
    q.put(InputTask::scroll(times_three(dy)));
}

void Interpreter::move_step(const Json& fields, BoundedDropQueue& q) const {
    std::int64_t dx = whole_number_field(fields, "dx");
    std::int64_t dy = whole_number_field(fields, "dy");
    if (dx == 0 && dy == 0) return;
    q.put(InputTask::move(dx, dy));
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
