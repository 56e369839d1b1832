// The whole receiver over fakes of the desktop and the system, with its real socket on a port
// of the system's choosing: started, sent datagrams that start short-lived threads, stopped
// while they run, and destroyed. In the sanitizer build a thread left running past the
// destruction is a use after free.
#include "app/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "approval_fakes.h"
#include "desktop_fakes.h"
#include "file_fakes.h"
#include "notice_fakes.h"
#include "reach_fakes.h"
#include "shell/tray_menu.h"
#include "shell_fakes.h"
#include "update_fakes.h"

namespace tapmira {
namespace {

using namespace std::chrono_literals;
using testing::FakeClipboard;
using testing::FakeDesktop;
using testing::FakeDetachedLauncher;
using testing::FakeDigests;
using testing::FakeHttps;
using testing::FakeImageReader;
using testing::FakeInboundFilter;
using testing::FakeInstallerFiles;
using testing::FakeLauncher;
using testing::FakeNeighbours;
using testing::FakeNotificationState;
using testing::FakeProcessIntegrity;
using testing::FakeRunKey;
using testing::FakeTray;
using testing::FakeWindow;
using testing::TempDir;
using testing::Timeline;

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void unset_environment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Until a condition holds, for at most five seconds.
template <class F>
bool eventually(F&& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The main thread's loop: runs posted work until stopped, as the window's loop does.
class BlockingLoop final : public MainLoop {
  public:
    void run(std::function<void()>, std::function<void()>) override {
        std::unique_lock lock(m_);
        running_ = true;
        changed_.notify_all();
        while (!stopped_) {
            changed_.wait(lock, [this] { return stopped_ || !posted_.empty(); });
            while (!posted_.empty()) {
                auto work = std::move(posted_.front());
                posted_.pop_front();
                lock.unlock();
                work();
                lock.lock();
            }
        }
    }
    void stop() override {
        std::lock_guard lock(m_);
        stopped_ = true;
        changed_.notify_all();
    }
    void post(std::function<void()> work) override {
        std::lock_guard lock(m_);
        posted_.push_back(std::move(work));
        changed_.notify_all();
    }
    void post_after(std::chrono::milliseconds, std::function<void()> work) override {
        post(std::move(work));
    }
    bool wait_running() {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, 5s, [this] { return running_; });
    }
    void reset() {
        std::lock_guard lock(m_);
        posted_.clear();
        running_ = false;
        stopped_ = false;
    }

  private:
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
    bool running_ = false;
    bool stopped_ = false;
};

// Holds a fake's call until the test has picked Exit, and a while longer: a thread held here
// is under way while the stop runs, and outlives the stop unless the stop waits for it.
class ExitGate {
  public:
    static constexpr auto AFTER_EXIT = 300ms;
    void hold() {
        std::unique_lock lock(m_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        lock.unlock();
        std::this_thread::sleep_for(AFTER_EXIT);
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard lock(m_);
        held_ = 0;
        open_ = false;
    }
    bool wait_held(int count) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, 5s, [&] { return held_ >= count; });
    }

  private:
    std::mutex m_;
    std::condition_variable changed_;
    int held_ = 0;
    bool open_ = false;
};

// Boxes answered after `answer_after`: Yes to the approval, No to everything else. Shown as
// boxes only `on_screen` (as a person's box waiting for an answer, or else as the box's thread
// still under way before or after it); with `held`, a box stays up until release().
class PersonDialogs final : public Dialogs {
  public:
    bool show(DialogKind, const std::string& text, const std::string& title) override {
        wait(text, title);
        return false;
    }
    TimedAnswer show_timed(DialogKind, const std::string& text, const std::string& title,
                           std::chrono::milliseconds) override {
        wait(text, title);
        return TimedAnswer::Yes;
    }
    std::vector<std::string> titles() {
        std::lock_guard lock(m_);
        return titles_;
    }
    void release() {
        std::lock_guard lock(m_);
        held = false;
        changed_.notify_all();
    }
    // Set by the test while box threads of an earlier case may still read them.
    std::atomic<std::chrono::milliseconds> answer_after{0ms};
    std::atomic<bool> on_screen{true};
    std::atomic<bool> held{false};
    std::atomic<ExitGate*> gate{nullptr};  // boxes wait for it first, when set

  private:
    void wait(const std::string&, const std::string& title) {
        if (ExitGate* g = gate.load()) g->hold();
        std::optional<OpenBox> open;
        if (on_screen) open.emplace(*this);
        std::unique_lock lock(m_);
        titles_.push_back(title);
        changed_.wait_for(lock, answer_after.load(), [] { return false; });
        changed_.wait(lock, [this] { return !held; });
    }
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> titles_;
};

// A capture that takes a while, or waits for the gate when one is set.
class SlowScreen final : public ScreenCapture {
  public:
    Status save_png(const std::string& path) override {
        started = true;
        if (ExitGate* g = gate.load()) {
            g->hold();
        } else {
            std::this_thread::sleep_for(300ms);
        }
        std::lock_guard lock(m);
        saved.push_back(path);
        return Status::done();
    }
    std::atomic<bool> started{false};
    std::atomic<ExitGate*> gate{nullptr};
    std::mutex m;
    std::vector<std::string> saved;
};

// The fake desktop, whose click waits for the gate when one is set (a Shorts swipe under way).
class HoldingDesktop final : public DesktopWindows {
  public:
    explicit HoldingDesktop(FakeDesktop& desktop) : d_(desktop) {}
    WindowId foreground() override { return d_.foreground(); }
    std::u16string class_name(WindowId w) override { return d_.class_name(w); }
    std::u16string title(WindowId w, std::size_t max_units) override {
        return d_.title(w, max_units);
    }
    std::uint32_t process_id(WindowId w) override { return d_.process_id(w); }
    std::u16string program_path(std::uint32_t pid) override { return d_.program_path(pid); }
    bool bring_forward(WindowId w) override { return d_.bring_forward(w); }
    Status click_centre(WindowId w) override {
        if (ExitGate* g = gate.load()) g->hold();
        return d_.click_centre(w);
    }
    Status send_escape(WindowId w) override { return d_.send_escape(w); }
    std::atomic<ExitGate*> gate{nullptr};

  private:
    FakeDesktop& d_;
};

class CountingInput final : public InputDevice {
  public:
    bool has_key(Key) override { return true; }
    Status move_by(int, int) override { return count(); }
    Status wheel(std::int64_t) override { return count(); }
    Status click(MouseButton) override { return count(); }
    Status key_down(Key) override { return count(); }
    Status key_up(Key) override { return count(); }
    std::atomic<int> events{0};

  private:
    Status count() {
        ++events;
        return Status::done();
    }
};

class SilentWatch final : public NetworkWatch {
  public:
    bool start(std::function<void()>) override { return false; }
    void stop() override {}
};

// The advertisement's responder, recording what was asked of it.
struct Responders {
    std::mutex m;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(m);
        calls.push_back(std::move(call));
    }
    ResponderFactory factory() {
        return [this]() -> Result<std::unique_ptr<ServiceResponder>> {
            struct Recording final : ServiceResponder {
                explicit Recording(Responders& r) : r(r) {}
                Status register_service(const MdnsServiceInfo&) override {
                    r.add("register");
                    return Status::done();
                }
                Status unregister_service(const MdnsServiceInfo&) override {
                    r.add("unregister");
                    return Status::done();
                }
                void close() override { r.add("close"); }
                Responders& r;
            };
            return std::unique_ptr<ServiceResponder>(std::make_unique<Recording>(*this));
        };
    }
};

// Under Wine a second loopback address does not reach the receiver as a sender of its own:
// no newcomer there, only the power box under way.
#ifdef _WIN32
constexpr std::size_t BOXES_UNDER_WAY = 1;
#else
constexpr std::size_t BOXES_UNDER_WAY = 2;
#endif

// The test's own sockets come before the receiver's start, which starts the network too.
const bool NET_READY = net_startup().ok();

std::uint16_t free_port() {
    EXPECT_TRUE(NET_READY);
    UdpSocket probe;
    EXPECT_TRUE(probe.open().ok());
    EXPECT_TRUE(probe.bind("127.0.0.1", 0).ok());
    Result<Endpoint> at = probe.local_endpoint();
    return at.ok() ? at.value().port : 0;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The messages of the log file's lines, in order, without time and level.
std::vector<std::string> log_messages(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::istringstream lines(read_text(path));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto level_end = line.find(' ', line.find("] ") + 2);
        if (level_end != std::string::npos) out.push_back(line.substr(level_end + 1));
    }
    return out;
}

class Phone {
  public:
    explicit Phone(const char* address, std::uint16_t port) : port_(port) {
        EXPECT_TRUE(socket_.open().ok());
        EXPECT_TRUE(socket_.bind(address, 0).ok());
        socket_.set_receive_timeout_ms(3000);
    }
    void send(const std::string& text) {
        const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
        EXPECT_TRUE(
            socket_.send_to({bytes, text.size()}, *Endpoint::parse("127.0.0.1", port_)).ok());
    }
    std::string ask(const std::string& text) {
        send(text);
        std::byte buffer[2048];
        Result<ReceivedDatagram> got = socket_.receive(buffer);
        if (!got) return "<none>";
        return std::string(reinterpret_cast<const char*>(buffer), got->size);
    }
    void command(const std::string& type, const std::string& pin, const std::string& more = "") {
        send(R"({"type":")" + type + R"(","pin":")" + pin + "\"" + more + "}");
    }

  private:
    std::uint16_t port_;
    UdpSocket socket_;
};

class ReceiverRun : public ::testing::Test {
  public:
    ReceiverRun() {
        set_environment("APPDATA", data.path().string() + "/");
        set_environment("HOME", data.path().string() + "/");
        unset_environment("LOCALAPPDATA");
        // A Shorts page in front: a scroll of 100 or more is the Shorts swipe.
        desktop.show(7, FakeWindow{u"Chrome_WidgetWin_1", u"Cat video - YouTube Shorts", 40});
        make_receiver();
    }
    ~ReceiverRun() override {
        gate.open();
        dialogs.release();
        if (main.joinable()) exit_from_tray();  // a test that failed half-way
    }

    void make_receiver() {
        receiver = std::make_unique<Receiver>(ReceiverPorts{input,
                                                            holding_desktop,
                                                            clipboard,
                                                            launcher,
                                                            screen,
                                                            dialogs,
                                                            loop,
                                                            tray,
                                                            watch,
                                                            neighbours,
                                                            notification_state,
                                                            inbound_filter,
                                                            integrity,
                                                            https,
                                                            digests,
                                                            installer_files,
                                                            installer_launcher,
                                                            image_reader,
                                                            run_key,
                                                            responders.factory(),
                                                            port});
    }
    void start() {
        main = std::thread([this] { status = receiver->run(); });
        ASSERT_TRUE(loop.wait_running());
        ASSERT_TRUE(tray.events);
    }
    // The tray's Exit, as the person picks it; returns once run() has.
    void exit_from_tray() {
        if (!tray.events) loop.stop();
        for (const TrayMenuEntry& e :
             tray.events ? tray.events->menu_entries() : std::vector<TrayMenuEntry>{}) {
            if (e.title == EXIT_TITLE) tray.events->pick(e.id);
        }
        gate.open();  // threads held until now go on while the stop runs
        main.join();
    }
    std::string pin_from_discovery(Phone& phone) {
        const std::string reply = phone.ask("scan");  // "device_info:PC|ip|win|PIN|version"
        std::vector<std::string> fields;
        std::istringstream in(reply.substr(reply.find(':') + 1));
        for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
        return fields.size() == 5 ? fields[3] : std::string();
    }
    // Where the receiver keeps `name`, joined as it joins it.
    std::string testing_log_text() const {
        std::string all;
        for (const std::string& l : log_messages(file(L"server_log.txt"))) all += l + "\n";
        return all;
    }
    std::filesystem::path file(const wchar_t* name) const {
        return fs_path(join_path(paths_for(app_data_dir_for(appdata(), L"")).APP_DIR, name));
    }
    // Ends with a separator, so that the receiver's joins stay inside the test's folder on
    // every system.
    std::wstring appdata() const { return data.path().wstring() + L"/"; }

    TempDir data;
    ExitGate gate;
    Timeline timeline;
    CountingInput input;
    FakeDesktop desktop{timeline};
    HoldingDesktop holding_desktop{desktop};
    FakeClipboard clipboard;
    FakeLauncher launcher;
    SlowScreen screen;
    PersonDialogs dialogs;
    BlockingLoop loop;
    FakeTray tray;
    SilentWatch watch;
    FakeNeighbours neighbours;
    FakeNotificationState notification_state;
    FakeInboundFilter inbound_filter;
    FakeProcessIntegrity integrity;
    FakeHttps https;
    FakeDigests digests;
    FakeInstallerFiles installer_files;
    FakeDetachedLauncher installer_launcher{installer_files};
    FakeImageReader image_reader;
    FakeRunKey run_key;
    Responders responders;
    std::uint16_t port = free_port();
    std::unique_ptr<Receiver> receiver;
    std::thread main;
    int status = -1;
};

TEST_F(ReceiverRun, ExitWhileShortLivedThreadsRunStopsInOrderAndEveryThreadHasEnded) {
    start();
    Phone phone("127.0.0.1", port);
    const std::string pin = pin_from_discovery(phone);
    ASSERT_EQ(pin.size(), 6u);
    // The first request from this PC's own address asks the person, who lets it in.
    phone.command("move", pin, R"(,"dx":1,"dy":1)");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file(L"allowed_devices.json")); }));

    // Then, all at once: a capture, a power request whose box the person answers after a
    // while, a newcomer's approval box, and Shorts swipes.
    dialogs.answer_after = 300ms;
    dialogs.on_screen = false;
    phone.command("screenshot_full", pin);
    phone.command("shutdown", pin);
    Phone newcomer("127.0.0.2", port);
    newcomer.command("move", pin, R"(,"dx":1,"dy":1)");
    phone.command("scroll", pin, R"(,"dy":-150)");
    phone.command("scroll", pin, R"(,"dy":150)");
    ASSERT_TRUE(eventually([&] {
        return screen.started && dialogs.titles().size() >= 1 + BOXES_UNDER_WAY;
    })) << testing_log_text();
    exit_from_tray();

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(receiver->stopped());
    // The stop waited for the capture and the boxes that were under way.
    EXPECT_EQ(screen.saved.size(), 1u);
    EXPECT_GE(dialogs.titles().size(), 1 + BOXES_UNDER_WAY);
    EXPECT_EQ(tray.removes, 1);
    {
        std::lock_guard lock(responders.m);
        EXPECT_EQ(responders.calls, (std::vector<std::string>{"register", "unregister", "close"}));
    }
    const std::vector<std::string> lines = log_messages(file(L"server_log.txt"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"shortcuts DB 저장 완료", "서버 정상 종료"}));
    const auto at = [&](const std::string& message) {
        return std::find(lines.begin(), lines.end(), message) - lines.begin();
    };
    EXPECT_LT(at("트레이 아이콘 시작 (v1.0.18)"), at("서버 종료 요청"));
    EXPECT_LT(at("서버 종료 요청"), at("UDP 소켓 종료"));
    EXPECT_LT(at("UDP 소켓 종료"), at("서버 정상 종료"));
    // The pending power request is cancelled by the stop, and its box's thread waited for.
    EXPECT_LT(at("서버 종료 요청"), at("pending shutdown/restart 취소됨"));
    EXPECT_LT(at("PC 종료 사용자가 취소함"), at("서버 정상 종료"));
    const auto saved = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("스크린샷 저장: ", 0) == 0;
    });
    EXPECT_LT(saved - lines.begin(), at("서버 정상 종료"));
    EXPECT_EQ(read_text(file(L"shortcuts_db.json")), "{}") << "the stop writes the layouts back";
    EXPECT_EQ(phone.ask("scan"), "<none>");

    receiver.reset();  // nothing it started may still run
}

// Each kind of short-lived thread, under way when Exit is picked and for a while after: the
// stop waits for it before its last line, and the receiver is then destroyed. A thread the
// stop left running would write to the destroyed receiver.
TEST_F(ReceiverRun, EachShortLivedThreadUnderWayAtExitEndsBeforeTheLastLine) {
    struct Case {
        const char* what;
        std::function<void(ReceiverRun&)> hold;  // which fake waits for the gate
        std::function<void(ReceiverRun&, Phone& phone, const std::string& pin)> start;
        const char* line;  // the thread's line once the gate let it go on
    };
    const std::vector<Case> cases = {
        {"a capture", [](ReceiverRun& t) { t.screen.gate = &t.gate; },
         [](ReceiverRun&, Phone& phone, const std::string& pin) {
             phone.command("screenshot_full", pin);
         },
         "스크린샷 저장: "},
        {"a Shorts swipe", [](ReceiverRun& t) { t.holding_desktop.gate = &t.gate; },
         [](ReceiverRun&, Phone& phone, const std::string& pin) {
             phone.command("scroll", pin, R"(,"dy":-150)");
         },
         "<escape sent>"},
        {"the power box", [](ReceiverRun& t) { t.dialogs.gate = &t.gate; },
         [](ReceiverRun&, Phone& phone, const std::string& pin) { phone.command("shutdown", pin); },
         "PC 종료 사용자가 취소함"},
#ifndef _WIN32
        {"a newcomer's approval box", [](ReceiverRun& t) { t.dialogs.gate = &t.gate; },
         [](ReceiverRun& t, Phone&, const std::string& pin) {
             Phone newcomer("127.0.0.2", t.port);
             newcomer.command("move", pin, R"(,"dx":1,"dy":1)");
         },
         "새 기기 허용: 127.0.0.2"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh receiver each time, over the same fakes; the first was made by the fixture.
        if (!receiver) make_receiver();
        start();
        Phone phone("127.0.0.1", port);
        const std::string pin = pin_from_discovery(phone);
        phone.command("move", pin, R"(,"dx":1,"dy":1)");
        ASSERT_TRUE(
            eventually([&] { return std::filesystem::exists(file(L"allowed_devices.json")); }));
        dialogs.on_screen = false;  // the box's thread under way, not a person's box
        c.hold(*this);
        c.start(*this, phone, pin);
        ASSERT_TRUE(gate.wait_held(1));
        exit_from_tray();

        EXPECT_EQ(status, 0);
        EXPECT_TRUE(receiver->stopped());
        // This run's lines: the log file holds those of the cases before.
        std::vector<std::string> lines = log_messages(file(L"server_log.txt"));
        const auto started =
            std::find(lines.rbegin(), lines.rend(), "트레이 아이콘 시작 (v1.0.18)");
        lines.erase(lines.begin(), started.base());
        if (std::string(c.line) == "<escape sent>") {
            const std::vector<std::string> sent = timeline.entries();
            EXPECT_NE(std::find(sent.begin(), sent.end(), "send_escape 7"), sent.end());
        } else {
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(c.line, 0) == 0;
            });
            EXPECT_LT(line, std::find(lines.begin(), lines.end(), "서버 정상 종료"))
                << "not before the last line";
        }
        EXPECT_EQ(lines.back(), "서버 정상 종료");
        receiver.reset();  // nothing it started may still run
        // A thread left running would wake into the destroyed receiver now, with the
        // sanitizer watching.
        std::this_thread::sleep_for(ExitGate::AFTER_EXIT + 200ms);

        // The next case meets everything as at the start.
        gate.reset();
        screen.gate = nullptr;
        holding_desktop.gate = nullptr;
        dialogs.gate = nullptr;
        dialogs.on_screen = true;
        timeline.clear();
        loop.reset();
        tray.events = nullptr;
        std::filesystem::remove(file(L"allowed_devices.json"));
    }
}

TEST_F(ReceiverRun, ABoxStillOpenAtExitIsLeftToEndWithTheProcess) {
    start();
    Phone phone("127.0.0.1", port);
    const std::string pin = pin_from_discovery(phone);
    phone.command("move", pin, R"(,"dx":1,"dy":1)");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file(L"allowed_devices.json")); }));
    dialogs.held = true;  // the person does not answer
    phone.command("shutdown", pin);
    ASSERT_TRUE(eventually([&] { return dialogs.open_boxes() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    exit_from_tray();

    // The stop did not wait for the person, and says the receiver must not be destroyed.
    EXPECT_LT(std::chrono::steady_clock::now() - before, Receiver::STOP_WAIT);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(receiver->stopped());
    const std::vector<std::string> lines = log_messages(file(L"server_log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "서버 정상 종료");
    // Here the test answers for the person, so that the receiver can go.
    dialogs.release();
    receiver.reset();
}

TEST_F(ReceiverRun, ATakenPortShowsTheBoxAndEndsWithStatusZero) {
    UdpSocket holder;
    ASSERT_TRUE(holder.open().ok());
    ASSERT_TRUE(holder.bind("0.0.0.0", port).ok());
    main = std::thread([this] { status = receiver->run(); });
    main.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(receiver->stopped());
    EXPECT_EQ(dialogs.titles(), std::vector<std::string>{"Tapmira 오류"});
    EXPECT_EQ(tray.adds, 0);
    const std::vector<std::string> lines = log_messages(file(L"server_log.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("포트 바인딩 실패: ", 0), 0u) << lines.back();
    receiver.reset();
}

}  // namespace
}  // namespace tapmira
