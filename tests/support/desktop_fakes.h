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
};

struct FakeProcess {
    std::u16string image;  // the program's full path
    bool open_fails = false;
    bool query_fails = false;
    bool query_throws = false;
};

// One desktop: its windows, the one in front and the processes behind them. Queries are
// recorded in `calls`; what is sent to windows and the waits go to the shared timeline, in
// order.
class FakeDesktop final : public DesktopWindows {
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

    // What fails: "click_centre", "send_escape".
    std::set<std::string> fail;
    // Calls that throw, as a broken system call would: "class_name", "title".
    std::set<std::string> throw_on;

    WindowId foreground() override {
        std::lock_guard lock(m_);
        calls_.push_back("foreground");
        return foreground_;
    }
    std::u16string class_name(WindowId w) override {
        std::lock_guard lock(m_);
        calls_.push_back("class_name");
        if (throw_on.count("class_name")) throw std::runtime_error("class name failed");
        auto it = windows_.find(w);
        return w == 0 || it == windows_.end() ? std::u16string() : it->second.class_name;
    }
    std::u16string title(WindowId w, std::size_t max_units) override {
        std::lock_guard lock(m_);
        calls_.push_back("title " + std::to_string(max_units));
        if (throw_on.count("title")) throw std::runtime_error("title failed");
        auto it = windows_.find(w);
        if (w == 0 || it == windows_.end()) return {};
        return it->second.title.substr(0, max_units);
    }
    std::uint32_t process_id(WindowId w) override {
        std::lock_guard lock(m_);
        calls_.push_back("process_id");
        auto it = windows_.find(w);
        return it == windows_.end() ? 0 : it->second.pid;
    }
    std::u16string program_path(std::uint32_t pid) override {
        std::lock_guard lock(m_);
        calls_.push_back("program_path " + std::to_string(pid));
        auto it = processes_.find(pid);
        if (it == processes_.end() || it->second.open_fails) return {};
        if (it->second.query_throws) throw std::runtime_error("query failed");
        return it->second.query_fails ? std::u16string() : it->second.image;
    }

    bool bring_forward(WindowId w) override {
        timeline_.add("bring_forward " + std::to_string(w));
        return true;
    }
    Status click_centre(WindowId w) override { return sent("click_centre", w); }
    Status send_escape(WindowId w) override { return sent("send_escape", w); }

  private:
    Status sent(const std::string& what, WindowId w) {
        if (fail.count(what)) {
            timeline_.add("FAILED " + what);
            return Status::failed(what + " not delivered");
        }
        timeline_.add(what + " " + std::to_string(w));
        return Status::done();
    }

    Timeline& timeline_;
    mutable std::mutex m_;
    std::map<WindowId, FakeWindow> windows_;
    WindowId foreground_ = 0;
    std::map<std::uint32_t, FakeProcess> processes_;
    std::vector<std::string> calls_;
};

// What the clipboard holds; a failure set in `fail` leaves it as it was.
class FakeClipboard final : public Clipboard {
  public:
    std::vector<std::u16string> written;  // every text handed over, in order
    std::u16string held;
    std::string fail;  // the failure's text, empty for none

    Status set_text(std::u16string_view text) override {
        written.emplace_back(text);
        if (!fail.empty()) return Status::failed(fail);
        held.assign(text);
        return Status::done();
    }
};

class FakeLauncher final : public ProcessLauncher {
  public:
    std::vector<std::string> calls;
    std::map<std::string, std::string> registered;  // exe name -> path
    std::set<std::string> fail;                     // "program", "shell", "open"
    bool registry_throws = false;

    Status start_program(const std::vector<std::string>& argv) override {
        std::string c = "program";
        for (const auto& a : argv) c += " " + a;
        calls.push_back(c);
        return fail.count("program") ? Status::failed("cannot start " + argv.at(0))
                                     : Status::done();
    }
    Status start_shell(const std::string& line) override {
        calls.push_back("shell " + line);
        return fail.count("shell") ? Status::failed("no shell") : Status::done();
    }
    std::optional<std::string> registered_program(const std::string& exe) override {
        calls.push_back("registered " + exe);
        if (registry_throws) throw std::runtime_error("registry broken");
        auto it = registered.find(exe);
        if (it == registered.end()) return std::nullopt;
        return it->second;
    }
    Status shell_open(const std::string& target) override {
        calls.push_back("open " + target);
        return fail.count("open") ? Status::failed("no association") : Status::done();
    }
};

class FakeScreen final : public ScreenCapture {
  public:
    std::vector<std::string> saved;
    bool fail = false;
    Status save_png(const std::string& path) override {
        if (fail) return Status::failed("capture refused");
        saved.push_back(path);
        return Status::done();
    }
};

}  // namespace tapmira::testing
