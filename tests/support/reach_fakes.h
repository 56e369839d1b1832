#pragma once
// The network list and the firewall as a test sets them, and a settle that takes no time.
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/inbound_filter.h"

namespace tapmira::testing {

class FakeInboundFilter final : public InboundFilter {
  public:
    NetworkList networks() override {
        std::lock_guard lock(m);
        ++network_queries;
        return list;
    }
    FirewallState firewall() override {
        std::lock_guard lock(m);
        ++firewall_queries;
        return state;
    }
    std::mutex m;
    NetworkList list;
    FirewallState state;
    int network_queries = 0;
    int firewall_queries = 0;
};

// Records each wait and returns at once; `during` runs inside the first wait (a change that
// comes while a judgement settles).
class RecordingSleeper final : public Sleeper {
  public:
    void sleep_for(std::chrono::milliseconds d) override {
        waits.push_back(d);
        if (during) std::exchange(during, nullptr)();
    }
    std::vector<std::chrono::milliseconds> waits;
    std::function<void()> during;
};

}  // namespace tapmira::testing
