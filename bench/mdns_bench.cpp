// The mDNS responder's own work for one received packet: parse, match, and (when it
// answers) build the reply, as the receive thread and the timer do it. Sockets excluded.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "channel/dns_message.h"
#include "channel/mdns_engine.h"

using namespace tapmira;
using namespace std::chrono_literals;

namespace {

const char* TYPE = "_tapmira._udp.local.";
const char* INSTANCE = "DESKTOP-7Q2K._tapmira._udp.local.";
const Endpoint PEER{0xC0A80014, 5353};

using Bytes = std::vector<std::byte>;

dns::Name name(const char* t) { return *dns::Name::parse(t); }

template <class F>
Bytes message(std::uint16_t flags, F&& body) {
    Bytes buf(1500);
    dns::Writer w(buf);
    w.begin(0, flags);
    body(w);
    auto m = w.finish();
    return Bytes(m.begin(), m.end());
}

struct Rig {
    MdnsEngine engine{1};
    MdnsEngine::Time now = MdnsEngine::Time{} + 100s;
    MdnsOutbox out;
    std::size_t bytes_sent = 0;

    Rig() {
        out.reserve(8);
        engine.set_links({{2, {0xC0A80017}}, {5, {0xAC100001}}}, now, out);
        MdnsServiceInfo info{
            TYPE, INSTANCE, 3000, {{"os", "win"}, {"version", "1.0.18"}}, "DESKTOP-7Q2K.local."};
        (void)engine.set_service(info, now);
        while (auto d = engine.next_deadline()) {
            now = *d;
            engine.handle_timer(now, out);
        }
        out.clear();
    }
    // One packet in; runs the timer at the answer's due time, as the responder's timer would.
    void packet(const Bytes& b) {
        now += 2s;  // past the per-record rate limit, so every query is answered afresh
        engine.handle_packet(2, b, PEER, now, out);
        if (auto d = engine.next_deadline()) engine.handle_timer(*d, out);
        for (const auto& p : out) bytes_sent += p.size;
        out.clear();
    }
};

void run(benchmark::State& state, const Bytes& packet, bool answered) {
    Rig rig;
    for (auto _ : state) rig.packet(packet);
    if (answered != (rig.bytes_sent > 0)) state.SkipWithError("unexpected answer behaviour");
    state.counters["reply_bytes"] =
        benchmark::Counter(static_cast<double>(rig.bytes_sent), benchmark::Counter::kAvgIterations);
}

// A browser's question for the service type: shared PTR, delayed, with SRV, TXT and A.
void BM_BrowseQuery(benchmark::State& state) {
    run(state,
        message(0, [](dns::Writer& w) { w.question(name(TYPE), dns::TYPE_PTR, dns::CLASS_IN); }),
        true);
}
BENCHMARK(BM_BrowseQuery);

// Resolving the instance: unique SRV and TXT, answered at once.
void BM_ResolveQuery(benchmark::State& state) {
    run(state,
        message(0,
                [](dns::Writer& w) {
                    w.question(name(INSTANCE), dns::TYPE_SRV, dns::CLASS_IN | dns::CLASS_TOP_BIT);
                    w.question(name(INSTANCE), dns::TYPE_TXT, dns::CLASS_IN | dns::CLASS_TOP_BIT);
                }),
        true);
}
BENCHMARK(BM_ResolveQuery);

// A browser that already holds our PTR: known-answer suppression, nothing sent.
void BM_KnownAnswerQuery(benchmark::State& state) {
    run(state,
        message(0,
                [](dns::Writer& w) {
                    w.question(name(TYPE), dns::TYPE_PTR, dns::CLASS_IN);
                    w.section(dns::Section::Answer);
                    w.ptr(name(TYPE), dns::CLASS_IN, 4500, name(INSTANCE));
                    w.ptr(name(TYPE), dns::CLASS_IN, 4500, name("LAPTOP-2._tapmira._udp.local."));
                }),
        false);
}
BENCHMARK(BM_KnownAnswerQuery);

// The usual traffic on a home network: questions for other services, not for us.
void BM_OtherQuery(benchmark::State& state) {
    run(state,
        message(0,
                [](dns::Writer& w) {
                    w.question(name("_googlecast._tcp.local."), dns::TYPE_PTR, dns::CLASS_IN);
                    w.question(name("_airplay._tcp.local."), dns::TYPE_PTR, dns::CLASS_IN);
                    w.question(name("_spotify-connect._tcp.local."), dns::TYPE_PTR, dns::CLASS_IN);
                }),
        false);
}
BENCHMARK(BM_OtherQuery);

// Another host's announcement, checked for conflicts and duplicate answers.
void BM_OtherResponse(benchmark::State& state) {
    run(state,
        message(dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE,
                [](dns::Writer& w) {
                    dns::Name t = name("_googlecast._tcp.local."),
                              i = name("Living Room TV._googlecast._tcp.local.");
                    std::vector<std::uint8_t> txt(120, 'x');
                    txt[0] = 119;
                    w.section(dns::Section::Answer);
                    w.ptr(t, dns::CLASS_IN, 4500, i);
                    w.srv(i, dns::CLASS_IN | dns::CLASS_TOP_BIT, 120, 0, 0, 8009,
                          name("tv-1234.local."));
                    w.txt(i, dns::CLASS_IN | dns::CLASS_TOP_BIT, 4500, txt);
                    w.a(name("tv-1234.local."), dns::CLASS_IN | dns::CLASS_TOP_BIT, 120,
                        0xC0A80030);
                }),
        false);
}
BENCHMARK(BM_OtherResponse);

}  // namespace

BENCHMARK_MAIN();
