#pragma once
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread_annotations.h"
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

// Short-lived threads that their owner waits for: each is started named, let go of as it
// ends, and all are asked to stop and waited for when the owner stops, so that none can
// outlive what it uses. Any thread may start one.
class ThreadGroup {
  public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Waits, without a bound, for whatever is still running.
    ~ThreadGroup() { stop(std::chrono::milliseconds::max()); }

    // Throws std::system_error when the system cannot start another thread, or once the
    // group stops.
    void start(const std::string& name, std::function<void()> body) {
        std::vector<std::thread> ended;
        {
            MutexLock lock(mutex_);
            if (stop_.stop_requested())
                throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                        "stopping");
            ended.swap(ended_);
            auto member = running_.emplace(running_.end());
            try {
                *member = std::thread([this, member, name, body = std::move(body)] {
                    detail::run_named(name, body);
                    // Under the lock the starter holds until `member` is set.
                    MutexLock lock(mutex_);
                    ended_.push_back(std::move(*member));
                    running_.erase(member);
                    changed_.notify_all();
                });
            } catch (...) {
                running_.erase(member);
                throw;
            }
        }
        for (std::thread& t : ended) t.join();  // their bodies are done
    }
    // The starter that units take, for this group.
    ThreadStarter starter() {
        return [this](const std::string& name, std::function<void()> body) {
            start(name, std::move(body));
        };
    }
    // Requested once the group stops; a long wait in a body watches it.
    std::stop_token stop_token() const { return stop_.get_token(); }
    std::size_t running() const {
        MutexLock lock(mutex_);
        return running_.size();
    }

    // Refuses new threads, asks the running ones to stop and waits at most `limit` for
    // them. True when every thread has ended and been joined; false leaves the rest running.
    bool stop(std::chrono::milliseconds limit) {
        std::vector<std::thread> ended;
        bool all;
        {
            MutexLock lock(mutex_);
            stop_.request_stop();
            auto none_running = [this]() REQUIRES(mutex_) { return running_.empty(); };
            if (limit == std::chrono::milliseconds::max()) {
                changed_.wait(lock, none_running);
                all = true;
            } else {
                all = changed_.wait_for(lock, limit, none_running);
            }
            ended.swap(ended_);
        }
        for (std::thread& t : ended) t.join();
        return all;
    }

  private:
    mutable Mutex mutex_;
    CondVar changed_;
    std::list<std::thread> running_ GUARDED_BY(mutex_);
    std::vector<std::thread> ended_ GUARDED_BY(mutex_);  // bodies done, not yet joined
    std::stop_source stop_;  // requested under the lock, so no start slips past it
};

}  // namespace tapmira
