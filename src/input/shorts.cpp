#include "input/shorts.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "input/foreground.h"
#include "base/utf16.h"

namespace tapmira {
namespace {

using std::chrono::milliseconds;

// Whole-number halving that drops the remainder (rounding down, also below zero).
std::int32_t half(std::int64_t extent) {
    std::int64_t h = extent / 2;
    if (extent < 0 && extent % 2 != 0) --h;
    return static_cast<std::int32_t>(h);
}

void check(const CallStatus& status) {
    if (!status.ok) throw std::runtime_error(status.error);
}

}  // namespace

ShortsWheel::ShortsWheel(ForegroundWindows& windows, WindowMessages& messages,
                         MonotonicClock& clock, Sleeper& sleeper, BoundedDropQueue& input_queue,
                         Log& log)
    : windows_(windows),
      messages_(messages),
      clock_(clock),
      sleeper_(sleeper),
      input_queue_(input_queue),
      log_(log) {}

bool ShortsWheel::is_browser_active() noexcept {
    try {
        std::u16string cls = window_class_name(windows_, windows_.get_foreground_window());
        return cls == u"Chrome_WidgetWin_1" || cls == u"MozillaWindowClass";
    } catch (...) {
        return false;
    }
}

std::u16string ShortsWheel::get_window_title() noexcept {
    try {
        return window_title(windows_, windows_.get_foreground_window(), SHORTS_TITLE_BUFFER);
    } catch (...) {
        return {};
    }
}

bool ShortsWheel::is_shorts_page() noexcept {
    try {
        return ascii_lowercase(get_window_title()).find(u"shorts") != std::u16string::npos;
    } catch (...) {
        return false;
    }
}

bool ShortsWheel::ensure_youtube_focus() noexcept {
    try {
        if (!is_browser_active()) return false;
        WindowId window = windows_.get_foreground_window();
        // Refused when Windows keeps the foreground elsewhere; the click still lands.
        messages_.set_foreground_window(window);
        sleeper_.sleep_for(milliseconds(20));
        ClientRect rect;
        check(messages_.get_client_rect(window, rect));
        std::int32_t x = half(static_cast<std::int64_t>(rect.right) - rect.left);
        std::int32_t y = half(static_cast<std::int64_t>(rect.bottom) - rect.top);
        auto lparam = static_cast<std::intptr_t>(
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
            static_cast<std::uint16_t>(x));
        check(messages_.send_message(window, WM_LBUTTONDOWN_MESSAGE, 0, lparam));
        sleeper_.sleep_for(milliseconds(10));
        check(messages_.send_message(window, WM_LBUTTONUP_MESSAGE, 0, lparam));
        sleeper_.sleep_for(milliseconds(50));
        // Escape closes whatever the click may have opened; its failure does not matter.
        try {
            (void)messages_.send_message(window, WM_KEYDOWN_MESSAGE, VK_ESCAPE_KEY, 0);
            (void)messages_.send_message(window, WM_KEYUP_MESSAGE, VK_ESCAPE_KEY, 0);
        } catch (...) {
        }
        return true;
    } catch (const std::exception& e) {
        log_.error("ensure_youtube_focus 오류: %s", e);
    } catch (...) {
        log_.error("ensure_youtube_focus 오류: %s", "unknown error");
    }
    return false;
}

std::u16string ShortsWheel::last_window_title() const {
    std::lock_guard lock(title_lock_);
    return last_window_title_;
}

void ShortsWheel::set_last_window_title(std::u16string title) {
    std::lock_guard lock(title_lock_);
    last_window_title_ = std::move(title);
}

void ShortsWheel::reset_focus_state() noexcept {
    youtube_focus_initialized_.store(false);
    try {
        set_last_window_title({});
    } catch (...) {
    }
}

bool ShortsWheel::accept_switch() {
    std::lock_guard lock(video_switch_lock_);
    double now = clock_.now();
    if (last_video_switch_time_ && now - *last_video_switch_time_ < VIDEO_SWITCH_THROTTLE_SEC)
        return false;
    last_video_switch_time_ = now;
    return true;
}

void ShortsWheel::wheel_shorts_scroll(const std::string& direction) noexcept {
    try {
        const bool down = direction == "down";
        if (!is_browser_active()) {
            reset_focus_state();
            return;
        }
        if (!is_shorts_page()) {
            // Any other page: a fixed, small scroll whatever the swipe's size.
            input_queue_.put(InputTask::scroll(down ? -3 : 3));
            reset_focus_state();
            return;
        }
        if (!accept_switch()) return;
        std::u16string title = get_window_title();
        if (title != last_window_title()) {
            youtube_focus_initialized_.store(false);
            set_last_window_title(std::move(title));
        }
        if (!youtube_focus_initialized_.load()) {
            ensure_youtube_focus();
            youtube_focus_initialized_.store(true);
            sleeper_.sleep_for(milliseconds(100));
        }
        input_queue_.put(InputTask::press(down ? "down" : "up"));
    } catch (const std::exception& e) {
        log_.error("wheel_shorts_scroll 오류: %s", e);
        reset_focus_state();
    } catch (...) {
        log_.error("wheel_shorts_scroll 오류: %s", "unknown error");
        reset_focus_state();
    }
}

}  // namespace tapmira
