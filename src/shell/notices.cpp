#include "shell/notices.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "channel/pin_guard.h"
#include "platform/udp_socket.h"

namespace tapmira {
namespace {

constexpr LogLine CONTROLLER_LINE{"📱 %s 에서 연결됨"};
constexpr LogLine LOCKOUT_LINE{"🔒 %s 잠김 — PIN %d회 실패"};

std::string blocked_notice(const std::string&, std::size_t) { return BLOCKED_INPUT_NOTICE; }

}  // namespace

std::string controller_notice(const std::string& ip, std::size_t others) {
    if (others == 0) return format_printf(CONTROLLER_LINE.format, {ip});
    return format_printf("📱 %s 외 %d대 연결됨", {ip, others});
}

std::string lockout_notice(const std::string& ip, std::size_t others) {
    if (others == 0) return format_printf(LOCKOUT_LINE.format, {ip, MAX_FAILURES});
    return format_printf("🔒 %s 외 %d대 잠김 — PIN %d회 실패", {ip, others, MAX_FAILURES});
}

bool is_quiet(UserNotificationState state) {
    switch (state) {
        case UserNotificationState::Busy:
        case UserNotificationState::RunningD3dFullScreen:
        case UserNotificationState::PresentationMode:
        case UserNotificationState::QuietTime:
        case UserNotificationState::App:
            return true;
        default:
            // Nobody at the screen, or the state unknown: Windows decides.
            return false;
    }
}

std::vector<FoldRule> notice_fold_rules() {
    // One line per address and run, one lockout per address in five minutes: a flood of
    // forged senders is what these fold.
    return {{&CONTROLLER_LINE, "연결 알림", 1}, {&LOCKOUT_LINE, "잠금 알림", 1}};
}

Notices::Notices(Log& log, MonotonicClock& clock, NotificationState& state, MainLoop& loop,
                 Show show)
    : log_(log),
      clock_(clock),
      state_(state),
      loop_(loop),
      show_(std::move(show)),
      controllers_{CONTROLLER_NOTICE_INTERVAL, Balloon::Kind::Info, &controller_notice, true},
      lockouts_{LOCKOUT_NOTICE_INTERVAL, Balloon::Kind::Warning, &lockout_notice, true},
      blocked_{BLOCKED_INPUT_NOTICE_INTERVAL, Balloon::Kind::Warning, &blocked_notice, false} {}

void Notices::pin_accepted(const std::string& ip) noexcept {
    try {
        {
            MutexLock lock(seen_mutex_);
            // A phone sends many requests in a row: most end here.
            if (ip == last_accepted_) return;
            last_accepted_ = ip;
            if (!seen_.insert(ip).second) return;
            seen_order_.push_back(ip);
            if (seen_order_.size() > REMEMBERED_CONTROLLERS) {
                seen_.erase(seen_order_.front());
                seen_order_.pop_front();
            }
        }
        log_.info(CONTROLLER_LINE, ip);
        offer(controllers_, ip);
    } catch (...) {
    }
}

void Notices::pin_accepted(std::uint32_t ip) noexcept {
    if (last_accepted_number_.exchange(ip, std::memory_order_relaxed) == ip) return;
    try {
        pin_accepted(ipv4_to_text(ip));
    } catch (...) {
    }
}

void Notices::lockout(const std::string& ip) noexcept {
    try {
        log_.warning(LOCKOUT_LINE, ip, MAX_FAILURES);
        offer(lockouts_, ip);
    } catch (...) {
    }
}

void Notices::input_blocked() noexcept {
    try {
        offer(blocked_, std::string());
    } catch (...) {
    }
}

void Notices::phone_blocked(const BlockedNetwork& network) noexcept {
    try {
        const bool public_network = network.reason == Reach::PublicNetwork;
        if (public_network) {
            log_.warning(
                "공용 네트워크 %s: 휴대폰이 이 PC를 찾을 수 없습니다 — 네트워크 프로필을 "
                "'개인'으로 바꾸세요",
                network.address);
        } else {
            log_.warning(
                "방화벽 규칙 없음 %s: 휴대폰이 이 PC를 찾을 수 없습니다 — 설치 프로그램을 "
                "다시 실행하세요",
                network.address);
        }
        {
            MutexLock lock(mutex_);
            if (networks_told_.count({network.reason, network.network})) return;
            // Not shown while the user must not be disturbed, and not counted either.
            if (is_quiet(state_.user_notification_state())) return;
            networks_told_.insert({network.reason, network.network});
        }
        show_all({{NOTICE_TITLE, public_network ? PUBLIC_NETWORK_NOTICE : FIREWALL_RULE_NOTICE,
                   Balloon::Kind::Warning, network.settings_page}});
    } catch (...) {
    }
}

void Notices::offer(Paced& paced, const std::string& ip) {
    std::vector<Balloon> out;
    {
        MutexLock lock(mutex_);
        const double now = clock_.now();
        const double since = now - paced.last_shown;
        if (paced.held == 0 && (!paced.shown_once || since >= paced.interval || since < 0)) {
            show_now(paced, paced.text(ip, 0), now, out);
        } else if (paced.folds) {
            if (paced.held++ == 0) paced.first_held = ip;
            if (!paced.flush_posted) post_flush(paced, paced.interval - since);
        }
    }
    show_all(out);
}

void Notices::flush(Paced& paced) {
    std::vector<Balloon> out;
    {
        MutexLock lock(mutex_);
        paced.flush_posted = false;
        if (paced.held == 0) return;
        const double now = clock_.now();
        const double since = now - paced.last_shown;
        if (since >= 0 && since < paced.interval) {
            post_flush(paced, paced.interval - since);  // woken early
            return;
        }
        std::string text = paced.text(paced.first_held, paced.held - 1);
        paced.held = 0;
        paced.first_held.clear();
        show_now(paced, std::move(text), now, out);
    }
    show_all(out);
}

void Notices::show_now(Paced& paced, std::string text, double now, std::vector<Balloon>& out) {
    // Not shown, and not counted either: the next notice may show at once.
    if (is_quiet(state_.user_notification_state())) return;
    paced.shown_once = true;
    paced.last_shown = now;
    out.push_back({NOTICE_TITLE, std::move(text), paced.kind, {}});
}

void Notices::post_flush(Paced& paced, double delay) {
    paced.flush_posted = true;
    const auto ms =
        std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(delay, 0.0) * 1000.0)));
    loop_.post_after(ms, [this, &paced] { flush(paced); });
}

void Notices::show_all(const std::vector<Balloon>& balloons) {
    // Also on the loop's thread, which nothing may escape to.
    try {
        for (const Balloon& b : balloons) show_(b);
    } catch (const std::exception& e) {
        log_.error("알림 표시 오류: %s", e.what());
    }
}

}  // namespace tapmira
