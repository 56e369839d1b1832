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

// Starts `body` on a background thread named `name` and returns; throws when no thread can
// be started. Units take one of these so tests can run the body in place or refuse it.
using ThreadStarter = std::function<void(const std::string& name, std::function<void()> body)>;
inline void start_detached_thread(const std::string& name, std::function<void()> body) {
    start_thread(name, std::move(body)).detach();
}
inline ThreadStarter detached_thread_starter() { return &start_detached_thread; }

}  // namespace tapmira
