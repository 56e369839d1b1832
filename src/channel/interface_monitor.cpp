#include "channel/interface_monitor.h"

#include <algorithm>

#include "base/clock.h"
#include "platform/threads.h"
#include "platform/udp_socket.h"

namespace tapmira {
namespace {

std::string address_list(const std::vector<Ipv4Interface>& list) {
    std::string out;
    for (const auto& i : list) {
        if (i.loopback) continue;
        if (!out.empty()) out += ", ";
        out += ipv4_to_text(i.address);
    }
    return out.empty() ? "없음" : out;
}

}  // namespace

void RescanPace::poked(double now) {
    if (!poked_) poke_due_ = now + std::chrono::duration<double>(InterfaceMonitor::SETTLE).count();
    poked_ = true;
}

bool RescanPace::due(double now) {
    if (now < next_look()) return false;
    poked_ = false;
    next_ = now + interval_;
    return true;
}

InterfaceMonitor::InterfaceMonitor(Log& log, Lister list, NetworkWatch* watch, WallClock wall,
                                   MonotonicClock* clock)
    : log_(log),
      address_lines_(log, LogLevel::Info, "네트워크 주소: %s", "네트워크 주소",
                     clock ? *clock : steady_clock_, ADDRESS_LINES_PER_MINUTE),
      list_(std::move(list)),
      watch_(watch),
      wall_(std::move(wall)),
      snapshot_(std::make_shared<InterfaceSnapshot>()) {}

InterfaceMonitor::~InterfaceMonitor() { stop(); }

void InterfaceMonitor::start() {
    look();
    if (watch_) notified_ = watch_->start([this] { poke(); });
    {
        MutexLock lock(wake_mutex_);
        stopping_ = false;
    }
    thread_ = start_thread("NetWatch", [this] { run(); });
}

void InterfaceMonitor::stop() {
    if (watch_) watch_->stop();
    {
        MutexLock lock(wake_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<const InterfaceSnapshot> InterfaceMonitor::current() const {
    MutexLock lock(snapshot_mutex_);
    return snapshot_;
}

std::size_t InterfaceMonitor::subscribe(Listener listener) {
    MutexLock lock(look_mutex_);
    listeners_.emplace(next_id_, std::move(listener));
    return next_id_++;
}

void InterfaceMonitor::unsubscribe(std::size_t id) {
    MutexLock lock(look_mutex_);
    listeners_.erase(id);
}

void InterfaceMonitor::poke() {
    {
        MutexLock lock(wake_mutex_);
        poked_ = true;
    }
    wake_.notify_all();
}

void InterfaceMonitor::resumed() {
    resume_reported_ = true;
    poke();
}

void InterfaceMonitor::look() {
    MutexLock lock(look_mutex_);
    auto wall = wall_();
    // Looks are at most the re-scan's interval apart while the thread runs: a longer silence of
    // the wall clock means the system slept (or its clock was set, which costs one announcement
    // more). Windows says so itself too, where it can.
    bool resumed = resume_reported_.exchange(false) ||
                   (last_look_ != std::chrono::system_clock::time_point{} &&
                    wall - last_look_ > rescan_interval() + SLEEP_GAP);
    last_look_ = wall;
    std::shared_ptr<const InterfaceSnapshot> before = current();
    std::optional<std::vector<Ipv4Interface>> listed = list_ ? list_() : std::nullopt;
    std::vector<Ipv4Interface> now = listed ? std::move(*listed) : before->interfaces;
    bool changed = now != before->interfaces;
    address_lines_.tick();
    if (!changed && !resumed) return;
    std::shared_ptr<const InterfaceSnapshot> after = before;
    if (changed) {
        auto next = std::make_shared<InterfaceSnapshot>();
        next->interfaces = std::move(now);
        next->generation = before->generation + 1;
        after = next;
        {
            MutexLock snap(snapshot_mutex_);
            snapshot_ = after;
        }
        if (address_list(before->interfaces) != address_list(after->interfaces) ||
            before->generation == 0) {
            address_lines_.changed(address_list(after->interfaces));
        }
    }
    if (resumed) log_.info("절전에서 돌아옴 — 네트워크 다시 확인");
    for (auto& [id, listener] : listeners_) listener(*after, resumed);
}

void InterfaceMonitor::run() {
    SteadyClock clock;
    RescanPace pace(std::chrono::duration<double>(rescan_interval()).count(), clock.now());
    MutexLock lock(wake_mutex_);
    while (!stopping_) {
        const double now = clock.now();
        if (poked_) {
            // A notification comes in bursts (an interface, then its addresses): one look.
            pace.poked(now);
            poked_ = false;
        }
        if (pace.due(now)) {
            lock.unlock();
            look();
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, std::chrono::duration<double>(pace.wait(now)),
                       [this]() REQUIRES(wake_mutex_) { return stopping_ || poked_; });
    }
}

}  // namespace tapmira
