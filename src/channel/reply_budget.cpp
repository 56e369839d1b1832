#include "channel/reply_budget.h"

#include <algorithm>

namespace tapmira {

ReplyBudget::Verdict ReplyBudget::take(const std::string& ip) {
    const double now = clock_.now();
    auto found = by_ip_.find(ip);
    if (found == by_ip_.end()) {
        if (by_ip_.size() >= MAX_ADDRESSES) {
            by_ip_.erase(recent_.back().ip);
            recent_.pop_back();
        }
        recent_.push_front(Entry{ip, static_cast<double>(BURST), now, false});
        found = by_ip_.emplace(ip, recent_.begin()).first;
    } else {
        recent_.splice(recent_.begin(), recent_, found->second);
    }
    Entry& e = *found->second;
    e.tokens = std::min<double>(BURST, e.tokens + std::max(0.0, now - e.last) / REFILL_SECONDS);
    e.last = now;
    if (e.tokens >= 1.0) {
        e.tokens -= 1.0;
        e.refused = false;
        return Verdict::Send;
    }
    if (e.refused) return Verdict::RefuseAgain;
    e.refused = true;
    return Verdict::Refuse;
}

}  // namespace tapmira
