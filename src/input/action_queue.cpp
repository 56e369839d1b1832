#include "input/action_queue.h"

#include <algorithm>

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
    std::optional<InputTask> out;
    out.swap(ring_[head_]);  // leaves the slot empty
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
    log_.warning(QUEUE_FLOOD_LINE, task.command());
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
    set_.store(true, std::memory_order_release);
}

bool PauseFlag::enter_task() {
    std::lock_guard lock(mutex_);
    if (set_.load(std::memory_order_acquire)) return false;
    in_task_ = true;
    return true;
}

void PauseFlag::leave_task() noexcept {
    {
        std::lock_guard lock(mutex_);
        in_task_ = false;
    }
    idle_.notify_all();
}

bool PauseFlag::set_and_wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    set_.store(true, std::memory_order_release);
    return idle_.wait_for(lock, limit, [this] { return !in_task_; });
}

}  // namespace tapmira
