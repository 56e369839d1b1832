#pragma once
// Recording fakes for the input side: a device and a sleeper that write into one shared
// timeline, so a test sees events and waits in their true order; the interpreter's desktop.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "fakes.h"
#include "input/action_queue.h"
#include "input/keymap.h"
#include "platform/clock.h"
#include "platform/input_device.h"

namespace tapmira::testing {

// Runs `during_drain` at the drain's first take, so a test sees what holds at that moment and
// can let the worker take then.
class ProbedQueue final : public BoundedDropQueue {
  public:
    using BoundedDropQueue::BoundedDropQueue;
    std::function<void()> during_drain;
    std::optional<InputTask> try_take() override {
        if (during_drain) std::exchange(during_drain, nullptr)();
        return BoundedDropQueue::try_take();
    }
};

// The messages of one level, in order.
inline std::vector<std::string> messages(const RecordingLog& rec, LogLevel level) {
    std::vector<std::string> out;
    for (const auto& r : rec.records()) {
        if (r.level == level) out.push_back(r.message);
    }
    return out;
}

// One shared record of what happened, in order: "down ctrl", "wait 30", "move 7 -4", ...
class Timeline {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class FakeSleeper final : public Sleeper {
  public:
    explicit FakeSleeper(Timeline& t) : timeline_(t) {}
    void sleep_for(std::chrono::milliseconds d) override {
        timeline_.add("wait " + std::to_string(d.count()));
    }

  private:
    Timeline& timeline_;
};

// Can send every key except an unknown one and those named in `unknown`. An operation whose entry
// (for instance "down alt" or "click left") is in `fail` fails that many more times (-1: always).
class FakeInputDevice final : public InputDevice {
  public:
    explicit FakeInputDevice(Timeline& t) : timeline_(t) {}

    std::set<std::string> unknown;
    std::map<std::string, int> fail;
    bool throw_instead = false;

    bool has_key(Key key) override { return !key.is_unknown() && unknown.count(key.name()) == 0; }
    Status move_by(int dx, int dy) override {
        return record("move " + std::to_string(dx) + " " + std::to_string(dy));
    }
    Status wheel(std::int64_t amount) override { return record("wheel " + std::to_string(amount)); }
    Status click(MouseButton b) override {
        return record(b == MouseButton::Left ? "click left" : "click right");
    }
    Status key_down(Key key) override { return record("down " + key.name()); }
    Status key_up(Key key) override { return record("up " + key.name()); }

    // Keys down right now, as the system would see them.
    std::multiset<std::string> held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }

  private:
    Status record(const std::string& what) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = fail.find(what); it != fail.end() && it->second != 0) {
                if (it->second > 0) --it->second;
                timeline_.add("FAILED " + what);
                if (throw_instead) throw std::runtime_error("device threw on " + what);
                return Status::failed("refused " + what);
            }
            if (what.rfind("down ", 0) == 0) held_.insert(what.substr(5));
            if (what.rfind("up ", 0) == 0) {
                auto it = held_.find(what.substr(3));
                if (it != held_.end()) held_.erase(it);
            }
        }
        timeline_.add(what);
        return Status::done();
    }

    Timeline& timeline_;
    mutable std::mutex mutex_;
    std::multiset<std::string> held_;
};

// The interpreter's desktop made of the parts a test sets. A part left empty answers as a
// desktop without it: no browser in front, no player. Every power request is recorded, then
// handed to `on_power`.
class FakeCommandDesktop final : public CommandDesktop {
  public:
    explicit FakeCommandDesktop(SpecialActions* actions = nullptr) : actions_(actions) {}

    std::function<bool()> browser;
    std::function<void(const std::string&)> shorts;
    std::function<std::string()> foreground;
    std::function<void(const std::string&)> on_power;
    std::vector<std::string> power_requests;

    bool is_browser_active() override { return browser && browser(); }
    void wheel_shorts_scroll(const std::string& direction) override {
        if (shorts) shorts(direction);
    }
    std::string get_foreground_process() override {
        return foreground ? foreground() : std::string();
    }
    SpecialActions* special_actions() override { return actions_; }
    void request_power(const std::string& command) override {
        power_requests.push_back(command);
        if (on_power) on_power(command);
    }

  private:
    SpecialActions* actions_;
};

}  // namespace tapmira::testing
