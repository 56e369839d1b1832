// Any bytes as one DNS message. The reader must stay in bounds, and whatever it accepts
// must come back the same after the writer has written it again with its own compression.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "channel/dns_message.h"

using namespace tapmira::dns;

namespace {

struct Item {
    bool question = false;
    Section section = Section::Question;
    Name name;
    std::uint16_t type = 0, rclass = 0;
    std::uint32_t ttl = 0;
    std::uint32_t a = 0;
    Name target;
    Srv srv;
    TypeBitmap types;
    std::vector<std::uint8_t> txt;
};

void check(bool ok) {
    if (!ok) std::abort();
}

bool same(const Item& x, const Item& y) {
    // Exact bytes, not case-folded: compression must not change a name's spelling.
    auto eq = [](const Name& a, const Name& b) {
        return a.wire().size() == b.wire().size() &&
               std::memcmp(a.wire().data(), b.wire().data(), a.wire().size()) == 0;
    };
    if (!eq(x.name, y.name) || x.type != y.type || x.rclass != y.rclass) return false;
    if (x.question) return true;
    if (x.ttl != y.ttl) return false;
    switch (x.type) {
        case TYPE_A:
            return x.a == y.a;
        case TYPE_PTR:
            return eq(x.target, y.target);
        case TYPE_SRV:
            return x.srv.priority == y.srv.priority && x.srv.weight == y.srv.weight &&
                   x.srv.port == y.srv.port && eq(x.srv.target, y.srv.target);
        case TYPE_NSEC:
            return eq(x.target, y.target) && x.types == y.types;
        case TYPE_TXT:
            return x.txt == y.txt;
        default:
            return false;
    }
}

// Reads a message into items; unknown record types are skipped. False when malformed.
bool read_items(std::span<const std::byte> msg, Header& h, std::vector<Item>& items) {
    Reader rd(msg);
    if (!rd.read_header(h)) return false;
    for (unsigned i = 0; i < h.qdcount; ++i) {
        Item it;
        it.question = true;
        Question q;
        if (!rd.read_question(q)) return false;
        it.name = q.name;
        it.type = q.type;
        it.rclass = static_cast<std::uint16_t>(q.qclass | (q.unicast_response ? CLASS_TOP_BIT : 0));
        items.push_back(it);
    }
    const std::pair<Section, unsigned> sections[] = {{Section::Answer, h.ancount},
                                                     {Section::Authority, h.nscount},
                                                     {Section::Additional, h.arcount}};
    for (auto [section, count] : sections) {
        for (unsigned i = 0; i < count; ++i) {
            Record r;
            if (!rd.read_record(r)) return false;
            Item it;
            it.section = section;
            it.name = r.name;
            it.type = r.type;
            it.rclass = static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? CLASS_TOP_BIT : 0));
            it.ttl = r.ttl;
            bool ok = true;
            switch (r.type) {
                case TYPE_A:
                    ok = rd.read_a(r, it.a);
                    break;
                case TYPE_PTR:
                    ok = rd.read_ptr(r, it.target);
                    break;
                case TYPE_SRV:
                    ok = rd.read_srv(r, it.srv);
                    break;
                case TYPE_NSEC:
                    ok = rd.read_nsec(r, it.target, it.types);
                    break;
                case TYPE_TXT: {
                    auto d = rd.rdata(r);
                    ok = valid_txt(d);
                    it.txt.assign(d.begin(), d.end());
                    break;
                }
                default:
                    continue;
            }
            if (!ok) return false;
            items.push_back(it);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Header h;
    std::vector<Item> items;
    if (!read_items(std::span(reinterpret_cast<const std::byte*>(data), size), h, items)) return 0;

    static std::array<std::byte, 70000> buf;
    Writer w(buf);
    w.begin(h.id, h.flags);
    for (const auto& it : items) {
        if (it.question) {
            w.question(it.name, it.type, it.rclass);
            continue;
        }
        w.section(it.section);
        switch (it.type) {
            case TYPE_A:
                w.a(it.name, it.rclass, it.ttl, it.a);
                break;
            case TYPE_PTR:
                w.ptr(it.name, it.rclass, it.ttl, it.target);
                break;
            case TYPE_SRV:
                w.srv(it.name, it.rclass, it.ttl, it.srv.priority, it.srv.weight, it.srv.port,
                      it.srv.target);
                break;
            case TYPE_NSEC:
                w.nsec(it.name, it.rclass, it.ttl, it.target, it.types);
                break;
            case TYPE_TXT:
                w.txt(it.name, it.rclass, it.ttl, it.txt);
                break;
        }
    }
    auto again = w.finish();
    if (again.empty()) return 0;  // grew past the buffer: nothing to compare

    Header h2;
    std::vector<Item> items2;
    check(read_items(again, h2, items2));
    check(h2.id == h.id && h2.flags == h.flags);
    check(items2.size() == items.size());
    for (std::size_t i = 0; i < items.size(); ++i) check(same(items[i], items2[i]));
    return 0;
}
