#pragma once
#include <chrono>

#include "base/clock.h"

namespace tapmira {

// Sleeps to the millisecond (the default Windows timer tick of 15.6 ms would stretch a
// 20 ms key press to 31 ms).
class SystemSleeper final : public Sleeper {
  public:
    void sleep_for(std::chrono::milliseconds duration) override;
};

}  // namespace tapmira
