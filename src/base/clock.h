#pragma once
#include <chrono>
#include <stop_token>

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

// The fixed waits between synthesized key events go through here, so tests can see them.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    // A long wait that ends early once `stop` is requested; false when it was.
    virtual bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
        if (stop.stop_requested()) return false;
        sleep_for(duration);
        return !stop.stop_requested();
    }
};

}  // namespace tapmira
