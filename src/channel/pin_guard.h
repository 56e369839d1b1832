#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace tapmira {

inline constexpr int MAX_FAILURES = 10;
inline constexpr double FAILURE_WINDOW = 30.0;
inline constexpr int LOCKOUT_SECONDS = 300;
// Each table holds at most this many addresses, so no flood of forged sources can grow the
// receiver without bound (about 120 bytes per failure record, 40 per lockout).
inline constexpr std::size_t MAX_FAILURE_RECORDS = 32768;
inline constexpr std::size_t MAX_LOCKOUTS = 32768;

// The guard's lines, which a flood of wrong PINs writes (folded by datagram_fold_rules).
inline constexpr LogLine PIN_FAILURE_LINE{"PIN 실패 [%s] 최근 %d회 (%.0f초 창)"};
inline constexpr LogLine IP_LOCKOUT_LINE{"IP 잠금: %s (%d초)"};
inline constexpr LogLine LOCKED_OUT_ACCESS_LINE{"PIN 잠금 중 접근 차단: %s"};

// The PIN for this run: read from config.json, or a new one drawn and written there.
std::string load_pin(FileSystem& files, const std::filesystem::path& config_path,
                     RandomSource& random, Log& log);
// The exact bytes config.json holds for a PIN.
std::string config_file_text(const std::string& pin);

// Counts wrong PINs per sender address and locks an address out after too many.
//
// Every address judged keeps its failure record, emptied by a success and by a lockout, so
// the reset counts each one. Only a full table lets go of entries: first those that no longer
// decide anything (no failure inside the window, a lockout that has ended), as such an address
// is judged exactly like one never seen; then, when it is full of live entries, the ones that
// matter least: the oldest failures, and among lockouts the one that ends soonest.
class PinGuard {
  public:
    PinGuard(std::string server_pin, MonotonicClock& clock, Log& log,
             std::size_t max_failure_records = MAX_FAILURE_RECORDS,
             std::size_t max_lockouts = MAX_LOCKOUTS);

    // `ip` is the sender's IPv4 address in host byte order; log lines show it dotted.
    bool check_pin(std::uint32_t ip, std::string_view pin_str);
    // Lockout entries and failure entries held before both tables are cleared.
    std::pair<std::size_t, std::size_t> reset_pin_guard();

    // Told each address as it is locked out, under the guard's lock: it must not call back
    // into the guard. Set before the first test.
    void set_on_lockout(std::function<void(const std::string& ip)> on_lockout) {
        on_lockout_ = std::move(on_lockout);
    }

    const std::string& server_pin() const { return server_pin_; }
    // The PIN in force, when it is known only after the guard is made: set once, before the
    // first test.
    void set_server_pin(std::string pin) { server_pin_ = std::move(pin); }
    // Entries held now: lockouts, failure records.
    std::pair<std::size_t, std::size_t> held();

  private:
    // The failure times of one address inside the window, oldest first. Between two tests
    // there are never more than MAX_FAILURES - 1 of them: the next one locks.
    struct FailureTimes {
        std::array<double, MAX_FAILURES - 1> at{};
        std::uint8_t count = 0;
        double newest() const { return at[count - 1]; }
        void drop_older_than(double limit);
    };

    // A record for `ip`, which has none, room made first.
    FailureTimes& new_record(std::uint32_t ip, double now) REQUIRES(mutex_);
    void make_room_for_failure(double now) REQUIRES(mutex_);
    void make_room_for_lockout(double now) REQUIRES(mutex_);

    std::string server_pin_;
    MonotonicClock& clock_;
    Log& log_;
    const std::size_t max_failure_records_;
    const std::size_t max_lockouts_;
    Mutex mutex_;
    std::unordered_map<std::uint32_t, FailureTimes> pin_fail_times_ GUARDED_BY(mutex_);
    std::unordered_map<std::uint32_t, double> pin_lockout_ GUARDED_BY(mutex_);
    std::function<void(const std::string&)> on_lockout_;
};

}  // namespace tapmira
