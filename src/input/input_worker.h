#pragma once
// "MouseWorker": the only caller of the input device. Takes tasks one at a time and performs
// them, so the events of two tasks never interleave.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <stop_token>

#include "base/log.h"
#include "input/action_queue.h"
#include "input/input_precheck.h"
#include "base/clock.h"
#include "platform/input_device.h"

namespace tapmira {

inline constexpr std::chrono::milliseconds PRESS_HOLD{20};
inline constexpr std::chrono::milliseconds CHORD_INTERVAL{30};
inline constexpr std::chrono::milliseconds SCREENSHOT_CHORD_WAIT{50};
// The phone's pointer deltas are scaled by this much on the PC.
inline constexpr double MOVE_SCALE = 1.5;

class InputWorker {
  public:
    // `clock` times each task against TASK_TIME_LIMIT; without one, the steady clock.
    InputWorker(BoundedDropQueue& input_queue, PauseFlag& shutdown_pause, InputDevice& device,
                Sleeper& sleeper, Log& log, MonotonicClock* clock = nullptr);

    // The worker's loop: it sleeps until a task or the stop comes, and returns on the stop.
    void mouse_worker(std::stop_token stop);
    // One round of the loop, waiting up to `take_timeout`: false when no task came.
    bool run_once(std::chrono::milliseconds take_timeout);
    // Asked before each task is performed; any thread may set it, null for none.
    void set_precheck(InputPrecheck* precheck) {
        precheck_.store(precheck, std::memory_order_release);
    }
    // Tasks taken and not discarded by the pause so far, failed ones included.
    std::uint64_t performed() const { return performed_.load(std::memory_order_relaxed); }

  private:
    bool perform_taken(std::optional<InputTask> task);
    // One per kind of task; `task` is the whole of it, for the time-limit warning.
    void perform(const Move& move, const InputTask& task);
    void perform(const Scroll& scroll, const InputTask& task);
    void perform(const Click& click, const InputTask& task);
    void perform(const RightClick& click, const InputTask& task);
    void perform(const Press& press, const InputTask& task);
    void perform(const Chord& chord, const InputTask& task);
    void perform(const ScreenshotChord& chord, const InputTask& task);
    void perform_chord(std::span<const std::string> names, const InputTask& task);
    void pause_aware_wait(std::chrono::milliseconds d);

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
