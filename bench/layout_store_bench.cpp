// A sync of a 60 KB layout document and a fetch of it, through the datagram handler as the
// phone drives them, plus the parts: the one load per run and the file's text.
//   layout_store_bench [--dir=FOLDER]   (default: a scratch folder in the current one)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "channel/datagram_server.h"
#include "channel/layout_store.h"
#include "channel/pin_guard.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace tapmira {
namespace {

std::filesystem::path g_dir;

// Writes go nowhere: what a sync costs without the disk.
class DiscardFiles final : public FileSystem {
  public:
    Result<std::string> read_file(const std::filesystem::path&) override {
        return Status::not_found("none");
    }
    Status write_file_flushed(const std::filesystem::path&, std::string_view bytes) override {
        benchmark::DoNotOptimize(bytes.data());
        return Status::done();
    }
    Status replace_file(const std::filesystem::path&, const std::filesystem::path&) override {
        return Status::done();
    }
    Status move_file(const std::filesystem::path&, const std::filesystem::path&) override {
        return Status::done();
    }
    void remove_file(const std::filesystem::path&) noexcept override {}
    Result<std::vector<FolderFile>> list_files(const std::filesystem::path&) override {
        return Status::not_found("none");
    }
    Result<FileTime> modified_time(const std::filesystem::path&) override {
        return Status::not_found("none");
    }
    Status make_folders(const std::filesystem::path&) override { return Status::done(); }
};

// Four grids of buttons, each with a label (some Korean), an action and a few settings,
// grown until the document, written as the fetch reply writes it, reaches about 60 KB: the
// largest that still comes back in one datagram.
Json layout_request(std::size_t target_bytes) {
    Json request = {{"type", "sync_shortcuts"}, {"pin", "123456"}};
    const char* grids[] = {"3x3", "4x4", "5x5", "user"};
    for (const char* g : grids) request[g] = Json::array();
    for (int i = 0; dump_ascii_line(request).size() < target_bytes; ++i) {
        Json button = {
            {"id", i},
            {"label", i % 16 == 0 ? "볼륨 " + std::to_string(i) : "Button " + std::to_string(i)},
            {"action",
             {{"type", "hotkey"}, {"keys", {"ctrl", "shift", "f" + std::to_string(i % 24 + 1)}}}},
            {"color", "#3366ff"},
            {"repeat", i % 3 == 0}};
        request[grids[i % 4]].push_back(std::move(button));
    }
    return request;
}

const std::string& sync_text() {
    static const std::string text = dump_ascii_line(layout_request(60 * 1024));
    return text;
}

struct Receiver {
    explicit Receiver(FileSystem& fs)
        : store(g_dir / "shortcuts_db.json", fs, log, &local_time_now),
          guard("123456", clock, log),
          server(
              log, guard, store,
              HostInfo{[] { return std::string("pc"); }, [] { return std::string("127.0.0.1"); }},
              [](const Command&) { return Status::done(); }, &reply_clock) {}
    std::size_t send(const std::string& text) {
        std::size_t replied = 0;
        server.handle_datagram(std::as_bytes(std::span(text.data(), text.size())),
                               0x7F000001,  // 127.0.0.1
                               [&](std::string_view r) { replied += r.size(); });
        return replied;
    }
    // A minute passes between any two layout replies, so every fetch is within its budget
    // and measures the whole reply.
    struct MinutePerCall final : MonotonicClock {
        double t = 0;
        double now() override { return t += 60; }
    };
    Log log;  // no output: the figures are the store's, not the log file's
    SteadyClock clock;
    MinutePerCall reply_clock;
    LayoutStore store;
    PinGuard guard;
    DatagramServer server;
};

void BM_SyncToDisk(benchmark::State& state) {
    SystemFileSystem fs;
    Receiver r(fs);
    for (auto _ : state) r.send(sync_text());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sync_text().size()));
    state.counters["request_bytes"] = static_cast<double>(sync_text().size());
    state.counters["file_bytes"] =
        static_cast<double>(std::filesystem::file_size(g_dir / "shortcuts_db.json"));
}
BENCHMARK(BM_SyncToDisk)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SyncWithoutDisk(benchmark::State& state) {
    DiscardFiles fs;
    Receiver r(fs);
    for (auto _ : state) r.send(sync_text());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sync_text().size()));
}
BENCHMARK(BM_SyncWithoutDisk)->Unit(benchmark::kMicrosecond);

void BM_Fetch(benchmark::State& state) {
    DiscardFiles fs;
    Receiver r(fs);
    r.send(sync_text());
    const std::string fetch = R"({"type": "fetch_shortcuts", "pin": "123456"})";
    std::size_t reply = 0;
    for (auto _ : state) reply = r.send(fetch);
    if (reply == 0) state.SkipWithError("no reply");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply));
    state.counters["reply_bytes"] = static_cast<double>(reply);
}
BENCHMARK(BM_Fetch)->Unit(benchmark::kMicrosecond);

// The one read of the file per run: read, UTF-8 check, parse.
void BM_FirstLoad(benchmark::State& state) {
    SystemFileSystem fs;
    {
        Receiver r(fs);
        r.send(sync_text());
    }
    for (auto _ : state) {
        Log log;
        LayoutStore store(g_dir / "shortcuts_db.json", fs, log, &local_time_now);
        benchmark::DoNotOptimize(store.load_db().size());
    }
}
BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMicrosecond);

// The server's share of a sync: the request's JSON parse.
void BM_ParseRequest(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_json(sync_text()).size());
}
BENCHMARK(BM_ParseRequest)->Unit(benchmark::kMicrosecond);

void BM_FileText(benchmark::State& state) {
    Json doc = layout_request(60 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(layout_file_text(doc).size());
}
BENCHMARK(BM_FileText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tapmira

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::filesystem::path dir = std::filesystem::current_path() / "layout_store_bench.tmp";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--dir=")) {
            dir = a.substr(6);
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    std::filesystem::create_directories(dir);
    tapmira::g_dir = dir;
    benchmark::AddCustomContext("store_dir", dir.string());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(dir / "shortcuts_db.json", ec);
    std::filesystem::remove(dir / "shortcuts_db.json.tmp", ec);
    std::filesystem::remove(dir, ec);  // only when empty
    return 0;
}
