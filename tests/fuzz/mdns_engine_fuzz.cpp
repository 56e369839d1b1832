// Any bytes as one datagram to the responder, in each of its phases and from each kind of
// sender: it must not crash, and every packet it sends must be a well-formed message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "channel/dns_message.h"
#include "channel/mdns_engine.h"

using namespace tapmira;
using namespace std::chrono_literals;

namespace {

void check_packet(const MdnsPacket& p) {
    dns::Reader rd(p.bytes());
    dns::Header h;
    if (!rd.read_header(h)) std::abort();
    for (unsigned i = 0; i < h.qdcount; ++i) {
        dns::Question q;
        if (!rd.read_question(q)) std::abort();
    }
    for (unsigned i = 0; i < unsigned(h.ancount) + h.nscount + h.arcount; ++i) {
        dns::Record r;
        if (!rd.read_record(r)) std::abort();
    }
    if (rd.offset() != p.size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // First byte: phase to reach, sender, interface, and whether the interfaces change around
    // the datagram; the rest is the datagram.
    std::uint8_t sel = data[0];
    MdnsEngine engine(1);
    MdnsOutbox out;
    MdnsEngine::Time now{};
    now += 100s;
    engine.set_links({{1, {0x0A000005}}, {2, {0xC0A80102, 0xC0A80103}}}, now, out);
    MdnsServiceInfo info{"_tapmira._udp.local.",
                         "fuzz-pc._tapmira._udp.local.",
                         3000,
                         {{"os", "win"}, {"version", "1.0.18"}},
                         "fuzz-pc.local."};
    (void)engine.set_service(info, now);
    auto until = now + ((sel & 3) == 0 ? 100ms : (sel & 3) == 1 ? 600ms : 10s);
    while (auto d = engine.next_deadline()) {
        if (*d > until) break;
        now = *d;
        engine.handle_timer(now, out);
    }
    now = until;
    const Endpoint senders[] = {
        {0x0A000009, 5353}, {0x0A000009, 40000}, {0x0A000005, 5353}, {0x7F000001, 5353}};
    if (sel & 0x20) engine.set_links({{1, {0x0A000009}}, {2, {0xC0A80102, 0xC0A80103}}}, now, out);
    engine.handle_packet(1 + ((sel >> 4) & 1),
                         std::span(reinterpret_cast<const std::byte*>(data + 1), size - 1),
                         senders[(sel >> 2) & 3], now, out);
    if (sel & 0x40) engine.set_links({{1, {0x0A000005}}}, now, out);
    engine.handle_timer(now + 1s, out);
    engine.handle_timer(now + 6s, out);
    engine.withdraw(now + 7s, out);
    for (const auto& p : out) check_packet(p);
    return 0;
}
