#include "channel/device_approval.h"

#include <cstdio>
#include <exception>

#include "platform/network_watch.h"
#include "platform/udp_socket.h"

namespace tapmira {
namespace {

constexpr LogLine BUSY_LINE{"새 기기 확인 중(%s) — 다른 새 기기 요청 무시: %s"};
constexpr LogLine PACED_LINE{"새 기기 확인 창은 거부 뒤 %d초에 한 번 — 새 기기 요청 무시: %s"};
constexpr LogLine REFUSED_LINE{"거부한 기기의 요청 무시: %s"};

// "192.0.2.23 (02-00-5E-10-00-01)", or the address alone.
std::string shown_as(std::uint32_t sender, const DeviceId& id) {
    std::string out = ipv4_to_text(sender);
    if (id.kind == DeviceId::Kind::Hardware) out += " (" + id.hardware.text() + ")";
    return out;
}

}  // namespace

std::vector<FoldRule> approval_fold_rules() {
    // Keyed by what stays the same during a flood: the device whose box is open, the interval.
    return {{&BUSY_LINE, "새 기기 요청 무시", 1},
            {&PACED_LINE, "새 기기 요청 무시", 1},
            {&REFUSED_LINE, "거부한 기기 요청 무시", 1}};
}

DeviceApproval::DeviceApproval(Ports p)
    : log_(p.log),
      clock_(p.clock),
      neighbours_(p.neighbours),
      interfaces_(std::move(p.interfaces)),
      prompt_(p.prompt),
      file_(p.file),
      now_(std::move(p.now)),
      start_(std::move(p.start)) {
    verdicts_.reserve(REMEMBERED_SENDERS);
}

void DeviceApproval::load() {
    AllowedDevices doc = file_.load();
    {
        MutexLock lock(mutex_);
        allowed_list_ = std::move(doc.devices);
        allowed_.clear();
        for (const AllowedDevice& d : allowed_list_) allowed_.insert(d.id);
    }
    asks_.store(doc.ask_new_devices);
    generation_.fetch_add(1);
    log_.info("새 기기 연결 시 확인: %s (허용한 기기 %d대)", doc.ask_new_devices ? "켜짐" : "꺼짐",
              allowed_count());
}

bool DeviceApproval::admit(std::uint32_t sender) noexcept {
    if (!asks_.load(std::memory_order_relaxed)) return true;
    try {
        return judge(sender);
    } catch (...) {
        return false;  // nothing known, nothing let in
    }
}

bool DeviceApproval::judge(std::uint32_t sender) {
    const double now = clock_.now();
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    const Verdict* before = nullptr;
    if (auto it = verdicts_.find(sender); it != verdicts_.end()) {
        Verdict& v = it->second;
        if (v.generation == generation) {
            if (now >= v.checked && now - v.checked < APPROVAL_RECHECK) {
                if (!v.allowed) return refused_request(sender);
                v.seen = now;
                return true;
            }
            before = &v;
        }
    }
    Identified who = identify(sender, now, /*fresh=*/false);
    Decision decision = decide(who, before, now);
    // Let in only on what the table says now: a device that took the address a moment ago
    // has just made the PC learn its hardware address.
    if (decision == Decision::Allow) {
        who = identify(sender, now, /*fresh=*/true);
        decision = decide(who, before, now);
    }
    switch (decision) {
        case Decision::Allow:
            remember(sender, who.id, true, now);
            return true;
        case Decision::Refused:
            remember(sender, who.id, false, now);
            return refused_request(sender);
        case Decision::New:
            break;
    }
    verdicts_.erase(sender);
    return newcomer(sender, who, now);
}

DeviceApproval::Identified DeviceApproval::identify(std::uint32_t sender, double now, bool fresh) {
    Identified out;
    out.id = DeviceId::by_address(sender);
    std::shared_ptr<const InterfaceSnapshot> interfaces = interfaces_ ? interfaces_() : nullptr;
    const Ipv4Interface* on = nullptr;
    if (interfaces) {
        for (const Ipv4Interface& i : interfaces->interfaces) {
            if (i.prefix_length == 0 || i.prefix_length > 32) continue;
            const std::uint32_t mask = network_mask(i.prefix_length);
            if ((i.address & mask) != (sender & mask)) continue;
            if (!on || i.prefix_length > on->prefix_length) on = &i;
        }
    }
    // Off every network of the PC, or on this PC itself: the address is all there is.
    if (!on || on->loopback) return out;
    out.on_link = true;
    out.interface_index = on->index;
    out.interface_address = on->address;
    out.prefix = on->prefix_length;
    std::shared_ptr<const Neighbours> table = neighbours(now, fresh);
    const NeighbourEntry* found = nullptr;
    for (const NeighbourEntry& e : table->entries) {
        if (e.address != sender) continue;
        if (!found || e.interface_index == on->index) found = &e;
    }
    if (found) out.id = DeviceId::by_hardware(found->hardware, on->address, on->prefix_length);
    return out;
}

std::shared_ptr<const DeviceApproval::Neighbours> DeviceApproval::neighbours(double now,
                                                                             bool fresh) {
    std::shared_ptr<const Neighbours> last;
    {
        MutexLock lock(neighbours_mutex_);
        last = neighbours_read_;
    }
    if (!fresh && last && now >= last->read_at && now - last->read_at < NEIGHBOUR_REFRESH)
        return last;
    auto next = std::make_shared<Neighbours>();
    // A failed read says nothing about any device: the addresses stand alone then.
    if (auto entries = neighbours_.entries()) next->entries = std::move(*entries);
    next->read_at = now;
    MutexLock lock(neighbours_mutex_);
    neighbours_read_ = next;
    return next;
}

DeviceApproval::Decision DeviceApproval::decide(Identified& who, const Verdict* before,
                                                double now) {
    // A sender let in by its hardware address whose entry has left the table while it kept
    // sending: nothing says it is another device.
    if (before && before->allowed && before->id.kind == DeviceId::Kind::Hardware &&
        who.id.kind == DeviceId::Kind::Address && who.on_link && now >= before->seen &&
        now - before->seen < APPROVAL_IDLE) {
        who.id = before->id;
    }
    MutexLock lock(mutex_);
    if (allowed_.count(who.id)) return Decision::Allow;
    if (refused_.count(who.id)) return Decision::Refused;
    return Decision::New;
}

void DeviceApproval::remember(std::uint32_t sender, const DeviceId& id, bool allowed, double now) {
    if (verdicts_.size() >= REMEMBERED_SENDERS && !verdicts_.count(sender)) verdicts_.clear();
    Verdict& v = verdicts_[sender];
    v.id = id;
    v.allowed = allowed;
    v.checked = now;
    v.seen = now;
    v.generation = generation_.load(std::memory_order_acquire);
}

bool DeviceApproval::refused_request(std::uint32_t sender) {
    log_.info(REFUSED_LINE, ipv4_to_text(sender));
    return false;
}

bool DeviceApproval::newcomer(std::uint32_t sender, const Identified& who, double now) {
    {
        MutexLock lock(mutex_);
        if (box_open_) {
            // Its own requests wait for nobody: a Yes must not release a burst of stale moves.
            if (sender == box_sender_) return false;
            const std::string asking = ipv4_to_text(box_sender_);
            lock.unlock();
            log_.warning(BUSY_LINE, asking, ipv4_to_text(sender));
            return false;
        }
        if (refused_once_ && now >= last_refusal_ &&
            now - last_refusal_ < BOX_INTERVAL_AFTER_REFUSAL) {
            lock.unlock();
            log_.warning(PACED_LINE, static_cast<int>(BOX_INTERVAL_AFTER_REFUSAL),
                         ipv4_to_text(sender));
            return false;
        }
        box_open_ = true;
        box_sender_ = sender;
    }
    try {
        start_("NewDevice", [this, sender, who] { check(sender, who); });
    } catch (const std::exception& e) {
        log_.error("새 기기 확인 오류: %s", e.what());
        close_box();
    }
    return false;
}

void DeviceApproval::check(std::uint32_t sender, Identified who) {
    try {
        if (who.on_link && who.id.kind == DeviceId::Kind::Address) {
            // Not in the table when it was judged: a fresh look, then the network is asked.
            who = identify(sender, clock_.now(), /*fresh=*/true);
            if (who.on_link && who.id.kind == DeviceId::Kind::Address) {
                if (auto hw = neighbours_.resolve(who.interface_index, sender)) {
                    // Read again, so that the receive loop finds it in the table too.
                    who = identify(sender, clock_.now(), /*fresh=*/true);
                    if (who.id.kind == DeviceId::Kind::Address)
                        who.id = DeviceId::by_hardware(*hw, who.interface_address, who.prefix);
                }
            }
        }
        {
            MutexLock lock(mutex_);
            // Known after all (a phone with a new address): let in from its next request.
            if (allowed_.count(who.id) || refused_.count(who.id)) {
                box_open_ = false;
                return;
            }
        }
        const std::string shown = shown_as(sender, who.id);
        log_.info("새 기기 연결 확인 창: %s", shown);
        const std::string hw =
            who.id.kind == DeviceId::Kind::Hardware ? who.id.hardware.text() : std::string();
        const ApprovalPrompt::Answer answer = prompt_.ask(ipv4_to_text(sender), hw);
        answered(sender, who, answer, shown);
    } catch (const std::exception& e) {
        log_.error("새 기기 확인 오류: %s", e.what());
        close_box();
    } catch (...) {
        log_.error("새 기기 확인 오류: %s", "unknown");
        close_box();
    }
}

void DeviceApproval::answered(std::uint32_t sender, const Identified& who,
                              ApprovalPrompt::Answer answer, const std::string& shown) {
    const bool yes = answer == ApprovalPrompt::Answer::Yes;
    {
        MutexLock lock(mutex_);
        if (yes) {
            if (allowed_.insert(who.id).second)
                allowed_list_.push_back({who.id, ipv4_to_text(sender), now_text()});
        } else {
            if (refused_.insert(who.id).second) refused_order_.push_back(who.id);
            if (refused_order_.size() > REMEMBERED_REFUSALS) {
                refused_.erase(refused_order_.front());
                refused_order_.pop_front();
            }
            refused_once_ = true;
            last_refusal_ = clock_.now();
        }
        box_open_ = false;
    }
    switch (answer) {
        case ApprovalPrompt::Answer::Yes:
            log_.info("새 기기 허용: %s", shown);
            persist();
            break;
        case ApprovalPrompt::Answer::No:
            log_.info("새 기기 거부: %s", shown);
            break;
        case ApprovalPrompt::Answer::TimedOut:
            log_.info("새 기기 확인 시간 초과 — 거부: %s", shown);
            break;
    }
}

void DeviceApproval::close_box() noexcept {
    MutexLock lock(mutex_);
    box_open_ = false;
}

bool DeviceApproval::box_open() const {
    MutexLock lock(mutex_);
    return box_open_;
}

std::size_t DeviceApproval::allowed_count() const {
    MutexLock lock(mutex_);
    return allowed_list_.size();
}

void DeviceApproval::set_asks(bool on) {
    asks_.store(on);
    generation_.fetch_add(1);
    log_.info(on ? "새 기기 연결 확인 켬" : "새 기기 연결 확인 끔");
    persist();
}

std::size_t DeviceApproval::forget_all() {
    std::size_t count = 0;
    {
        MutexLock lock(mutex_);
        count = allowed_list_.size();
        allowed_list_.clear();
        allowed_.clear();
        refused_.clear();
        refused_order_.clear();
        refused_once_ = false;
    }
    generation_.fetch_add(1);
    log_.info("허용한 기기 지움: %d대", count);
    persist();
    return count;
}

void DeviceApproval::persist() {
    MutexLock file_lock(file_mutex_);
    AllowedDevices doc;
    {
        MutexLock lock(mutex_);
        doc.ask_new_devices = asks_.load();
        doc.devices = allowed_list_;
    }
    file_.save(doc);
}

std::string DeviceApproval::now_text() const {
    if (!now_) return {};
    const LocalTime t = now_();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

}  // namespace tapmira
