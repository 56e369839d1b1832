#include "channel/pin_guard.h"

#include <algorithm>
#include <vector>

#include "base/constants.h"
#include "base/json_text.h"
#include "platform/udp_socket.h"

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
    Result<std::string> text = files.read_file(path);
    if (!text) return {};
    // Checks UTF-8; a leading BOM is a syntax error.
    Result<Json> doc = parse_json_document(*text);
    if (!doc || !doc->is_object()) return {};
    auto it = doc->find("pin");
    if (it == doc->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string draw_pin(RandomSource& random) {
    // Rejection sampling keeps the draw uniform over 0..999999.
    constexpr std::uint32_t RANGE = 1'000'000;
    constexpr std::uint32_t LIMIT = 0xFFFFFFFFu - (0xFFFFFFFFu % RANGE);
    for (;;) {
        std::uint32_t v = 0;
        if (!random.fill(&v, sizeof v)) throw std::runtime_error("secure random source failed");
        if (v < LIMIT) {
            std::string pin = std::to_string(v % RANGE);
            return std::string(6 - pin.size(), '0') + pin;
        }
    }
}

}  // namespace

std::string config_file_text(const std::string& pin) {
    return std::string("{\r\n  \"pin\": \"") + pin + "\",\r\n  \"version\": \"" + APP_VERSION +
           "\"\r\n}";
}

std::string load_pin(FileSystem& files, const std::filesystem::path& config_path,
                     RandomSource& random, Log& log) {
    std::string stored = read_stored_pin(files, config_path);
    if (is_six_ascii_digits(stored)) return stored;

    std::string pin = draw_pin(random);
    // A flushed file beside it, renamed over it: a crash or a full disk leaves the old file or
    // none, never a half one that would hold a PIN the phone does not know.
    std::filesystem::path temp = config_path;
    temp += ".tmp";
    Status saved = files.write_file_flushed(temp, config_file_text(pin));
    if (saved.ok()) saved = files.replace_file(temp, config_path);
    if (!saved.ok()) {
        files.remove_file(temp);
        log.error("PIN 저장 실패: %s", saved.text());
    }
    return pin;
}

PinGuard::PinGuard(std::string server_pin, MonotonicClock& clock, Log& log,
                   std::size_t max_failure_records, std::size_t max_lockouts)
    : server_pin_(std::move(server_pin)),
      clock_(clock),
      log_(log),
      max_failure_records_(std::max<std::size_t>(1, max_failure_records)),
      max_lockouts_(std::max<std::size_t>(1, max_lockouts)) {}

void PinGuard::FailureTimes::drop_older_than(double limit) {
    std::uint8_t old = 0;
    while (old < count && at[old] < limit) ++old;
    if (old == 0) return;
    std::copy(at.begin() + old, at.begin() + count, at.begin());
    count = static_cast<std::uint8_t>(count - old);
}

namespace {

// A sweep frees a quarter of the table, so a flood pays for one every many new addresses.
std::size_t sweep_target(std::size_t max) { return max - std::max<std::size_t>(1, max / 4); }

// Removes the `excess` entries that sort first by `key`.
template <class Map, class Key>
void evict_first(Map& map, std::size_t excess, Key key) {
    std::vector<std::pair<double, typename Map::iterator>> order;
    order.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) order.emplace_back(key(it->second), it);
    excess = std::min(excess, order.size());
    auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(excess),
                     order.end(), less);
    for (std::size_t i = 0; i < excess; ++i) map.erase(order[i].second);
}

}  // namespace

void PinGuard::make_room_for_failure(double now) {
    if (pin_fail_times_.size() < max_failure_records_) return;
    // Only a full table forgets the records that decide nothing: passing phones, addresses
    // whose lockout emptied them, failures older than the window.
    std::erase_if(pin_fail_times_, [&](const auto& e) {
        return e.second.count == 0 || e.second.newest() < now - FAILURE_WINDOW;
    });
    std::size_t target = sweep_target(max_failure_records_);
    if (pin_fail_times_.size() <= target) return;
    evict_first(pin_fail_times_, pin_fail_times_.size() - target,
                [](const FailureTimes& f) { return f.newest(); });
}

void PinGuard::make_room_for_lockout(double now) {
    if (pin_lockout_.size() < max_lockouts_) return;
    std::erase_if(pin_lockout_, [&](const auto& e) { return e.second <= now; });
    std::size_t target = sweep_target(max_lockouts_);
    if (pin_lockout_.size() <= target) return;
    evict_first(pin_lockout_, pin_lockout_.size() - target, [](double end) { return end; });
}

PinGuard::FailureTimes& PinGuard::new_record(std::uint32_t ip, double now) {
    make_room_for_failure(now);
    return pin_fail_times_.try_emplace(ip).first->second;
}

bool PinGuard::check_pin(std::uint32_t ip, std::string_view pin_str) {
    MutexLock lock(mutex_);
    // The clock is read only where the answer depends on it: a known address that is not
    // locked out and sends the right PIN, the phone's every request, needs none.
    double now = 0;
    bool now_read = false;
    auto read_now = [&] {
        if (!now_read) now = clock_.now();
        now_read = true;
        return now;
    };
    if (!pin_lockout_.empty()) {
        if (auto it = pin_lockout_.find(ip); it != pin_lockout_.end()) {
            if (read_now() < it->second) {
                log_.warning(LOCKED_OUT_ACCESS_LINE, ipv4_to_text(ip));
                return false;
            }
            // Over: its failures were emptied at the lockout and none were counted since.
            pin_lockout_.erase(it);
        }
    }
    auto known = pin_fail_times_.find(ip);
    const bool right = pin_str == server_pin_;
    if (right && known != pin_fail_times_.end()) {
        known->second.count = 0;
        return true;
    }
    FailureTimes& times =
        known != pin_fail_times_.end() ? known->second : new_record(ip, read_now());
    if (right) {
        times.count = 0;
        return true;
    }
    read_now();
    // A failure exactly FAILURE_WINDOW seconds old still counts.
    times.drop_older_than(now - FAILURE_WINDOW);
    int count = times.count + 1;
    log_.warning(PIN_FAILURE_LINE, ipv4_to_text(ip), count, FAILURE_WINDOW);
    if (count >= MAX_FAILURES) {
        times.count = 0;
        make_room_for_lockout(now);
        pin_lockout_.emplace(ip, now + LOCKOUT_SECONDS);
        log_.warning(IP_LOCKOUT_LINE, ipv4_to_text(ip), LOCKOUT_SECONDS);
        if (on_lockout_) on_lockout_(ipv4_to_text(ip));
        return false;
    }
    times.at[times.count++] = now;
    return false;
}

std::pair<std::size_t, std::size_t> PinGuard::reset_pin_guard() {
    MutexLock lock(mutex_);
    std::pair<std::size_t, std::size_t> counts{pin_lockout_.size(), pin_fail_times_.size()};
    pin_lockout_.clear();
    pin_fail_times_.clear();
    return counts;
}

std::pair<std::size_t, std::size_t> PinGuard::held() {
    MutexLock lock(mutex_);
    return {pin_lockout_.size(), pin_fail_times_.size()};
}

}  // namespace tapmira
