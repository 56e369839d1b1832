// One datagram through decode, parse, PIN test and dispatch.
#include <benchmark/benchmark.h>

#include "channel/datagram_server.h"
#include "platform/clock.h"
#include "platform/file_system.h"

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
                          HostInfo{[] { return std::string("bench-host"); },
                                   [] { return std::string("192.168.0.7"); }},
                          [this](const Command&) {
                              ++dispatched;
                              return Status::done();
                          }};
    void send(std::string_view d) {
        server.handle_datagram(std::as_bytes(std::span(d.data(), d.size())),
                               0xC0A80014,  // 192.168.0.20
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
    while (body.size() < 1000)
        body += state.range(0) == 0 ? "hello world " : "\xEC\x95\x88\xEB\x85\x95 ";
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

// The guard alone, one check per iteration. The clock moves 10 ms a check, so an address
// among many is judged once every few seconds and never reaches a lockout.
class StepClock final : public MonotonicClock {
  public:
    double now() override { return t += 0.01; }
    double t = 1000.0;
};

struct GuardRig {
    Log log;
    StepClock clock;
    PinGuard guard{"123456", clock, log};
    std::vector<std::uint32_t> addresses;
    explicit GuardRig(int count) {
        for (int i = 0; i < count; ++i)
            addresses.push_back(0xC0A80000u + static_cast<std::uint32_t>(i));
    }
};

// A phone with the right PIN; arg: other addresses with a failure on record.
void BM_GuardRightPin(benchmark::State& state) {
    GuardRig rig(static_cast<int>(state.range(0)) + 1);
    for (std::size_t i = 1; i < rig.addresses.size(); ++i)
        rig.guard.check_pin(rig.addresses[i], "000000");
    const std::uint32_t phone = rig.addresses[0];
    for (auto _ : state) benchmark::DoNotOptimize(rig.guard.check_pin(phone, "123456"));
}
BENCHMARK(BM_GuardRightPin)->Arg(0)->Arg(10000);

// Wrong PINs from 1,000 addresses in turn, each with its warning line.
void BM_GuardWrongPin(benchmark::State& state) {
    GuardRig rig(1000);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.guard.check_pin(rig.addresses[next], "000000"));
        if (++next == rig.addresses.size()) next = 0;
    }
}
BENCHMARK(BM_GuardWrongPin);

// The right PIN from 1,000 addresses in turn: phones that pass.
void BM_GuardRightPinManyPhones(benchmark::State& state) {
    GuardRig rig(1000);
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.guard.check_pin(rig.addresses[next], "123456"));
        if (++next == rig.addresses.size()) next = 0;
    }
}
BENCHMARK(BM_GuardRightPinManyPhones);

}  // namespace

BENCHMARK_MAIN();
