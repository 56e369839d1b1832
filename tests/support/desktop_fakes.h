#pragma once
// Recording fakes of the desktop ports: windows in front, window messages, the clipboard,
// program launches and the screen. They behave as the system calls do where callers rely
// on it (buffers truncated with a NUL, a path too long for its buffer refused).
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "input_fakes.h"
#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/launcher.h"
#include "platform/screen_capture.h"

namespace tapmira::testing {

struct FakeWindow {
    std::u16string class_name;
    std::u16string title;
    std::uint32_t pid = 0;
    ClientRect client{0, 0, 800, 600};
};

struct FakeProcess {
    std::u16string image;  // the full path QueryFullProcessImageNameW gives
    bool open_fails = false;
    bool query_fails = false;
    bool query_throws = false;
};

// One desktop: its windows, the one in front and the processes behind them. Every call is
// recorded in `calls` with its buffer sizes; window messages and waits also go to the
// shared timeline, in order.
class FakeDesktop final : public ForegroundWindows, public WindowMessages {
  public:
    explicit FakeDesktop(Timeline& timeline) : timeline_(timeline) {}

    // Puts a window in front (id 0: none in front).
    void show(WindowId id, FakeWindow w) {
        std::lock_guard lock(m_);
        windows_[id] = std::move(w);
        foreground_ = id;
    }
    void set_foreground(WindowId id) {
        std::lock_guard lock(m_);
        foreground_ = id;
    }
    void set_title(WindowId id, std::u16string title) {
        std::lock_guard lock(m_);
        windows_[id].title = std::move(title);
    }
    void add_process(std::uint32_t pid, FakeProcess p) {
        std::lock_guard lock(m_);
        processes_[pid] = std::move(p);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(m_);
        calls_.clear();
    }
    std::size_t open_handles() const {
        std::lock_guard lock(m_);
        return open_.size();
    }

    // Calls that fail: "GetClientRect", "send 513", "send 256" (message numbers), ...
    std::set<std::string> fail;
    // Calls that throw, as a broken system call would: "GetClassNameW", "GetWindowTextW".
    std::set<std::string> throw_on;

    WindowId get_foreground_window() override {
        std::lock_guard lock(m_);
        calls_.push_back("GetForegroundWindow");
        return foreground_;
    }
    int get_class_name(WindowId w, char16_t* buffer, int size) override {
        std::u16string text;
        {
            std::lock_guard lock(m_);
            calls_.push_back("GetClassNameW " + std::to_string(size));
            if (throw_on.count("GetClassNameW")) throw std::runtime_error("class name failed");
            auto it = windows_.find(w);
            if (w == 0 || it == windows_.end()) return 0;
            text = it->second.class_name;
        }
        return copy_text(text, buffer, size);
    }
    int get_window_text(WindowId w, char16_t* buffer, int size) override {
        std::u16string text;
        {
            std::lock_guard lock(m_);
            calls_.push_back("GetWindowTextW " + std::to_string(size));
            if (throw_on.count("GetWindowTextW")) throw std::runtime_error("title failed");
            auto it = windows_.find(w);
            if (w == 0 || it == windows_.end()) {
                if (size > 0) buffer[0] = u'\0';
                return 0;
            }
            text = it->second.title;
        }
        return copy_text(text, buffer, size);
    }
    std::uint32_t get_window_thread_process_id(WindowId w, std::uint32_t* pid) override {
        std::lock_guard lock(m_);
        calls_.push_back("GetWindowThreadProcessId in=" + std::to_string(*pid));
        auto it = windows_.find(w);
        if (it == windows_.end()) return 0;
        *pid = it->second.pid;
        return 1;
    }
    ProcessHandleId open_process(std::uint32_t access, bool inherit, std::uint32_t pid) override {
        std::lock_guard lock(m_);
        calls_.push_back("OpenProcess " + std::to_string(access) + " " + (inherit ? "1" : "0") +
                         " " + std::to_string(pid));
        auto it = processes_.find(pid);
        if (it == processes_.end() || it->second.open_fails) return 0;
        ProcessHandleId h = 0x100 + next_handle_++;
        open_[h] = pid;
        return h;
    }
    bool query_full_process_image_name(ProcessHandleId h, std::uint32_t flags, char16_t* buffer,
                                       std::uint32_t* size) override {
        std::lock_guard lock(m_);
        calls_.push_back("QueryFullProcessImageNameW " + std::to_string(flags) + " " +
                         std::to_string(*size));
        auto it = open_.find(h);
        if (it == open_.end()) return false;
        const FakeProcess& p = processes_[it->second];
        if (p.query_throws) throw std::runtime_error("query failed");
        // Like the system: a path that does not fit with its NUL is refused.
        if (p.query_fails || p.image.size() + 1 > *size) return false;
        std::copy(p.image.begin(), p.image.end(), buffer);
        buffer[p.image.size()] = u'\0';
        *size = static_cast<std::uint32_t>(p.image.size());
        return true;
    }
    bool close_handle(ProcessHandleId h) override {
        std::lock_guard lock(m_);
        calls_.push_back("CloseHandle");
        return open_.erase(h) == 1;
    }

    bool set_foreground_window(WindowId w) override {
        timeline_.add("SetForegroundWindow " + std::to_string(w));
        return true;
    }
    CallStatus get_client_rect(WindowId w, ClientRect& rect) override {
        timeline_.add("GetClientRect " + std::to_string(w));
        std::lock_guard lock(m_);
        auto it = windows_.find(w);
        if (fail.count("GetClientRect") || it == windows_.end())
            return CallStatus::failed("no client rect");
        rect = it->second.client;
        return CallStatus::done();
    }
    CallStatus send_message(WindowId w, std::uint32_t msg, std::uintptr_t wparam,
                            std::intptr_t lparam) override {
        std::string entry = "send " + std::to_string(msg);
        if (fail.count(entry)) {
            timeline_.add("FAILED " + entry);
            return CallStatus::failed("message " + std::to_string(msg) + " not delivered");
        }
        timeline_.add(entry + " to " + std::to_string(w) + " w=" + std::to_string(wparam) +
                      " l=" + std::to_string(lparam));
        return CallStatus::done();
    }

  private:
    static int copy_text(const std::u16string& text, char16_t* buffer, int size) {
        if (size <= 0) return 0;
        std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        buffer[n] = u'\0';
        return static_cast<int>(n);
    }

    Timeline& timeline_;
    mutable std::mutex m_;
    std::map<WindowId, FakeWindow> windows_;
    WindowId foreground_ = 0;
    std::map<std::uint32_t, FakeProcess> processes_;
    std::map<ProcessHandleId, std::uint32_t> open_;
    ProcessHandleId next_handle_ = 0;
    std::vector<std::string> calls_;
};

// What the clipboard holds; a failure set in `fail` leaves it as it was.
class FakeClipboard final : public Clipboard {
  public:
    std::vector<std::u16string> written;  // every text handed over, in order
    std::u16string held;
    std::string fail;  // the failure's text, empty for none

    CallStatus set_text(std::u16string_view text) override {
        written.emplace_back(text);
        if (!fail.empty()) return CallStatus::failed(fail);
        held.assign(text);
        return CallStatus::done();
    }
};

class FakeLauncher final : public ProcessLauncher {
  public:
    std::vector<std::string> calls;
    std::map<std::string, std::string> registered;  // exe name -> path
    std::set<std::string> fail;                     // "program", "shell", "open"
    bool registry_throws = false;

    CallStatus start_program(const std::vector<std::string>& argv) override {
        std::string c = "program";
        for (const auto& a : argv) c += " " + a;
        calls.push_back(c);
        return fail.count("program") ? CallStatus::failed("cannot start " + argv.at(0))
                                     : CallStatus::done();
    }
    CallStatus start_shell(const std::string& line) override {
        calls.push_back("shell " + line);
        return fail.count("shell") ? CallStatus::failed("no shell") : CallStatus::done();
    }
    std::optional<std::string> registered_program(const std::string& exe) override {
        calls.push_back("registered " + exe);
        if (registry_throws) throw std::runtime_error("registry broken");
        auto it = registered.find(exe);
        if (it == registered.end()) return std::nullopt;
        return it->second;
    }
    CallStatus shell_open(const std::string& target) override {
        calls.push_back("open " + target);
        return fail.count("open") ? CallStatus::failed("no association") : CallStatus::done();
    }
};

class FakeScreen final : public ScreenCapture {
  public:
    std::vector<std::string> saved;
    bool fail = false;
    CallStatus save_png(const std::string& path) override {
        if (fail) return CallStatus::failed("capture refused");
        saved.push_back(path);
        return CallStatus::done();
    }
};

}  // namespace tapmira::testing
