#pragma once
// DNS message reading and writing for the mDNS responder: bounds-checked, no heap use.
// Names are held in their wire form (length-prefixed labels, at most 255 bytes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tapmira::dns {

inline constexpr std::uint16_t TYPE_A = 1;
inline constexpr std::uint16_t TYPE_PTR = 12;
inline constexpr std::uint16_t TYPE_TXT = 16;
inline constexpr std::uint16_t TYPE_AAAA = 28;
inline constexpr std::uint16_t TYPE_SRV = 33;
inline constexpr std::uint16_t TYPE_NSEC = 47;
inline constexpr std::uint16_t TYPE_ANY = 255;
inline constexpr std::uint16_t CLASS_IN = 1;
inline constexpr std::uint16_t CLASS_ANY = 255;
// Top bit of the class: "unicast response wanted" in a question (RFC 6762 §5.4),
// "cache flush" in a record (RFC 6762 §10.2).
inline constexpr std::uint16_t CLASS_TOP_BIT = 0x8000;

inline constexpr std::uint16_t FLAG_RESPONSE = 0x8000;
inline constexpr std::uint16_t FLAG_AUTHORITATIVE = 0x0400;
inline constexpr std::uint16_t FLAG_TRUNCATED = 0x0200;

inline constexpr std::size_t MAX_NAME_WIRE = 255;  // RFC 1035 §3.1, root byte included
inline constexpr std::size_t MAX_LABEL = 63;
inline constexpr std::size_t HEADER_SIZE = 12;

class Name {
  public:
    Name() { bytes_[0] = 0; }

    // One more label before the root; false (name unchanged) when empty, over 63 bytes,
    // or the name would exceed 255 bytes.
    bool append_label(std::string_view label);
    bool append(const Name& suffix);
    // "a.b.local." or "a.b.local": labels split at dots, no escapes.
    static std::optional<Name> parse(std::string_view dotted);

    std::span<const std::uint8_t> wire() const { return {bytes_.data(), size_}; }
    std::size_t label_count() const;
    bool is_root() const { return size_ == 1; }
    // Dotted text with a trailing dot; label bytes copied as they are.
    std::string text() const;
    // The first label's bytes.
    std::string_view first_label() const;

    // Names compare equal ignoring ASCII case only (RFC 6762 §16: other bytes compare exactly).
    friend bool operator==(const Name& a, const Name& b);

  private:
    friend class Reader;
    std::array<std::uint8_t, MAX_NAME_WIRE> bytes_;
    std::uint8_t size_ = 1;  // includes the root byte
};

struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t qdcount = 0;
    std::uint16_t ancount = 0;
    std::uint16_t nscount = 0;
    std::uint16_t arcount = 0;

    bool is_response() const { return (flags & FLAG_RESPONSE) != 0; }
    unsigned opcode() const { return (flags >> 11) & 15u; }
    unsigned rcode() const { return flags & 15u; }
    bool truncated() const { return (flags & FLAG_TRUNCATED) != 0; }
};

struct Question {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t qclass = 0;  // top bit removed
    bool unicast_response = false;
};

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t rclass = 0;  // top bit removed
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    std::size_t rdata_offset = 0;
    std::uint16_t rdata_length = 0;
};

struct Srv {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
};

// Types below 256 (NSEC window 0), the only ones mDNS uses (RFC 6762 §6.1).
struct TypeBitmap {
    std::array<std::uint8_t, 32> bits{};
    void set(std::uint16_t type);
    bool has(std::uint16_t type) const;
    friend bool operator==(const TypeBitmap&, const TypeBitmap&) = default;
};

// Reads one message front to back. Every read checks bounds; a false result means the
// message is malformed and the reader must not be used further.
class Reader {
  public:
    explicit Reader(std::span<const std::byte> message);

    bool read_header(Header& out);
    bool read_question(Question& out);
    bool read_record(Record& out);
    std::size_t offset() const { return pos_; }

    // Each checks that the rdata holds exactly one well-formed value of its type.
    bool read_a(const Record& r, std::uint32_t& address) const;
    bool read_ptr(const Record& r, Name& target) const;
    bool read_srv(const Record& r, Srv& out) const;
    bool read_nsec(const Record& r, Name& next, TypeBitmap& types) const;
    std::span<const std::uint8_t> rdata(const Record& r) const;

  private:
    // Reads a name at `pos`; `pos` moves past its in-place part, which must end by `limit`.
    bool read_name(std::size_t& pos, std::size_t limit, Name& out) const;
    bool u16(std::size_t& pos, std::uint16_t& v) const;

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// TXT rdata: length-prefixed strings that fill it exactly. An empty rdata is malformed
// (RFC 6763 §6.1 wants a single zero byte for "no properties").
bool valid_txt(std::span<const std::uint8_t> rdata);

enum class Section { Question, Answer, Authority, Additional };

// Writes one message into a caller's buffer, compressing names against those written
// before. Sections go in order; the header counts follow from what was written. When the
// buffer is too small, ok() turns false and the message must be thrown away.
class Writer {
  public:
    explicit Writer(std::span<std::byte> buffer);

    void begin(std::uint16_t id, std::uint16_t flags);
    void section(Section s);
    void question(const Name& name, std::uint16_t type, std::uint16_t qclass);
    void a(const Name& name, std::uint16_t rclass, std::uint32_t ttl, std::uint32_t address);
    void ptr(const Name& name, std::uint16_t rclass, std::uint32_t ttl, const Name& target);
    void srv(const Name& name, std::uint16_t rclass, std::uint32_t ttl, std::uint16_t priority,
             std::uint16_t weight, std::uint16_t port, const Name& target);
    // `rdata` already in TXT form (see valid_txt).
    void txt(const Name& name, std::uint16_t rclass, std::uint32_t ttl,
             std::span<const std::uint8_t> rdata);
    void nsec(const Name& name, std::uint16_t rclass, std::uint32_t ttl, const Name& next,
              const TypeBitmap& types);
    // Completes the header; returns the message, empty when it did not fit.
    std::span<const std::byte> finish();

    bool ok() const { return ok_; }
    std::size_t size() const { return pos_; }

  private:
    void put8(std::uint8_t v);
    void put16(std::uint16_t v);
    void put32(std::uint32_t v);
    void put_bytes(const std::uint8_t* p, std::size_t n);
    void name(const Name& n);
    void record_head(const Name& name, std::uint16_t type, std::uint16_t rclass, std::uint32_t ttl);
    void record_end();
    bool suffix_at(std::size_t offset, const std::uint8_t* wire, std::size_t size) const;
    void count();

    std::uint8_t* buf_;
    std::size_t cap_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    Section section_ = Section::Question;
    std::array<std::uint16_t, 4> counts_{};
    std::size_t rdlength_pos_ = 0;
    // Offsets of names (and their suffixes) already in the message, for compression.
    static constexpr std::size_t MAX_TARGETS = 48;
    std::array<std::uint16_t, MAX_TARGETS> targets_{};
    std::size_t target_count_ = 0;
};

}  // namespace tapmira::dns
