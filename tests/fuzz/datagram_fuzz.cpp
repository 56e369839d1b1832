// Any bytes as one datagram: the handler must log or reply and never crash.
#include <cstddef>
#include <cstdint>

#include "channel/datagram_server.h"
#include "memory_files.h"
#include "platform/clock.h"

using namespace tapmira;

namespace {

struct Fixture {
    Log log;  // no output: lines are formatted, then dropped
    SteadyClock clock;
    PinGuard guard{"123456", clock, log};
    testing::MemoryFiles files;  // syncs are rendered and "written", never to the disk
    LayoutStore store{"shortcuts_db.json", files, log, {}};
    DatagramServer server{log, guard, store,
                          HostInfo{[] { return std::string("fuzz-host"); }, [] { return std::string("127.0.0.1"); }},
                          [](const Json& type, const CommandRequest& extra) {
                              // Touch what the interpreter would read.
                              (void)type.dump();
                              (void)extra.fields.size();
                          },
                          {}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    std::size_t replies = 0;
    f.server.handle_datagram(std::span(reinterpret_cast<const std::byte*>(data), size), "127.0.0.1",
                             [&](std::string_view r) { replies += r.size(); });
    return 0;
}
