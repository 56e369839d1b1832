#pragma once
#include <functional>
#include <string>
#include <thread>

#include "platform/system.h"

namespace tapmira {

// Every thread is started here, so each carries its name for debuggers.
// Throws std::system_error when the system cannot start another thread.
inline std::thread start_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        try {
            body();
        } catch (...) {
            // Nothing escapes a thread.
        }
    });
}

}  // namespace tapmira
