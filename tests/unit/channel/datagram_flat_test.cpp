// The flat road for commands against the general one: same replies, log lines and input tasks,
// and no heap block on the flat road itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "approval_fakes.h"
#include "channel/datagram_server.h"
#include "channel/device_approval.h"
#include "fakes.h"
#include "file_fakes.h"
#include "input/keymap.h"

using namespace tapmira;
using tapmira::testing::FakeClock;
using tapmira::testing::LogRecord;
using tapmira::testing::RecordingLog;

// Under AddressSanitizer its own operator new stays in place and the allocation test is skipped.
#include "heap_count.h"

using tapmira::testing::counting_heap;
using tapmira::testing::heap_blocks;

namespace {

// One receiver with the interpreter behind it, taking the flat road or not.
struct Road {
    explicit Road(bool flat)
        : server(
              rec.log, guard, store,
              HostInfo{[] { return std::string("PC"); }, [] { return std::string("192.168.0.7"); }},
              [this](const Json& type, const CommandRequest& extra) {
                  interpreter.process_shortcut(type, extra, queue);
              },
              &clock,
              flat ? FlatCommands{&Interpreter::takes_flat,
                                  [this](std::string_view type, std::int64_t dx, std::int64_t dy) {
                                      interpreter.process_flat(type, dx, dy, queue);
                                  }}
                   : FlatCommands{}) {
        server.set_admission([this](std::uint32_t ip) {
            hooks.push_back("admit " + ipv4_to_text(ip));
            return let_in;
        });
        server.set_on_pin_accepted(
            [this](std::uint32_t ip) { hooks.push_back("accepted " + ipv4_to_text(ip)); });
    }

    struct Outcome {
        std::vector<std::string> replies;
        std::vector<LogRecord> lines;
        std::vector<std::string> tasks;
        std::vector<std::string> hooks;
    };

    Outcome send(std::string_view bytes, std::uint32_t sender) {
        Outcome out;
        rec.clear();
        hooks.clear();
        server.handle_datagram(std::as_bytes(std::span(bytes.data(), bytes.size())), sender,
                               [&](std::string_view r) { out.replies.emplace_back(r); });
        while (server.command_threads_alive() > 0) std::this_thread::yield();
        out.lines = rec.records();
        while (auto task = queue.try_take()) out.tasks.push_back(describe(*task));
        out.hooks = hooks;
        return out;
    }

    bool let_in = true;
    std::vector<std::string> hooks;

    RecordingLog rec;
    FakeClock clock;
    PinGuard guard{"012345", clock, rec.log};
    tapmira::testing::MemoryFiles files;
    LayoutStore store{"shortcuts_db.json", files, rec.log, {}};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    Interpreter interpreter{rec.log};
    DatagramServer server;
};

std::string request(std::string_view type, std::string_view rest = R"("pin":"012345")") {
    return "{\"type\":\"" + std::string(type) + "\"," + std::string(rest) + "}";
}

TEST(FlatRoad, GivesWhatTheGeneralRoadGives) {
    std::vector<std::string> table = {
        // Flat, with every reading of a number field.
        request("move", R"("dx":5,"dy":-3,"pin":"012345")"),
        request("move", R"("dx":5,"dy":-3,"pin":"012345")"),
        request("move", R"("dx":2.9,"dy":-2.9,"pin":"012345")"),
        request("move", R"("dx":" 7 ","dy":"-4","pin":"012345")"),
        request("move", R"("dx":true,"dy":false,"pin":"012345")"),
        request("move", R"("dx":0,"dy":0,"pin":"012345")"),
        request("move", R"("pin":"012345")"),
        request("move", R"("dx":-0,"dy":1e2,"pin":"012345")"),
        request("move", R"("dx":-9223372036854775808,"dy":9223372036854775807,"pin":"012345")"),
        request("move", R"("dx":1,"dx":2,"dy":1,"pin":"000000","pin":"012345")"),
        R"(  {"pin" : "012345" , "dy":1, "type" : "move" , "dx":1, "note":"a\nb\u00e9", "n":null}  )",
        request("scroll", R"("dy":2,"pin":"012345")"),
        request("scroll", R"("dy":-150.7,"dx":"x","pin":"012345")"),
        request("scroll", R"("pin":"012345")"),
        request("click"),
        request("right_click"),
        // Fields without a whole-number reading: the general road's error lines.
        request("move", R"("dx":null,"dy":1,"pin":"012345")"),
        request("move", R"("dx":"abc","dy":1,"pin":"012345")"),
        request("move", R"("dx":1e300,"dy":1,"pin":"012345")"),
        request("move", R"("dx":9223372036854775808,"dy":1,"pin":"012345")"),
        request("move", R"("dx":"1\u0030","dy":1,"pin":"012345")"),
        request("scroll", R"("dy":"down","pin":"012345")"),
        request("click", R"("dx":null,"pin":"012345")"),
        // Near-flat: the general road decides.
        request("MOVE", R"("dx":1,"dy":1,"pin":"012345")"),
        request(" move", R"("dx":1,"dy":1,"pin":"012345")"),
        request("mo\\u0076e", R"("dx":1,"dy":1,"pin":"012345")"),
        request("move", R"("dx":1,"dy":1,"pin":"012345","x":[1,{"a":2}])"),
        request("move", R"("dx":1,"dy":1,"pin":"01234\u0035")"),
        request("click", R"("pin":"012345","type":"text","text":"hi")"),
        request("text", R"("text":"hi","pin":"012345")"),
        R"({"type":5,"pin":"012345"})",
        R"({"type":null,"pin":"012345"})",
        R"({"pin":"012345"})",
        R"({"type":"move","dx":5,"pin":"012345")",
        R"({"type":"move","dx":5,"pin":"012345"} x)",
        R"({"type":"move","dx":05,"pin":"012345"})",
        R"({"type":"ping"})",
        R"({"type":"scan","pin":1})",
        R"({"type":"fetch_shortcuts","pin":"012345"})",
        R"({})",
        // PINs of every kind, each from its own sender below.
        request("move", R"("dx":1,"dy":1,"pin":12345)"),
        request("move", R"("dx":1,"dy":1,"pin":-0)"),
        request("move", R"("dx":1,"dy":1,"pin":12345.0)"),
        request("move", R"("dx":1,"dy":1,"pin":true)"),
        request("move", R"("dx":1,"dy":1,"pin":null)"),
        request("move", R"("dx":1,"dy":1,"pin":{"a":1})"),
        request("move", R"("dx":1,"dy":1)"),
        request("click", R"("pin":"")"),
    };
    // Every name the chain knows, flat or not.
    for (std::string_view key : SINGLE_KEY_NAMES) table.push_back(request(key));
    for (const auto& row : EXTENDED_MAP) table.push_back(request(row.command));
    for (const auto& [command, key] : VOLUME_KEYS) table.push_back(request(command));
    for (const auto& row : PLAYER_AWARE) table.push_back(request(row.command));
    for (std::string_view c :
         {"go_back",      "back",   "go_forward",     "forward",   "taskmgr",
          "task_manager", "hangul", "print_screen",   "prtsc",     "win",
          "explorer",     "cmd",    "browser_safari", "calc",      "shutdown",
          "play_pause",   "ctrl+c", "cmd+shift+4",    "win+prtsc", "nothing"}) {
        table.push_back(request(c));
    }
    // Repeats from one sender, into and past its lockout.
    for (int i = 0; i < MAX_FAILURES + 1; ++i)
        table.push_back(request("move", R"("dx":1,"dy":1,"pin":"999999")"));
    table.push_back(request("move", R"("dx":1,"dy":1,"pin":"012345")"));

    // Once with every device let in, once with none: the hooks are told the same either way.
    for (bool let_in : {true, false}) {
        Road flat(true), general(false);
        flat.let_in = general.let_in = let_in;
        std::uint32_t sender = 0x0A000002;
        std::size_t told = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Wrong PINs each from a fresh sender, so that only the run at the end reaches a
            // lockout.
            if (i + MAX_FAILURES + 2 < table.size())
                sender = 0x0A000100 + static_cast<std::uint32_t>(i);
            auto a = flat.send(table[i], sender);
            auto b = general.send(table[i], sender);
            SCOPED_TRACE(table[i] + (let_in ? " (let in)" : " (kept out)"));
            EXPECT_EQ(a.replies, b.replies);
            EXPECT_EQ(a.lines, b.lines);
            EXPECT_EQ(a.tasks, b.tasks);
            EXPECT_EQ(a.hooks, b.hooks);
            if (!let_in) {
                EXPECT_EQ(a.tasks, std::vector<std::string>{});
            }
            told += !a.hooks.empty();
        }
        // The table is no table of requests that never reach the hooks.
        EXPECT_GT(told, table.size() / 2);
    }
}

TEST(FlatRoad, ReadsTheSameTasksAsTheInterpreterDoes) {
    // Spot checks that the table above is not comparing two empty roads.
    Road flat(true);
    constexpr std::uint32_t SENDER = 0x0A000002;
    EXPECT_EQ(flat.send(request("move", R"("dx":2.9,"dy":"-4","pin":"012345")"), SENDER).tasks,
              std::vector<std::string>{describe(InputTask::move(2, -4))});
    EXPECT_EQ(flat.send(request("scroll", R"("dy":-2,"pin":"012345")"), SENDER).tasks,
              std::vector<std::string>{describe(InputTask::scroll(-6))});
    EXPECT_EQ(flat.send(request("prev_tab"), SENDER).tasks,
              std::vector<std::string>{describe(InputTask::hotkey({"ctrl", "shift", "tab"}))});
    EXPECT_EQ(flat.send(request("move", R"("dx":1,"pin":12345)"), SENDER).replies,
              std::vector<std::string>{std::string(INVALID_PIN_REPLY)});
}

TEST(FlatRoad, TakesNoHeapBlockForAMoveAClickOrAKey) {
#ifdef TAPMIRA_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps its own operator new";
#else
    const std::vector<std::string> datagrams = {
        request("move", R"("dx":5,"dy":-3,"pin":"012345")"),
        request("move", R"("dx":2.5,"dy":"7","pin":"012345","seq":17,"note":"a\tb")"),
        request("click"),
        request("right_click"),
        request("vol_up"),
        request("enter"),
        request("left"),
    };
    auto count_for = [&](Road& road) {
        const DatagramServer::Reply reply = [](std::string_view) {};
        constexpr std::uint32_t SENDER = 0x0A000002;
        // The first datagram meets the guard's tables and the key names once.
        for (const auto& d : datagrams) {
            road.server.handle_datagram(std::as_bytes(std::span(d.data(), d.size())), SENDER,
                                        reply);
        }
        while (road.queue.try_take()) {
        }
        heap_blocks = 0;
        counting_heap = true;
        for (const auto& d : datagrams) {
            road.server.handle_datagram(std::as_bytes(std::span(d.data(), d.size())), SENDER,
                                        reply);
        }
        counting_heap = false;
        EXPECT_EQ(road.queue.size(), 7u);  // two moves, a click, a right click, three presses
        while (road.queue.try_take()) {
        }
        return heap_blocks;
    };
    Road flat(true), general(false);
    // The flat road with the approval of a device let in by its address, as it runs.
    tapmira::testing::MemoryFiles files;
    files.put("allowed_devices.json", R"({"devices": [{"address": "10.0.0.2"}]})");
    tapmira::testing::FakeNeighbours neighbours;
    tapmira::testing::ScriptedPrompt prompt;
    AllowedDevicesFile file{"allowed_devices.json", files, flat.rec.log, {}};
    DeviceApproval approval{{flat.rec.log, flat.clock, neighbours, {}, prompt, file, {}}};
    approval.load();
    flat.server.set_admission([&](std::uint32_t ip) { return approval.admit(ip); });
    // The notices' hook costs nothing for a phone already seen (an exchange of its number).
    std::atomic<std::uint32_t> last_seen{0};
    flat.server.set_on_pin_accepted([&](std::uint32_t ip) { last_seen.exchange(ip); });
    EXPECT_EQ(count_for(flat), 0);
    EXPECT_EQ(last_seen.load(), 0x0A000002u);
    // The counter counts: the general road allocates for the same datagrams.
    EXPECT_GT(count_for(general), 0);
#endif
}

}  // namespace
