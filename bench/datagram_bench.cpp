// One datagram through decode, parse, PIN test and dispatch.
#include <benchmark/benchmark.h>

#include "channel/datagram_server.h"
#include "platform/file_system.h"
#include "platform/clock.h"

using namespace tapmira;

namespace {

struct Rig {
    Log log;
    SteadyClock clock;
    PinGuard guard{"123456", clock, log};
    SystemFileSystem files;  // untouched: these runs never fetch or sync
    LayoutStore store{"bench_shortcuts_db.json", files, log, &local_time_now};
    std::size_t dispatched = 0;
    DatagramServer server{log, guard, store,
                          HostInfo{[] { return std::string("bench-host"); }, [] { return std::string("192.168.0.7"); }},
                          [this](const Json&, const CommandRequest&) { ++dispatched; }};
    void send(std::string_view d) {
        server.handle_datagram(std::as_bytes(std::span(d.data(), d.size())), "192.168.0.20",
                               [](std::string_view r) { benchmark::DoNotOptimize(r.data()); });
    }
};

void BM_MoveCommand(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) rig.send(R"({"type":"move","dx":5,"dy":-3,"pin":"123456"})");
    benchmark::DoNotOptimize(rig.dispatched);
}
BENCHMARK(BM_MoveCommand);

void BM_Ping(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) rig.send(R"({"type":"ping"})");
}
BENCHMARK(BM_Ping);

// A "text" command carrying about 1 KB: ASCII (arg 0) or Hangul (arg 1), whose bytes the
// UTF-8 check and the JSON reader both walk.
void BM_TextCommand(benchmark::State& state) {
    Rig rig;
    std::string body;
    while (body.size() < 1000) body += state.range(0) == 0 ? "hello world " : "\xEC\x95\x88\xEB\x85\x95 ";
    const std::string datagram = R"({"type":"text","text":")" + body + R"(","pin":"123456"})";
    for (auto _ : state) rig.send(datagram);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_TextCommand)->Arg(0)->Arg(1);

void BM_WrongPin(benchmark::State& state) {
    Rig rig;
    Log quiet;
    for (auto _ : state) {
        rig.send(R"({"type":"move","dx":5,"pin":"654321"})");
        state.PauseTiming();
        rig.guard.reset_pin_guard();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WrongPin);

}  // namespace

BENCHMARK_MAIN();
