#include "platform/keys.h"

#include <algorithm>

#include "base/utf8.h"

namespace tapmira {

std::string Key::name() const {
    if (const KeyRow* r = row()) return std::string(r->name);
    std::string out;
    if (is_character()) append_utf8(out, code_point());
    return out;
}

namespace {

// The table's rows in the order of their names, made at compile time: a lookup is a binary
// search, with nothing to build or allocate at run time.
constexpr auto ROWS_BY_NAME = [] {
    std::array<std::uint8_t, KEY_TABLE.size()> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i);
    std::sort(rows.begin(), rows.end(),
              [](std::uint8_t a, std::uint8_t b) { return KEY_TABLE[a].name < KEY_TABLE[b].name; });
    return rows;
}();

}  // namespace

std::optional<Key> table_key(std::string_view name) noexcept {
    auto it = std::lower_bound(
        ROWS_BY_NAME.begin(), ROWS_BY_NAME.end(), name,
        [](std::uint8_t row, std::string_view n) { return KEY_TABLE[row].name < n; });
    if (it == ROWS_BY_NAME.end() || KEY_TABLE[*it].name != name) return std::nullopt;
    return Key::of_row(*it);
}

std::optional<Key> key_from_name(std::string_view name) noexcept {
    if (auto k = table_key(name)) return k;
    if (name.empty() || utf8_sequence_length(name, 0) != name.size()) return std::nullopt;
    std::size_t i = 0;
    char32_t c = decode_utf8(name, i);
    // Printable and in the Basic Multilingual Plane: a layout maps one UTF-16 unit.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0xFFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    return Key::character(c);
}

}  // namespace tapmira
