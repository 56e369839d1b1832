#include "channel/pin_guard.h"


#include "channel/json_text.h"
#include "core/constants.h"

namespace tapmira {
namespace {

bool is_six_ascii_digits(const std::string& s) {
    if (s.size() != 6) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string read_stored_pin(FileSystem& files, const std::filesystem::path& path) {
    try {
        std::string text, error;
        if (files.read_file(path, text, error) != ReadStatus::Ok) return {};
        Json doc = parse_json(text);  // checks UTF-8; a leading BOM is a syntax error
        if (!doc.is_object()) return {};
        auto it = doc.find("pin");
        if (it == doc.end() || !it->is_string()) return {};
        return it->get<std::string>();
    } catch (const std::exception&) {
        return {};
    }
}

std::string draw_pin(RandomSource& random) {
    // Rejection sampling keeps the draw uniform over 0..999999.
    constexpr std::uint32_t kRange = 1'000'000;
    constexpr std::uint32_t kLimit = 0xFFFFFFFFu - (0xFFFFFFFFu % kRange);
    for (;;) {
        std::uint32_t v = 0;
        if (!random.fill(&v, sizeof v)) throw std::runtime_error("secure random source failed");
        if (v < kLimit) {
            std::string pin = std::to_string(v % kRange);
            return std::string(6 - pin.size(), '0') + pin;
        }
    }
}

}  // namespace

std::string config_file_text(const std::string& pin) {
    return std::string("{\r\n  \"pin\": \"") + pin + "\",\r\n  \"version\": \"" + APP_VERSION + "\"\r\n}";
}

std::string load_pin(FileSystem& files, const std::filesystem::path& config_path, RandomSource& random,
                     Log& log) {
    std::string stored = read_stored_pin(files, config_path);
    if (is_six_ascii_digits(stored)) return stored;

    std::string pin = draw_pin(random);
    // A flushed file beside it, renamed over it: a crash or a full disk leaves the old file or
    // none, never a half one that would hold a PIN the phone does not know.
    std::filesystem::path temp = config_path;
    temp += ".tmp";
    CallStatus saved = files.write_file_flushed(temp, config_file_text(pin));
    if (saved.ok) saved = files.replace_file(temp, config_path);
    if (!saved.ok) {
        files.remove_file(temp);
        log.error("PIN 저장 실패: %s", saved.error);
    }
    return pin;
}

PinGuard::PinGuard(std::string server_pin, MonotonicClock& clock, Log& log)
    : server_pin_(std::move(server_pin)), clock_(clock), log_(log) {}

bool PinGuard::check_pin(const std::string& ip, const std::string& pin_str) {
    std::lock_guard lock(mutex_);
    double now = clock_.now();
    if (auto it = _pin_lockout.find(ip); it != _pin_lockout.end()) {
        if (now < it->second) {
            log_.warning("PIN 잠금 중 접근 차단: %s", ip);
            return false;
        }
        _pin_lockout.erase(it);
        _pin_fail_times[ip].clear();
    }
    auto& times = _pin_fail_times[ip];
    if (pin_str == server_pin_) {
        times.clear();
        return true;
    }
    times.push_back(now);
    // A failure exactly FAILURE_WINDOW seconds old still counts.
    while (!times.empty() && times.front() < now - FAILURE_WINDOW) times.pop_front();
    int count = static_cast<int>(times.size());
    log_.warning("PIN 실패 [%s] 최근 %d회 (%.0f초 창)", ip, count, FAILURE_WINDOW);
    if (count >= MAX_FAILURES) {
        _pin_lockout[ip] = now + LOCKOUT_SECONDS;
        times.clear();
        log_.warning("IP 잠금: %s (%d초)", ip, LOCKOUT_SECONDS);
    }
    return false;
}

std::pair<std::size_t, std::size_t> PinGuard::reset_pin_guard() {
    std::lock_guard lock(mutex_);
    std::pair<std::size_t, std::size_t> counts{_pin_lockout.size(), _pin_fail_times.size()};
    _pin_lockout.clear();
    _pin_fail_times.clear();
    return counts;
}

}  // namespace tapmira
