#pragma once
// The interpreter's branches that reach the desktop: player-aware keys, the clipboard
// paste, the program launchers and the full-screen capture.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/thread_annotations.h"
#include "input/keymap.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "platform/screen_capture.h"

namespace tapmira {

// The start page may be put on a shell command line (the Chrome and Edge fallbacks): it must
// hold nothing that the command shell would read as an operator, an escape or a variable.
constexpr bool is_shell_safe_url(std::string_view url) {
    if (url.empty()) return false;
    for (char c : url) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("-._~:/?#[]@$'*+=").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Where screenshots go and when they are taken.
struct ScreenshotPlace {
    std::function<std::string()> home_folder;  // the user's profile folder, UTF-8
    std::function<LocalTime()> local_time;
    // Creates the folder and its missing parents.
    std::function<Status(const std::string&)> make_folders;
    // Whether something exists at the path; absent, nothing is taken to exist.
    std::function<bool(const std::string&)> exists;
    // Paces the captures; absent, the steady clock.
    MonotonicClock* clock = nullptr;
};

// Creates folders with std::filesystem; the path is UTF-8.
Status make_folders_on_disk(const std::string& path);
// Whether anything is at the UTF-8 path.
bool exists_on_disk(const std::string& path);

// Seconds from the start of one capture to the start of the next, at the least: each saved
// file opens a viewer window on the PC.
inline constexpr double MIN_SCREENSHOT_INTERVAL = 1.0;

// Captures taken within one second of the clock on the wall, each with a file of its own.
inline constexpr int MAX_SCREENSHOTS_PER_SECOND = 100;

// "Screenshot_20240131_094501.png"; a later capture of the same second, `attempt` 2 and
// on, "Screenshot_20240131_094501_2.png".
std::string screenshot_file_name(const LocalTime& t, int attempt = 1);

class DesktopActions final : public SpecialActions {
  public:
    DesktopActions(Log& log, Clipboard& clipboard, ProcessLauncher& launcher, ScreenCapture& screen,
                   ScreenshotPlace place, std::string browser_start_url);

    void player_aware_command(PlayerCommand command, BoundedDropQueue& input_queue,
                              const ForegroundProcessQuery& get_foreground_process) override;
    void play_pause(BoundedDropQueue& input_queue,
                    const ForegroundProcessQuery& get_foreground_process) override;
    void text_paste(const cmd::Paste& paste, BoundedDropQueue& input_queue) override;
    Status launch(Launch what) override;
    // A capture of the whole screen, unless one started less than MIN_SCREENSHOT_INTERVAL
    // ago: then only an info line.
    void full_screenshot() noexcept override;

    // The text on the clipboard. False, with an error line, when the clipboard cannot be
    // written; a text that is no valid UTF-8 throws before the clipboard is touched.
    bool set_clipboard(std::optional<std::string_view> text);
    // Starts a program (no shell) or, with `shell`, a command line for the command shell;
    // never waits, and a failure to start is logged, not thrown.
    void start_process(const std::vector<std::string>& args);
    void start_process(const std::string& command, bool shell = false);

  private:
    void open_named_browser(const std::string& name);
    // Whether a capture may start now; if so, now is the start of the last one.
    bool take_capture_start();

    Log& log_;
    Clipboard& clipboard_;
    ProcessLauncher& launcher_;
    ScreenCapture& screen_;
    ScreenshotPlace place_;
    std::string url_;
    SteadyClock steady_clock_;
    MonotonicClock& clock_;
    Mutex capture_mutex_;
    std::optional<double> last_capture_start_ GUARDED_BY(capture_mutex_);
};

}  // namespace tapmira
