// The "scroll" path in a browser window: from a datagram to the task on the action queue,
// with the real datagram server, interpreter and Shorts wheel and a desktop that answers at
// once (a Chrome window, constant title, no waits), so what is measured is the receiver's own
// work: parsing, the PIN test, the "Cmd-scroll" thread, the window queries and the put.
//
//   shorts_scroll_load [--count N]
//
// Prints median, p90 and p99 in microseconds for a Shorts switch (arrow press), a large swipe
// on another page (a scroll of 3), an ordinary scroll outside a browser (same thread path)
// and a "move" (handled on the receive thread itself), each once in-process
// (handle_datagram) and once through a loopback socket and the receive loop; and the Shorts
// wheel called directly, for its own share. The time ends when a waiting taker (as the input
// worker) has the task, so it includes that thread's wake-up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "channel/datagram_server.h"
#include "channel/layout_store.h"
#include "channel/pin_guard.h"
#include "input/action_queue.h"
#include "input/keymap.h"
#include "input/shorts.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/udp_socket.h"

using namespace tapmira;
using Clock = std::chrono::steady_clock;

namespace {

// A browser window in front that answers every query at once.
class InstantDesktop final : public DesktopWindows {
  public:
    std::atomic<bool> browser{true};
    std::u16string page_title;  // set between rounds only

    WindowId foreground() override { return 1; }
    std::u16string class_name(WindowId) override {
        return browser ? u"Chrome_WidgetWin_1" : u"Notepad";
    }
    std::u16string title(WindowId, std::size_t max_units) override {
        return page_title.substr(0, max_units);
    }
    std::uint32_t process_id(WindowId) override { return 1; }
    std::u16string program_path(std::uint32_t) override { return {}; }
    bool bring_forward(WindowId) override { return true; }
    Status click_centre(WindowId) override { return Status::done(); }
    Status send_escape(WindowId) override { return Status::done(); }
};

class NoWaits final : public Sleeper {
  public:
    void sleep_for(std::chrono::milliseconds) override {}
};

// Moves on a second per read, so that every switch passes the half-second throttle.
class SteppingClock final : public MonotonicClock {
  public:
    double now() override { return t_.fetch_add(1.0); }

  private:
    std::atomic<double> t_{100.0};
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Rig {
    Log log;
    SteadyClock guard_clock;
    SteppingClock clock;
    PinGuard guard{"123456", guard_clock, log};
    SystemFileSystem files;  // untouched: no fetch or sync here
    LayoutStore store{"bench_shortcuts_db.json", files, log, &local_time_now};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, log};
    InstantDesktop desktop;
    NoWaits no_waits;
    ShortsWheel shorts{desktop, clock, no_waits, queue, log};
    // What the interpreter asks of the desktop: the Shorts wheel, and nothing else.
    struct ShortsOnly final : CommandDesktop {
        explicit ShortsOnly(ShortsWheel& s) : shorts(s) {}
        bool is_browser_active() override { return shorts.is_browser_active(); }
        void wheel_shorts_scroll(const std::string& d) override { shorts.wheel_shorts_scroll(d); }
        std::string get_foreground_process() override { return {}; }
        SpecialActions* special_actions() override { return nullptr; }
        void request_power(const std::string&) override {}
        ShortsWheel& shorts;
    } commands{shorts};
    Interpreter interpreter{log, &commands};
    DatagramServer server{
        log, guard, store,
        HostInfo{[] { return std::string("bench"); }, [] { return std::string("127.0.0.1"); }},
        [this](const Command& command) { return interpreter.process_shortcut(command, queue); }};
};

struct Case {
    const char* name;
    std::string datagram;
    bool browser;
    std::u16string title;
    std::string task;  // what must arrive
};

// Runs `count` sends through `send` and times each until its task comes off the queue.
std::vector<double> measure(Rig& rig, const Case& c, int count, const std::function<void()>& send) {
    rig.desktop.browser = c.browser;
    rig.desktop.page_title = c.title;
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count + 50; ++i) {
        auto t0 = Clock::now();
        send();
        auto task = rig.queue.take(std::chrono::milliseconds(2000));
        auto t1 = Clock::now();
        if (!task || describe(*task) != c.task) {
            std::fprintf(stderr, "%s: got %s\n", c.name,
                         task ? describe(*task).c_str() : "nothing");
            std::exit(1);
        }
        // The first runs warm up caches and the first focus click.
        if (i >= 50) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // Let the scroll thread finish and go, so threads do not pile up between rounds.
        while (rig.server.command_threads_alive() > 0) std::this_thread::yield();
    }
    return us;
}

void report(const char* how, const Case& c, const std::vector<double>& us) {
    std::printf("  %-10s %-34s median %7.1f  p90 %7.1f  p99 %7.1f\n", how, c.name,
                percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    int count = 2000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0)
            count = std::clamp(std::atoi(argv[i + 1]), 10, 100000);
    }
    if (!net_startup().ok()) return 1;
    Rig rig;
    const std::u16string shorts = u"(3) Cat jumps #shorts - YouTube - Google Chrome";
    const std::u16string other = u"Inbox - Google Chrome";
    const std::vector<Case> cases = {
        {"shorts switch (dy -150)", R"({"type":"scroll","dy":-150,"pin":"123456"})", true, shorts,
         R"(("press", ("down")))"},
        {"other page, large swipe (dy 500)", R"({"type":"scroll","dy":500,"pin":"123456"})", true,
         other, R"(("scroll", (3)))"},
        {"outside a browser (dy 5)", R"({"type":"scroll","dy":5,"pin":"123456"})", false, other,
         R"(("scroll", (15)))"},
        {"move on the receive thread", R"({"type":"move","dx":5,"dy":-3,"pin":"123456"})", false,
         other, R"(("move", (5, -3)))"},
    };

    std::printf("datagram -> task taken from the action queue, microseconds, %d runs each\n",
                count);
    for (const Case& c : cases) {
        auto us = measure(rig, c, count, [&] {
            rig.server.handle_datagram(
                std::as_bytes(std::span(c.datagram.data(), c.datagram.size())), 0x7F000001,
                [](std::string_view) {});
        });
        report("in-process", c, us);
    }

    // The Shorts wheel alone, on this thread: what the window queries and the throttle cost
    // without the thread start and the hand-over.
    {
        rig.desktop.browser = true;
        rig.desktop.page_title = shorts;
        std::vector<double> us;
        for (int i = 0; i < count + 50; ++i) {
            auto t0 = Clock::now();
            rig.shorts.wheel_shorts_scroll("down");
            auto task = rig.queue.try_take();
            auto t1 = Clock::now();
            if (!task) return 1;
            if (i >= 50) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        report("direct", cases[0], us);
    }

    auto server_socket = std::make_unique<UdpSocket>();
    auto phone = std::make_unique<UdpSocket>();
    Endpoint to;
    Status made = server_socket->open();
    if (made.ok()) made = phone->open();
    if (made.ok()) made = server_socket->bind("127.0.0.1", 0);
    if (made.ok()) made = phone->bind("127.0.0.1", 0);
    if (made.ok()) {
        Result<Endpoint> bound = server_socket->local_endpoint();
        made = bound.status();
        if (bound) to = *bound;
    }
    if (!made.ok()) {
        std::fprintf(stderr, "loopback sockets: %s\n", made.text().c_str());
        return 1;
    }
    std::thread loop([&] { rig.server.run(*server_socket); });
    for (const Case& c : cases) {
        auto us = measure(rig, c, count, [&] {
            (void)phone->send_to(std::as_bytes(std::span(c.datagram.data(), c.datagram.size())),
                                 to);
        });
        report("loopback", c, us);
    }
    server_socket->close();
    loop.join();
    return 0;
}
