// The action queue's put, alone and contended by four producers and the worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <filesystem>
#include <span>

#include "channel/datagram_server.h"
#include "channel/layout_store.h"
#include "channel/pin_guard.h"
#include "input/action_queue.h"
#include "input/keymap.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system.h"

using namespace tapmira;
using namespace std::chrono_literals;

namespace {

Log quiet_log;

// A put that finds room: the common case. The tasks are built, and the queue emptied, untimed.
template <bool MOVE_TASK>
void BM_put_with_room(benchmark::State& state) {
    BoundedDropQueue q(INPUT_QUEUE_CAPACITY, quiet_log);
    const InputTask proto = MOVE_TASK ? InputTask::move(5, -3) : InputTask::click();
    std::vector<InputTask> tasks(INPUT_QUEUE_CAPACITY, proto);
    std::size_t n = 0;
    for (auto _ : state) {
        q.put(std::move(tasks[n]));
        if (++n == INPUT_QUEUE_CAPACITY) {
            state.PauseTiming();
            while (q.try_take()) {
            }
            std::fill(tasks.begin(), tasks.end(), proto);
            n = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_put_with_room<false>)->Name("put/uncontended/click");
BENCHMARK(BM_put_with_room<true>)->Name("put/uncontended/move");

// A put into a full queue: the oldest task is dropped on every call.
void BM_put_full(benchmark::State& state) {
    BoundedDropQueue q(INPUT_QUEUE_CAPACITY, quiet_log);
    for (std::size_t i = 0; i < INPUT_QUEUE_CAPACITY; ++i) q.put(InputTask::click());
    for (auto _ : state) q.put(InputTask::click());
    state.counters["dropped_oldest"] = static_cast<double>(q.dropped_oldest());
}
BENCHMARK(BM_put_full)->Name("put/full_drop_oldest");

// Four producers put while one consumer takes, as the worker does. Every task put must in
// the end be taken, dropped as the oldest, lost to the race of the drop rule, or still queued.
struct Contended {
    BoundedDropQueue q{INPUT_QUEUE_CAPACITY, quiet_log};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> put{0};
    std::uint64_t taken = 0;
    std::thread consumer;
};
Contended g_contended;
std::once_flag g_consumer_started;

void BM_put_contended(benchmark::State& state) {
    std::call_once(g_consumer_started, [] {
        g_contended.consumer = std::thread([] {
            while (!g_contended.stop.load(std::memory_order_relaxed)) {
                if (g_contended.q.take(10ms)) ++g_contended.taken;
            }
        });
    });
    std::uint64_t mine = 0;
    for (auto _ : state) {
        g_contended.q.put(InputTask::click());
        ++mine;
    }
    g_contended.put.fetch_add(mine);
    state.SetItemsProcessed(static_cast<std::int64_t>(mine));
}
BENCHMARK(BM_put_contended)
    ->Name("put/contended_4_producers_1_consumer")
    ->Threads(4)
    ->UseRealTime();

// One authenticated "move" datagram through the datagram server, with the interpreter and
// the queue (drained untimed now and then), and without them, to tell their share apart.
struct DatagramPath {
    SteadyClock clock;
    PinGuard guard{"123456", clock, quiet_log};
    SystemFileSystem files;  // untouched: a move never reads or writes the store
    LayoutStore store{std::filesystem::temp_directory_path() / "tapmira-bench-unused.json", files,
                      quiet_log, &local_time_now};
    BoundedDropQueue q{INPUT_QUEUE_CAPACITY, quiet_log};
    Interpreter interpreter{quiet_log};
};

template <bool INTERPRET>
void BM_datagram(benchmark::State& state) {
    DatagramPath p;
    DatagramServer server(
        quiet_log, p.guard, p.store,
        HostInfo{[] { return std::string("h"); }, [] { return std::string("127.0.0.1"); }},
        [&p](const Command& command) {
            return INTERPRET ? p.interpreter.process_shortcut(command, p.q) : Status::done();
        });
    const std::string datagram = R"({"type": "move", "dx": 3, "dy": -2, "pin": "123456"})";
    auto bytes = std::as_bytes(std::span(datagram.data(), datagram.size()));
    auto no_reply = [](std::string_view) {};
    std::size_t n = 0;
    for (auto _ : state) {
        server.handle_datagram(bytes, 0x7F000001, no_reply);  // from 127.0.0.1
        if (++n == INPUT_QUEUE_CAPACITY) {
            state.PauseTiming();
            while (p.q.try_take()) {
            }
            n = 0;
            state.ResumeTiming();
        }
    }
    if (INTERPRET && p.q.dropped_oldest() + p.q.lost() != 0)
        state.SkipWithError("tasks were dropped");
}
BENCHMARK(BM_datagram<false>)->Name("input_path/datagram_server_only");
BENCHMARK(BM_datagram<true>)->Name("input_path/datagram_server_interpreter_put");

void contended_accounting() {
    if (!g_contended.consumer.joinable()) return;
    g_contended.stop = true;
    g_contended.consumer.join();
    std::uint64_t left = 0;
    while (g_contended.q.try_take()) ++left;
    const std::uint64_t total = g_contended.put.load();
    const std::uint64_t dropped = g_contended.q.dropped_oldest(), lost = g_contended.q.lost();
    std::printf(
        "contended accounting: put %llu = taken %llu + dropped oldest %llu + lost to the race %llu"
        " + left %llu; unaccounted %lld\n",
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(g_contended.taken),
        static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(lost),
        static_cast<unsigned long long>(left),
        static_cast<long long>(total) -
            static_cast<long long>(g_contended.taken + dropped + lost + left));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    contended_accounting();
    return 0;
}
