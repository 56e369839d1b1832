#pragma once
// Recording fakes of the shell's ports: the tray, the main loop's posted work, the Run key and
// the image reader.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"
#include "platform/image_reader.h"
#include "platform/run_key.h"
#include "platform/tray.h"

namespace tapmira::testing {

// Work posted from any thread waits until the test runs it, on the test's own thread; each
// piece records the thread that posted it.
class FakeMainLoop final : public MainLoop {
  public:
    void run(std::function<void()>, std::function<void()>) override {}
    void stop() override {}
    void post(std::function<void()> work) override {
        std::lock_guard lock(m_);
        posted_.push_back(
            {std::move(work), std::chrono::milliseconds(0), std::this_thread::get_id()});
    }
    void post_after(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard lock(m_);
        posted_.push_back({std::move(work), delay, std::this_thread::get_id()});
    }
    std::size_t pending() const {
        std::lock_guard lock(m_);
        return posted_.size();
    }
    std::vector<std::chrono::milliseconds> delays() const {
        std::lock_guard lock(m_);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& p : posted_) out.push_back(p.delay);
        return out;
    }
    std::vector<std::thread::id> posters() const {
        std::lock_guard lock(m_);
        std::vector<std::thread::id> out;
        for (const auto& p : posted_) out.push_back(p.poster);
        return out;
    }
    // Runs what is queued now (work posted meanwhile waits for the next call).
    void run_pending() {
        std::deque<Posted> now;
        {
            std::lock_guard lock(m_);
            now.swap(posted_);
        }
        for (auto& p : now) p.work();
    }

  private:
    struct Posted {
        std::function<void()> work;
        std::chrono::milliseconds delay;
        std::thread::id poster;
    };
    mutable std::mutex m_;
    std::deque<Posted> posted_;
};

// The shell's tray: refuses the icon `fail_adds` times, then shows it.
class FakeTray final : public Tray {
  public:
    Status add(const TrayIconLook& look, TrayEvents& e) override {
        ++adds;
        if (fail_adds > 0) {
            --fail_adds;
            return Status::failed("[WinError 1400] no tray");
        }
        shown = look;
        events = &e;
        return Status::done();
    }
    void remove() override { ++removes; }
    Status show_balloon(const Balloon& b) override {
        balloons.push_back(b);
        return Status::done();
    }
    std::vector<Balloon> balloons;
    int fail_adds = 0;
    int adds = 0;
    int removes = 0;
    std::optional<TrayIconLook> shown;
    TrayEvents* events = nullptr;
};

// Values of one key; a missing key fails every open as the registry does.
class FakeRunKey final : public RunKey {
  public:
    bool key_exists = true;
    std::string fail_write;  // error text for set and delete, when set
    std::map<std::string, std::string> values;
    std::vector<std::string> calls;

    bool has_value(const std::string& name) override {
        calls.push_back("query " + name);
        return key_exists && values.count(name) == 1;
    }
    Status set_value(const std::string& name, const std::string& data) override {
        calls.push_back("set " + name + "=" + data);
        if (!key_exists) return Status::failed("[WinError 2] key missing");
        if (!fail_write.empty()) return Status::failed(fail_write);
        values[name] = data;
        return Status::done();
    }
    Result<bool> delete_value(const std::string& name) override {
        calls.push_back("delete " + name);
        if (!key_exists) return Status::not_found("[WinError 2] key missing");
        if (!fail_write.empty()) return Status::failed(fail_write);
        return values.erase(name) == 1;
    }
};

class FakeImageReader final : public ImageReader {
  public:
    std::optional<Image> result;
    bool throws = false;
    std::vector<std::string> paths;
    std::optional<Image> read_rgba(const std::string& path) override {
        paths.push_back(path);
        if (throws) throw std::runtime_error("decoder broke");
        return result;
    }
};

}  // namespace tapmira::testing
