// The request reader on any text. It must accept exactly the objects that the layout file's
// reader accepts; what it keeps must be what that reader's value holds (the PIN's text, the
// type, the fields a command reads, a sync's layouts); and every request it reads, written
// back as JSON, must read back the same.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "channel/request.h"

using namespace tapmira;

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", what,
                 static_cast<int>(std::min<std::size_t>(text.size(), 400)), text.data());
    std::abort();
}

const Json* member(const Json& doc, const char* name) {
    auto it = doc.find(name);
    return it == doc.end() ? nullptr : &*it;
}

// The PIN's text form, from the general value.
std::string pin_of(const Json& doc) {
    const Json* p = member(doc, "pin");
    if (!p) return {};
    if (p->is_string()) return p->get<std::string>();
    if (p->is_number_unsigned()) return std::to_string(p->get<std::uint64_t>());
    if (p->is_number_integer()) return std::to_string(p->get<std::int64_t>());
    return std::string("<") + p->type_name() + ">";
}

// A command's fields, from the general value.
class JsonFields final : public CommandFields {
  public:
    explicit JsonFields(const Json& doc) : doc_(doc) {}
    bool whole_number(std::string_view name, std::int64_t& value,
                      std::string& reason) const override {
        const Json* v = member(doc_, std::string(name).c_str());
        reason = "refused";
        if (!v || v->is_boolean()) {
            value = v && v->get<bool>() ? 1 : 0;
            return true;
        }
        if (v->is_number_unsigned()) {
            if (v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return false;
            value = static_cast<std::int64_t>(v->get<std::uint64_t>());
            return true;
        }
        if (v->is_number_integer()) {
            value = v->get<std::int64_t>();
            return true;
        }
        if (v->is_number_float()) {
            double d = std::trunc(v->get<double>());
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
            value = static_cast<std::int64_t>(d);
            return true;
        }
        if (!v->is_string()) return false;
        // Decimal digits with an optional sign, blanks around them.
        std::string_view s = trim_ascii_space(v->get_ref<const std::string&>());
        bool negative = !s.empty() && s.front() == '-';
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
        if (s.empty() || s.find_first_not_of("0123456789") != s.npos) return false;
        std::uint64_t magnitude = 0;
        for (char c : s) {
            const unsigned d = static_cast<unsigned>(c - '0');
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
            magnitude = magnitude * 10 + d;
        }
        const std::uint64_t limit =
            std::uint64_t(std::numeric_limits<std::int64_t>::max()) + negative;
        if (magnitude > limit) return false;
        value = negative ? static_cast<std::int64_t>(0 - magnitude)
                         : static_cast<std::int64_t>(magnitude);
        return true;
    }
    cmd::Paste paste() const override {
        using What = cmd::Paste::What;
        const Json* t = member(doc_, "text");
        if (!t || t->is_null()) return {};
        if (t->is_string()) return {What::Text, t->get<std::string>()};
        if (t->is_boolean()) return {What::Text, t->get<bool>() ? "true" : "false"};
        if (t->is_number()) {
            std::string out;
            append_json_number(out, *t);
            return {What::Text, out};
        }
        return {What::NoText, {}};
    }

  private:
    const Json& doc_;
};

// The request as JSON text again: its type, its PIN's text, the fields its command holds.
std::string written(const Request& r) {
    Json out = Json::object();
    using K = RequestType::Kind;
    switch (r.type.kind) {
        case K::Absent:
            break;
        case K::String:
            out["type"] = r.type.text;
            break;
        case K::Number:
            out["type"] = parse_json(r.type.text);
            break;
        case K::True:
        case K::False:
            out["type"] = r.type.kind == K::True;
            break;
        case K::Null:
            out["type"] = nullptr;
            break;
        case K::Array:
            out["type"] = Json::array();
            break;
        case K::Object:
            out["type"] = Json::object();
            break;
    }
    out["pin"] = r.pin;
    if (auto* sync = std::get_if<request::SyncShortcuts>(&r.kind)) {
        for (std::size_t i = 0; i < LAYOUT_KEYS.size(); ++i) {
            if (sync->layouts[i]) out[std::string(LAYOUT_KEYS[i])] = *sync->layouts[i];
        }
    }
    if (auto* c = std::get_if<Command>(&r.kind)) {
        if (auto* m = std::get_if<cmd::Move>(c)) {
            out["dx"] = m->dx;
            out["dy"] = m->dy;
        } else if (auto* s = std::get_if<cmd::Scroll>(c)) {
            out["dy"] = s->dy;
        } else if (auto* p = std::get_if<cmd::Paste>(c)) {
            if (p->what == cmd::Paste::What::Text) out["text"] = p->text;
            if (p->what == cmd::Paste::What::NoText) out["text"] = Json::array();
        }
    }
    return out.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!is_valid_utf8(text)) return 0;  // the receive loop refuses it before any reader
    std::optional<Request> read;
    try {
        read = read_request(text);
    } catch (const JsonSyntaxError&) {
    }
    std::optional<Json> doc;
    try {
        doc = parse_valid_utf8_json(text);
    } catch (const JsonSyntaxError&) {
    }
    const bool object = doc && doc->is_object() && !text.empty() && text.front() == '{';
    if (read.has_value() != object)
        fault("accepts what the file's reader does not, or refuses", text);
    if (!read) return 0;

    if (read->pin != pin_of(*doc)) fault("PIN", text);
    const Json* type = member(*doc, "type");
    if (type && type->is_string() != (read->type.kind == RequestType::Kind::String))
        fault("type kind", text);
    if (type && type->is_string() && read->type.text != type->get_ref<const std::string&>())
        fault("type text", text);
    if (!type && read->type.kind != RequestType::Kind::Absent) fault("absent type", text);
    if (auto* sync = std::get_if<request::SyncShortcuts>(&read->kind)) {
        for (std::size_t i = 0; i < LAYOUT_KEYS.size(); ++i) {
            const Json* layout = member(*doc, std::string(LAYOUT_KEYS[i]).c_str());
            if (layout ? !sync->layouts[i] || *sync->layouts[i] != *layout : !!sync->layouts[i])
                fault("layout", text);
        }
    }
    if (auto* c = std::get_if<Command>(&read->kind)) {
        const Command expected = command_named(read->type.word(), JsonFields(*doc));
        if (std::holds_alternative<cmd::Refused>(expected) !=
            std::holds_alternative<cmd::Refused>(*c))
            fault("field reading", text);
        if (!std::holds_alternative<cmd::Refused>(*c) && expected != *c) fault("command", text);
    }

    // Written back and read again: the same request, unless a field was refused (its text is
    // not kept).
    const Command* c = std::get_if<Command>(&read->kind);
    if (c && std::holds_alternative<cmd::Refused>(*c)) return 0;
    const std::string again_text = written(*read);
    Request again = read_request(again_text);
    if (!(again == *read)) fault("written back", again_text);
    return 0;
}
