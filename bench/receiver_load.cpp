// The receiver under load, natively: the real datagram server, PIN guard, interpreter, action
// queue and input worker, with a counting input device in place of the desktop.
//
//   receiver_load serve --port P [--pin 123456] [--seconds S]
//       Serves 127.0.0.1:P until SIGINT/SIGTERM (or S seconds); prints at exit the datagrams
//       received, the tasks performed and the CPU time, so any load tool can drive it.
//   receiver_load bare --port P [--seconds S]
//       A bare UDP receive loop on 127.0.0.1:P, printing the same figures, for comparison.
//   receiver_load compare [--seconds S] [--rounds R] [--senders N]
//       Both in one run on ephemeral loopback ports: R alternating rounds of S seconds in which
//       N threads flood authenticated "move" datagrams at the bare loop and at the receiver,
//       and the latency from a datagram's arrival to the worker's hand-off to the device at a
//       paced rate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "channel/datagram_server.h"
#include "channel/layout_store.h"
#include "channel/pin_guard.h"
#include "input/action_queue.h"
#include "input/input_worker.h"
#include "input/keymap.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/udp_socket.h"

using namespace tapmira;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Timestamps by sequence number, written by one thread each.
struct Stamps {
    explicit Stamps(std::size_t n = 0) : at(n) {}
    std::vector<std::int64_t> at;
    std::atomic<std::size_t> next{0};
    void mark() {
        std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i < at.size()) at[i] = now_ns();
    }
};

class CountingDevice final : public InputDevice {
public:
    std::atomic<std::uint64_t> handed{0};
    Stamps* stamps = nullptr;
    std::atomic<std::int64_t> last_ns{0};

    bool has_key(const std::string&) override { return true; }
    CallStatus move_by(int, int) override { return count(); }
    CallStatus wheel(std::int64_t) override { return count(); }
    CallStatus click(MouseButton) override { return count(); }
    CallStatus key_down(const std::string&) override { return count(); }
    CallStatus key_up(const std::string&) override { return CallStatus::done(); }

private:
    CallStatus count() {
        handed.fetch_add(1, std::memory_order_relaxed);
        if (stamps) stamps->mark();
        last_ns.store(now_ns(), std::memory_order_relaxed);
        return CallStatus::done();
    }
};

class NoSleep final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds) override {}
};

// The server's socket, counting what it receives and when.
class CountingSocket final : public DatagramSocket {
public:
    explicit CountingSocket(UdpSocket& s) : s_(s) {}
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::int64_t> first_ns{0};
    Stamps* stamps = nullptr;

    RecvStatus receive(std::span<std::byte> buffer, std::size_t& n, Endpoint& from, std::string& error) override {
        RecvStatus st = s_.receive(buffer, n, from, error);
        if (st == RecvStatus::Ok) {
            if (received.fetch_add(1, std::memory_order_relaxed) == 0) first_ns = now_ns();
            if (stamps) stamps->mark();
        }
        return st;
    }
    CallStatus send_to(std::span<const std::byte> d, const Endpoint& to) override { return s_.send_to(d, to); }

private:
    UdpSocket& s_;
};

UdpSocket bind_loopback(std::uint16_t port) {
    UdpSocket s;
    CallStatus made = s.open();
    if (made.ok) made = s.bind("127.0.0.1", port);
    if (!made.ok) {
        std::fprintf(stderr, "bind 127.0.0.1:%u failed: %s\n", port, made.error.c_str());
        std::exit(2);
    }
    return s;
}

std::uint16_t port_of(const UdpSocket& s) {
    Endpoint local;
    return s.local_endpoint(local).ok ? local.port : 0;
}

// The receiver's units, wired as the entry point wires them.
struct Stack {
    explicit Stack(std::string pin)
        : data_dir(std::filesystem::temp_directory_path() /
                   ("tapmira-load-" + std::to_string(::getpid()))),
          guard(std::move(pin), clock, log),
          store((std::filesystem::create_directories(data_dir), data_dir / "shortcuts_db.json"), files, log,
                &local_time_now),
          queue(MOUSE_QUEUE_CAPACITY, log),
          worker(queue, pause, device, sleeper, log),
          interpreter(log),
          server(log, guard, store, HostInfo{[] { return std::string("bench"); }, [] { return std::string("127.0.0.1"); }},
                 [this](const Json& type, const CommandRequest& extra) {
                     interpreter.process_shortcut(type, extra, queue);
                 },
                 ShutdownCallback{}) {
        worker_thread = std::jthread([this](std::stop_token st) {
            set_current_thread_name("MouseWorker");
            worker.mouse_worker(st, std::chrono::milliseconds(50));
        });
    }
    ~Stack() {
        worker_thread.request_stop();
        worker_thread.join();
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
    }

    std::filesystem::path data_dir;
    Log log;  // no output: the figures, not the lines, are what counts here
    SteadyClock clock;
    SystemFileSystem files;
    PinGuard guard;
    LayoutStore store;
    BoundedDropQueue queue;
    PauseFlag pause;
    CountingDevice device;
    NoSleep sleeper;
    InputWorker worker;
    Interpreter interpreter;
    DatagramServer server;
    std::jthread worker_thread;
};

struct CpuTime {
    double user, sys;
};
CpuTime cpu_time() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6, ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6};
}

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

void wait_for_stop(double seconds) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    auto start = Clock::now();
    while (!g_stop && (seconds <= 0 || seconds_since(start) < seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int serve(std::uint16_t port, const std::string& pin, double seconds) {
    Stack stack(pin);
    UdpSocket sock = bind_loopback(port);
    CountingSocket counting(sock);
    std::printf("serving 127.0.0.1:%u with PIN %s\n", port_of(sock), pin.c_str());
    std::fflush(stdout);
    std::thread rx([&] {
            set_current_thread_name("UDPServer");
            stack.server.run(counting);
        });
    wait_for_stop(seconds);
    sock.close();
    rx.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the worker finish
    CpuTime cpu = cpu_time();
    std::printf("datagrams received %llu, tasks performed %llu (dropped oldest %llu, lost %llu), "
                "cpu %.3f s (user %.3f, sys %.3f)\n",
                static_cast<unsigned long long>(counting.received.load()),
                static_cast<unsigned long long>(stack.worker.performed()),
                static_cast<unsigned long long>(stack.queue.dropped_oldest()),
                static_cast<unsigned long long>(stack.queue.lost()), cpu.user + cpu.sys, cpu.user, cpu.sys);
    return 0;
}

// What a bare receive loop does: receive into the same buffer through the same wrapper.
struct BareLoop {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::int64_t> first_ns{0}, last_ns{0};
    void run(UdpSocket& s) {
        std::vector<std::byte> buffer(65535);
        for (;;) {
            std::size_t n = 0;
            Endpoint from;
            std::string error;
            RecvStatus st = s.receive(buffer, n, from, error);
            if (st == RecvStatus::Failed) return;
            if (st != RecvStatus::Ok) continue;
            std::int64_t t = now_ns();
            if (received.fetch_add(1, std::memory_order_relaxed) == 0) first_ns = t;
            last_ns.store(t, std::memory_order_relaxed);
        }
    }
};

int bare(std::uint16_t port, double seconds) {
    UdpSocket sock = bind_loopback(port);
    BareLoop loop;
    std::printf("bare receive loop on 127.0.0.1:%u\n", port_of(sock));
    std::fflush(stdout);
    std::thread rx([&] {
            set_current_thread_name("BareLoop");
            loop.run(sock);
        });
    wait_for_stop(seconds);
    sock.close();
    rx.join();
    CpuTime cpu = cpu_time();
    std::printf("datagrams received %llu, cpu %.3f s (user %.3f, sys %.3f)\n",
                static_cast<unsigned long long>(loop.received.load()), cpu.user + cpu.sys, cpu.user, cpu.sys);
    return 0;
}

// Floods `to` with copies of `payload` for at most `seconds` or `max_count` datagrams.
struct FloodResult {
    std::uint64_t sent;
    double seconds;
};
FloodResult flood_one(std::uint16_t to, const std::string& payload, double seconds, std::uint64_t max_count) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(to);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr int kBatch = 64;
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        iov[i] = {const_cast<char*>(payload.data()), payload.size()};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &dst;
        msgs[i].msg_hdr.msg_namelen = sizeof dst;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    auto start = Clock::now();
    std::uint64_t sent = 0;
    while (sent < max_count && seconds_since(start) < seconds) {
        int n = ::sendmmsg(fd, msgs, kBatch, 0);
        if (n > 0) sent += static_cast<std::uint64_t>(n);
    }
    double took = seconds_since(start);
    ::close(fd);
    return {sent, took};
}

// Several senders, so that the sending side is not what limits the receiving one.
FloodResult flood(std::uint16_t to, const std::string& payload, double seconds, std::uint64_t max_count,
                  int senders) {
    std::vector<FloodResult> results(static_cast<std::size_t>(senders));
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i) {
        threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = flood_one(to, payload, seconds, max_count); });
    }
    for (auto& t : threads) t.join();
    FloodResult total{0, 0};
    for (const auto& r : results) {
        total.sent += r.sent;
        total.seconds = std::max(total.seconds, r.seconds);
    }
    return total;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

int compare(double seconds, int rounds, int senders) {
    const std::string pin = "123456";
    const std::string move = R"({"type": "move", "dx": 3, "dy": -2, "pin": "123456"})";
    const std::uint64_t kMax = 50'000'000;

    // 1. and 2., alternating, so that the load of the machine falls on both alike.
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        double bare_rate, stack_rate;
        {
            UdpSocket sock = bind_loopback(0);
            BareLoop loop;
            std::thread rx([&] {
                set_current_thread_name("BareLoop");
                loop.run(sock);
            });
            FloodResult f = flood(port_of(sock), move, seconds, kMax, senders);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sock.close();
            rx.join();
            bare_rate = loop.received / ((loop.last_ns - loop.first_ns) / 1e9);
            std::printf("round %d bare loop: sent %llu in %.2f s (%.0f/s), received %llu: %.0f datagrams/s\n", round,
                        static_cast<unsigned long long>(f.sent), f.seconds, f.sent / f.seconds,
                        static_cast<unsigned long long>(loop.received.load()), bare_rate);
        }
        {
            Stack stack(pin);
            UdpSocket sock = bind_loopback(0);
            CountingSocket counting(sock);
            std::thread rx([&] {
                set_current_thread_name("UDPServer");
                stack.server.run(counting);
            });
            FloodResult f = flood(port_of(sock), move, seconds, kMax, senders);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sock.close();
            rx.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stack_rate = stack.device.handed / ((stack.device.last_ns - counting.first_ns) / 1e9);
            std::printf("round %d receiver:  sent %llu in %.2f s (%.0f/s), received %llu, handed to the device %llu "
                        "(dropped oldest %llu, lost %llu): %.0f moves/s\n",
                        round, static_cast<unsigned long long>(f.sent), f.seconds, f.sent / f.seconds,
                        static_cast<unsigned long long>(counting.received.load()),
                        static_cast<unsigned long long>(stack.device.handed.load()),
                        static_cast<unsigned long long>(stack.queue.dropped_oldest()),
                        static_cast<unsigned long long>(stack.queue.lost()), stack_rate);
        }
        ratios.push_back(stack_rate / bare_rate);
        std::printf("round %d throughput ratio receiver/bare: %.1f%%\n", round, 100.0 * ratios.back());
    }
    std::printf("median throughput ratio over %d rounds: %.1f%%\n", rounds, 100.0 * percentile(ratios, 0.5));

    // 3. Latency at a paced rate that never fills the queue.
    {
        constexpr std::size_t kCount = 20000;
        constexpr auto kGap = std::chrono::microseconds(100);
        Stack stack(pin);
        Stamps arrivals(kCount), handoffs(kCount), sends(kCount);
        stack.device.stamps = &handoffs;
        UdpSocket sock = bind_loopback(0);
        CountingSocket counting(sock);
        counting.stamps = &arrivals;
        std::thread rx([&] {
            set_current_thread_name("UDPServer");
            stack.server.run(counting);
        });

        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port_of(sock));
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto next = Clock::now();
        for (std::size_t i = 0; i < kCount; ++i) {
            while (Clock::now() < next) {
            }
            sends.mark();
            ::sendto(fd, move.data(), move.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
            next += kGap;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sock.close();
        rx.join();
        std::size_t got = std::min(arrivals.next.load(), handoffs.next.load());
        if (arrivals.next != kCount || handoffs.next != kCount) {
            std::printf("latency: %zu arrivals and %zu hand-offs of %zu sent; figures unreliable\n",
                        arrivals.next.load(), handoffs.next.load(), kCount);
        }
        std::vector<double> arrival_to_handoff, send_to_handoff;
        for (std::size_t i = 0; i < got; ++i) {
            arrival_to_handoff.push_back((handoffs.at[i] - arrivals.at[i]) / 1e3);
            send_to_handoff.push_back((handoffs.at[i] - sends.at[i]) / 1e3);
        }
        std::printf("latency over %zu paced moves (one per %lld us), microseconds:\n", got,
                    static_cast<long long>(kGap.count()));
        std::printf("  arrival -> device: median %.1f, p90 %.1f, p99 %.1f, max %.1f\n",
                    percentile(arrival_to_handoff, 0.5), percentile(arrival_to_handoff, 0.9),
                    percentile(arrival_to_handoff, 0.99), percentile(arrival_to_handoff, 1.0));
        std::printf("  send    -> device: median %.1f, p90 %.1f, p99 %.1f\n", percentile(send_to_handoff, 0.5),
                    percentile(send_to_handoff, 0.9), percentile(send_to_handoff, 0.99));
    }
    CpuTime cpu = cpu_time();
    std::printf("cpu %.3f s (user %.3f, sys %.3f)\n", cpu.user + cpu.sys, cpu.user, cpu.sys);
    return 0;
}

double arg_double(int argc, char** argv, const char* name, double def) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
    }
    return def;
}

std::string arg_text(int argc, char** argv, const char* name, const char* def) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return def;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    double seconds = arg_double(argc, argv, "--seconds", mode == "compare" ? 1.0 : 0.0);
    auto port = static_cast<std::uint16_t>(arg_double(argc, argv, "--port", 0));
    if (mode == "serve") return serve(port, arg_text(argc, argv, "--pin", "123456"), seconds);
    if (mode == "bare") return bare(port, seconds);
    if (mode == "compare") {
        return compare(std::min(seconds, 10.0), std::clamp(static_cast<int>(arg_double(argc, argv, "--rounds", 3)), 1, 10),
                       std::clamp(static_cast<int>(arg_double(argc, argv, "--senders", 2)), 1, 8));
    }
    std::fprintf(stderr, "usage: %s serve|bare --port P [--seconds S] [--pin PIN] | compare [--seconds S] [--rounds R] [--senders N]\n", argv[0]);
    return 2;
}
