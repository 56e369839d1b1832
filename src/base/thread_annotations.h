#pragma once
// Which lock guards which field, said so that clang checks it (-Wthread-safety): a field
// marked GUARDED_BY(m) read or written without m held fails the clang build. Other
// compilers see nothing. libstdc++'s Mutex carries no such marks, so the fields'
// locks are the Mutex below, taken with MutexLock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define TAPMIRA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TAPMIRA_THREAD_ATTRIBUTE(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) TAPMIRA_THREAD_ATTRIBUTE(capability(name))
// An object that holds a lock for its lifetime (and may let go of it early).
#define SCOPED_CAPABILITY TAPMIRA_THREAD_ATTRIBUTE(scoped_lockable)
// The field may be touched only with the lock held.
#define GUARDED_BY(lock) TAPMIRA_THREAD_ATTRIBUTE(guarded_by(lock))
// What the pointer points at may be touched only with the lock held.
#define PT_GUARDED_BY(lock) TAPMIRA_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// Lock order: this lock is taken before / after the ones named.
#define ACQUIRED_BEFORE(...) TAPMIRA_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TAPMIRA_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// The caller must hold the locks.
#define REQUIRES(...) TAPMIRA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TAPMIRA_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
// The function takes / lets go of the locks (none named: the object itself).
#define ACQUIRE(...) TAPMIRA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TAPMIRA_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TAPMIRA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TAPMIRA_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
// The function takes the locks when it returns the given value.
#define TRY_ACQUIRE(...) TAPMIRA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) TAPMIRA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The lock is held here, by a means the analysis cannot see.
#define ASSERT_CAPABILITY(lock) TAPMIRA_THREAD_ATTRIBUTE(assert_capability(lock))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(lock) TAPMIRA_THREAD_ATTRIBUTE(lock_returned(lock))
// The function is not checked; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS TAPMIRA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace tapmira {

// std::mutex, marked as a lock.
class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  private:
    friend class MutexLock;
    std::mutex m_;
};

// Holds a Mutex from construction to the end of the scope, unless let go of earlier.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : lock_(m.m_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // For a stretch of work that must run without the lock (a call out, a wait on I/O).
    void unlock() RELEASE() { lock_.unlock(); }
    void lock() ACQUIRE() { lock_.lock(); }

  private:
    friend class CondVar;
    std::unique_lock<std::mutex> lock_;
};

// CondVar over a MutexLock. A wait lets go of the lock and holds it again
// before it returns, so to the analysis the lock stays held across it; a predicate that reads
// guarded fields says so with REQUIRES on the lambda.
class CondVar {
  public:
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    void wait(MutexLock& lock) { cv_.wait(lock.lock_); }
    template <typename Predicate>
    void wait(MutexLock& lock, Predicate ready) {
        cv_.wait(lock.lock_, std::move(ready));
    }
    template <typename Rep, typename Period>
    std::cv_status wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& limit) {
        return cv_.wait_for(lock.lock_, limit);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& limit,
                  Predicate ready) {
        return cv_.wait_for(lock.lock_, limit, std::move(ready));
    }
    template <typename Clock, typename Duration>
    std::cv_status wait_until(MutexLock& lock,
                              const std::chrono::time_point<Clock, Duration>& deadline) {
        return cv_.wait_until(lock.lock_, deadline);
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                    Predicate ready) {
        return cv_.wait_until(lock.lock_, deadline, std::move(ready));
    }

  private:
    std::condition_variable cv_;
};

}  // namespace tapmira
