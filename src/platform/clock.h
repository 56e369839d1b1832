#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/clock.h"

namespace tapmira {

// Sleeps to the millisecond (the default Windows timer tick of 15.6 ms would stretch a
// 20 ms key press to 31 ms).
class SystemSleeper final : public Sleeper {
  public:
    void sleep_for(std::chrono::milliseconds duration) override;
    bool sleep_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace tapmira
