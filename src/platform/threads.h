#pragma once
#include <atomic>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/system.h"

namespace tapmira {

// Where a failure that escapes a thread's body is written: the program's log, set once at
// start. Until then (and in tests that set none) such a failure is dropped.
inline std::atomic<Log*>& escaped_failure_log() {
    static std::atomic<Log*> log{nullptr};
    return log;
}

namespace detail {
inline void run_named(const std::string& name, const std::function<void()>& body) noexcept {
    try {
        set_current_thread_name(name);
        body();
    } catch (const std::exception& e) {
        if (Log* log = escaped_failure_log().load())
            log->error("스레드 %s 오류: %s", name, e.what());
    } catch (...) {
        if (Log* log = escaped_failure_log().load())
            log->error("스레드 %s 오류: %s", name, "unknown error");
    }
}
}  // namespace detail

// Every thread is started here, so each carries its name for debuggers and nothing escapes
// it unlogged. Throws std::system_error when the system cannot start another thread.
inline std::thread start_thread(std::string name, std::function<void()> body) {
    return std::thread(
        [name = std::move(name), body = std::move(body)] { detail::run_named(name, body); });
}

// The same for a thread that its owner stops through the token and joins on destruction.
inline std::jthread start_jthread(std::string name, std::function<void(std::stop_token)> body) {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
        detail::run_named(name, [&] { body(stop); });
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
