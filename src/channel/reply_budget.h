#pragma once
// How many layout replies one destination address may receive. A request's source address
// can be forged, and a small "fetch_shortcuts" draws a reply of up to one whole datagram, so
// without a budget the receiver would flood whoever a sender names.
#include <list>
#include <string>
#include <unordered_map>

#include "base/clock.h"

namespace tapmira {

// Used by the receive loop alone, so it has no lock.
class ReplyBudget {
  public:
    // A burst of BURST replies, then one more every REFILL_SECONDS; a phone fetches its
    // layouts a few times per session.
    static constexpr int BURST = 6;
    static constexpr double REFILL_SECONDS = 10.0;
    // Addresses remembered; beyond that the one heard from least recently is forgotten, so
    // forged addresses cannot grow the table.
    static constexpr std::size_t MAX_ADDRESSES = 1024;

    enum class Verdict { Send, Refuse, RefuseAgain };

    explicit ReplyBudget(MonotonicClock& clock) : clock_(clock) {}

    // Takes one reply from the address's budget. Refuse the first time an address is over
    // it, RefuseAgain while it stays over (so that a flood writes one line, not thousands).
    Verdict take(const std::string& ip);

  private:
    struct Entry {
        std::string ip;
        double tokens;
        double last;
        bool refused;
    };

    MonotonicClock& clock_;
    std::list<Entry> recent_;  // most recently heard first
    std::unordered_map<std::string, std::list<Entry>::iterator> by_ip_;
};

}  // namespace tapmira
