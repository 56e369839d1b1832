#include <thread>

#include "platform/clock.h"

namespace tapmira {

void SystemSleeper::sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace tapmira
