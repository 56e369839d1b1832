#include <windows.h>

#include <thread>

#include "platform/clock.h"
#include "platform/win32/win32_util.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tapmira {

void SystemSleeper::sleep_for(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    // A high-resolution waitable timer (Windows 10 1803 and later) is exact without raising
    // the whole system's timer rate; older systems fall back to Sleep.
    thread_local UniqueHandle timer(CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (timer) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10'000;  // relative, 100 ns
        if (SetWaitableTimerEx(timer.get(), &due, 0, nullptr, nullptr, nullptr, 0) &&
            WaitForSingleObject(timer.get(), INFINITE) == WAIT_OBJECT_0) {
            return;
        }
    }
    Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace tapmira
