// A run of datagrams from several senders on a clock the input moves, through the receiver
// with the interpreter behind it: nothing may crash, every reply is one the protocol knows,
// and lockouts and their expiry are reached like anything else.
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
#include <string>
#include <thread>

#include "base/constants.h"
#include "channel/datagram_server.h"
#include "fakes.h"
#include "input/keymap.h"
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

const std::string DISCOVERY =
    "device_info:fuzz-host|127.0.0.1|win|123456|" + std::string(APP_VERSION);

bool known_reply(std::string_view r) {
    return r == DISCOVERY || r == "pong" || r == INVALID_PIN_REPLY ||
           r.starts_with(R"({"type": "shortcuts_sync", "shortcuts_db": )");
}

struct Fixture {
    Log log;  // no output: lines are formatted, then dropped
    testing::FakeClock clock;
    PinGuard guard{"123456", clock, log};
    testing::MemoryFiles files;  // syncs are rendered and "written", never to the disk
    LayoutStore store{"shortcuts_db.json", files, log, {}};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, log};
    Interpreter interpreter{log};
    DatagramServer server{
        log,
        guard,
        store,
        HostInfo{[] { return std::string("fuzz-host"); }, [] { return std::string("127.0.0.1"); }},
        [this](const Command& command) {
            ++commands_reached;
            return interpreter.process_shortcut(command, queue);
        },
        &clock};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool reporting = std::atexit(report) == 0;
    (void)reporting;
    // A fresh receiver per input, so every run starts from the same state.
    auto f = std::make_unique<Fixture>();
    std::size_t at = 0;
    while (at + 3 <= size) {
        std::uint8_t control = data[at];
        std::size_t length = (std::size_t(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        f->clock.t += STEPS[control >> 3];
        auto datagram = std::span(reinterpret_cast<const std::byte*>(data + at), length);
        f->server.handle_datagram(datagram, SENDERS[control & 7], [&](std::string_view r) {
            if (!known_reply(r)) std::abort();
        });
        while (f->server.command_threads_alive() > 0) std::this_thread::yield();
        while (f->queue.try_take()) {
        }
        at += length;
    }
    return 0;
}
