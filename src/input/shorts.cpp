#include "input/shorts.h"

#include <chrono>
#include <exception>

#include "base/utf16.h"

namespace tapmira {
namespace {

using std::chrono::milliseconds;

}  // namespace

ShortsWheel::ShortsWheel(DesktopWindows& windows, MonotonicClock& clock, Sleeper& sleeper,
                         BoundedDropQueue& input_queue, Log& log)
    : windows_(windows), clock_(clock), sleeper_(sleeper), input_queue_(input_queue), log_(log) {}

bool ShortsWheel::is_browser_active() noexcept {
    try {
        std::u16string cls = windows_.class_name(windows_.foreground());
        return cls == u"Chrome_WidgetWin_1" || cls == u"MozillaWindowClass";
    } catch (...) {
        return false;
    }
}

std::u16string ShortsWheel::get_window_title() noexcept {
    try {
        return windows_.title(windows_.foreground(), SHORTS_TITLE_UNITS);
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
        WindowId window = windows_.foreground();
        // Refused when Windows keeps the foreground elsewhere; the click still lands.
        windows_.bring_forward(window);
        sleeper_.sleep_for(milliseconds(20));
        if (Status clicked = windows_.click_centre(window); !clicked.ok()) {
            log_.error("ensure_youtube_focus 오류: %s", clicked.text());
            return false;
        }
        sleeper_.sleep_for(milliseconds(50));
        // Escape closes whatever the click may have opened; its failure does not matter.
        try {
            (void)windows_.send_escape(window);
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
    MutexLock lock(title_lock_);
    return last_window_title_;
}

void ShortsWheel::set_last_window_title(std::u16string title) {
    MutexLock lock(title_lock_);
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
    MutexLock lock(video_switch_lock_);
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
        input_queue_.put(InputTask::press(down ? key("down") : key("up")));
    } catch (const std::exception& e) {
        log_.error("wheel_shorts_scroll 오류: %s", e);
        reset_focus_state();
    } catch (...) {
        log_.error("wheel_shorts_scroll 오류: %s", "unknown error");
        reset_focus_state();
    }
}

}  // namespace tapmira
