#include "input/action_queue.h"

#include <algorithm>
#include <thread>

#include "platform/system.h"

namespace tapmira {
namespace {

// describe()'s arguments, Python-style: a tuple of numbers or of quoted names, None for none.
// An unknown key is named by the next of `unknown`.
void append_keys(std::string& out, std::span<const Key> keys,
                 std::span<const std::string> unknown = {}) {
    if (keys.empty()) {
        out += "None";
        return;
    }
    out += '(';
    std::size_t next_unknown = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        if (!keys[i].is_unknown()) {
            out += keys[i].name();
        } else if (next_unknown < unknown.size()) {
            out += unknown[next_unknown++];
        }
        out += '"';
    }
    out += ')';
}

template <class Name>
InputTask chord_of(std::span<const Name> names, InputTask (*make)(Chord)) {
    Chord chord;
    chord.keys.reserve(names.size());
    for (const Name& name : names) {
        if (auto k = key_from_name(name)) {
            chord.keys.push_back(*k);
        } else {
            chord.keys.push_back(Key::unknown());
            chord.unknown.emplace_back(name);
        }
    }
    return make(std::move(chord));
}
void append_arguments(std::string& out, const Move& m) {
    out += '(' + std::to_string(m.dx) + ", " + std::to_string(m.dy) + ')';
}
void append_arguments(std::string& out, const Scroll& s) {
    out += '(' + std::to_string(s.amount) + ')';
}
void append_arguments(std::string& out, const Click&) { out += "None"; }
void append_arguments(std::string& out, const RightClick&) { out += "None"; }
void append_arguments(std::string& out, const Press& p) {
    append_keys(out, std::span<const Key>(&p.key, 1));
}
void append_arguments(std::string& out, const Chord& c) { append_keys(out, c.keys, c.unknown); }
void append_arguments(std::string& out, const ScreenshotChord&) {
    append_keys(out, SCREENSHOT_CHORD_KEYS);
}

}  // namespace

InputTask InputTask::chord(Chord chord) {
    const auto& screenshot = SCREENSHOT_CHORD_KEYS;
    if (std::equal(chord.keys.begin(), chord.keys.end(), screenshot.begin(), screenshot.end())) {
        return InputTask(ScreenshotChord{});
    }
    return InputTask(std::move(chord));
}

InputTask InputTask::hotkey(std::span<const std::string_view> names) {
    return chord_of(names, &InputTask::chord);
}

InputTask InputTask::hotkey(std::span<const std::string> names) {
    return chord_of(names, &InputTask::chord);
}

std::string_view InputTask::command() const {
    return std::visit([](const auto& k) { return k.command; }, kind_);
}

std::string describe(const InputTask& task) {
    std::string out = "(\"" + std::string(task.command()) + "\", ";
    std::visit([&out](const auto& k) { append_arguments(out, k); }, task.kind());
    out += ')';
    return out;
}

BoundedDropQueue::BoundedDropQueue(std::size_t capacity, Log& log)
    : log_(log), ring_(capacity == 0 ? 1 : capacity) {}

bool BoundedDropQueue::try_append(InputTask& task) {
    bool notify = false;
    {
        MutexLock lock(mutex_);
        if (count_ == ring_.size()) return false;
        std::size_t tail = head_ + count_;
        if (tail >= ring_.size()) tail -= ring_.size();
        ring_[tail] = std::move(task);
        ++count_;
        if (waiting_ > 0) {
            if (!wake_sent_) {
                wake_sent_ = true;
                // A producer with more tasks in hand sends the wake-up once it has put them all,
                if (HeldWakes::hold(*this)) {
                    wake_held_ = true;
                } else {
                    notify = true;
                }
            } else if (wake_held_ && 2 * count_ >= ring_.size()) {
                // but never so late that a full queue drops what the worker could have taken.
                wake_held_ = false;
                notify = true;
            }
        }
    }
    if (notify) not_empty_.notify_one();
    return true;
}

std::optional<InputTask> BoundedDropQueue::pop_locked() {
    if (count_ == 0) return std::nullopt;
    std::optional<InputTask> out;
    out.swap(ring_[head_]);  // leaves the slot empty
    if (++head_ == ring_.size()) head_ = 0;
    --count_;
    return out;
}

void BoundedDropQueue::put(InputTask task) noexcept {
    // Three separate steps under the lock, never one: the worker is not held up by a producer
    // that is busy dropping, at the price of the rare lost race below.
    if (try_append(task)) return;
    {
        MutexLock lock(mutex_);
        if (pop_locked()) dropped_oldest_.fetch_add(1, std::memory_order_relaxed);
    }
    after_drop_oldest();
    if (try_append(task)) return;
    lost_.fetch_add(1, std::memory_order_relaxed);
    log_.warning(QUEUE_FLOOD_LINE, task.command());
}

std::optional<InputTask> BoundedDropQueue::take(std::chrono::milliseconds timeout) {
    // No spinning: a spin that waits for the next task costs more than the one wake-up per
    // sleep that it saves, and a task that is already there is taken without sleeping.
    MutexLock lock(mutex_);
    if (count_ == 0) {
        ++waiting_;
        not_empty_.wait_for(lock, timeout, [this]() REQUIRES(mutex_) { return count_ > 0; });
        --waiting_;
        woken_locked();
    }
    return take_locked(lock);
}

std::optional<InputTask> BoundedDropQueue::take_locked(MutexLock& lock) {
    std::optional<InputTask> task = pop_locked();
    // Another taker that still sleeps gets the wake-up that the puts left out.
    bool pass_on = count_ > 0 && waiting_ > 0;
    if (pass_on) wake_sent_ = true;
    lock.unlock();
    if (pass_on) not_empty_.notify_one();
    return task;
}

std::size_t BoundedDropQueue::take_batch(std::vector<InputTask>& out, std::size_t max,
                                         const std::stop_token& stop,
                                         std::optional<std::chrono::milliseconds> stop_poll,
                                         std::uint64_t* drops, const PauseFlag* pause,
                                         std::uint64_t* pauses) {
    MutexLock lock(mutex_);
    if (count_ == 0) {
        ++waiting_;
        auto ready = [&]() REQUIRES(mutex_) { return count_ > 0 || stop.stop_requested(); };
        if (stop_poll) {
            while (!ready()) not_empty_.wait_for(lock, *stop_poll);
        } else {
            not_empty_.wait(lock, ready);
        }
        --waiting_;
        woken_locked();
    }
    if (pause && pauses) *pauses = pause->pauses();
    std::size_t n = 0;
    for (; n < max && count_ > 0; ++n) {
        out.push_back(std::move(*ring_[head_]));
        ring_[head_].reset();
        if (++head_ == ring_.size()) head_ = 0;
        --count_;
    }
    if (drops) *drops = dropped_oldest_.load(std::memory_order_relaxed);
    bool pass_on = count_ > 0 && waiting_ > 0;
    if (pass_on) wake_sent_ = true;
    lock.unlock();
    if (pass_on) not_empty_.notify_one();
    return n;
}

void BoundedDropQueue::wake_takers() noexcept {
    // Under the lock: a taker between its look at the stop and its wait cannot miss this.
    { MutexLock lock(mutex_); }
    not_empty_.notify_all();
}

std::optional<InputTask> BoundedDropQueue::try_take() {
    MutexLock lock(mutex_);
    return pop_locked();
}

std::size_t BoundedDropQueue::size() const {
    MutexLock lock(mutex_);
    return count_;
}

// A task whose enter_task reads the holds after this increment is refused; one that read them
// before has stored "in a task" before that, where set_and_wait_idle sees it.
void PauseFlag::set() noexcept {
    pauses_.fetch_add(1, std::memory_order_seq_cst);
    holds_.fetch_add(1, std::memory_order_seq_cst);
}

void PauseFlag::clear() noexcept {
    // Before the hold goes: tasks taken while it held are never performed after it.
    pauses_.fetch_add(1, std::memory_order_seq_cst);
    int holds = holds_.load(std::memory_order_acquire);
    while (holds > 0 &&
           !holds_.compare_exchange_weak(holds, holds - 1, std::memory_order_acq_rel)) {
    }
}

bool PauseFlag::enter_task() noexcept {
    in_task_.store(true, std::memory_order_seq_cst);
    if (holds_.load(std::memory_order_seq_cst) == 0) return true;
    // Refused: nothing was sent, so the time of the last task stays as it was.
    in_task_.store(false, std::memory_order_seq_cst);
    notify_waiters();
    return false;
}

void PauseFlag::leave_task() noexcept {
    last_left_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_release);
    in_task_.store(false, std::memory_order_seq_cst);
    notify_waiters();
}

void PauseFlag::notify_waiters() noexcept {
    // A waiter counted itself before it tests for a task under the lock; taking the lock
    // here puts the notification after that test or after its wait began.
    if (waiting_.load(std::memory_order_seq_cst) == 0) return;
    { MutexLock lock(mutex_); }
    idle_.notify_all();
}

bool PauseFlag::set_and_wait_idle(std::chrono::milliseconds limit) {
    set();
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    bool idle;
    {
        MutexLock lock(mutex_);
        idle = idle_.wait_for(lock, limit,
                              [this] { return !in_task_.load(std::memory_order_seq_cst); });
    }
    waiting_.fetch_sub(1, std::memory_order_seq_cst);
    return idle;
}

bool PauseFlag::set_and_wait_settled(std::chrono::milliseconds limit,
                                     std::chrono::milliseconds settle) {
    if (!set_and_wait_idle(limit)) return false;
    // No task can start while the flag is set: the last one is the last.
    const std::chrono::steady_clock::time_point settled{
        std::chrono::steady_clock::duration(last_left_.load(std::memory_order_acquire))};
    const auto until = settled + settle;
    // Not sleep_until alone: Windows' sleeps may end a little before a steady clock's time.
    for (auto now = std::chrono::steady_clock::now(); now < until;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(until - now + std::chrono::milliseconds(1));
    }
    return true;
}

InputHold::InputHold(PauseFlag& pause, BoundedDropQueue& queue, std::chrono::milliseconds settle)
    : pause_(pause), queue_(queue) {
    try {
        settled_ = pause_.set_and_wait_settled(TASK_TIME_LIMIT, settle);
    } catch (...) {
        // Held from the first step of the wait: given up again before the failure goes on.
        pause_.clear();
        throw;
    }
}

InputHold::~InputHold() {
    try {
        while (queue_.try_take()) {
        }
    } catch (...) {
    }
    pause_.clear();
}

}  // namespace tapmira
