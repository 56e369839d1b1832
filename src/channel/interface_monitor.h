#pragma once
// Follows the PC's IPv4 interfaces while the receiver runs: lists them soon after the system
// reports a change or a resume, and otherwise now and then (every 2 s where the system reports
// nothing), and tells its listeners when the list changed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_fold.h"
#include "base/thread_annotations.h"
#include "platform/network_watch.h"

namespace tapmira {

// When the watch thread looks, on a monotonic clock in seconds: SETTLE after the system's word
// (the rest of a burst brings no further look), and otherwise `interval` after its last look.
class RescanPace {
  public:
    RescanPace(double interval, double now) : interval_(interval), next_(now + interval) {}
    void poked(double now);
    // True when a look is due at `now`; it then counts as done.
    bool due(double now);
    // How long the thread may sleep from `now` before it must look.
    double wait(double now) const { return std::max(0.0, next_look() - now); }

  private:
    double next_look() const { return poked_ ? std::min(poke_due_, next_) : next_; }
    double interval_;
    double next_;
    bool poked_ = false;
    double poke_due_ = 0;
};

struct InterfaceSnapshot {
    std::vector<Ipv4Interface> interfaces;
    std::uint64_t generation = 0;  // one more with every change
};

class InterfaceMonitor {
  public:
    // None: the query failed, and the last list stands.
    using Lister = std::function<std::optional<std::vector<Ipv4Interface>>()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    // Called on the thread that looked, after a change. `resumed`: the system seems to have
    // slept since the last look, so group memberships may be gone where the list looks the same.
    using Listener = std::function<void(const InterfaceSnapshot&, bool resumed)>;

    // The re-scan where the system gives no notifications (Wine): one look, a few milliseconds
    // of work, every 2 s while nothing changes.
    static constexpr std::chrono::seconds RESCAN{2};
    // Where they come, a look now and then only in case one was missed.
    static constexpr std::chrono::seconds RESCAN_NOTIFIED{60};
    // After a notification, the look waits this long for the rest of its burst.
    static constexpr std::chrono::milliseconds SETTLE{250};
    // The wall clock running this far ahead of the re-scan's wait: the system slept.
    static constexpr std::chrono::seconds SLEEP_GAP{10};

    // Changes of the address list written per minute before the rest are folded: a flapping
    // interface leaves its first states, a count and its last state.
    static constexpr int ADDRESS_LINES_PER_MINUTE = 10;

    // `clock` times the folding of the address lines; without one, the steady clock.
    InterfaceMonitor(Log& log, Lister list, NetworkWatch* watch = nullptr,
                     WallClock wall = &std::chrono::system_clock::now,
                     MonotonicClock* clock = nullptr);
    InterfaceMonitor(const InterfaceMonitor&) = delete;
    InterfaceMonitor& operator=(const InterfaceMonitor&) = delete;
    ~InterfaceMonitor();

    // Follows the interfaces on the thread "NetWatch". Throws std::system_error when no thread
    // can be started.
    void start();
    void stop();

    // The latest list; never null.
    std::shared_ptr<const InterfaceSnapshot> current() const EXCLUDES(snapshot_mutex_);
    std::size_t subscribe(Listener listener);
    // Waits for a call of that listener that is under way.
    void unsubscribe(std::size_t id);

    // Lists the interfaces now and tells the listeners when they changed. Any thread.
    void look();
    // Asks the thread for a look soon: the system's notification.
    void poke();
    // The system has resumed from sleep: a look soon, which the listeners hear of even when the
    // list looks the same.
    void resumed();
    // Whether the system's notifications are heard (false under Wine).
    bool notified_by_system() const { return notified_; }
    // The longest the thread goes without a look.
    std::chrono::seconds rescan_interval() const { return notified_ ? RESCAN_NOTIFIED : RESCAN; }

  private:
    void run();

    Log& log_;
    SteadyClock steady_clock_;
    StateLineFold address_lines_;
    Lister list_;
    NetworkWatch* watch_;
    WallClock wall_;
    bool notified_ = false;

    mutable Mutex snapshot_mutex_;
    std::shared_ptr<const InterfaceSnapshot> snapshot_ GUARDED_BY(snapshot_mutex_);

    Mutex look_mutex_;  // one look at a time; listeners are called under it
    std::chrono::system_clock::time_point last_look_ GUARDED_BY(look_mutex_){};
    std::atomic<bool> resume_reported_{false};
    std::map<std::size_t, Listener> listeners_ GUARDED_BY(look_mutex_);
    std::size_t next_id_ GUARDED_BY(look_mutex_) = 1;

    Mutex wake_mutex_;
    CondVar wake_;
    bool poked_ GUARDED_BY(wake_mutex_) = false;
    bool stopping_ GUARDED_BY(wake_mutex_) = false;
    std::thread thread_;
};

}  // namespace tapmira
