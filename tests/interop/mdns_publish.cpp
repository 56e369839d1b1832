// Runs the receiver's real advertisement (the real responder on port 5353, following the
// interfaces as the receiver does) outside the receiver, for the tests with other mDNS peers.
// Log lines go to stdout; "stop" on stdin (or its end) withdraws the service and exits.
//   mdns_publish [--host NAME] [--port N]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "base/log.h"
#include "channel/interface_monitor.h"
#include "channel/mdns_advertise.h"
#include "platform/posix/network_watch_posix.h"
#include "platform/udp_socket.h"

using namespace tapmira;

namespace {

class StdoutOutput final : public LogOutput {
  public:
    void emit(LogLevel level, std::string_view message, std::string_view) override {
        std::printf("%.*s %.*s\n", static_cast<int>(level_name(level).size()),
                    level_name(level).data(), static_cast<int>(message.size()), message.data());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string host = tapmira::host_name();
    std::uint16_t port = PORT;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--host") {
            host = argv[i + 1];
        } else if (opt == "--port") {
            port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!net_startup().ok()) return 1;
    Log log;
    log.attach_if_none(std::make_unique<StdoutOutput>());
    PosixNetworkWatch watch;
    InterfaceMonitor interfaces(log, &ipv4_interfaces, &watch);
    interfaces.start();
    MdnsResponder::Options options;
    options.log = &log;
    MdnsAdvertiser advertiser(
        log, mdns_responder_factory(options, &interfaces), [&] { return host; }, port);
    advertiser.start_mdns_advertise();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
    }
    advertiser.stop_mdns_advertise();
    interfaces.stop();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
