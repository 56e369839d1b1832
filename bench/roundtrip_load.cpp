// Round trips on loopback, measured in one run: a bare UDP echo loop (the limit here) beside
// the real receive loop answering "ping" and "scan".
//   roundtrip_load [count]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/build_config.h"
#include "channel/datagram_server.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/udp_socket.h"

using namespace tapmira;
using Clock = std::chrono::steady_clock;

namespace {

UdpSocket bound_socket() {
    UdpSocket s;
    Status made = s.open();
    if (made.ok()) made = s.bind("127.0.0.1", 0);
    if (!made.ok()) {
        std::fprintf(stderr, "socket: %s\n", made.text().c_str());
        std::exit(1);
    }
    return s;
}

std::uint16_t port_of(const UdpSocket& s) {
    Result<Endpoint> local = s.local_endpoint();
    return local ? local->port : 0;
}

void echo_loop(UdpSocket& s) {
    std::vector<std::byte> buf(65535);
    for (;;) {
        Result<ReceivedDatagram> got = s.receive(buf);
        if (!got) return;
        (void)s.send_to(std::span(buf.data(), got->size), got->from);
    }
}

struct Stats {
    double median_us, p99_us;
};

Stats measure(std::uint16_t port, const std::string& payload, int count) {
    UdpSocket client = bound_socket();
    client.set_receive_timeout_ms(1000);
    Endpoint to{0x7F000001, port};
    std::vector<std::byte> buf(65535);
    std::vector<double> samples;
    samples.reserve(count);
    for (int i = 0; i < count + 200; ++i) {
        auto t0 = Clock::now();
        (void)client.send_to(std::as_bytes(std::span(payload.data(), payload.size())), to);
        if (!client.receive(buf)) continue;
        auto t1 = Clock::now();
        if (i >= 200) samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return {0, 0};
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    if (!net_startup().ok()) return 1;
    Log log;
    SteadyClock clock;
    PinGuard guard{"123456", clock, log};
    SystemFileSystem files;  // untouched: these runs never fetch or sync
    LayoutStore store{"bench_shortcuts_db.json", files, log, &local_time_now};
    DatagramServer server{
        log, guard, store,
        HostInfo{&host_name, [] { return get_local_ip(build::ROUTE_PROBE_ADDRESS); }},
        [](const Command&) { return Status::done(); }};

    UdpSocket echo = bound_socket();
    UdpSocket rx = bound_socket();
    std::uint16_t echo_port = port_of(echo);
    std::uint16_t rx_port = port_of(rx);
    std::thread t1([&] { echo_loop(echo); });
    std::thread t2([&] { server.run(rx); });

    Stats bare = measure(echo_port, "{\"type\":\"ping\"}", count);
    Stats ping = measure(rx_port, "{\"type\":\"ping\"}", count);
    Stats scan = measure(rx_port, "scan", count);
    std::printf("round trips on loopback, %d each (median / p99, microseconds)\n", count);
    std::printf("  bare UDP echo   %8.2f / %8.2f\n", bare.median_us, bare.p99_us);
    std::printf("  receiver ping   %8.2f / %8.2f   ratio %.2f\n", ping.median_us, ping.p99_us,
                ping.median_us / bare.median_us);
    std::printf("  receiver scan   %8.2f / %8.2f   ratio %.2f\n", scan.median_us, scan.p99_us,
                scan.median_us / bare.median_us);
    echo.close();
    rx.close();
    t1.join();
    t2.join();
    return 0;
}
