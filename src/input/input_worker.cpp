#include "input/input_worker.h"

#include <cmath>
#include <limits>
#include <vector>

#include "input/keymap.h"

namespace tapmira {
namespace {

// Before every event that is not a key coming back up: the power box is about to open, so the
// task ends here, before its next event.
Status not_paused(const PauseFlag& pause) {
    if (pause.is_set()) return Status::cancelled("paused");
    return Status::done();
}

// Keys that went down during one task. Whatever went down comes up again, on the normal path
// through release_all() and on a failure through the destructor.
class HeldKeys {
  public:
    HeldKeys(InputDevice& device, const PauseFlag& pause, Log& log)
        : device_(device), pause_(pause), log_(log) {}
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    ~HeldKeys() {
        while (!down_.empty()) {
            Key key = down_.back();
            down_.pop_back();
            try {
                if (auto err = release(key); !err.empty()) log_.error("mouse_worker 오류: %s", err);
            } catch (const std::exception& e) {
                log_.error("mouse_worker 오류: %s", e.what());
            } catch (...) {
                log_.error("mouse_worker 오류: %s", "key up failed");
            }
        }
    }

    Status down(Key key) {
        if (Status paused = not_paused(pause_); !paused.ok()) return paused;
        if (Status down = device_.key_down(key); !down.ok()) return down;
        down_.push_back(key);
        return Status::done();
    }

    // Brings up the key that went down last; fails when it would not come up. The task then
    // ends, and the remaining keys still come up (destructor) before the error is reported.
    Status up_last() {
        Key key = down_.back();
        down_.pop_back();
        if (auto err = release(key); !err.empty()) return Status::failed(err);
        return Status::done();
    }

    bool empty() const { return down_.empty(); }

  private:
    // One retry: a key up that the system refused once is worth a second try, a key left
    // down is far worse than a duplicate key up.
    std::string release(Key key) {
        Status r = device_.key_up(key);
        if (r.ok()) return {};
        Status again = device_.key_up(key);
        if (again.ok()) return {};
        return "key up " + key.name() + ": " + again.text();
    }

    InputDevice& device_;
    const PauseFlag& pause_;
    Log& log_;
    std::vector<Key> down_;
};

int whole_pixels(double& remainder, std::int64_t delta) {
    double exact = remainder + static_cast<double>(delta) * MOVE_SCALE;
    double whole = std::trunc(exact);
    constexpr double MAX = std::numeric_limits<int>::max();
    if (whole > MAX) whole = MAX;
    if (whole < -MAX) whole = -MAX;
    remainder = exact - whole;
    if (std::fabs(remainder) >= 1.0) remainder = 0;  // beyond the clamp: nothing to carry
    return static_cast<int>(whole);
}

}  // namespace

std::vector<FoldRule> input_fold_rules() {
    return {
        {&UNHANDLED_COMMAND_LINE, "처리되지 않은 명령", 3},
        {&UNKNOWN_KEY_LINE, "알 수 없는 키 이름 무시", 3},
        {&QUEUE_FLOOD_LINE, "mouse_queue 폭주", 3},
    };
}

InputWorker::InputWorker(BoundedDropQueue& input_queue, PauseFlag& shutdown_pause,
                         InputDevice& device, Sleeper& sleeper, Log& log, MonotonicClock* clock)
    : queue_(input_queue),
      pause_(shutdown_pause),
      device_(device),
      sleeper_(sleeper),
      log_(log),
      clock_(clock ? *clock : steady_clock_) {}

void InputWorker::mouse_worker(std::stop_token stop,
                               std::optional<std::chrono::milliseconds> stop_poll) {
    std::vector<InputTask> batch;
    batch.reserve(WORKER_TAKE_BATCH);
    while (!stop.stop_requested()) {
        batch.clear();
        // Read at the take, after any wait: a pause that comes after it changes the count.
        std::uint64_t pauses = 0;
        std::uint64_t drops = 0;
        const std::size_t n =
            queue_.take_batch(batch, WORKER_TAKE_BATCH, stop, stop_poll, &drops, &pause_, &pauses);
        // The batch is one stretch "in a task" for the pause: one entry, one exit and one
        // settle stamp, at its end, however many tasks it holds. The count is read before
        // every task and after the entry: a pause set since the take changes it, and so does
        // one that held at the take and was given up before the entry.
        bool entered = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!entered && !(entered = pause_.enter_task())) break;
            if (pause_.pauses() != pauses) break;
            if (queue_.dropped_oldest() != drops) {
                queue_.count_dropped(n - i);
                break;
            }
            perform_entered(batch[i]);
        }
        if (entered) pause_.leave_task();
    }
}

bool InputWorker::run_once(std::chrono::milliseconds take_timeout) {
    std::optional<InputTask> task = queue_.take(take_timeout);
    if (!task) return false;
    perform_task(*task);
    return true;
}

void InputWorker::perform_task(const InputTask& task) {
    if (!pause_.enter_task()) return;
    perform_entered(task);
    pause_.leave_task();
}

void InputWorker::perform_entered(const InputTask& task) {
    performed_.fetch_add(1, std::memory_order_relaxed);
    if (InputPrecheck* precheck = precheck_.load(std::memory_order_acquire)) {
        precheck->before_input();
    }
    try {
        Status done = std::visit([this, &task](const auto& kind) { return perform(kind, task); },
                                 task.kind());
        // Cut short by the pause: its keys are up again, and nothing failed.
        if (!done.ok() && done.code() != StatusCode::Cancelled)
            log_.error("mouse_worker 오류: %s", done.text());
    } catch (const std::exception& e) {
        log_.error("mouse_worker 오류: %s", e.what());
    } catch (...) {
        log_.error("mouse_worker 오류: %s", "unknown error");
    }
}

// A wait between two events of a task; the pause, before or during it, ends the task.
Status InputWorker::pause_aware_wait(std::chrono::milliseconds d) {
    if (Status paused = not_paused(pause_); !paused.ok()) return paused;
    sleeper_.sleep_for(d);
    return not_paused(pause_);
}

Status InputWorker::perform(const Move& move, const InputTask&) {
    int dx = whole_pixels(remainder_x_, move.dx);
    int dy = whole_pixels(remainder_y_, move.dy);
    if (dx == 0 && dy == 0) return Status::done();
    if (Status paused = not_paused(pause_); !paused.ok()) return paused;
    return device_.move_by(dx, dy);
}

Status InputWorker::perform(const Scroll& scroll, const InputTask&) {
    if (Status paused = not_paused(pause_); !paused.ok()) return paused;
    return device_.wheel(scroll.amount);
}

Status InputWorker::perform(const Click&, const InputTask&) {
    if (Status paused = not_paused(pause_); !paused.ok()) return paused;
    return device_.click(MouseButton::Left);
}

Status InputWorker::perform(const RightClick&, const InputTask&) {
    if (Status paused = not_paused(pause_); !paused.ok()) return paused;
    return device_.click(MouseButton::Right);
}

Status InputWorker::perform(const Press& press, const InputTask&) {
    if (press.key.is_unknown() || !device_.has_key(press.key)) {
        log_.debug(UNKNOWN_KEY_LINE, press.key.name());
        return Status::done();
    }
    HeldKeys held(device_, pause_, log_);
    if (Status down = held.down(press.key); !down.ok()) return down;
    if (Status waited = pause_aware_wait(PRESS_HOLD); !waited.ok()) return waited;
    return held.up_last();
}

Status InputWorker::perform(const Chord& chord, const InputTask& task) {
    return perform_chord(chord.keys, chord.unknown, task);
}

Status InputWorker::perform(const ScreenshotChord&, const InputTask& task) {
    const Key win = SCREENSHOT_CHORD_KEYS[0];
    const Key print = SCREENSHOT_CHORD_KEYS[1];
    // A device without one of the two keys: an ordinary chord of the other.
    if (!device_.has_key(win) || !device_.has_key(print)) {
        return perform_chord(SCREENSHOT_CHORD_KEYS, {}, task);
    }
    // Windows saves a screenshot only when the Windows key is well down before the print key
    // and stays down after it.
    HeldKeys held(device_, pause_, log_);
    Status s = held.down(win);
    if (s.ok()) s = pause_aware_wait(SCREENSHOT_CHORD_WAIT);
    if (s.ok()) s = held.down(print);
    if (s.ok()) s = pause_aware_wait(PRESS_HOLD);
    if (s.ok()) s = held.up_last();
    if (s.ok()) s = pause_aware_wait(SCREENSHOT_CHORD_WAIT);
    if (s.ok()) s = held.up_last();
    return s;
}

Status InputWorker::perform_chord(std::span<const Key> chord, std::span<const std::string> unknown,
                                  const InputTask& task) {
    if (chord.size() > MAX_CHORD_KEYS) {
        return Status::invalid("hotkey of " + std::to_string(chord.size()) + " keys, more than " +
                               std::to_string(MAX_CHORD_KEYS));
    }
    const double started = clock_.now();
    const double limit = std::chrono::duration<double>(TASK_TIME_LIMIT).count();
    std::vector<Key> keys;
    keys.reserve(chord.size());
    std::size_t next_unknown = 0;
    for (Key key : chord) {
        if (key.is_unknown()) {
            log_.debug(UNKNOWN_KEY_LINE,
                       next_unknown < unknown.size() ? unknown[next_unknown++] : std::string());
        } else if (device_.has_key(key)) {
            keys.push_back(key);
        } else {
            log_.debug(UNKNOWN_KEY_LINE, key.name());
        }
    }
    if (keys.empty()) return Status::done();

    HeldKeys held(device_, pause_, log_);
    // Down in the given order, up in the reverse one, CHORD_INTERVAL between events.
    bool first = true;
    for (Key key : keys) {
        if (!first) {
            if (Status waited = pause_aware_wait(CHORD_INTERVAL); !waited.ok()) return waited;
        }
        first = false;
        if (clock_.now() - started > limit) {
            // The keys already down come up at once, through `held`.
            log_.warning("입력 작업 시간 초과 (%d ms) — 나머지 키 생략: %s",
                         static_cast<int>(TASK_TIME_LIMIT.count()), describe(task));
            return Status::done();
        }
        if (Status down = held.down(key); !down.ok()) return down;
    }
    while (!held.empty()) {
        // Paused: the rest come up at once, without the waits (through `held`).
        if (Status waited = pause_aware_wait(CHORD_INTERVAL); !waited.ok()) return waited;
        if (Status up = held.up_last(); !up.ok()) return up;
    }
    return Status::done();
}

}  // namespace tapmira
