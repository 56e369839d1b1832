#include "input/action_queue.h"

#include <algorithm>
#include <thread>

#include "platform/system.h"

namespace tapmira {
namespace {

// describe()'s arguments, Python-style: a tuple of numbers or of quoted names, None for none.
void append_keys(std::string& out, const std::string* first, const std::string* last) {
    if (first == last) {
        out += "None";
        return;
    }
    out += '(';
    for (const std::string* k = first; k != last; ++k) {
        if (k != first) out += ", ";
        out += '"' + *k + '"';
    }
    out += ')';
}
void append_arguments(std::string& out, const Move& m) {
    out += '(' + std::to_string(m.dx) + ", " + std::to_string(m.dy) + ')';
}
void append_arguments(std::string& out, const Scroll& s) {
    out += '(' + std::to_string(s.amount) + ')';
}
void append_arguments(std::string& out, const Click&) { out += "None"; }
void append_arguments(std::string& out, const RightClick&) { out += "None"; }
void append_arguments(std::string& out, const Press& p) { append_keys(out, &p.key, &p.key + 1); }
void append_arguments(std::string& out, const Chord& c) {
    append_keys(out, c.keys.data(), c.keys.data() + c.keys.size());
}
void append_arguments(std::string& out, const ScreenshotChord&) {
    const auto& keys = SCREENSHOT_CHORD_KEYS;
    append_keys(out, keys.data(), keys.data() + keys.size());
}

}  // namespace

InputTask InputTask::hotkey(std::vector<std::string> keys) {
    const auto& screenshot = SCREENSHOT_CHORD_KEYS;
    if (std::equal(keys.begin(), keys.end(), screenshot.begin(), screenshot.end())) {
        return InputTask(ScreenshotChord{});
    }
    return InputTask(Chord{std::move(keys)});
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
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (count_ == ring_.size()) return false;
        ring_[(head_ + count_) % ring_.size()] = std::move(task);
        ++count_;
        wake = waiting_ > 0 && !wake_sent_;
        if (wake) wake_sent_ = true;
    }
    // A producer with more tasks in hand sends the wake-up once it has put them all.
    if (wake && !HeldWakes::hold(*this)) not_empty_.notify_one();
    return true;
}

std::optional<InputTask> BoundedDropQueue::pop_locked() {
    if (count_ == 0) return std::nullopt;
    std::optional<InputTask> out(std::move(ring_[head_]));
    ring_[head_].reset();
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return out;
}

void BoundedDropQueue::put(InputTask task) noexcept {
    // Three separate steps under the lock, never one: the worker is not held up by a producer
    // that is busy dropping, at the price of the rare lost race below.
    if (try_append(task)) return;
    {
        std::lock_guard lock(mutex_);
        if (pop_locked()) dropped_oldest_.fetch_add(1, std::memory_order_relaxed);
    }
    after_drop_oldest();
    if (try_append(task)) return;
    lost_.fetch_add(1, std::memory_order_relaxed);
    log_.warning("mouse_queue 폭주: %s drop", task.command());
}

std::optional<InputTask> BoundedDropQueue::take(std::chrono::milliseconds timeout) {
    // No spinning: a spin that waits for the next task costs more than the one wake-up per
    // sleep that it saves, and a task that is already there is taken without sleeping.
    std::unique_lock lock(mutex_);
    if (count_ == 0) {
        ++waiting_;
        not_empty_.wait_for(lock, timeout, [this] { return count_ > 0; });
        --waiting_;
        wake_sent_ = false;
    }
    return take_locked(lock);
}

std::optional<InputTask> BoundedDropQueue::take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (count_ == 0) {
        ++waiting_;
        not_empty_.wait(lock, stop, [this] { return count_ > 0; });
        --waiting_;
        wake_sent_ = false;
    }
    return take_locked(lock);
}

std::optional<InputTask> BoundedDropQueue::take_locked(std::unique_lock<std::mutex>& lock) {
    std::optional<InputTask> task = pop_locked();
    // Another taker that still sleeps gets the wake-up that the puts left out.
    bool pass_on = count_ > 0 && waiting_ > 0;
    if (pass_on) wake_sent_ = true;
    lock.unlock();
    if (pass_on) not_empty_.notify_one();
    return task;
}

std::optional<InputTask> BoundedDropQueue::try_take() {
    std::lock_guard lock(mutex_);
    return pop_locked();
}

std::size_t BoundedDropQueue::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

// Under the lock that enter_task takes: once set() returns, no task can start.
void PauseFlag::set() noexcept {
    std::lock_guard lock(mutex_);
    holds_.fetch_add(1, std::memory_order_acq_rel);
}

void PauseFlag::clear() noexcept {
    std::lock_guard lock(mutex_);
    if (holds_.load(std::memory_order_acquire) > 0) holds_.fetch_sub(1, std::memory_order_acq_rel);
}

bool PauseFlag::enter_task() {
    std::lock_guard lock(mutex_);
    if (holds_.load(std::memory_order_acquire) > 0) return false;
    in_task_ = true;
    return true;
}

void PauseFlag::leave_task() noexcept {
    {
        std::lock_guard lock(mutex_);
        in_task_ = false;
        last_left_ = std::chrono::steady_clock::now();
    }
    idle_.notify_all();
}

bool PauseFlag::set_and_wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    holds_.fetch_add(1, std::memory_order_acq_rel);
    return idle_.wait_for(lock, limit, [this] { return !in_task_; });
}

bool PauseFlag::set_and_wait_settled(std::chrono::milliseconds limit,
                                     std::chrono::milliseconds settle) {
    if (!set_and_wait_idle(limit)) return false;
    std::chrono::steady_clock::time_point settled;
    {
        // No task can start while the flag is set: the last one is the last.
        std::lock_guard lock(mutex_);
        settled = last_left_ + settle;
    }
    // Not sleep_until alone: Windows' sleeps may end a little before a steady clock's time.
    for (auto now = std::chrono::steady_clock::now(); now < settled;
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(settled - now + std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tapmira
