// A run of datagrams from several senders on a clock the input moves: the handler must log
// or reply and never crash, and lockouts and their expiry are reached like anything else.
// Beside it a pair of receivers with the interpreter behind them, one taking the flat road for
// commands and one not: they must give the same replies, log lines and input tasks.
//
// Input: chunks of [control][length, 2 bytes big-endian][datagram]. The control byte's low
// 3 bits pick the sender, its high 5 bits how far the clock moves before the datagram.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "channel/datagram_server.h"
#include "input/keymap.h"
#include "fakes.h"
#include "memory_files.h"

using namespace tapmira;

namespace {

// 127.0.0.1, 10.0.0.2, 10.0.0.3, 192.168.1.20, 192.168.1.21, 172.16.0.9, 10.0.0.255, 0.0.0.0
constexpr std::uint32_t SENDERS[8] = {0x7F000001, 0x0A000002, 0x0A000003, 0xC0A80114,
                                      0xC0A80115, 0xAC100009, 0x0A0000FF, 0x00000000};
// Seconds: nothing, the short gaps of a burst, and both sides of the PIN window (30 s) and
// lockout (300 s).
constexpr double STEPS[32] = {0,   0,     0,    0,   0.001, 0.01, 0.1,   0.5, 1,   2,   5,
                              10,  29,    29.9, 30,  30.1,  31,   60,    120, 290, 299, 299.9,
                              300, 300.1, 301,  330, 600,   3600, 86400, 1e6, 1e9, 0.25};

// How many datagrams got past the guard to the interpreter, shown at the end of a run.
std::atomic<std::uint64_t> commands_reached{0};
void report() {
    std::fprintf(stderr, "commands reached the interpreter: %llu\n",
                 static_cast<unsigned long long>(commands_reached.load()));
}

struct Fixture {
    Log log;  // no output: lines are formatted, then dropped
    testing::FakeClock clock;
    PinGuard guard{"123456", clock, log};
    testing::MemoryFiles files;  // syncs are rendered and "written", never to the disk
    LayoutStore store{"shortcuts_db.json", files, log, {}};
    DatagramServer server{
        log, guard, store,
        HostInfo{[] { return std::string("fuzz-host"); }, [] { return std::string("127.0.0.1"); }},
        [](const Json& type, const CommandRequest& extra) {
            // Touch what the interpreter would read.
            (void)type.dump();
            (void)extra.fields.size();
            ++commands_reached;
        }};
};

// Keeps the log's messages, from any thread.
struct Lines final : LogOutput {
    Lines(std::vector<std::string>& to, std::mutex& m) : to_(to), m_(m) {}
    void emit(LogLevel, std::string_view message, std::string_view) override {
        std::lock_guard lock(m_);
        to_.emplace_back(message);
    }
    std::vector<std::string>& to_;
    std::mutex& m_;
};

struct Road {
    Road(testing::FakeClock& clock, bool flat)
        : guard("123456", clock, log),
          server(
              log, guard, store,
              HostInfo{[] { return std::string("fuzz-host"); },
                       [] { return std::string("127.0.0.1"); }},
              [this](const Json& type, const CommandRequest& extra) {
                  interpreter.process_shortcut(type, extra, queue);
              },
              &clock,
              flat ? FlatCommands{&Interpreter::takes_flat,
                                  [this](std::string_view type, std::int64_t dx, std::int64_t dy) {
                                      interpreter.process_flat(type, dx, dy, queue);
                                  }}
                   : FlatCommands{}) {
        log.attach_if_none(std::make_unique<Lines>(lines, m));
        // Half the senders are let in: both roads must ask and tell alike either way.
        server.set_admission([this](std::uint32_t ip) {
            hooks += "admit " + std::to_string(ip) + '\n';
            return (ip & 1) == 0;
        });
        server.set_on_pin_accepted(
            [this](std::uint32_t ip) { hooks += "told " + std::to_string(ip) + '\n'; });
    }
    // What one datagram gave: replies, log lines and the tasks queued.
    std::string step(std::span<const std::byte> datagram, std::uint32_t sender) {
        std::string out;
        server.handle_datagram(datagram, sender, [&](std::string_view r) {
            out += r;
            out += '\n';
        });
        while (server.command_threads_alive() > 0) std::this_thread::yield();
        out += hooks;
        hooks.clear();
        std::lock_guard lock(m);
        for (const auto& line : lines) out += line + '\n';
        lines.clear();
        while (auto task = queue.try_take()) out += describe(*task) + '\n';
        return out;
    }
    std::mutex m;
    std::vector<std::string> lines;
    std::string hooks;  // the receiving thread's own
    Log log;
    PinGuard guard;
    testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, log, {}};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, log};
    Interpreter interpreter{log};
    DatagramServer server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool reporting = std::atexit(report) == 0;
    (void)reporting;
    // A fresh receiver per input, so every run starts from the same state.
    auto f = std::make_unique<Fixture>();
    auto flat = std::make_unique<Road>(f->clock, true);
    auto general = std::make_unique<Road>(f->clock, false);
    std::size_t replies = 0;
    std::size_t at = 0;
    while (at + 3 <= size) {
        std::uint8_t control = data[at];
        std::size_t length = (std::size_t(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        f->clock.t += STEPS[control >> 3];
        auto datagram = std::span(reinterpret_cast<const std::byte*>(data + at), length);
        f->server.handle_datagram(datagram, SENDERS[control & 7],
                                  [&](std::string_view r) { replies += r.size(); });
        if (flat->step(datagram, SENDERS[control & 7]) !=
            general->step(datagram, SENDERS[control & 7])) {
            std::fprintf(stderr, "the flat and the general road differ\n");
            std::abort();
        }
        at += length;
    }
    // Scrolls run on threads of their own that use the receiver until they end.
    while (f->server.command_threads_alive() > 0) std::this_thread::yield();
    return 0;
}
