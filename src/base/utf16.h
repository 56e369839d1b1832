#pragma once
// UTF-16 text as the Windows text calls give and take it, handled portably.
#include <cstddef>
#include <string>
#include <string_view>

namespace tapmira {

// Strict: invalid UTF-8 (an encoded surrogate included) throws Utf8Error.
std::u16string utf8_to_utf16(std::string_view text);
// Lenient: a lone surrogate becomes U+FFFD, since window titles may hold them.
std::string utf16_to_utf8(std::u16string_view text);
// The first `max_chars` characters, a surrogate pair counting as one and never cut in half.
std::u16string_view first_characters(std::u16string_view text, std::size_t max_chars);
// The text of a filled buffer: up to its first NUL, never past `size` units.
std::u16string_view text_until_nul(const char16_t* buffer, std::size_t size);
// ASCII letters lowercased; every other unit unchanged.
std::u16string ascii_lowercase(std::u16string_view text);
std::string ascii_lowercase(std::string_view text);

}  // namespace tapmira
