// The project's JSON reader against the JSON library on any text: where the library reads
// a value within our limits, ours must read the same value; where ours reads one, the
// library must agree, and so must ours with its repeated keys found the other way and on a
// second reading.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/json_text.h"

using namespace tapmira;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        validate_utf8(text);
    } catch (const Utf8Error&) {
        return 0;
    }
    std::optional<Json> ours;
    try {
        ours = parse_json(text);
    } catch (const JsonSyntaxError&) {
    }
    std::optional<Json> theirs;
    try {
        if (size < 3 || text.substr(0, 3) != "\xEF\xBB\xBF") theirs = Json::parse(text);
    } catch (const nlohmann::json::exception&) {
    }
    if (ours && !theirs) std::abort();
    if (ours && theirs && *ours != *theirs) std::abort();
    // Repeated keys found by sorting, as when the hash of member names does badly.
    if (ours && parse_json_sorting_keys(text) != *ours) std::abort();
    // The same once more, with the memory that reader kept from the first reading (and from
    // every input before).
    std::optional<Json> again;
    try {
        again = parse_json(text);
    } catch (const JsonSyntaxError&) {
    }
    if (again.has_value() != ours.has_value() || (ours && *again != *ours)) std::abort();
    // The library stops reading at a NUL byte; a datagram is all of its bytes.
    if (theirs && !ours && text.find('\0') == std::string_view::npos) {
        // Only our limits may refuse what the library reads: depth.
        int depth = 0, max_depth = 0;
        bool in_string = false;
        for (std::size_t i = 0; i < size; ++i) {
            char c = text[i];
            if (in_string) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                max_depth = std::max(max_depth, ++depth);
            } else if (c == '}' || c == ']') {
                --depth;
            }
        }
        if (max_depth <= 128) std::abort();
    }
    return 0;
}
