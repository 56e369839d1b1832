#include "base/json_text.h"

#include "base/utf8.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace tapmira {
namespace {

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t sequence_length_before(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return end - start;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
    // Printable ASCII at both ends, as in every request: nothing to trim.
    auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(decode_utf8(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t len = sequence_length_before(s, end);
        std::size_t pos = end - len;
        if (!is_unicode_space(decode_utf8(s, pos))) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

using Member = std::pair<std::string, Json>;

// What a repeated key leaves behind: the place of a member whose value went to an earlier one.
bool is_repeat(const Member& m) { return m.second.is_discarded(); }
void mark_repeat(Member& m) { m.second = Json(Json::value_t::discarded); }

// A per-process key for the hash of member names, so that a sender cannot pick names that
// collide; and colliding anyway costs no more than sorting (RepeatedKeys::by_hash).
std::uint64_t hash_seed() {
    static const std::uint64_t seed = [] {
        auto s =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        s ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&s));
        try {
            std::random_device device;
            s ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
        } catch (const std::exception&) {
            // The clock and the stack's place still vary from run to run.
        }
        return s;
    }();
    return seed;
}

// Settles the repeated keys among an object's many members, in place and in the order read:
// the first occurrence of a key keeps its place and takes the value of the last one, the
// others are marked as repeats. They go through a flat hash of their names, or are sorted
// when the hash does badly (or `hash` is false).
class RepeatedKeys {
  public:
    void settle(Member* m, std::size_t n, bool hash) {
        if (hash && by_hash(m, n)) return;
        by_sorting(m, n);
    }

    std::size_t capacity_bytes() const {
        return slots_.capacity() * sizeof(Slot) + order_.capacity() * sizeof(std::size_t);
    }

  private:
    // The later member's value goes to the earlier one.
    static void repeat_of(Member& earlier, Member& later) {
        earlier.second = std::move(later.second);
        mark_repeat(later);
    }

    std::uint64_t hash(std::string_view key) const {
        constexpr std::uint64_t MUL = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = seed_ ^ (key.size() * MUL);
        std::size_t p = 0;
        for (; p + 8 <= key.size(); p += 8) {
            std::uint64_t w;
            std::memcpy(&w, key.data() + p, 8);
            h = (h ^ w) * MUL;
            h ^= h >> 32;
        }
        // The last up to seven bytes, without a copy of variable length: two words that may
        // overlap, or three bytes that may repeat; with the length mixed in, no two tails of
        // one length are alike.
        const char* q = key.data() + p;
        const std::size_t r = key.size() - p;
        std::uint64_t tail = 0;
        if (r >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, q, 4);
            std::memcpy(&b, q + r - 4, 4);
            tail = (std::uint64_t{a} << 32) | b;
        } else if (r > 0) {
            auto byte = [q](std::size_t k) {
                return std::uint64_t{static_cast<unsigned char>(q[k])};
            };
            tail = (byte(0) << 16) | (byte(r / 2) << 8) | byte(r - 1);
        }
        h = (h ^ tail) * MUL;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 32);
    }

    // Open addressing at most half full. Gives up, with the members read so far settled,
    // once the probes pass a few per member, which names that hash alike would cause.
    bool by_hash(Member* m, std::size_t n) {
        if (n > (1u << 30)) return false;
        int bits = 4;
        while ((std::size_t{1} << bits) < 2 * n) ++bits;
        const std::size_t mask = (std::size_t{1} << bits) - 1;
        slots_.assign(mask + 1, Slot{});
        std::size_t budget = 4 * n + 64;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t h = hash(m[i].first);
            const auto tag = static_cast<std::uint32_t>(h);
            for (std::size_t at = static_cast<std::size_t>(h >> (64 - bits));;
                 at = (at + 1) & mask) {
                if (budget-- == 0) return false;
                Slot& slot = slots_[at];
                if (slot.member == 0) {
                    slot = {tag, static_cast<std::uint32_t>(i + 1)};
                    break;
                }
                if (slot.tag == tag && m[slot.member - 1].first == m[i].first) {
                    repeat_of(m[slot.member - 1], m[i]);
                    break;
                }
            }
        }
        return true;
    }

    // O(n log n) whatever the names. Members already marked as repeats stay out of it.
    void by_sorting(Member* m, std::size_t n) {
        order_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (!is_repeat(m[i])) order_.push_back(i);
        }
        std::sort(order_.begin(), order_.end(), [m](std::size_t a, std::size_t b) {
            int c = m[a].first.compare(m[b].first);
            return c != 0 ? c < 0 : a < b;
        });
        for (std::size_t g = 0; g < order_.size();) {
            std::size_t e = g + 1;
            while (e < order_.size() && m[order_[e]].first == m[order_[g]].first) ++e;
            if (e - g > 1) {
                m[order_[g]].second = std::move(m[order_[e - 1]].second);
                for (std::size_t k = g + 1; k < e; ++k) mark_repeat(m[order_[k]]);
            }
            g = e;
        }
    }

    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t member = 0;  // its index + 1; 0 is an empty slot
    };

    std::uint64_t seed_ = hash_seed();
    std::vector<Slot> slots_;
    std::vector<std::size_t> order_;
};

// The members of the objects still open, and the buffers for their repeated keys.
struct Scratch {
    std::vector<Member> pending;
    RepeatedKeys keys;

    // Kept for the next document up to about an object of a whole datagram.
    static constexpr std::size_t KEEP_BYTES = 1 << 20;
    void done() {
        pending.clear();
        if (pending.capacity() * sizeof(Member) + keys.capacity_bytes() > KEEP_BYTES) {
            pending = {};
            keys = {};
        }
    }
};

// Working memory kept for the next document: fresh memory for an object of thousands of
// members costs more than reading it (each page is a fault). One document at a time has it;
// another read at the same moment on another thread gets memory of its own.
class KeptScratch {
  public:
    Scratch* take() {
        return busy_.exchange(true, std::memory_order_acquire) ? nullptr : &scratch_;
    }
    void give_back() {
        scratch_.done();
        busy_.store(false, std::memory_order_release);
    }

  private:
    Scratch scratch_;
    std::atomic<bool> busy_{false};
};

// Never destroyed: detached threads may still be reading while the process ends.
KeptScratch& kept_scratch() {
    static KeptScratch* const kept = new KeptScratch;
    return *kept;
}

// Puts a string's content into `out`.
struct AppendTo {
    std::string& out;
    void plain(std::string_view run) { out.append(run); }
    void escaped(char32_t c) { append_utf8(out, c); }
};

// A strict JSON reader that builds the document directly: one value, nothing but white
// space after it, no byte-order mark, nesting capped, text checked as UTF-8. Written for
// the receive loop, where the library's general parser was most of a datagram's cost.
class Reader {
  public:
    Reader(std::string_view s, bool hash_keys, std::size_t at = 0)
        : s_(s), i_(at), hash_keys_(hash_keys) {}
    ~Reader() {
        if (kept_) kept_->give_back();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Json document() {
        Json v = value(0);
        skip_space();
        if (i_ != s_.size()) fail("text after the value");
        return v;
    }

    // One value inside `depth` open containers; the position moves past it.
    Json value_inside(int depth) { return value(depth); }
    std::size_t position() const { return i_; }

  private:
    [[noreturn]] void fail(const char* why) const {
        throw JsonSyntaxError(std::string(why) + " at offset " + std::to_string(i_));
    }

    void skip_space() { json_lexer::skip_space(s_, i_); }

    bool consume(char c) { return json_lexer::consume(s_, i_, c); }

    void literal(std::string_view word) {
        if (const char* fault = json_lexer::read_literal(s_, i_, word)) fail(fault);
    }

    Json value(int depth) {
        skip_space();
        if (i_ >= s_.size()) fail("unexpected end of input");
        switch (s_[i_]) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return Json(string());
            case 't':
                literal("true");
                return Json(true);
            case 'f':
                literal("false");
                return Json(false);
            case 'n':
                literal("null");
                return Json(nullptr);
            default:
                return number();
        }
    }

    // A few members go straight into the object, each name compared with those before it.
    // From FEW_MEMBERS on, the members wait on a stack shared by all open objects until the
    // object is read, so that its member list is allocated once at its exact size, and its
    // repeated keys are settled all at once.
    static constexpr std::size_t FEW_MEMBERS = 8;

    Json object(int depth) {
        if (depth > MAX_JSON_DEPTH) fail("nesting too deep");
        ++i_;
        Json obj(Json::value_t::object);
        auto& members = obj.get_ref<Json::object_t&>();
        skip_space();
        if (consume('}')) return obj;
        members.reserve(4);  // a command's usual size, in one allocation
        std::vector<Member>* pending = nullptr;
        std::size_t base = 0;
        for (;;) {
            skip_space();
            if (i_ >= s_.size() || s_[i_] != '"') fail("expected a key");
            std::string key = string();
            skip_space();
            if (!consume(':')) fail("expected ':'");
            Json v = value(depth);
            auto earlier = pending ? members.end()
                                   : std::find_if(members.begin(), members.end(),
                                                  [&](auto& m) { return m.first == key; });
            if (pending) {
                pending->emplace_back(std::move(key), std::move(v));
            } else if (earlier != members.end()) {
                earlier->second =
                    std::move(v);  // a repeated key keeps its first place, takes the later value
            } else if (members.size() < FEW_MEMBERS) {
                members.emplace_back(std::move(key), std::move(v));
            } else {
                pending = &scratch().pending;
                base = pending->size();
                for (auto& m : members) pending->emplace_back(m.first, std::move(m.second));
                members.clear();
                pending->emplace_back(std::move(key), std::move(v));
            }
            skip_space();
            if (consume(',')) continue;
            if (consume('}')) break;
            fail("expected ',' or '}'");
        }
        if (!pending) return obj;
        Member* read = pending->data() + base;
        const std::size_t n = pending->size() - base;
        scratch_->keys.settle(read, n, hash_keys_);
        auto kept = std::count_if(read, read + n, [](const Member& m) { return !is_repeat(m); });
        members.reserve(static_cast<std::size_t>(kept));
        for (std::size_t k = 0; k < n; ++k) {
            if (is_repeat(read[k])) continue;
            members.emplace_back(std::move(read[k].first), std::move(read[k].second));
        }
        pending->erase(pending->begin() + static_cast<std::ptrdiff_t>(base), pending->end());
        return obj;
    }

    // The process's kept memory when no other reader has it, else memory of our own; taken
    // only by a document with a large object.
    Scratch& scratch() {
        if (!scratch_) {
            KeptScratch& kept = kept_scratch();
            scratch_ = kept.take();
            if (scratch_) {
                kept_ = &kept;
            } else {
                scratch_ = &own_.emplace();
            }
        }
        return *scratch_;
    }

    Json array(int depth) {
        if (depth > MAX_JSON_DEPTH) fail("nesting too deep");
        ++i_;
        Json arr(Json::value_t::array);
        auto& elements = arr.get_ref<Json::array_t&>();
        skip_space();
        if (consume(']')) return arr;
        for (;;) {
            elements.push_back(value(depth));
            skip_space();
            if (consume(',')) continue;
            if (consume(']')) return arr;
            fail("expected ',' or ']'");
        }
    }

    std::string string() {
        std::string out;
        AppendTo sink{out};
        if (const char* fault = json_lexer::read_string(s_, i_, sink)) fail(fault);
        return out;
    }

    Json number() {
        json_lexer::JsonNumber n;
        if (const char* fault = json_lexer::read_number(s_, i_, n)) fail(fault);
        return json_number_value(n);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    const bool hash_keys_;
    KeptScratch* kept_ = nullptr;  // set while we have it
    Scratch* scratch_ = nullptr;
    std::optional<Scratch> own_;
};

Json read_document(std::string_view text, bool hash_keys) {
    // JSON text does not allow a byte-order mark.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        throw JsonSyntaxError("byte-order mark");
    return Reader(text, hash_keys).document();
}

}  // namespace

Json read_json_value(std::string_view text, std::size_t& at, int depth) {
    Reader reader(text, true, at);
    Json v = reader.value_inside(depth);
    at = reader.position();
    return v;
}

Json json_number_value(const json_lexer::JsonNumber& n) {
    switch (n.kind) {
        case json_lexer::JsonNumber::Kind::Unsigned:
            return Json(n.u);
        case json_lexer::JsonNumber::Kind::Signed:
            return Json(n.i);
        case json_lexer::JsonNumber::Kind::Float:
            break;
    }
    return Json(n.d);
}

Result<Json> parse_json_document(std::string_view text) {
    if (Status utf8 = check_utf8(text); !utf8.ok()) return utf8;
    try {
        return read_document(text, true);
    } catch (const JsonSyntaxError& e) {
        return Status::invalid(e.what());
    }
}

Json parse_json(std::string_view text) {
    validate_utf8(text);
    return parse_valid_utf8_json(text);
}

Json parse_valid_utf8_json(std::string_view text) { return read_document(text, true); }

Json parse_json_sorting_keys(std::string_view text) {
    validate_utf8(text);
    return read_document(text, false);
}

void append_json_number(std::string& out, const Json& v) {
    if (v.is_number_unsigned()) {
        out += std::to_string(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        out += std::to_string(v.get<std::int64_t>());
    } else {
        out += v.dump();  // shortest text that reads back as the same double
    }
}

namespace {

void append_ascii_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    auto u_escape = [&](unsigned v) {
        out += "\\u";
        out += hex[(v >> 12) & 15];
        out += hex[(v >> 8) & 15];
        out += hex[(v >> 4) & 15];
        out += hex[v & 15];
    };
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = decode_utf8(s, i);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else if (c >= 0x10000) {
            char32_t v = c - 0x10000;
            u_escape(0xD800 + static_cast<unsigned>(v >> 10));
            u_escape(0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
            u_escape(static_cast<unsigned>(c));
        }
    }
    out += '"';
}

void append_ascii_line(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                append_ascii_string(out, it.key());
                out += ": ";
                append_ascii_line(out, it.value());
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                append_ascii_line(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::string:
            append_ascii_string(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            append_json_number(out, v);
            break;
        default:
            out += "null";
            break;
    }
}

}  // namespace

std::string dump_ascii_line(const Json& value) {
    std::string out;
    append_ascii_line(out, value);
    return out;
}

}  // namespace tapmira
