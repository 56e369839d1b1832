#pragma once
// What the person at the PC is told through the tray icon's balloons: a phone that takes
// control, an address locked out, input that Windows will not deliver, a network on which the
// phone cannot reach the PC. Each is a log line as well. Balloons of one kind are paced: one
// that comes too soon after the last is held, and what was held is shown, folded into one
// ("📱 {ip} 외 N대 연결됨"), once the interval is over. While the user runs something full
// screen no balloon is shown at all (the log lines stay).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_fold.h"
#include "base/thread_annotations.h"
#include "channel/phone_reach.h"
#include "platform/desktop.h"
#include "platform/notification_state.h"
#include "platform/tray.h"

namespace tapmira {

inline constexpr double CONTROLLER_NOTICE_INTERVAL = 5.0;
inline constexpr double LOCKOUT_NOTICE_INTERVAL = 60.0;
inline constexpr double BLOCKED_INPUT_NOTICE_INTERVAL = 60.0;
// Addresses remembered as seen; beyond, the oldest is forgotten (a LAN has far fewer phones).
inline constexpr std::size_t REMEMBERED_CONTROLLERS = 4096;

inline constexpr const char* NOTICE_TITLE = "Tapmira";
inline constexpr const char* BLOCKED_INPUT_NOTICE =
    "⚠️ 관리자 권한 창은 조작할 수 없습니다";
inline constexpr const char* PUBLIC_NETWORK_NOTICE =
    "⚠️ 공용 네트워크에서는 휴대폰이 "
    "이 PC를 찾을 수 없습니다 — "
    "클릭해 '개인'으로 바꾸세요";
inline constexpr const char* FIREWALL_RULE_NOTICE =
    "⚠️ 방화벽이 휴대폰의 연결을 "
    "막고 있습니다 — Tapmira 설치 "
    "프로그램을 다시 실행하세요";

// "📱 {ip} 에서 연결됨", or with `others` more "📱 {ip} 외 N대 연결됨".
std::string controller_notice(const std::string& ip, std::size_t others);
// "🔒 {ip} 잠김 — PIN 10회 실패", or with `others` more "🔒 {ip} 외 N대 잠김 — PIN 10회 실패".
std::string lockout_notice(const std::string& ip, std::size_t others);
// Full screen (a game, a film, a presentation), Windows' quiet time, a Store app in front.
bool is_quiet(UserNotificationState state);
// The notice lines that a datagram can cause, folded like the guard's own lines.
std::vector<FoldRule> notice_fold_rules();

class Notices {
  public:
    // Shows a balloon; called on whatever thread raised the notice or on the loop's thread.
    using Show = std::function<void(const Balloon&)>;

    // `loop` runs the showing of held balloons once their interval is over.
    Notices(Log& log, MonotonicClock& clock, NotificationState& state, MainLoop& loop, Show show);

    // Each request whose PIN the guard accepted; the first from an address since the start is
    // a new controller. Any thread; costs one lookup for an address already seen.
    void pin_accepted(const std::string& ip) noexcept;
    // The same from the receive loop, which knows the address as a number: a phone's requests
    // in a row cost one exchange, and no text is made for them.
    void pin_accepted(std::uint32_t ip) noexcept;
    // The guard has locked `ip` out.
    void lockout(const std::string& ip) noexcept;
    // Input is about to go into a window of higher rights (its warning line is the caller's).
    void input_blocked() noexcept;
    // The phone cannot reach the PC on `network`: a line each time, a balloon once per network
    // and reason in the run (a click on it opens the network's Settings page).
    void phone_blocked(const BlockedNetwork& network) noexcept;

  private:
    // One kind of balloon: when the last was shown and what waits for the next.
    struct Paced {
        using Text = std::string (*)(const std::string& ip, std::size_t others);
        Paced(double interval_, Balloon::Kind kind_, Text text_, bool folds_)
            : interval(interval_), kind(kind_), text(text_), folds(folds_) {}
        const double interval;
        const Balloon::Kind kind;
        const Text text;
        const bool folds;  // held notices are shown folded; otherwise dropped
        bool shown_once = false;
        double last_shown = 0;
        std::string first_held;
        std::size_t held = 0;
        bool flush_posted = false;
    };

    void offer(Paced& paced, const std::string& ip) EXCLUDES(mutex_);
    void flush(Paced& paced) EXCLUDES(mutex_);
    // With the lock held; the balloon is shown after it is released.
    void show_now(Paced& paced, std::string text, double now, std::vector<Balloon>& out)
        REQUIRES(mutex_);
    void post_flush(Paced& paced, double delay) REQUIRES(mutex_);
    void show_all(const std::vector<Balloon>& balloons);

    Log& log_;
    MonotonicClock& clock_;
    NotificationState& state_;
    MainLoop& loop_;
    Show show_;

    Mutex seen_mutex_;
    std::string last_accepted_ GUARDED_BY(seen_mutex_);
    std::atomic<std::uint32_t> last_accepted_number_{0};
    std::unordered_set<std::string> seen_ GUARDED_BY(seen_mutex_);
    std::deque<std::string> seen_order_ GUARDED_BY(seen_mutex_);

    Mutex mutex_;
    std::set<std::pair<Reach, std::string>> networks_told_ GUARDED_BY(mutex_);
    // Their counters too are under mutex_: offer and flush take it, the calls below them
    // require it. Not marked, since both are handed the one they work on by reference.
    Paced controllers_;
    Paced lockouts_;
    Paced blocked_;
};

}  // namespace tapmira
