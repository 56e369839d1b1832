#include "channel/dns_message.h"

#include <algorithm>
#include <cstring>

namespace tapmira::dns {
namespace {

std::uint8_t fold(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c;
}

}  // namespace

bool Name::append_label(std::string_view label) {
    if (label.empty() || label.size() > MAX_LABEL) return false;
    std::size_t grown = size_ + 1 + label.size();
    if (grown > MAX_NAME_WIRE) return false;
    std::size_t at = size_ - 1;  // the root byte moves to the end
    bytes_[at] = static_cast<std::uint8_t>(label.size());
    std::memcpy(&bytes_[at + 1], label.data(), label.size());
    bytes_[grown - 1] = 0;
    size_ = static_cast<std::uint8_t>(grown);
    return true;
}

bool Name::append(const Name& suffix) {
    Name result = *this;
    for (std::size_t i = 0; suffix.bytes_[i] != 0; i += 1 + suffix.bytes_[i]) {
        std::string_view label(reinterpret_cast<const char*>(&suffix.bytes_[i + 1]),
                               suffix.bytes_[i]);
        if (!result.append_label(label)) return false;
    }
    *this = result;
    return true;
}

std::optional<Name> Name::parse(std::string_view dotted) {
    if (!dotted.empty() && dotted.back() == '.') dotted.remove_suffix(1);
    Name n;
    if (dotted.empty()) return n;
    while (true) {
        std::size_t dot = dotted.find('.');
        if (!n.append_label(dotted.substr(0, dot))) return std::nullopt;
        if (dot == std::string_view::npos) return n;
        dotted.remove_prefix(dot + 1);
    }
}

std::size_t Name::label_count() const {
    std::size_t count = 0;
    for (std::size_t i = 0; bytes_[i] != 0; i += 1 + bytes_[i]) ++count;
    return count;
}

std::string Name::text() const {
    if (is_root()) return ".";
    std::string out;
    for (std::size_t i = 0; bytes_[i] != 0; i += 1 + bytes_[i]) {
        out.append(reinterpret_cast<const char*>(&bytes_[i + 1]), bytes_[i]);
        out += '.';
    }
    return out;
}

std::string_view Name::first_label() const {
    return {reinterpret_cast<const char*>(&bytes_[1]), bytes_[0]};
}

bool operator==(const Name& a, const Name& b) {
    if (a.size_ != b.size_) return false;
    // Length bytes are at most 63, below 'A', so folding every byte is safe.
    for (std::size_t i = 0; i < a.size_; ++i) {
        if (fold(a.bytes_[i]) != fold(b.bytes_[i])) return false;
    }
    return true;
}

void TypeBitmap::set(std::uint16_t type) {
    if (type < 256) bits[type / 8] |= static_cast<std::uint8_t>(0x80u >> (type % 8));
}

bool TypeBitmap::has(std::uint16_t type) const {
    return type < 256 && (bits[type / 8] & (0x80u >> (type % 8))) != 0;
}

// ---------------------------------------------------------------- reading

Reader::Reader(std::span<const std::byte> message)
    : data_(reinterpret_cast<const std::uint8_t*>(message.data())), size_(message.size()) {}

bool Reader::u16(std::size_t& pos, std::uint16_t& v) const {
    if (pos + 2 > size_) return false;
    v = static_cast<std::uint16_t>((data_[pos] << 8) | data_[pos + 1]);
    pos += 2;
    return true;
}

bool Reader::read_name(std::size_t& pos, std::size_t limit, Name& out) const {
    std::size_t p = pos;
    // Compression pointers may only go back before the start of the part being read, so
    // every jump lands strictly earlier than the last and no loop can form.
    std::size_t segment_start = pos;
    bool jumped = false;
    std::size_t len_out = 0;
    while (true) {
        std::size_t end = jumped ? size_ : limit;
        if (p >= end) return false;
        std::uint8_t len = data_[p];
        if ((len & 0xC0) == 0xC0) {
            if (p + 2 > end) return false;
            std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | data_[p + 1];
            if (target >= segment_start) return false;
            if (!jumped) pos = p + 2;
            jumped = true;
            segment_start = target;
            p = target;
            continue;
        }
        if (len & 0xC0) return false;  // extended label types (RFC 6891 §5) are not used
        if (len == 0) {
            out.bytes_[len_out++] = 0;
            out.size_ = static_cast<std::uint8_t>(len_out);
            if (!jumped) pos = p + 1;
            return true;
        }
        if (p + 1 + len > end) return false;
        if (len_out + 1 + len + 1 > MAX_NAME_WIRE) return false;
        std::memcpy(&out.bytes_[len_out], &data_[p], 1 + static_cast<std::size_t>(len));
        len_out += 1 + len;
        p += 1 + len;
    }
}

bool Reader::read_header(Header& h) {
    if (size_ < HEADER_SIZE) return false;
    std::size_t p = 0;
    u16(p, h.id);
    u16(p, h.flags);
    u16(p, h.qdcount);
    u16(p, h.ancount);
    u16(p, h.nscount);
    u16(p, h.arcount);
    pos_ = p;
    return true;
}

bool Reader::read_question(Question& q) {
    std::size_t p = pos_;
    std::uint16_t cls = 0;
    if (!read_name(p, size_, q.name) || !u16(p, q.type) || !u16(p, cls)) return false;
    q.unicast_response = (cls & CLASS_TOP_BIT) != 0;
    q.qclass = cls & ~CLASS_TOP_BIT;
    pos_ = p;
    return true;
}

bool Reader::read_record(Record& r) {
    std::size_t p = pos_;
    std::uint16_t cls = 0, ttl_hi = 0, ttl_lo = 0;
    if (!read_name(p, size_, r.name) || !u16(p, r.type) || !u16(p, cls) || !u16(p, ttl_hi) ||
        !u16(p, ttl_lo) || !u16(p, r.rdata_length)) {
        return false;
    }
    if (p + r.rdata_length > size_) return false;
    r.cache_flush = (cls & CLASS_TOP_BIT) != 0;
    r.rclass = cls & ~CLASS_TOP_BIT;
    r.ttl = (static_cast<std::uint32_t>(ttl_hi) << 16) | ttl_lo;
    r.rdata_offset = p;
    pos_ = p + r.rdata_length;
    return true;
}

std::span<const std::uint8_t> Reader::rdata(const Record& r) const {
    return {data_ + r.rdata_offset, r.rdata_length};
}

bool Reader::read_a(const Record& r, std::uint32_t& address) const {
    if (r.rdata_length != 4) return false;
    const std::uint8_t* d = data_ + r.rdata_offset;
    address = (static_cast<std::uint32_t>(d[0]) << 24) | (static_cast<std::uint32_t>(d[1]) << 16) |
              (static_cast<std::uint32_t>(d[2]) << 8) | d[3];
    return true;
}

bool Reader::read_ptr(const Record& r, Name& target) const {
    std::size_t end = r.rdata_offset + r.rdata_length;
    std::size_t p = r.rdata_offset;
    return read_name(p, end, target) && p == end;
}

bool Reader::read_srv(const Record& r, Srv& out) const {
    std::size_t end = r.rdata_offset + r.rdata_length;
    std::size_t p = r.rdata_offset;
    if (r.rdata_length < 7) return false;
    u16(p, out.priority);
    u16(p, out.weight);
    u16(p, out.port);
    return read_name(p, end, out.target) && p == end;
}

bool Reader::read_nsec(const Record& r, Name& next, TypeBitmap& types) const {
    std::size_t end = r.rdata_offset + r.rdata_length;
    std::size_t p = r.rdata_offset;
    if (!read_name(p, end, next)) return false;
    types = TypeBitmap{};
    int last_window = -1;
    while (p < end) {
        if (p + 2 > end) return false;
        int window = data_[p];
        std::size_t len = data_[p + 1];
        // RFC 4034 §4.1.2: windows in increasing order, 1 to 32 bytes each.
        if (window <= last_window || len == 0 || len > 32 || p + 2 + len > end) return false;
        if (window == 0) std::memcpy(types.bits.data(), &data_[p + 2], len);
        last_window = window;
        p += 2 + len;
    }
    return true;
}

bool valid_txt(std::span<const std::uint8_t> rdata) {
    if (rdata.empty()) return false;
    std::size_t p = 0;
    while (p < rdata.size()) p += 1 + static_cast<std::size_t>(rdata[p]);
    return p == rdata.size();
}

// ---------------------------------------------------------------- writing

Writer::Writer(std::span<std::byte> buffer)
    : buf_(reinterpret_cast<std::uint8_t*>(buffer.data())), cap_(buffer.size()) {}

void Writer::put8(std::uint8_t v) {
    if (!ok_ || pos_ + 1 > cap_) {
        ok_ = false;
        return;
    }
    buf_[pos_++] = v;
}

void Writer::put16(std::uint16_t v) {
    put8(static_cast<std::uint8_t>(v >> 8));
    put8(static_cast<std::uint8_t>(v));
}

void Writer::put32(std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v >> 16));
    put16(static_cast<std::uint16_t>(v));
}

void Writer::put_bytes(const std::uint8_t* p, std::size_t n) {
    if (!ok_ || pos_ + n > cap_) {
        ok_ = false;
        return;
    }
    if (n) std::memcpy(buf_ + pos_, p, n);
    pos_ += n;
}

void Writer::begin(std::uint16_t id, std::uint16_t flags) {
    pos_ = 0;
    ok_ = true;
    section_ = Section::Question;
    counts_ = {};
    target_count_ = 0;
    put16(id);
    put16(flags);
    for (int i = 0; i < 4; ++i) put16(0);
}

void Writer::section(Section s) {
    if (s < section_) ok_ = false;  // sections must come in order
    section_ = s;
}

void Writer::count() {
    auto& c = counts_[static_cast<std::size_t>(section_)];
    if (c == 0xFFFF) ok_ = false;
    ++c;
}

bool Writer::suffix_at(std::size_t offset, const std::uint8_t* wire, std::size_t size) const {
    std::size_t p = offset;
    std::size_t i = 0;
    for (int jumps = 0; jumps < 128;) {
        if (p >= pos_ || i >= size) return false;
        std::uint8_t len = buf_[p];
        if ((len & 0xC0) == 0xC0) {
            p = (static_cast<std::size_t>(len & 0x3F) << 8) | buf_[p + 1];
            ++jumps;
            continue;
        }
        if (len != wire[i]) return false;
        if (len == 0) return true;
        // Exact bytes, not case-folded: a pointer must not change how a name is spelled.
        if (i + 1 + len > size || std::memcmp(buf_ + p + 1, wire + i + 1, len) != 0) return false;
        p += 1 + len;
        i += 1 + len;
    }
    return false;
}

void Writer::name(const Name& n) {
    auto wire = n.wire();
    std::size_t i = 0;
    while (wire[i] != 0) {
        for (std::size_t t = 0; t < target_count_; ++t) {
            if (suffix_at(targets_[t], wire.data() + i, wire.size() - i)) {
                put16(static_cast<std::uint16_t>(0xC000 | targets_[t]));
                return;
            }
        }
        if (pos_ <= 0x3FFF && target_count_ < MAX_TARGETS) {
            targets_[target_count_++] = static_cast<std::uint16_t>(pos_);
        }
        put_bytes(wire.data() + i, 1 + static_cast<std::size_t>(wire[i]));
        i += 1 + wire[i];
    }
    put8(0);
}

void Writer::question(const Name& n, std::uint16_t type, std::uint16_t qclass) {
    if (section_ != Section::Question) ok_ = false;
    name(n);
    put16(type);
    put16(qclass);
    count();
}

void Writer::record_head(const Name& n, std::uint16_t type, std::uint16_t rclass,
                         std::uint32_t ttl) {
    if (section_ == Section::Question) ok_ = false;
    name(n);
    put16(type);
    put16(rclass);
    put32(ttl);
    rdlength_pos_ = pos_;
    put16(0);
}

void Writer::record_end() {
    if (!ok_) return;
    std::size_t len = pos_ - rdlength_pos_ - 2;
    if (len > 0xFFFF) {
        ok_ = false;
        return;
    }
    buf_[rdlength_pos_] = static_cast<std::uint8_t>(len >> 8);
    buf_[rdlength_pos_ + 1] = static_cast<std::uint8_t>(len);
    count();
}

void Writer::a(const Name& n, std::uint16_t rclass, std::uint32_t ttl, std::uint32_t address) {
    record_head(n, TYPE_A, rclass, ttl);
    put32(address);
    record_end();
}

void Writer::ptr(const Name& n, std::uint16_t rclass, std::uint32_t ttl, const Name& target) {
    record_head(n, TYPE_PTR, rclass, ttl);
    name(target);
    record_end();
}

void Writer::srv(const Name& n, std::uint16_t rclass, std::uint32_t ttl, std::uint16_t priority,
                 std::uint16_t weight, std::uint16_t port, const Name& target) {
    record_head(n, TYPE_SRV, rclass, ttl);
    put16(priority);
    put16(weight);
    put16(port);
    // mDNS compresses SRV targets too (RFC 6762 §18.14).
    name(target);
    record_end();
}

void Writer::txt(const Name& n, std::uint16_t rclass, std::uint32_t ttl,
                 std::span<const std::uint8_t> rdata) {
    record_head(n, TYPE_TXT, rclass, ttl);
    put_bytes(rdata.data(), rdata.size());
    record_end();
}

void Writer::nsec(const Name& n, std::uint16_t rclass, std::uint32_t ttl, const Name& next,
                  const TypeBitmap& types) {
    record_head(n, TYPE_NSEC, rclass, ttl);
    // The next name is the record's own, so compression makes it two bytes (RFC 6762 §6.1).
    name(next);
    std::size_t used = 32;
    while (used > 0 && types.bits[used - 1] == 0) --used;
    if (used > 0) {
        put8(0);
        put8(static_cast<std::uint8_t>(used));
        put_bytes(types.bits.data(), used);
    }
    record_end();
}

std::span<const std::byte> Writer::finish() {
    if (!ok_ || pos_ < HEADER_SIZE) return {};
    for (std::size_t i = 0; i < 4; ++i) {
        buf_[4 + 2 * i] = static_cast<std::uint8_t>(counts_[i] >> 8);
        buf_[5 + 2 * i] = static_cast<std::uint8_t>(counts_[i]);
    }
    return {reinterpret_cast<const std::byte*>(buf_), pos_};
}

}  // namespace tapmira::dns
