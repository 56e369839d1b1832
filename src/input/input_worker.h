#pragma once
// "MouseWorker": the only caller of the input device. Takes tasks one at a time and performs
// them, so the events of two tasks never interleave.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_fold.h"
#include "base/status.h"
#include "input/action_queue.h"
#include "input/input_precheck.h"
#include "platform/input_device.h"

namespace tapmira {

inline constexpr std::chrono::milliseconds PRESS_HOLD{20};
inline constexpr std::chrono::milliseconds CHORD_INTERVAL{30};
inline constexpr std::chrono::milliseconds SCREENSHOT_CHORD_WAIT{50};
// Tasks the worker takes from the queue at once, under one lock.
inline constexpr std::size_t WORKER_TAKE_BATCH = 16;
// The phone's pointer deltas are scaled by this much on the PC.
inline constexpr double MOVE_SCALE = 1.5;

// A key of a chord that is no key, or a character the layout in front cannot type.
inline constexpr LogLine UNKNOWN_KEY_LINE{"알 수 없는 키 이름 무시: %s"};

// The lines of the input side that a phone can make the receiver write at will (the same
// counts as datagram_fold_rules).
std::vector<FoldRule> input_fold_rules();

class InputWorker {
  public:
    // `clock` times each task against TASK_TIME_LIMIT; without one, the steady clock.
    InputWorker(BoundedDropQueue& input_queue, PauseFlag& shutdown_pause, InputDevice& device,
                Sleeper& sleeper, Log& log, MonotonicClock* clock = nullptr);

    // The worker's loop: it sleeps until a task comes, takes up to WORKER_TAKE_BATCH at once
    // and performs them in order. Of those in hand, it gives up the rest once a pause has come
    // since the take (the pause's drain would have thrown them away in the queue) or once the
    // queue has dropped tasks since (the ones dropped were newer). It returns once `stop` is
    // requested: at once when the one who stops it then calls the queue's wake_takers(), else
    // within `stop_poll` (the program does not poll: an idle worker never wakes).
    void mouse_worker(std::stop_token stop,
                      std::optional<std::chrono::milliseconds> stop_poll = std::nullopt);
    // One round of the loop, waiting up to `take_timeout`: false when no task came.
    bool run_once(std::chrono::milliseconds take_timeout);
    // Asked before each task is performed; any thread may set it, null for none.
    void set_precheck(InputPrecheck* precheck) {
        precheck_.store(precheck, std::memory_order_release);
    }
    // Tasks taken and not discarded by the pause so far, failed ones included.
    std::uint64_t performed() const { return performed_.load(std::memory_order_relaxed); }

  private:
    void perform_task(const InputTask& task);
    // The task, inside the pause's enter_task and leave_task; its failures are logged.
    void perform_entered(const InputTask& task);
    // One per kind of task; `task` is the whole of it, for the time-limit warning. Cancelled
    // when the pause cut the task short.
    Status perform(const Move& move, const InputTask& task);
    Status perform(const Scroll& scroll, const InputTask& task);
    Status perform(const Click& click, const InputTask& task);
    Status perform(const RightClick& click, const InputTask& task);
    Status perform(const Press& press, const InputTask& task);
    Status perform(const Chord& chord, const InputTask& task);
    Status perform(const ScreenshotChord& chord, const InputTask& task);
    Status perform_chord(std::span<const Key> keys, std::span<const std::string> unknown,
                         const InputTask& task);
    Status pause_aware_wait(std::chrono::milliseconds d);

    BoundedDropQueue& queue_;
    PauseFlag& pause_;
    InputDevice& device_;
    Sleeper& sleeper_;
    Log& log_;
    SteadyClock steady_clock_;
    MonotonicClock& clock_;
    // Sub-pixel part of the scaled moves so far, carried into the next move.
    double remainder_x_ = 0;
    double remainder_y_ = 0;
    std::atomic<std::uint64_t> performed_{0};
    std::atomic<InputPrecheck*> precheck_{nullptr};
};

}  // namespace tapmira
