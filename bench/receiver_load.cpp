// The receiver under load, natively: the real datagram server, PIN guard, interpreter, action
// queue and input worker, with a counting input device in place of the desktop.
//
//   receiver_load serve --port P [--pin 123456] [--seconds S]
//       Serves 127.0.0.1:P until SIGINT/SIGTERM (or S seconds); prints at exit the datagrams
//       received, the tasks performed and the CPU time, so any load tool can drive it.
//   receiver_load bare --port P [--seconds S]
//       A bare UDP receive loop on 127.0.0.1:P, printing the same figures, for comparison.
//   Every socket here but burst mode's first gets the receiver's receive buffer (4 MiB). No
//   thread measured reads a clock per datagram (a sampling thread times the last one).
//   receiver_load compare [--seconds S] [--rounds R] [--senders N]
//       Both in one run on ephemeral loopback ports: R alternating rounds of S seconds in which
//       N threads flood authenticated "move" datagrams at the bare loop and at the receiver,
//       and the latency from a datagram's arrival to the worker's hand-off to the device at a
//       paced rate.
//   receiver_load cpu [--count N] [--rate R] [--rounds R]
//       Thread CPU time per datagram for four kinds (authenticated "move", wrong PIN from one
//       source, plain "scan", 1 KB "text"), the receiver's receive thread and worker beside a
//       bare receive loop and a bare echo with the same receive buffer, paced at R per second;
//       for "move" also the bare loop handing each datagram to the worker through the queue,
//       and the anchor: a minimal two-thread receiver (receive thread -> mutex, std::deque and
//       condition variable -> a worker that only consumes), the least any design with one
//       input worker can cost, with the receiver's ratio to it and to the bare loop in each
//       round; and the tasks the queue gave up. Rounds alternate the kinds of receiver.
//   receiver_load memory [--sources N]
//       Resident memory before and after wrong PINs from N distinct sources 127.x.y.z, and
//       after the right PIN from N more.
//   receiver_load burst [--count N]
//       N moves sent at once: what the bare loop and the receiver, same buffer, receive.
//   receiver_load logflood [--seconds S] [--sources N]
//       S seconds of wrong PINs from one address, then one from each of N addresses, into a
//       real log file: its growth, and whether the start and lockout lines are still in it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log_fold.h"
#include "channel/datagram_server.h"
#include "channel/interface_monitor.h"
#include "channel/layout_store.h"
#include "channel/local_address.h"
#include "channel/pin_guard.h"
#include "input/action_queue.h"
#include "input/desktop_actions.h"
#include "input/input_worker.h"
#include "input/keymap.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/network_watch.h"
#include "platform/system.h"
#include "platform/udp_socket.h"

using namespace tapmira;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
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

// The time at which a counter last grew, sampled every millisecond on a thread of its own, so
// that the threads measured read no clock per datagram or per move.
class LastGrowth {
  public:
    explicit LastGrowth(const std::atomic<std::uint64_t>& counter)
        : counter_(counter), thread_([this](std::stop_token stop) { run(stop); }) {}
    std::int64_t last_ns() const { return last_ns_.load(); }

  private:
    void run(std::stop_token stop) {
        std::uint64_t seen = counter_.load();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::uint64_t now = counter_.load();
            if (now != seen) last_ns_ = now_ns();
            seen = now;
        }
    }
    const std::atomic<std::uint64_t>& counter_;
    std::atomic<std::int64_t> last_ns_{0};
    std::jthread thread_;
};

// Counts what it is handed and nothing more: no clock read per move (the latency mode's
// stamps aside).
class CountingDevice final : public InputDevice {
  public:
    std::atomic<std::uint64_t> handed{0};
    Stamps* stamps = nullptr;

    bool has_key(Key) override { return true; }
    Status move_by(int, int) override { return count(); }
    Status wheel(std::int64_t) override { return count(); }
    Status click(MouseButton) override { return count(); }
    Status key_down(Key) override { return count(); }
    Status key_up(Key) override { return Status::done(); }

  private:
    Status count() {
        handed.fetch_add(1, std::memory_order_relaxed);
        if (stamps) stamps->mark();
        return Status::done();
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

    Result<ReceivedDatagram> receive(std::span<std::byte> buffer) override {
        Result<ReceivedDatagram> got = s_.receive(buffer);
        if (got) count();
        return got;
    }
    Result<std::size_t> receive_batch(std::span<const std::span<std::byte>> buffers,
                                      std::span<ReceivedDatagram> got) override {
        Result<std::size_t> n = s_.receive_batch(buffers, got);
        if (n) {
            for (std::size_t i = 0; i < *n; ++i) count();
        }
        return n;
    }
    Status send_to(std::span<const std::byte> d, const Endpoint& to) override {
        return s_.send_to(d, to);
    }

  private:
    void count() {
        if (received.fetch_add(1, std::memory_order_relaxed) == 0) first_ns = now_ns();
        if (stamps) stamps->mark();
    }
    UdpSocket& s_;
};

// Every mode's sockets, the bare loops' included, get the receiver's own receive buffer, so
// that a comparison is of the code alone; 0 keeps the system's default (burst mode).
UdpSocket bind_loopback(std::uint16_t port, int receive_buffer = RECEIVE_BUFFER_BYTES) {
    UdpSocket s;
    Status made = s.open();
    if (made.ok() && receive_buffer > 0) s.set_receive_buffer(receive_buffer);
    if (made.ok()) made = s.bind("127.0.0.1", port);
    if (!made.ok()) {
        std::fprintf(stderr, "bind 127.0.0.1:%u failed: %s\n", port, made.text().c_str());
        std::exit(2);
    }
    return s;
}

std::uint16_t port_of(const UdpSocket& s) {
    Result<Endpoint> local = s.local_endpoint();
    return local ? local->port : 0;
}

// The clipboard as a heap copy of the text: the paste path without a desktop.
class HeapClipboard final : public Clipboard {
  public:
    Status set_text(std::u16string_view text) override {
        held.assign(text);
        return Status::done();
    }
    std::u16string held;
};
class NoLauncher final : public ProcessLauncher {
  public:
    Status start_program(const std::vector<std::string>&) override { return Status::done(); }
    Status start_shell(const std::string&) override { return Status::done(); }
    std::optional<std::string> registered_program(const std::string&) override {
        return std::nullopt;
    }
    Status shell_open(const std::string&) override { return Status::done(); }
};
class NoScreen final : public ScreenCapture {
  public:
    Status save_png(const std::string&) override { return Status::done(); }
};

// The receiver's units, wired as the entry point wires them, with the real log file (and its
// folding) in a temporary data folder.
struct Stack {
    explicit Stack(std::string pin)
        : data_dir(std::filesystem::temp_directory_path() /
                   ("tapmira-load-" + std::to_string(::getpid()) + "-" + std::to_string(serial++))),
          log(&local_time_now),
          guard(std::move(pin), clock, log),
          store((std::filesystem::create_directories(data_dir), data_dir / "shortcuts_db.json"),
                files, log, &local_time_now),
          queue(INPUT_QUEUE_CAPACITY, log),
          worker(queue, pause, device, sleeper, log),
          actions(log, clipboard, launcher, screen, ScreenshotPlace{}, "https://www.example.com/"),
          commands(actions),
          interpreter(log, &commands),
          local_ip([] { return get_local_ip("192.0.2.1"); }, clock),
          pc_name(&host_name, clock),
          interfaces(log, &ipv4_interfaces),
          local_addresses(interfaces, [this] { return local_ip.get(); }),
          server(log, guard, store,
                 HostInfo{[this] { return pc_name.get(); }, [this] { return local_ip.get(); },
                          [this](const std::string& sender) {
                              return local_addresses.for_sender(sender);
                          }},
                 [this](const Command& command) {
                     return interpreter.process_shortcut(command, queue);
                 }) {
        interfaces.look();  // the receiver's monitor thread looks every 2 s; here once is enough
        log.attach_if_none(RotatingFileOutput::open(log_path()));
        std::vector<FoldRule> rules = datagram_fold_rules();
        for (const FoldRule& rule : input_fold_rules()) rules.push_back(rule);
        log.set_filter(std::make_unique<LineFolding>(clock, std::move(rules)));
        worker_thread = std::jthread([this](std::stop_token st) {
            set_current_thread_name("MouseWorker");
            worker.mouse_worker(st);
        });
    }
    ~Stack() {
        worker_thread.request_stop();
        queue.wake_takers();
        worker_thread.join();
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
    }
    std::filesystem::path log_path() const { return data_dir / "server_log.txt"; }

    static inline int serial = 0;
    std::filesystem::path data_dir;
    Log log;
    SteadyClock clock;
    SystemFileSystem files;
    PinGuard guard;
    LayoutStore store;
    BoundedDropQueue queue;
    PauseFlag pause;
    CountingDevice device;
    NoSleep sleeper;
    InputWorker worker;
    HeapClipboard clipboard;
    NoLauncher launcher;
    NoScreen screen;
    DesktopActions actions;
    // The special actions without a desktop around them: no browser, no player, no power box.
    struct ActionsOnly final : CommandDesktop {
        explicit ActionsOnly(SpecialActions& a) : actions(a) {}
        bool is_browser_active() override { return false; }
        void wheel_shorts_scroll(const std::string&) override {}
        std::string get_foreground_process() override { return {}; }
        SpecialActions* special_actions() override { return &actions; }
        void request_power(const std::string&) override {}
        SpecialActions& actions;
    } commands;
    Interpreter interpreter;
    RefreshedText local_ip;
    RefreshedText pc_name;
    // The discovery reply's address as the receiver finds it: per sender, from the interfaces.
    InterfaceMonitor interfaces;
    LocalAddresses local_addresses;
    DatagramServer server;
    std::jthread worker_thread;
};

struct CpuTime {
    double user, sys;
};
CpuTime cpu_time() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6,
            ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6};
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
    std::printf(
        "datagrams received %llu, tasks performed %llu (dropped oldest %llu, lost %llu), "
        "cpu %.3f s (user %.3f, sys %.3f)\n",
        static_cast<unsigned long long>(counting.received.load()),
        static_cast<unsigned long long>(stack.worker.performed()),
        static_cast<unsigned long long>(stack.queue.dropped_oldest()),
        static_cast<unsigned long long>(stack.queue.lost()), cpu.user + cpu.sys, cpu.user, cpu.sys);
    return 0;
}

// What a bare receive loop does: one datagram per receive into a buffer of the same size
// through the same wrapper; with `reply`, a bare echo that answers every datagram with it.
// Apart from the first datagram's, it reads no clock.
struct BareLoop {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::int64_t> first_ns{0};
    const std::string* reply = nullptr;
    // With a queue: each datagram becomes one move task for a worker, received and handed over
    // the way the receiver receives and hands over (in batches, wake-ups held to a batch's
    // end), nothing parsed.
    BoundedDropQueue* queue = nullptr;
    void run(UdpSocket& s) {
        if (queue) return run_handing_over(s);
        std::vector<std::byte> buffer(65535);
        for (;;) {
            Result<ReceivedDatagram> got = s.receive(buffer);
            if (!got) {
                if (got.code() == RECEIVE_REPORT) continue;
                return;
            }
            if (reply)
                (void)s.send_to(std::as_bytes(std::span(reply->data(), reply->size())), got->from);
            count();
        }
    }

  private:
    void run_handing_over(UdpSocket& s) {
        BurstReceiver incoming(s);
        for (;;) {
            Status st = incoming.next([&](std::span<const std::byte>, const Endpoint&) {
                queue->put(InputTask::move(3, -2));
                count();
            });
            if (!st.ok() && st.code() != RECEIVE_REPORT) return;
        }
    }
    void count() {
        if (received.fetch_add(1, std::memory_order_relaxed) == 0) first_ns = now_ns();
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
                static_cast<unsigned long long>(loop.received.load()), cpu.user + cpu.sys, cpu.user,
                cpu.sys);
    return 0;
}

// Floods `to` with copies of `payload` for at most `seconds` or `max_count` datagrams.
struct FloodResult {
    std::uint64_t sent;
    double seconds;
};
FloodResult flood_one(std::uint16_t to, const std::string& payload, double seconds,
                      std::uint64_t max_count) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(to);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr int BATCH = 64;
    iovec iov[BATCH];
    mmsghdr msgs[BATCH];
    for (int i = 0; i < BATCH; ++i) {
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
        int n = ::sendmmsg(fd, msgs, BATCH, 0);
        if (n > 0) sent += static_cast<std::uint64_t>(n);
    }
    double took = seconds_since(start);
    ::close(fd);
    return {sent, took};
}

// Several senders, so that the sending side is not what limits the receiving one.
FloodResult flood(std::uint16_t to, const std::string& payload, double seconds,
                  std::uint64_t max_count, int senders) {
    std::vector<FloodResult> results(static_cast<std::size_t>(senders));
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i) {
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] = flood_one(to, payload, seconds, max_count);
        });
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
    const std::uint64_t MAX = 50'000'000;

    // 1. and 2., alternating, so that the load of the machine falls on both alike.
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        double bare_rate, stack_rate;
        {
            UdpSocket sock = bind_loopback(0);
            BareLoop loop;
            LastGrowth last(loop.received);
            std::thread rx([&] {
                set_current_thread_name("BareLoop");
                loop.run(sock);
            });
            FloodResult f = flood(port_of(sock), move, seconds, MAX, senders);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sock.close();
            rx.join();
            bare_rate = loop.received / ((last.last_ns() - loop.first_ns) / 1e9);
            std::printf(
                "round %d bare loop: sent %llu in %.2f s (%.0f/s), received %llu: %.0f "
                "datagrams/s\n",
                round, static_cast<unsigned long long>(f.sent), f.seconds, f.sent / f.seconds,
                static_cast<unsigned long long>(loop.received.load()), bare_rate);
        }
        {
            Stack stack(pin);
            UdpSocket sock = bind_loopback(0);
            CountingSocket counting(sock);
            LastGrowth last(stack.device.handed);
            std::thread rx([&] {
                set_current_thread_name("UDPServer");
                stack.server.run(counting);
            });
            FloodResult f = flood(port_of(sock), move, seconds, MAX, senders);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sock.close();
            rx.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stack_rate = stack.device.handed / ((last.last_ns() - counting.first_ns) / 1e9);
            std::printf(
                "round %d receiver:  sent %llu in %.2f s (%.0f/s), received %llu, handed to the "
                "device %llu "
                "(dropped oldest %llu, lost %llu): %.0f moves/s\n",
                round, static_cast<unsigned long long>(f.sent), f.seconds, f.sent / f.seconds,
                static_cast<unsigned long long>(counting.received.load()),
                static_cast<unsigned long long>(stack.device.handed.load()),
                static_cast<unsigned long long>(stack.queue.dropped_oldest()),
                static_cast<unsigned long long>(stack.queue.lost()), stack_rate);
        }
        ratios.push_back(stack_rate / bare_rate);
        std::printf("round %d throughput ratio receiver/bare: %.1f%%\n", round,
                    100.0 * ratios.back());
    }
    std::printf("median throughput ratio over %d rounds: %.1f%%\n", rounds,
                100.0 * percentile(ratios, 0.5));

    // 3. Latency at a paced rate that never fills the queue.
    {
        constexpr std::size_t COUNT = 20000;
        constexpr auto GAP = std::chrono::microseconds(100);
        Stack stack(pin);
        Stamps arrivals(COUNT), handoffs(COUNT), sends(COUNT);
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
        for (std::size_t i = 0; i < COUNT; ++i) {
            while (Clock::now() < next) {
            }
            sends.mark();
            ::sendto(fd, move.data(), move.size(), 0, reinterpret_cast<sockaddr*>(&dst),
                     sizeof dst);
            next += GAP;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sock.close();
        rx.join();
        std::size_t got = std::min(arrivals.next.load(), handoffs.next.load());
        if (arrivals.next != COUNT || handoffs.next != COUNT) {
            std::printf("latency: %zu arrivals and %zu hand-offs of %zu sent; figures unreliable\n",
                        arrivals.next.load(), handoffs.next.load(), COUNT);
        }
        std::vector<double> arrival_to_handoff, send_to_handoff;
        for (std::size_t i = 0; i < got; ++i) {
            arrival_to_handoff.push_back((handoffs.at[i] - arrivals.at[i]) / 1e3);
            send_to_handoff.push_back((handoffs.at[i] - sends.at[i]) / 1e3);
        }
        std::printf("latency over %zu paced moves (one per %lld us), microseconds:\n", got,
                    static_cast<long long>(GAP.count()));
        std::printf("  arrival -> device: median %.1f, p90 %.1f, p99 %.1f, max %.1f\n",
                    percentile(arrival_to_handoff, 0.5), percentile(arrival_to_handoff, 0.9),
                    percentile(arrival_to_handoff, 0.99), percentile(arrival_to_handoff, 1.0));
        std::printf("  send    -> device: median %.1f, p90 %.1f, p99 %.1f\n",
                    percentile(send_to_handoff, 0.5), percentile(send_to_handoff, 0.9),
                    percentile(send_to_handoff, 0.99));
    }
    CpuTime cpu = cpu_time();
    std::printf("cpu %.3f s (user %.3f, sys %.3f)\n", cpu.user + cpu.sys, cpu.user, cpu.sys);
    return 0;
}

double thread_cpu_seconds(pthread_t t) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double own_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The receiver serving an ephemeral loopback port on its own "UDPServer" thread.
struct Served {
    Stack stack{"123456"};
    UdpSocket sock = bind_loopback(0, RECEIVE_BUFFER_BYTES);
    CountingSocket counting{sock};
    double rx_cpu = 0;  // the receive thread's CPU time, once stopped
    std::thread rx{[this] {
        set_current_thread_name("UDPServer");
        stack.server.run(counting);
        rx_cpu = own_cpu_seconds();
    }};
    ~Served() { stop(); }
    std::uint16_t port() const { return port_of(sock); }
    std::uint64_t received() const { return counting.received.load(); }
    void stop() {
        sock.close();
        if (rx.joinable()) rx.join();
    }
};

int loopback_sender(const char* source = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_one(int fd, std::uint16_t port, const std::string& payload) {
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
}

// `count` copies at `rate` per second from one source; then waits until `received` stops
// growing. Returns the datagrams sent.
std::uint64_t paced_send(std::uint16_t port, const std::string& payload, std::uint64_t count,
                         double rate, const std::function<std::uint64_t()>& received) {
    if (rate <= 0) {
        // As fast as two senders go: the receiving thread then never waits for a datagram.
        flood(port, payload, 10.0, count / 2, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return count;
    }
    int fd = loopback_sender();
    auto gap = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
    auto next = Clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        while (Clock::now() < next) {
        }
        send_one(fd, port, payload);
        next += gap;
    }
    ::close(fd);
    std::uint64_t last = ~0ull;
    for (int quiet = 0; quiet < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::uint64_t now = received();
        if (now >= count) break;
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return count;
}

struct CpuFigures {
    double rx_us = 0, worker_us = 0;
    std::uint64_t received = 0;
    std::uint64_t queue_dropped = 0;  // tasks the full action queue gave up
    double total() const { return rx_us + worker_us; }
};

// A bare receive loop; with `reply`, a bare echo that answers each datagram with it.
CpuFigures bare_run(const std::string& payload, const std::string* reply, std::uint64_t count,
                    double rate) {
    UdpSocket sock = bind_loopback(0, RECEIVE_BUFFER_BYTES);
    BareLoop loop;
    loop.reply = reply;
    double cpu = 0;
    std::thread rx([&] {
        set_current_thread_name("BareLoop");
        loop.run(sock);
        cpu = own_cpu_seconds();
    });
    paced_send(port_of(sock), payload, count, rate, [&] { return loop.received.load(); });
    sock.close();
    rx.join();
    CpuFigures f;
    f.received = loop.received;
    f.rx_us = f.received ? cpu * 1e6 / static_cast<double>(f.received) : 0;
    return f;
}

// The least any receiver that hands each move to one input worker through the queue can
// cost: the bare loop plus the hand-off and the worker, with no parsing and no PIN test.
CpuFigures handoff_run(const std::string& payload, std::uint64_t count, double rate) {
    Log log;
    BoundedDropQueue queue(INPUT_QUEUE_CAPACITY, log);
    PauseFlag pause;
    CountingDevice device;
    NoSleep sleeper;
    InputWorker worker(queue, pause, device, sleeper, log);
    std::jthread worker_thread([&](std::stop_token st) {
        set_current_thread_name("MouseWorker");
        worker.mouse_worker(st);
    });
    UdpSocket sock = bind_loopback(0, RECEIVE_BUFFER_BYTES);
    BareLoop loop;
    loop.queue = &queue;
    double cpu = 0;
    std::thread rx([&] {
        set_current_thread_name("HandOffLoop");
        loop.run(sock);
        cpu = own_cpu_seconds();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double worker_before = thread_cpu_seconds(worker_thread.native_handle());
    paced_send(port_of(sock), payload, count, rate, [&] { return loop.received.load(); });
    double worker_after = thread_cpu_seconds(worker_thread.native_handle());
    sock.close();
    rx.join();
    worker_thread.request_stop();
    queue.wake_takers();
    CpuFigures f;
    f.received = loop.received;
    if (f.received) {
        f.rx_us = cpu * 1e6 / static_cast<double>(f.received);
        f.worker_us = (worker_after - worker_before) * 1e6 / static_cast<double>(f.received);
    }
    return f;
}

// The anchor: the least any design with one input worker can cost, written the plainest way.
// A receive thread puts one small task per datagram on a std::deque under a mutex and
// signals a condition variable; a worker takes the tasks one by one and only consumes them.
// Nothing parsed, no PIN test, no bound, no held wake-ups.
CpuFigures anchor_run(const std::string& payload, std::uint64_t count, double rate) {
    struct Task {
        int dx, dy;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Task> tasks;
    bool closed = false;
    std::atomic<std::uint64_t> received{0}, consumed{0};
    double rx_cpu = 0, worker_cpu = 0;
    UdpSocket sock = bind_loopback(0);
    std::thread worker([&] {
        set_current_thread_name("AnchorWorker");
        for (;;) {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return !tasks.empty() || closed; });
            if (tasks.empty()) break;
            Task t = tasks.front();
            tasks.pop_front();
            lock.unlock();
            // Consumed as the counting device consumes the receiver's: one atomic count.
            consumed.fetch_add(static_cast<std::uint64_t>(t.dx != 0 || t.dy != 0),
                               std::memory_order_relaxed);
        }
        worker_cpu = own_cpu_seconds();
    });
    std::thread rx([&] {
        set_current_thread_name("AnchorLoop");
        std::vector<std::byte> buffer(65535);
        for (;;) {
            Result<ReceivedDatagram> got = sock.receive(buffer);
            if (!got) {
                if (got.code() == RECEIVE_REPORT) continue;
                break;
            }
            {
                std::lock_guard lock(mutex);
                tasks.push_back({3, -2});
            }
            ready.notify_one();
            received.fetch_add(1, std::memory_order_relaxed);
        }
        rx_cpu = own_cpu_seconds();
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_one();
    });
    paced_send(port_of(sock), payload, count, rate, [&] { return received.load(); });
    sock.close();
    rx.join();
    worker.join();
    CpuFigures f;
    f.received = received;
    if (f.received) {
        f.rx_us = rx_cpu * 1e6 / static_cast<double>(f.received);
        f.worker_us = worker_cpu * 1e6 / static_cast<double>(f.received);
    }
    if (consumed != received)
        std::printf("anchor: %llu of %llu tasks not consumed\n",
                    static_cast<unsigned long long>(received - consumed),
                    static_cast<unsigned long long>(received.load()));
    return f;
}

CpuFigures receiver_run(const std::string& payload, std::uint64_t count, double rate) {
    Served rx;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double worker_before = thread_cpu_seconds(rx.stack.worker_thread.native_handle());
    paced_send(rx.port(), payload, count, rate, [&] { return rx.received(); });
    double worker_after = thread_cpu_seconds(rx.stack.worker_thread.native_handle());
    rx.stop();
    CpuFigures f;
    f.received = rx.received();
    if (f.received) {
        f.rx_us = rx.rx_cpu * 1e6 / static_cast<double>(f.received);
        f.worker_us = (worker_after - worker_before) * 1e6 / static_cast<double>(f.received);
    }
    f.queue_dropped = rx.stack.queue.dropped_oldest() + rx.stack.queue.lost();
    return f;
}

int cpu_mode(std::uint64_t count, double rate, int rounds, const std::string& only) {
    Stack probe("123456");
    const std::string scan_reply = probe.server.discovery_reply("127.0.0.1");
    const std::string invalid(INVALID_PIN_REPLY);
    std::string text = R"({"type": "text", "pin": "123456", "text": ")";
    // 1 KB of mixed text: ASCII, Hangul and an emoji, as a phone pastes it.
    while (text.size() < 1000) text += "Tapmira 한글 텍스트 😀 ";
    text += "\"}";
    const struct {
        const char* name;
        std::string payload;
        const std::string* echo;  // the reply the receiver sends, which the bare echo sends too
        bool handoff;             // also the bare loop that hands each datagram to the worker
    } kinds[] = {
        {"authenticated move", R"({"type": "move", "dx": 3, "dy": -2, "pin": "123456"})", nullptr,
         true},
        {"wrong PIN, one source", R"({"type": "move", "dx": 3, "dy": -2, "pin": "000000"})",
         &invalid, false},
        {"plain scan", "scan", &scan_reply, false},
        {"1 KB text", text, nullptr, false},
    };
    std::printf(
        "thread CPU per datagram received, microseconds; %llu datagrams per run %s, %d rounds, "
        "receive buffer %d bytes asked; medians\n",
        static_cast<unsigned long long>(count),
        rate > 0 ? ("paced at " + std::to_string(static_cast<long>(rate)) + "/s").c_str()
                 : "flooded",
        rounds, RECEIVE_BUFFER_BYTES);
    std::printf("%-22s %9s %9s %9s %9s %9s %11s %11s\n", "datagram", "bare", "echo", "rx", "worker",
                "receiver", "rcv/bare", "rcv/echo");
    for (const auto& k : kinds) {
        if (!only.empty() && std::string(k.name).find(only) == std::string::npos) continue;
        std::vector<double> bare, echo, rx, worker, total, vs_bare, vs_echo, hand_rx, hand_worker,
            hand_vs_bare;
        std::vector<double> anchor_rx, anchor_worker, anchor_total, vs_anchor;
        std::uint64_t lost = 0, queue_dropped = 0, received = 0;
        for (int r = 0; r < rounds; ++r) {
            CpuFigures b = bare_run(k.payload, nullptr, count, rate);
            CpuFigures e = k.echo ? bare_run(k.payload, k.echo, count, rate) : b;
            CpuFigures v = receiver_run(k.payload, count, rate);
            if (k.handoff) {
                CpuFigures h = handoff_run(k.payload, count, rate);
                hand_rx.push_back(h.rx_us);
                hand_worker.push_back(h.worker_us);
                hand_vs_bare.push_back(h.total() / b.rx_us);
                CpuFigures a = anchor_run(k.payload, count, rate);
                anchor_rx.push_back(a.rx_us);
                anchor_worker.push_back(a.worker_us);
                anchor_total.push_back(a.total());
                vs_anchor.push_back(v.total() / a.total());
                std::printf(
                    "%-22s round %d: receiver %.2f, anchor %.2f, bare %.2f: receiver/anchor %.2fx, "
                    "receiver/bare %.2fx\n",
                    k.name, r + 1, v.total(), a.total(), b.rx_us, vs_anchor.back(),
                    v.total() / b.rx_us);
                std::fflush(stdout);
            }
            lost += (count - std::min(count, b.received)) + (count - std::min(count, v.received));
            queue_dropped += v.queue_dropped;
            received += v.received;
            bare.push_back(b.rx_us);
            echo.push_back(e.rx_us);
            rx.push_back(v.rx_us);
            worker.push_back(v.worker_us);
            total.push_back(v.total());
            vs_bare.push_back(v.total() / b.rx_us);
            vs_echo.push_back(v.total() / e.rx_us);
        }
        std::printf("%-22s %9.2f %9.2f %9.2f %9.2f %9.2f %10.2fx %10.2fx%s\n", k.name,
                    percentile(bare, 0.5), percentile(echo, 0.5), percentile(rx, 0.5),
                    percentile(worker, 0.5), percentile(total, 0.5), percentile(vs_bare, 0.5),
                    percentile(vs_echo, 0.5),
                    lost ? ("  (" + std::to_string(lost) + " not received)").c_str() : "");
        if (queue_dropped) {
            std::printf("%-22s the full action queue gave up %llu of the receiver's %llu tasks\n",
                        "", static_cast<unsigned long long>(queue_dropped),
                        static_cast<unsigned long long>(received));
        }
        if (k.handoff) {
            std::printf(
                "%-22s %9s %9s %9.2f %9.2f %9.2f %10.2fx   (bare loop + queue + worker, nothing "
                "parsed)\n",
                "  hand-off alone", "", "", percentile(hand_rx, 0.5), percentile(hand_worker, 0.5),
                percentile(hand_rx, 0.5) + percentile(hand_worker, 0.5),
                percentile(hand_vs_bare, 0.5));
            std::printf(
                "%-22s %9s %9s %9.2f %9.2f %9.2f %10.2fx   (mutex, deque, condition variable, "
                "worker)\n",
                "  anchor", "", "", percentile(anchor_rx, 0.5), percentile(anchor_worker, 0.5),
                percentile(anchor_total, 0.5),
                percentile(anchor_total, 0.5) / percentile(bare, 0.5));
            std::printf("%-22s receiver/anchor %.2fx (median of the rounds' ratios)\n", "",
                        percentile(vs_anchor, 0.5));
        }
        std::fflush(stdout);
    }
    return 0;
}

std::string forged_source(std::uint32_t i) {
    // 127.1.0.0 upwards: every address is a source of its own, and none is 127.0.0.1.
    std::uint32_t a = (127u << 24) + (1u << 16) + i;
    return ipv4_to_text(a);
}

const std::string FORGED_WRONG_PIN = R"({"type": "move", "dx": 1, "dy": 1, "pin": "000000"})";

// `request` (by default a wrong PIN) from `n` sources 127.x.y.z, the first of them number
// `first`, one each, with the sender kept within `ahead` datagrams of the receiver so that
// none is lost to a full buffer.
void forged_flood(std::uint16_t port, std::uint32_t n,
                  const std::function<std::uint64_t()>& received, std::uint64_t base,
                  const std::string& request = FORGED_WRONG_PIN, std::uint32_t first = 0) {
    for (std::uint32_t i = 0; i < n; ++i) {
        int fd = loopback_sender(forged_source(first + i).c_str());
        if (fd >= 0) {
            send_one(fd, port, request);
            ::close(fd);
        }
        while (base + i + 1 > received() + 20000) std::this_thread::yield();
    }
    for (int w = 0; w < 200 && received() < base + n; ++w)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

long resident_kib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int memory_mode(std::uint32_t sources) {
    Served rx;
    // Warm up: the same work for a few thousand sources, so that what follows is growth.
    forged_flood(
        rx.port(), 5000, [&] { return rx.received(); }, 0);
    long before = resident_kib();
    auto start = Clock::now();
    forged_flood(
        rx.port(), sources, [&] { return rx.received(); }, 5000);
    double took = seconds_since(start);
    long after = resident_kib();
    auto held = rx.stack.guard.held();
    std::printf(
        "memory: %u distinct sources in %.1f s, %llu datagrams received; resident %ld KiB before, "
        "%ld KiB "
        "after: %+.1f MiB; guard holds %zu lockouts, %zu failure records\n",
        sources, took, static_cast<unsigned long long>(rx.received()), before, after,
        static_cast<double>(after - before) / 1024.0, held.first, held.second);
    // The right PIN, which "scan" tells anyone, from as many new sources: each passing address
    // keeps a record too. The command does nothing on the PC.
    const std::string passing = R"({"type": "browser_safari", "pin": "123456"})";
    start = Clock::now();
    forged_flood(
        rx.port(), sources, [&] { return rx.received(); }, 5000 + std::uint64_t{sources}, passing,
        sources + 5000);
    took = seconds_since(start);
    long after_passing = resident_kib();
    held = rx.stack.guard.held();
    std::printf(
        "memory: then %u sources with the right PIN in %.1f s; resident %ld KiB: %+.1f MiB since "
        "before the "
        "first; guard holds %zu lockouts, %zu failure records\n",
        sources, took, after_passing, static_cast<double>(after_passing - before) / 1024.0,
        held.first, held.second);
    return 0;
}

int burst_mode(std::uint64_t count) {
    const std::string move = R"({"type": "move", "dx": 3, "dy": -2, "pin": "123456"})";
    for (int buffer : {0, RECEIVE_BUFFER_BYTES}) {
        std::uint64_t bare_got, rx_got, handed;
        {
            UdpSocket sock = bind_loopback(0, buffer);
            BareLoop loop;
            std::thread rx([&] { loop.run(sock); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            flood(port_of(sock), move, 10.0, count, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sock.close();
            rx.join();
            bare_got = loop.received;
        }
        {
            Stack stack("123456");
            UdpSocket sock = bind_loopback(0, buffer);
            CountingSocket counting(sock);
            std::thread rx([&] { stack.server.run(counting); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            flood(port_of(sock), move, 10.0, count, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            sock.close();
            rx.join();
            rx_got = counting.received;
            handed = stack.device.handed;
        }
        std::printf(
            "burst of %llu moves, receive buffer %s: bare loop received %llu, receiver received "
            "%llu "
            "(handed to the device %llu)\n",
            static_cast<unsigned long long>(count),
            buffer ? (std::to_string(buffer) + " asked").c_str() : "system default",
            static_cast<unsigned long long>(bare_got), static_cast<unsigned long long>(rx_got),
            static_cast<unsigned long long>(handed));
    }
    return 0;
}

int logflood_mode(double seconds, std::uint32_t sources) {
    Served rx;
    Stack& stack = rx.stack;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto log_bytes = [&] {
        std::error_code ec;
        std::uintmax_t total = 0;
        for (const char* suffix : {"", ".1", ".2", ".3"}) {
            auto p = stack.log_path();
            p += suffix;
            auto n = std::filesystem::file_size(p, ec);
            if (!ec) total += n;
        }
        return total;
    };
    std::uintmax_t at_start = log_bytes();
    const std::string wrong = R"({"type": "move", "dx": 1, "dy": 1, "pin": "000000"})";
    FloodResult f = flood(rx.port(), wrong, seconds, 2'000'000'000ull, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::uintmax_t after_one = log_bytes();
    std::uint64_t base = rx.received();
    forged_flood(
        rx.port(), sources, [&] { return rx.received(); }, base);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stack.log.flush_filter();
    std::uintmax_t after_many = log_bytes();
    std::string text;
    {
        std::ifstream in(stack.log_path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool rotated = std::filesystem::exists(stack.log_path().string() + ".1");
    std::printf(
        "log flood: %.0f s of wrong PINs from 127.0.0.1 (%llu sent, %llu received), then %u "
        "sources: "
        "log %ju bytes at start, %ju after the first, %ju after the second; rotated: %s; start "
        "line %s, "
        "lockout line %s\n",
        seconds, static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(base),
        sources, at_start, after_one, after_many, rotated ? "yes" : "no",
        text.find("UDP 서버 시작 (포트 3000)") != std::string::npos ? "kept" : "GONE",
        text.find("IP 잠금: 127.0.0.1 (300초)") != std::string::npos ? "kept" : "GONE");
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
        return compare(std::min(seconds, 10.0),
                       std::clamp(static_cast<int>(arg_double(argc, argv, "--rounds", 3)), 1, 10),
                       std::clamp(static_cast<int>(arg_double(argc, argv, "--senders", 2)), 1, 8));
    }
    if (mode == "cpu") {
        return cpu_mode(static_cast<std::uint64_t>(arg_double(argc, argv, "--count", 40000)),
                        arg_double(argc, argv, "--rate", 40000),
                        std::clamp(static_cast<int>(arg_double(argc, argv, "--rounds", 3)), 1, 15),
                        arg_text(argc, argv, "--only", ""));
    }
    if (mode == "memory")
        return memory_mode(static_cast<std::uint32_t>(arg_double(argc, argv, "--sources", 1e6)));
    if (mode == "burst")
        return burst_mode(static_cast<std::uint64_t>(arg_double(argc, argv, "--count", 20000)));
    if (mode == "logflood") {
        return logflood_mode(
            std::min(arg_double(argc, argv, "--seconds", 60), 120.0),
            static_cast<std::uint32_t>(arg_double(argc, argv, "--sources", 100000)));
    }
    std::fprintf(
        stderr,
        "usage: %s serve|bare --port P [--seconds S] [--pin PIN] | compare [--seconds S] [--rounds "
        "R] "
        "[--senders N] | cpu [--count N] [--rate R, 0 floods] [--rounds R] [--only KIND] | memory "
        "[--sources N] | burst [--count N] | logflood [--seconds S] [--sources N]\n",
        argv[0]);
    return 2;
}
