#pragma once
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace tapmira {

inline constexpr int MAX_FAILURES = 10;
inline constexpr double FAILURE_WINDOW = 30.0;
inline constexpr int LOCKOUT_SECONDS = 300;

// The PIN for this run: read from config.json, or a new one drawn and written there.
std::string load_pin(FileSystem& files, const std::filesystem::path& config_path, RandomSource& random,
                     Log& log);
// The exact bytes config.json holds for a PIN.
std::string config_file_text(const std::string& pin);

// Counts wrong PINs per sender address and locks an address out after too many.
class PinGuard {
public:
    PinGuard(std::string server_pin, MonotonicClock& clock, Log& log);

    bool check_pin(const std::string& ip, const std::string& pin_str);
    // Lockout entries and failure entries before both tables are cleared.
    std::pair<std::size_t, std::size_t> reset_pin_guard();

    const std::string& server_pin() const { return server_pin_; }

private:
    const std::string server_pin_;
    MonotonicClock& clock_;
    Log& log_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<double>> _pin_fail_times;
    std::unordered_map<std::string, double> _pin_lockout;
};

}  // namespace tapmira
