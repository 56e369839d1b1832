#pragma once
// The one path from every producer of input to the input worker: a bounded FIFO that gives up
// its oldest task instead of ever making a producer wait.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/held_wakes.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "channel/command.h"
#include "platform/keys.h"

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
    Key key;
    bool operator==(const Press&) const = default;
};
// Keys in the order in which they go down. A name that is no key keeps its place as
// Key::unknown(), its text in `unknown` (in order), for the line that skips it.
struct Chord {
    static constexpr std::string_view command = "hotkey";
    std::vector<Key> keys;
    std::vector<std::string> unknown;
    bool operator==(const Chord&) const = default;
};
// The chord "win" then "printscreen", which Windows takes for a screenshot only with its own
// timing: what InputTask::chord makes of exactly these keys.
struct ScreenshotChord {
    static constexpr std::string_view command = "hotkey";
    bool operator==(const ScreenshotChord&) const = default;
};

inline constexpr std::array<Key, 2> SCREENSHOT_CHORD_KEYS{key("win"), key("printscreen")};

// One unit of input for the worker. A move is held inline: it costs no heap block on the
// receive thread and no free on the worker's.
class InputTask {
  public:
    using Kind = std::variant<Move, Scroll, Click, RightClick, Press, Chord, ScreenshotChord>;

    static InputTask move(std::int64_t dx, std::int64_t dy) { return InputTask(Move{dx, dy}); }
    static InputTask scroll(std::int64_t amount) { return InputTask(Scroll{amount}); }
    static InputTask click() { return InputTask(Click{}); }
    static InputTask right_click() { return InputTask(RightClick{}); }
    static InputTask press(Key key) { return InputTask(Press{key}); }
    // Exactly the keys of SCREENSHOT_CHORD_KEYS make the timed screenshot sequence.
    static InputTask chord(Chord chord);
    // A chord of names, each looked up once (key_from_name).
    static InputTask hotkey(std::span<const std::string_view> names);
    static InputTask hotkey(std::initializer_list<std::string_view> names) {
        return hotkey(std::span<const std::string_view>(names.begin(), names.size()));
    }
    static InputTask hotkey(std::span<const std::string> names);
    static InputTask hotkey(const std::vector<std::string>& names) {
        return hotkey(std::span<const std::string>(names));
    }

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

// A task lost to a race for a full queue's freed place.
inline constexpr LogLine QUEUE_FLOOD_LINE{"mouse_queue 폭주: %s drop"};

// The longest one task may hold the worker. A chord of MAX_CHORD_KEYS keys takes under a
// second; a device that stalls on every event (a slow hook in another program) is cut off
// here, and whatever went down comes up at once.
inline constexpr std::chrono::milliseconds TASK_TIME_LIMIT{2000};

class PauseFlag;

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
    // Up to `max` of the oldest tasks at once, moved in order onto the end of `out`, waiting
    // for the first until `stop` is requested, then looked for at once if the one who asked
    // for it calls wake_takers(), else within `stop_poll` (without one, only the wake-up
    // ends the wait); how many (none on a stop). `drops`, when given, gets dropped_oldest()
    // as it stood at the take, and `pauses` the count of `pause`'s pauses then (read after the
    // wait, so that a pause that came and went while it waited is not held against the tasks).
    std::size_t take_batch(std::vector<InputTask>& out, std::size_t max,
                           const std::stop_token& stop,
                           std::optional<std::chrono::milliseconds> stop_poll = std::nullopt,
                           std::uint64_t* drops = nullptr, const PauseFlag* pause = nullptr,
                           std::uint64_t* pauses = nullptr);
    // Wakes every taker that waits in take_batch, to look at its stop. No stop callback does
    // it: with MinGW's runtime a callback's registration can hang the thread that stops.
    void wake_takers() noexcept;
    // Tasks a taker had in hand and gave up for newer ones, counted as oldest ones dropped.
    void count_dropped(std::size_t n) noexcept {
        dropped_oldest_.fetch_add(n, std::memory_order_relaxed);
    }
    // The oldest task, or nullopt at once when the queue is empty.
    virtual std::optional<InputTask> try_take();

    std::size_t size() const;
    // The ring is sized once, at construction.
    std::size_t capacity() const NO_THREAD_SAFETY_ANALYSIS { return ring_.size(); }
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
    std::optional<InputTask> pop_locked() REQUIRES(mutex_);
    void woken_locked() REQUIRES(mutex_) {
        wake_sent_ = false;
        wake_held_ = false;
    }
    // After the wait of a take: the task, and the wake-up another sleeping taker is owed.
    // Lets go of the caller's lock, which the analysis cannot follow through a reference.
    std::optional<InputTask> take_locked(MutexLock& lock)
        REQUIRES(mutex_) NO_THREAD_SAFETY_ANALYSIS;

    Log& log_;
    mutable Mutex mutex_;
    CondVar not_empty_;
    // An empty slot holds no task.
    std::vector<std::optional<InputTask>> ring_ GUARDED_BY(mutex_);
    std::size_t head_ GUARDED_BY(mutex_) = 0;
    std::size_t count_ GUARDED_BY(mutex_) = 0;
    int waiting_ GUARDED_BY(mutex_) = 0;
    // A wake-up is on its way to the waiting taker: further puts need not send another.
    bool wake_sent_ GUARDED_BY(mutex_) = false;
    // That wake-up is held by its producer (HeldWakes) until its burst ends, or until the
    // queue is half full, whichever comes first.
    bool wake_held_ GUARDED_BY(mutex_) = false;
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
//
// Without a pause a task costs the worker two atomic stores and two loads, no lock: the holds
// and "in a task" are each one atomic, written and then the other read in one total order
// (sequentially consistent), so either the worker sees the hold or the setter sees the task.
// The worker may stay in one task over several of its batch when it reads pauses() before
// each: set() counts the pause before it adds the hold, in the same order; clear() counts
// before it gives the hold up, so a worker whose enter_task saw no hold and that then reads
// the count sees the clear that let it in.
class PauseFlag {
  public:
    // Once it returns, no task can start.
    void set() noexcept;
    // Gives up one hold; input flows again once none is left.
    void clear() noexcept;
    bool is_set() const noexcept { return holds_.load(std::memory_order_acquire) > 0; }
    // Grows by one with every set() and every clear(): tasks taken before it changed were taken
    // before a pause, or while one held and before it was given up.
    std::uint64_t pauses() const noexcept { return pauses_.load(std::memory_order_seq_cst); }

    // The worker, around each task it takes: false (and nothing entered) while the flag is set.
    bool enter_task() noexcept;
    void leave_task() noexcept;
    // Sets the flag, then waits up to `limit` until no task is in flight: false when one still
    // is (a device that hangs in a call). The flag stays set either way.
    bool set_and_wait_idle(std::chrono::milliseconds limit);
    // The same, and then, once idle, until `settle` has passed since the worker left its last
    // task, so that what it sent has been delivered before the box exists.
    bool set_and_wait_settled(std::chrono::milliseconds limit, std::chrono::milliseconds settle);

  private:
    void notify_waiters() noexcept;

    std::atomic<int> holds_{0};
    std::atomic<bool> in_task_{false};
    std::atomic<std::uint64_t> pauses_{0};
    // When the worker last left a task, in steady-clock ticks.
    std::atomic<std::chrono::steady_clock::rep> last_left_{0};
    // Threads in set_and_wait_idle: only then does leaving a task take the lock.
    std::atomic<int> waiting_{0};
    Mutex mutex_;
    CondVar idle_;
};

// Phone input held for a box, from before it opens until after it has closed, then the queue
// emptied: nothing sent meanwhile is performed later.
class InputHold {
  public:
    // Holds input and waits until the worker is idle and `settle` has passed.
    InputHold(PauseFlag& pause, BoundedDropQueue& queue, std::chrono::milliseconds settle);
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;
    // The queue is emptied while input is still held: cleared first, the worker could take
    // what was sent meanwhile before the drain reached it.
    ~InputHold();
    // False when the worker is stuck in a task: no box beside input that is still running.
    bool settled() const { return settled_; }

  private:
    PauseFlag& pause_;
    BoundedDropQueue& queue_;
    bool settled_ = false;
};

}  // namespace tapmira
