#include "input/desktop_actions.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/held_wakes.h"
#include "base/utf16.h"
#include "input/player_keys.h"
#include "platform/system.h"

namespace tapmira {
namespace {

std::string join_windows_path(std::string base, std::string_view name) {
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    base += name;
    return base;
}

}  // namespace

Status make_folders_on_disk(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(from_utf8(path)), ec);
    if (ec) return Status::failed("폴더를 만들 수 없습니다: " + path + " (" + ec.message() + ")");
    return Status::done();
}

bool exists_on_disk(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(from_utf8(path)), ec) || ec;
}

std::string screenshot_file_name(const LocalTime& t, int attempt) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Screenshot_%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string name = buf;
    if (attempt > 1) {
        name += '_';
        name += std::to_string(attempt);
    }
    name += ".png";
    return name;
}

DesktopActions::DesktopActions(Log& log, Clipboard& clipboard, ProcessLauncher& launcher,
                               ScreenCapture& screen, ScreenshotPlace place,
                               std::string browser_start_url)
    : log_(log),
      clipboard_(clipboard),
      launcher_(launcher),
      screen_(screen),
      place_(std::move(place)),
      url_(std::move(browser_start_url)),
      clock_(place_.clock ? *place_.clock : steady_clock_) {
    if (!is_shell_safe_url(url_))
        throw std::invalid_argument("start page unfit for a command line: " + url_);
}

void DesktopActions::player_aware_command(PlayerCommand command, BoundedDropQueue& input_queue,
                                          const ForegroundProcessQuery& get_foreground_process) {
    tapmira::player_aware_command(command, input_queue, get_foreground_process, log_);
}

void DesktopActions::play_pause(BoundedDropQueue& input_queue,
                                const ForegroundProcessQuery& get_foreground_process) {
    tapmira::play_pause(input_queue, get_foreground_process, log_);
}

void DesktopActions::text_paste(const cmd::Paste& paste, BoundedDropQueue& input_queue) {
    using What = cmd::Paste::What;
    if (paste.what == What::Nothing) return;
    // The result does not matter: a failed write still pastes what the clipboard held.
    set_clipboard(paste.what == What::Text ? std::optional<std::string_view>(paste.text)
                                           : std::nullopt);
    input_queue.put(InputTask::hotkey({"ctrl", "v"}));
    // The next paste of a burst writes the clipboard again: this one's keys go now.
    HeldWakes::send_now();
}

bool DesktopActions::set_clipboard(std::optional<std::string_view> text) {
    if (!text) return false;
    if (Status set = clipboard_.set_text(utf8_to_utf16(*text)); !set.ok()) {
        log_.error("set_clipboard: %s", set.text());
        return false;
    }
    return true;
}

void DesktopActions::start_process(const std::vector<std::string>& args) {
    Status status;
    try {
        status = launcher_.start_program(args);
    } catch (const std::exception& e) {
        status = Status::failed(e.what());
    }
    if (!status.ok()) log_.error("Popen 실패 [%s]: %s", bracketed_list(args), status.text());
}

void DesktopActions::start_process(const std::string& command, bool shell) {
    if (!shell) return start_process(std::vector<std::string>{command});
    Status status;
    try {
        status = launcher_.start_shell(command);
    } catch (const std::exception& e) {
        status = Status::failed(e.what());
    }
    if (!status.ok()) log_.error("Popen 실패 [%s]: %s", command, status.text());
}

void DesktopActions::open_named_browser(const std::string& name) {
    try {
        if (auto path = launcher_.registered_program(name + ".exe")) {
            if (launcher_.start_program({*path, url_}).ok()) return;
        }
    } catch (...) {
        // Falls back to the shell below.
    }
    // Only the build-time start page goes on this line: never anything from the phone.
    start_process("start " + name + " " + url_, true);
}

Status DesktopActions::launch(Launch what) {
    switch (what) {
        case Launch::Explorer:
            start_process(std::vector<std::string>{"explorer"});
            break;
        case Launch::CommandPrompt:
            start_process("start cmd", true);
            break;
        case Launch::DefaultBrowser:
            // A failure here is the caller's to log.
            return launcher_.shell_open(url_);
        case Launch::Chrome:
            open_named_browser("chrome");
            break;
        case Launch::Edge:
            open_named_browser("msedge");
            break;
        case Launch::Calculator:
            start_process("calc", true);
            break;
        case Launch::Notepad:
            start_process("notepad", true);
            break;
    }
    return Status::done();
}

bool DesktopActions::take_capture_start() {
    MutexLock lock(capture_mutex_);
    const double now = clock_.now();
    if (last_capture_start_ && now - *last_capture_start_ < MIN_SCREENSHOT_INTERVAL) return false;
    last_capture_start_ = now;
    return true;
}

void DesktopActions::full_screenshot() noexcept {
    // Every failure ends the capture with one line.
    auto failed = [this](std::string_view why) { log_.error("스크린샷 실패: %s", why); };
    try {
        // Counted from start to start: a capture that then fails counts too.
        if (!take_capture_start()) {
            log_.info("스크린샷 1초 간격 제한 — 요청 무시");
            return;
        }
        std::string home = place_.home_folder();
        if (home.empty()) return failed("사용자 폴더를 알 수 없습니다");
        // Always the profile's own Pictures, even when the user moved the Pictures library.
        std::string folder = join_windows_path(join_windows_path(home, "Pictures"), "Screenshots");
        if (Status made = place_.make_folders(folder); !made.ok()) return failed(made.text());
        // Never over an earlier capture: a second one within the same second gets "_2".
        const LocalTime now = place_.local_time();
        std::string path;
        for (int attempt = 1; path.empty(); ++attempt) {
            if (attempt > MAX_SCREENSHOTS_PER_SECOND)
                return failed("같은 초의 스크린샷 파일 이름이 모두 쓰임");
            std::string candidate = join_windows_path(folder, screenshot_file_name(now, attempt));
            if (!place_.exists || !place_.exists(candidate)) path = std::move(candidate);
        }
        if (Status saved = screen_.save_png(path); !saved.ok()) return failed(saved.text());
        if (Status opened = launcher_.shell_open(path); !opened.ok()) return failed(opened.text());
        log_.info("스크린샷 저장: %s", path);
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("unknown error");
    }
}

}  // namespace tapmira
