#pragma once
// Large swipes in a browser: on a YouTube Shorts page one arrow press per swipe switches the
// video, at most twice a second; on any other page a fixed, small wheel scroll.
#include <atomic>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_annotations.h"
#include "input/action_queue.h"
#include "platform/foreground.h"

namespace tapmira {

inline constexpr std::size_t SHORTS_TITLE_UNITS = 1023;
inline constexpr double VIDEO_SWITCH_THROTTLE_SEC = 0.5;

class ShortsWheel {
  public:
    ShortsWheel(DesktopWindows& windows, MonotonicClock& clock, Sleeper& sleeper,
                BoundedDropQueue& input_queue, Log& log);

    // The foreground window is of a browser's window class. Never fails.
    bool is_browser_active() noexcept;
    // The foreground window's title; empty on failure.
    std::u16string get_window_title() noexcept;
    bool is_shorts_page() noexcept;
    // A click in the middle of the browser's page and an Escape, sent to its window, so that
    // the video player has the keyboard. True when the click was sent.
    bool ensure_youtube_focus() noexcept;
    // `direction` is "up" or "down". Safe to run on several threads at once.
    void wheel_shorts_scroll(const std::string& direction) noexcept;

    // For tests and diagnostics.
    bool youtube_focus_initialized() const { return youtube_focus_initialized_.load(); }
    std::u16string last_window_title() const;

  private:
    void reset_focus_state() noexcept;
    void set_last_window_title(std::u16string title);
    // The throttle: true when this switch is accepted (and its time stored).
    bool accept_switch();

    DesktopWindows& windows_;
    MonotonicClock& clock_;
    Sleeper& sleeper_;
    BoundedDropQueue& input_queue_;
    Log& log_;

    std::atomic<bool> youtube_focus_initialized_{false};
    // Replaced whole under its own lock, held for one read or one write only.
    mutable Mutex title_lock_;
    std::u16string last_window_title_ GUARDED_BY(title_lock_);
    // Guards only the throttle's read, comparison and store.
    Mutex video_switch_lock_;
    // Empty until the first accepted switch, which therefore always passes.
    std::optional<double> last_video_switch_time_ GUARDED_BY(video_switch_lock_);
};

}  // namespace tapmira
