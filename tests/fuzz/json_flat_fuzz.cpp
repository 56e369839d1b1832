// The flat-request reader against the general reader on any text: what the flat one accepts,
// the general one must accept, as an object of scalars whose kept members have the same
// values; and an object of scalars with no escape and no nested value anywhere must be flat.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/json_flat.h"

using namespace tapmira;

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_member(const Json& general, const char* name, const FlatValue& flat,
                  std::string_view text) {
    auto it = general.find(name);
    if (it == general.end()) {
        if (flat.present()) std::abort();
        return;
    }
    if (!flat.present() || flat.to_json() != *it) std::abort();
    if (!flat.text.empty() && !inside(flat.text, text)) std::abort();
    if (flat.kind == FlatValue::Kind::String && flat.text != it->get_ref<const std::string&>())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!is_valid_utf8(text)) return 0;  // the receive loop refuses it before any reader
    const std::optional<FlatRequest> flat = read_flat_request(text);
    std::optional<Json> general;
    try {
        general = parse_valid_utf8_json(text);
    } catch (const JsonSyntaxError&) {
    }
    if (flat && !general) std::abort();
    bool scalars = general && general->is_object();
    if (scalars) {
        for (const auto& member : general->items()) {
            if (member.value().is_structured()) scalars = false;
        }
    }
    if (flat) {
        if (!scalars) std::abort();
        check_member(*general, "type", flat->type, text);
        check_member(*general, "pin", flat->pin, text);
        check_member(*general, "dx", flat->dx, text);
        check_member(*general, "dy", flat->dy, text);
    } else if (scalars && text.find_first_of("\\[") == std::string_view::npos &&
               std::count(text.begin(), text.end(), '{') == 1) {
        // Neither an escape nor a nested value anywhere, not even one a repeated name replaced.
        std::abort();
    }
    return 0;
}
