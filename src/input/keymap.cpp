#include "input/keymap.h"

#include <limits>

#include "platform/threads.h"

namespace tapmira {
namespace {

std::int64_t times_three(std::int64_t dy) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max() / 3;
    if (dy > MAX) return std::numeric_limits<std::int64_t>::max();
    if (dy < -MAX) return std::numeric_limits<std::int64_t>::min();
    return dy * 3;
}

}  // namespace

// One visit per kind of command.
struct Interpreter::Step {
    const Interpreter& in;
    BoundedDropQueue& q;

    // The commands that can fail here return their failure; the rest are done once performed.
    template <class C>
    Status operator()(const C& c) const {
        perform(c);
        return Status::done();
    }
    Status operator()(const cmd::Open& o) const {
        if (in.no_actions(o.word)) return Status::done();
        return in.actions_->launch(o.what);
    }
    Status operator()(const cmd::Refused& r) const { return Status::invalid(r.reason); }

    void perform(const cmd::Move& m) const {
        if (m.dx != 0 || m.dy != 0) q.put(InputTask::move(m.dx, m.dy));
    }
    void perform(const cmd::Scroll& s) const { in.scroll_step(s.dy, q); }
    void perform(const cmd::Click&) const { q.put(InputTask::click()); }
    void perform(const cmd::RightClick&) const { q.put(InputTask::right_click()); }
    void perform(const cmd::Press& p) const { q.put(InputTask::press(p.key)); }
    void perform(const cmd::Chord& c) const { q.put(InputTask::chord(Chord{c.keys, c.unknown})); }
    void perform(const cmd::ChordTooLong& c) const {
        in.log_.warning("조합키가 너무 많음: %d개 (최대 %d개) — 무시", c.keys, MAX_CHORD_KEYS);
    }
    void perform(const cmd::Paste& p) const {
        if (!in.no_actions("text")) in.actions_->text_paste(p, q);
    }
    void perform(const cmd::PlayerAware& p) const {
        if (!in.no_actions(player_row(p.command).command))
            in.actions_->player_aware_command(p.command, q, in.get_foreground_process_);
    }
    void perform(const cmd::PlayPause&) const {
        if (!in.no_actions("play_pause")) in.actions_->play_pause(q, in.get_foreground_process_);
    }
    void perform(const cmd::Power& p) const {
        if (in.desktop_) {
            in.desktop_->request_power(std::string(power_word(p.action)));
        } else {
            in.log_.warning("shutdown/restart 콜백 없음 — 무시됨");
        }
    }
    void perform(const cmd::Screenshot& s) const { in.screenshot(s.word); }
    void perform(const cmd::Nothing&) const {}
    void perform(const cmd::Unhandled& u) const { in.log_.debug(UNHANDLED_COMMAND_LINE, u.word); }
};

Interpreter::Interpreter(Log& log, CommandDesktop* desktop, ThreadStarter start)
    : log_(log),
      desktop_(desktop),
      actions_(desktop ? desktop->special_actions() : nullptr),
      get_foreground_process_(
          [desktop] { return desktop ? desktop->get_foreground_process() : std::string(); }),
      start_(std::move(start)) {}

bool Interpreter::no_actions(std::string_view word) const {
    if (actions_) return false;
    log_.debug(UNHANDLED_COMMAND_LINE, word);
    return true;
}

Status Interpreter::process_shortcut(const Command& command, BoundedDropQueue& q) const {
    return std::visit(Step{*this, q}, command);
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

void Interpreter::screenshot(std::string_view word) const {
    if (no_actions(word)) return;
    // One capture at a time: each holds a copy of the whole screen, and a burst of requests
    // would otherwise pile up threads and memory.
    if (capturing_->exchange(true)) {
        log_.info("스크린샷 진행 중 — 요청 무시: %s", word);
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
    // Not waited for here: a capture may take a while.
    start_("Screenshot", [actions, done] { actions->full_screenshot(); });
}

}  // namespace tapmira
