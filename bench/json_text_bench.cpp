// The general JSON reader on the largest datagram's worth of one shape: an object of 8,000
// three-letter members beside an array of the same 8,000 values, each read and torn down;
// and the request reader on the phone's "move" and on that object as a request.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json_text.h"
#include "channel/request.h"

using namespace tapmira;

namespace {

constexpr int MEMBERS = 8'000;

// "aaa", "aab", ... : distinct keys of three lowercase letters.
std::string three_letters(int i) {
    return {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
            static_cast<char>('a' + i % 26)};
}

// {"aaa":0,"aab":1,...}: 8 bytes a member, 8,000 members one 64 KB datagram; with
// `rounds` 2, the keys again with other values.
std::string object_text(int members, int rounds = 1) {
    std::string text = "{";
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < members; ++i) {
            if (r || i) text += ',';
            text += '"' + three_letters(i) + "\":" + std::to_string((i + r) % 10);
        }
    }
    return text + "}";
}

std::string array_text() {
    std::string text = "[";
    for (int i = 0; i < MEMBERS; ++i) {
        if (i) text += ',';
        text += std::to_string(i % 10);
    }
    return text + "]";
}

void read_each_time(benchmark::State& state, const std::string& text, std::size_t expected) {
    for (auto _ : state) {
        Json doc = parse_valid_utf8_json(text);
        if (doc.size() != expected) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ObjectOf8000Members(benchmark::State& state) {
    read_each_time(state, object_text(MEMBERS), MEMBERS);
}
BENCHMARK(BM_ObjectOf8000Members)->Unit(benchmark::kMicrosecond);

void BM_ArrayOf8000Numbers(benchmark::State& state) {
    read_each_time(state, array_text(), MEMBERS);
}
BENCHMARK(BM_ArrayOf8000Numbers)->Unit(benchmark::kMicrosecond);

// The same datagram size with each of 4,000 keys given twice: the repeats only replace values.
void BM_ObjectOf4000MembersEachTwice(benchmark::State& state) {
    read_each_time(state, object_text(MEMBERS / 2, 2), MEMBERS / 2);
}
BENCHMARK(BM_ObjectOf4000MembersEachTwice)->Unit(benchmark::kMicrosecond);

constexpr std::string_view MOVE = R"({"type": "move", "dx": 3, "dy": -2, "pin": "123456"})";

void BM_MoveRequestReader(benchmark::State& state) {
    for (auto _ : state) {
        Request request = read_request(MOVE);
        if (!std::holds_alternative<Command>(request.kind)) state.SkipWithError("not a command");
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_MoveRequestReader);

// The 8,000 members as a request's: checked, none of them kept.
void BM_RequestOf8000Members(benchmark::State& state) {
    const std::string text = object_text(MEMBERS);
    for (auto _ : state) {
        Request request = read_request(text);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RequestOf8000Members)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
