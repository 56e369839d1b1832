#include "channel/dns_message.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace tapmira::dns;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        int v =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

std::span<const std::byte> view(const Bytes& b) { return std::as_bytes(std::span(b)); }

Name name(std::string_view text) { return *Name::parse(text); }

// Reads a whole message the way the responder does, decoding every rdata of a type it knows.
bool parse_all(const Bytes& bytes) {
    Reader rd(view(bytes));
    Header h;
    if (!rd.read_header(h)) return false;
    for (unsigned i = 0; i < h.qdcount; ++i) {
        Question q;
        if (!rd.read_question(q)) return false;
    }
    unsigned records = static_cast<unsigned>(h.ancount) + h.nscount + h.arcount;
    for (unsigned i = 0; i < records; ++i) {
        Record r;
        if (!rd.read_record(r)) return false;
        std::uint32_t a;
        Name n;
        Srv srv;
        TypeBitmap types;
        bool ok = true;
        switch (r.type) {
            case TYPE_A:
                ok = rd.read_a(r, a);
                break;
            case TYPE_PTR:
                ok = rd.read_ptr(r, n);
                break;
            case TYPE_SRV:
                ok = rd.read_srv(r, srv);
                break;
            case TYPE_TXT:
                ok = valid_txt(rd.rdata(r));
                break;
            case TYPE_NSEC:
                ok = rd.read_nsec(r, n, types);
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    return true;
}

std::string header(int qd, int an, int ns, int ar) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "0000 8400 %04x %04x %04x %04x ", qd, an, ns, ar);
    return buf;
}

// A root-named record of `type` with the given rdata bytes (length computed).
std::string record(const char* type, std::string_view rdata) {
    Bytes r = hex(rdata);
    char buf[64];
    std::snprintf(buf, sizeof buf, "00 %s 0001 00000078 %04zx ", type, r.size());
    return buf + std::string(rdata);
}

struct Case {
    const char* what;
    std::string bytes;
    bool parses;
};

}  // namespace

TEST(DnsName, BuildsComparesAndLimits) {
    Name n = name("PC._tapmira._udp.local.");
    EXPECT_EQ(n.label_count(), 4u);
    EXPECT_EQ(n.text(), "PC._tapmira._udp.local.");
    EXPECT_EQ(n.first_label(), "PC");
    EXPECT_EQ(n, name("pc._TAPMIRA._udp.LOCAL"));  // ASCII case does not matter
    EXPECT_FALSE(name("caf\xc3\xa9.local") == name("caf\xc3\x89.local"));  // other bytes do
    EXPECT_FALSE(name("pc.local") == name("pc.local.x"));
    EXPECT_EQ(name(".").text(), ".");

    EXPECT_FALSE(Name::parse("a..local"));
    EXPECT_FALSE(Name::parse(std::string(64, 'a') + ".local"));
    EXPECT_TRUE(Name::parse(std::string(63, 'a') + ".local"));
    Name big;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(big.append_label(std::string(63, 'x')));
    EXPECT_TRUE(big.append_label(std::string(61, 'y')));  // 3*64 + 62 + 1 = 255
    EXPECT_FALSE(big.append_label("z"));
    EXPECT_EQ(big.wire().size(), 255u);
}

TEST(DnsMessage, WritesAndReadsEveryRecordType) {
    Name type = name("_tapmira._udp.local.");
    Name instance = name("My PC._tapmira._udp.local.");
    Name host = name("My-PC.local.");
    Bytes txt = hex("06 6f733d77696e 0e 76657273696f6e3d312e302e3138");  // os=win version=1.0.18
    TypeBitmap types;
    types.set(TYPE_TXT);
    types.set(TYPE_SRV);

    std::array<std::byte, 512> buf;
    Writer w(buf);
    w.begin(0x1234, FLAG_RESPONSE | FLAG_AUTHORITATIVE);
    w.question(type, TYPE_PTR, CLASS_IN | CLASS_TOP_BIT);
    w.section(Section::Answer);
    w.ptr(type, CLASS_IN, 4500, instance);
    w.srv(instance, CLASS_IN | CLASS_TOP_BIT, 120, 1, 2, 3000, host);
    w.txt(instance, CLASS_IN | CLASS_TOP_BIT, 4500, txt);
    w.section(Section::Additional);
    w.a(host, CLASS_IN, 120, 0x0A000005);
    w.nsec(instance, CLASS_IN | CLASS_TOP_BIT, 120, instance, types);
    auto msg = w.finish();
    ASSERT_FALSE(msg.empty());

    Reader rd(msg);
    Header h;
    ASSERT_TRUE(rd.read_header(h));
    EXPECT_EQ(h.id, 0x1234);
    EXPECT_TRUE(h.is_response());
    EXPECT_EQ(h.qdcount, 1);
    EXPECT_EQ(h.ancount, 3);
    EXPECT_EQ(h.nscount, 0);
    EXPECT_EQ(h.arcount, 2);

    Question q;
    ASSERT_TRUE(rd.read_question(q));
    EXPECT_EQ(q.name.text(), "_tapmira._udp.local.");
    EXPECT_EQ(q.type, TYPE_PTR);
    EXPECT_EQ(q.qclass, CLASS_IN);
    EXPECT_TRUE(q.unicast_response);

    Record r;
    Name target;
    ASSERT_TRUE(rd.read_record(r));
    EXPECT_EQ(r.name.text(), "_tapmira._udp.local.");
    EXPECT_EQ(r.ttl, 4500u);
    EXPECT_FALSE(r.cache_flush);
    ASSERT_TRUE(rd.read_ptr(r, target));
    EXPECT_EQ(target.text(), "My PC._tapmira._udp.local.");
    EXPECT_EQ(r.rdata_length, 1 + 5 + 2);  // new label, then a pointer to the type

    ASSERT_TRUE(rd.read_record(r));
    Srv srv;
    ASSERT_TRUE(rd.read_srv(r, srv));
    EXPECT_TRUE(r.cache_flush);
    EXPECT_EQ(r.rclass, CLASS_IN);
    EXPECT_EQ(srv.priority, 1);
    EXPECT_EQ(srv.weight, 2);
    EXPECT_EQ(srv.port, 3000);
    EXPECT_EQ(srv.target.text(), "My-PC.local.");

    ASSERT_TRUE(rd.read_record(r));
    EXPECT_EQ(r.type, TYPE_TXT);
    auto data = rd.rdata(r);
    EXPECT_EQ(Bytes(data.begin(), data.end()), txt);

    ASSERT_TRUE(rd.read_record(r));
    std::uint32_t a = 0;
    ASSERT_TRUE(rd.read_a(r, a));
    EXPECT_EQ(a, 0x0A000005u);
    EXPECT_EQ(r.name.text(), "My-PC.local.");

    ASSERT_TRUE(rd.read_record(r));
    Name next;
    TypeBitmap got;
    ASSERT_TRUE(rd.read_nsec(r, next, got));
    EXPECT_EQ(next.text(), "My PC._tapmira._udp.local.");
    EXPECT_EQ(r.rdata_length, 2 + 2 + 5);  // next name compressed to a pointer (RFC 6762 §6.1)
    EXPECT_TRUE(got.has(TYPE_TXT));
    EXPECT_TRUE(got.has(TYPE_SRV));
    EXPECT_FALSE(got.has(TYPE_A));
    EXPECT_EQ(rd.offset(), msg.size());
}

TEST(DnsMessage, CompressionKeepsTheSpellingOfEachName) {
    std::array<std::byte, 256> buf;
    Writer w(buf);
    w.begin(0, FLAG_RESPONSE);
    w.section(Section::Answer);
    w.a(name("mypc.local."), CLASS_IN, 120, 1);
    w.a(name("MyPC.local."), CLASS_IN, 120, 2);
    w.a(name("mypc.local."), CLASS_IN, 120, 3);
    auto msg = w.finish();
    ASSERT_FALSE(msg.empty());
    // 12 header + (12 name + 14) + (5 label + 2 pointer + 14) + (2 pointer + 14)
    EXPECT_EQ(msg.size(), 12u + 26 + 21 + 16);
    Reader rd(msg);
    Header h;
    ASSERT_TRUE(rd.read_header(h));
    const char* expected[] = {"mypc.local.", "MyPC.local.", "mypc.local."};
    for (const char* e : expected) {
        Record r;
        ASSERT_TRUE(rd.read_record(r));
        EXPECT_EQ(r.name.text(), e);
    }
}

TEST(DnsMessage, WriterReportsABufferTooSmall) {
    std::array<std::byte, 40> buf;
    Writer w(buf);
    w.begin(0, FLAG_RESPONSE);
    w.section(Section::Answer);
    w.ptr(name("_tapmira._udp.local."), CLASS_IN, 4500,
          name("a-long-instance-name._tapmira._udp.local."));
    EXPECT_FALSE(w.ok());
    EXPECT_TRUE(w.finish().empty());
}

TEST(DnsMessage, WriterRefusesSectionsOutOfOrder) {
    std::array<std::byte, 256> buf;
    Writer w(buf);
    w.begin(0, 0);
    w.section(Section::Additional);
    w.section(Section::Answer);
    EXPECT_FALSE(w.ok());
}

TEST(DnsMessage, NameAtTheLengthLimitThroughPointers) {
    // Four questions, each one label in front of the one before: the last name is
    // first + 3 * 64 bytes long.
    auto build = [](std::size_t first) {
        Bytes b = hex(header(4, 0, 0, 0));
        std::size_t prev = 0;
        for (int i = 0; i < 4; ++i) {
            std::size_t start = b.size();
            std::size_t len = i == 0 ? first : 63;
            b.push_back(static_cast<std::uint8_t>(len));
            b.insert(b.end(), len, 'a');
            if (i == 0) {
                b.push_back(0);
            } else {
                b.push_back(static_cast<std::uint8_t>(0xC0 | (prev >> 8)));
                b.push_back(static_cast<std::uint8_t>(prev));
            }
            b.insert(b.end(), {0, 1, 0, 1});
            prev = start;
        }
        return b;
    };
    Bytes at_limit = build(61);  // 63 + 3 * 64 = 255
    Reader rd(view(at_limit));
    Header h;
    ASSERT_TRUE(rd.read_header(h));
    Question q;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(rd.read_question(q));
    EXPECT_EQ(q.name.wire().size(), 255u);
    EXPECT_FALSE(parse_all(build(62)));  // 256
}

TEST(DnsMessage, MalformedMessagesAreRejected) {
    const std::string q_foo = "03 666f6f 00 0001 0001 ";
    const Case cases[] = {
        {"well-formed query", header(1, 0, 0, 0) + q_foo, true},
        {"well-formed NSEC and TXT",
         header(0, 2, 0, 0) + record("002f", "00 0005 0000800040") + record("0010", "00"), true},
        {"bytes after the last record are ignored", header(1, 0, 0, 0) + q_foo + "ffff", true},
        {"compressed name pointing back", header(2, 0, 0, 0) + q_foo + "01 61 c00c 0001 0001",
         true},

        {"header cut short", "0000 0000 0001", false},
        {"question count beyond the data", header(1, 0, 0, 0), false},
        {"second question missing", header(2, 0, 0, 0) + q_foo, false},
        {"label runs past the end", header(1, 0, 0, 0) + "03 666f", false},
        {"name without its terminating zero", header(1, 0, 0, 0) + "03 666f6f", false},
        {"question without type and class", header(1, 0, 0, 0) + "03 666f6f 00 0001", false},
        {"extended label type 0x40", header(1, 0, 0, 0) + "41 666f6f 00 0001 0001", false},
        {"label type 0x80", header(1, 0, 0, 0) + "81 666f6f 00 0001 0001", false},
        {"pointer cut in half", header(1, 0, 0, 0) + "c0", false},
        {"pointer to itself", header(1, 0, 0, 0) + "c00c 0001 0001", false},
        {"pointer forward", header(1, 0, 0, 0) + "c00e c00c 0001 0001", false},
        {"pointer into its own name", header(1, 0, 0, 0) + "03 666f6f c00c 0001 0001", false},
        {"pointer into a later question", header(2, 0, 0, 0) + "c015 0001 0001" + q_foo, false},
        {"pointer beyond the message", header(1, 0, 0, 0) + "c0ff 0001 0001", false},
        {"record header cut short", header(0, 1, 0, 0) + "00 0001 0001 0000", false},
        {"rdata longer than the message", header(0, 1, 0, 0) + "00 0001 0001 00000078 0004 0a00",
         false},
        {"answer count larger than the records", header(0, 2, 0, 0) + record("0001", "0a000005"),
         false},
        {"additional count larger than the records",
         header(0, 1, 0, 1) + record("0001", "0a000005"), false},
        {"A record of 5 bytes", header(0, 1, 0, 0) + record("0001", "0a00000500"), false},
        {"A record of 3 bytes", header(0, 1, 0, 0) + record("0001", "0a0000"), false},
        {"SRV shorter than its fixed part", header(0, 1, 0, 0) + record("0021", "0000 0000 0bb8"),
         false},
        {"SRV target runs past its rdata",
         header(0, 1, 0, 0) + record("0021", "0000 0000 0bb8 03 6161") + "61 00", false},
        {"SRV with bytes after its target",
         header(0, 1, 0, 0) + record("0021", "0000 0000 0bb8 00 ff"), false},
        {"PTR target pointing forward", header(0, 1, 0, 0) + record("000c", "c0 20") + "00", false},
        {"PTR with bytes after its target", header(0, 1, 0, 0) + record("000c", "00 00"), false},
        {"empty TXT rdata", header(0, 1, 0, 0) + record("0010", ""), false},
        {"TXT string runs past its rdata", header(0, 1, 0, 0) + record("0010", "05 6162"), false},
        {"NSEC windows out of order", header(0, 1, 0, 0) + record("002f", "00 0101 40 0001 40"),
         false},
        {"NSEC window of zero bytes", header(0, 1, 0, 0) + record("002f", "00 0000"), false},
        {"NSEC window of 33 bytes",
         header(0, 1, 0, 0) + record("002f", "00 0021" + std::string(66, '0')), false},
        {"NSEC window longer than its rdata", header(0, 1, 0, 0) + record("002f", "00 0005 0000"),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_all(hex(c.bytes)), c.parses) << c.what;
    }
}

TEST(DnsMessage, EveryTruncationOfAGoodMessageIsRejected) {
    std::array<std::byte, 512> buf;
    Writer w(buf);
    w.begin(0, FLAG_RESPONSE);
    w.section(Section::Answer);
    Name instance = name("pc._tapmira._udp.local.");
    w.ptr(name("_tapmira._udp.local."), CLASS_IN, 4500, instance);
    w.srv(instance, CLASS_IN, 120, 0, 0, 3000, name("pc.local."));
    w.txt(instance, CLASS_IN, 4500, hex("06 6f733d77696e"));
    auto msg = w.finish();
    Bytes whole(reinterpret_cast<const std::uint8_t*>(msg.data()),
                reinterpret_cast<const std::uint8_t*>(msg.data()) + msg.size());
    ASSERT_TRUE(parse_all(whole));
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(
            parse_all(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))))
            << n;
    }
}
