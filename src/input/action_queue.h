#pragma once
// The one path from every producer of input to the input worker: a bounded FIFO that gives up
// its oldest task instead of ever making a producer wait.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/held_wakes.h"
#include "base/log.h"

namespace tapmira {

// The kinds of input task, each with exactly its fields and the command word it stands for
// in the log.
struct Move {
    static constexpr std::string_view command = "move";
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    bool operator==(const Move&) const = default;
};
struct Scroll {
    static constexpr std::string_view command = "scroll";
    std::int64_t amount = 0;  // positive turns the wheel up
    bool operator==(const Scroll&) const = default;
};
struct Click {
    static constexpr std::string_view command = "click";
    bool operator==(const Click&) const = default;
};
struct RightClick {
    static constexpr std::string_view command = "right_click";
    bool operator==(const RightClick&) const = default;
};
struct Press {
    static constexpr std::string_view command = "press";
    std::string key;
    bool operator==(const Press&) const = default;
};
// Keys in the order in which they go down.
struct Chord {
    static constexpr std::string_view command = "hotkey";
    std::vector<std::string> keys;
    bool operator==(const Chord&) const = default;
};
// The chord "win" then "printscreen", which Windows takes for a screenshot only with its own
// timing: what InputTask::hotkey makes of exactly these keys.
struct ScreenshotChord {
    static constexpr std::string_view command = "hotkey";
    bool operator==(const ScreenshotChord&) const = default;
};

inline const std::array<std::string, 2> SCREENSHOT_CHORD_KEYS{"win", "printscreen"};

// One unit of input for the worker. A move is held inline: it costs no heap block on the
// receive thread and no free on the worker's.
class InputTask {
  public:
    using Kind = std::variant<Move, Scroll, Click, RightClick, Press, Chord, ScreenshotChord>;

    static InputTask move(std::int64_t dx, std::int64_t dy) { return InputTask(Move{dx, dy}); }
    static InputTask scroll(std::int64_t amount) { return InputTask(Scroll{amount}); }
    static InputTask click() { return InputTask(Click{}); }
    static InputTask right_click() { return InputTask(RightClick{}); }
    static InputTask press(std::string key) { return InputTask(Press{std::move(key)}); }
    static InputTask hotkey(std::vector<std::string> keys);

    const Kind& kind() const { return kind_; }
    // "move", "hotkey", ...
    std::string_view command() const;

    bool operator==(const InputTask&) const = default;

  private:
    explicit InputTask(Kind kind) : kind_(std::move(kind)) {}
    Kind kind_;
};

// Readable form for test failures and diagnostics: ("hotkey", ("ctrl", "v")).
std::string describe(const InputTask& task);

inline constexpr std::size_t INPUT_QUEUE_CAPACITY = 200;

// Keys of one "hotkey" task at most. No hand holds more keys at once (the longest chords
// in use have four); what comes beyond this is a flood, not a chord.
inline constexpr std::size_t MAX_CHORD_KEYS = 16;

// The longest one task may hold the worker. A chord of MAX_CHORD_KEYS keys takes under a
// second; a device that stalls on every event (a slow hook in another program) is cut off
// here, and whatever went down comes up at once.
inline constexpr std::chrono::milliseconds TASK_TIME_LIMIT{2000};

class BoundedDropQueue : private Wakeable {
  public:
    BoundedDropQueue(std::size_t capacity, Log& log);
    virtual ~BoundedDropQueue() = default;
    BoundedDropQueue(const BoundedDropQueue&) = delete;
    BoundedDropQueue& operator=(const BoundedDropQueue&) = delete;

    // Never waits and never fails. When the queue is full the oldest task is dropped; a
    // producer that loses the freed place to another one loses its own task (with a warning).
    void put(InputTask task) noexcept;
    // The oldest task, waiting up to `timeout` for one; nullopt on a time-out.
    std::optional<InputTask> take(std::chrono::milliseconds timeout);
    // The oldest task, waiting for one as long as it takes; nullopt once `stop` is requested.
    std::optional<InputTask> take(std::stop_token stop);
    // The oldest task, or nullopt at once when the queue is empty.
    virtual std::optional<InputTask> try_take();

    std::size_t size() const;
    std::size_t capacity() const { return ring_.size(); }
    // Tasks given up so far: oldest ones dropped for room, and new ones lost to a race.
    std::uint64_t dropped_oldest() const { return dropped_oldest_.load(std::memory_order_relaxed); }
    std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

  protected:
    // Runs between the drop and the retry of a put into a full queue, with the lock free:
    // the moment at which another producer can take the freed place.
    virtual void after_drop_oldest() {}

  private:
    bool try_append(InputTask& task);
    void wake() noexcept override { not_empty_.notify_one(); }
    std::optional<InputTask> pop_locked();
    // After the wait of a take: the task, and the wake-up another sleeping taker is owed.
    std::optional<InputTask> take_locked(std::unique_lock<std::mutex>& lock);

    Log& log_;
    mutable std::mutex mutex_;
    // "any": a wait for a task ends on a stop request too, without a time-out to look for it.
    std::condition_variable_any not_empty_;
    // An empty slot holds no task.
    std::vector<std::optional<InputTask>> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    int waiting_ = 0;
    // A wake-up is on its way to the waiting taker: further puts need not send another.
    bool wake_sent_ = false;
    std::atomic<std::uint64_t> dropped_oldest_{0};
    std::atomic<std::uint64_t> lost_{0};
};

// How long input the worker has sent is given to reach the desktop before a box that only the
// person at the PC may answer opens: SendInput hands events to the system, which delivers them
// to whatever has the focus when it gets to them, within milliseconds unless a hook of another
// program holds them up.
inline constexpr std::chrono::milliseconds INPUT_SETTLE{500};

// Held while a box that only the person at the PC may answer is open (a power action, a new
// device). The worker discards the tasks it takes then, and checks again before every event it
// sends, so that no input under way can answer the box. Each holder sets it once and clears it
// once: two boxes open at once keep input held until both are closed.
class PauseFlag {
  public:
    void set() noexcept;
    // Gives up one hold; input flows again once none is left.
    void clear() noexcept;
    bool is_set() const noexcept { return holds_.load(std::memory_order_acquire) > 0; }

    // The worker, around each task it takes: false (and nothing entered) while the flag is set.
    bool enter_task();
    void leave_task() noexcept;
    // Sets the flag, then waits up to `limit` until no task is in flight: false when one still
    // is (a device that hangs in a call). The flag stays set either way.
    bool set_and_wait_idle(std::chrono::milliseconds limit);
    // The same, and then, once idle, until `settle` has passed since the worker left its last
    // task, so that what it sent has been delivered before the box exists.
    bool set_and_wait_settled(std::chrono::milliseconds limit, std::chrono::milliseconds settle);

  private:
    std::atomic<int> holds_{0};
    std::mutex mutex_;
    std::condition_variable idle_;
    bool in_task_ = false;
    std::chrono::steady_clock::time_point last_left_{};
};

}  // namespace tapmira
