#pragma once
// Only devices that the person at the PC has let in may act. The first request with the right
// PIN from any other device does nothing and asks the person, in a box on a thread of its own;
// a Yes lets that device in and is remembered in the data folder, a No or a box nobody answers
// keeps it out for this run. One box at a time; what newcomers send meanwhile is dropped, and
// after a No the next box waits 30 s.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/local_time.h"
#include "base/log.h"
#include "base/log_fold.h"
#include "base/thread_annotations.h"
#include "channel/allowed_devices.h"
#include "channel/interface_monitor.h"
#include "platform/neighbour_table.h"
#include "platform/threads.h"

namespace tapmira {

// The box that asks the person at the PC; blocks until it is answered or closes by itself.
class ApprovalPrompt {
  public:
    enum class Answer { Yes, No, TimedOut };
    virtual ~ApprovalPrompt() = default;
    // `hardware` is empty when the device's hardware address is not known.
    virtual Answer ask(const std::string& ip, const std::string& hardware) = 0;
};

// A sender let in is looked up in the neighbour table again after this long, so that another
// device that takes its address is asked about.
inline constexpr double APPROVAL_RECHECK = 1.0;
// A sender let in whose entry has left the neighbour table stays in while it keeps sending;
// silent this long, it is identified anew.
inline constexpr double APPROVAL_IDLE = 60.0;
// The neighbour table is read at most this often for newcomers (a flood of forged senders
// costs one read a second); a sender about to be let in always gets a fresh read.
inline constexpr double NEIGHBOUR_REFRESH = 1.0;
// After a No or a time-out, the next box opens no sooner than this.
inline constexpr double BOX_INTERVAL_AFTER_REFUSAL = 30.0;
// Senders whose verdict is kept, and devices refused this run, at most.
inline constexpr std::size_t REMEMBERED_SENDERS = 1024;
inline constexpr std::size_t REMEMBERED_REFUSALS = 1024;

// The lines a flood of newcomers causes, folded like the guard's.
std::vector<FoldRule> approval_fold_rules();

class DeviceApproval {
  public:
    using Interfaces = std::function<std::shared_ptr<const InterfaceSnapshot>()>;
    struct Ports {
        Log& log;
        MonotonicClock& clock;
        NeighbourTable& neighbours;
        Interfaces interfaces;
        ApprovalPrompt& prompt;
        AllowedDevicesFile& file;
        std::function<LocalTime()> now;  // "allowed_at" in the file
        ThreadStarter start = detached_thread_starter();
    };

    explicit DeviceApproval(Ports ports);
    DeviceApproval(const DeviceApproval&) = delete;
    DeviceApproval& operator=(const DeviceApproval&) = delete;

    // Reads the file; once, at start, before the receive loop runs.
    void load();

    // The receive loop, for each request whose PIN the guard accepted: whether it may act.
    // Costs a lookup (no heap block) for a sender let in within the last second.
    bool admit(std::uint32_t sender) noexcept;

    // The setting: new devices asked about, or every device with the PIN let in. Saved.
    bool asks() const { return asks_.load(std::memory_order_relaxed); }
    void set_asks(bool on);
    std::size_t allowed_count() const;
    // Forgets every allowed device, and those refused this run: each is asked about again.
    // Saved. Returns how many were allowed.
    std::size_t forget_all();

    bool box_open() const;

  private:
    struct Identified {
        DeviceId id;
        bool on_link = false;  // on a network the PC is attached to (not loopback)
        std::uint32_t interface_index = 0;
        std::uint32_t interface_address = 0;
        std::uint8_t prefix = 0;
    };
    struct Verdict {
        DeviceId id;
        bool allowed = false;
        double checked = 0;
        double seen = 0;
        std::uint64_t generation = 0;
    };
    struct Neighbours {
        std::vector<NeighbourEntry> entries;
        double read_at = 0;
    };
    enum class Decision { Allow, Refused, New };

    bool judge(std::uint32_t sender);
    Identified identify(std::uint32_t sender, double now, bool fresh);
    std::shared_ptr<const Neighbours> neighbours(double now, bool fresh);
    Decision decide(Identified& who, const Verdict* before, double now) EXCLUDES(mutex_);
    void remember(std::uint32_t sender, const DeviceId& id, bool allowed, double now);
    bool refused_request(std::uint32_t sender);
    bool newcomer(std::uint32_t sender, const Identified& who, double now);
    void check(std::uint32_t sender, Identified who);
    void answered(std::uint32_t sender, const Identified& who, ApprovalPrompt::Answer answer,
                  const std::string& shown);
    void close_box() noexcept EXCLUDES(mutex_);
    void persist() EXCLUDES(file_mutex_, mutex_);
    std::string now_text() const;

    Log& log_;
    MonotonicClock& clock_;
    NeighbourTable& neighbours_;
    Interfaces interfaces_;
    ApprovalPrompt& prompt_;
    AllowedDevicesFile& file_;
    std::function<LocalTime()> now_;
    ThreadStarter start_;

    std::atomic<bool> asks_{true};
    // Raised by every change that may turn a remembered verdict wrong.
    std::atomic<std::uint64_t> generation_{1};
    // The receive loop's own.
    std::unordered_map<std::uint32_t, Verdict> verdicts_;

    Mutex neighbours_mutex_;
    std::shared_ptr<const Neighbours> neighbours_read_ GUARDED_BY(neighbours_mutex_);

    mutable Mutex mutex_;
    std::vector<AllowedDevice> allowed_list_ GUARDED_BY(mutex_);
    std::unordered_set<DeviceId, DeviceIdHash> allowed_ GUARDED_BY(mutex_);
    std::unordered_set<DeviceId, DeviceIdHash> refused_ GUARDED_BY(mutex_);
    std::deque<DeviceId> refused_order_ GUARDED_BY(mutex_);
    bool box_open_ GUARDED_BY(mutex_) = false;
    std::uint32_t box_sender_ GUARDED_BY(mutex_) = 0;
    bool refused_once_ GUARDED_BY(mutex_) = false;
    double last_refusal_ GUARDED_BY(mutex_) = 0;

    Mutex file_mutex_;  // one save at a time, in the order of the changes
};

}  // namespace tapmira
