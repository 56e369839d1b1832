#pragma once
#include <chrono>

namespace tapmira {

// Monotonic seconds with fractions; wall-clock changes never move it.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual double now() = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace tapmira
