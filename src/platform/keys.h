#pragma once
// Every key the program names, with what the input device sends for it, and the small value
// by which a key travels from the datagram to the device: its name is looked up once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tapmira {

// The scan code of a key whose place on the keyboard the layout decides (letters, digits,
// punctuation, the Korean keys): the device asks the layout, as it does for a typed character.
inline constexpr std::uint8_t SCAN_OF_LAYOUT = 0;

struct KeyRow {
    std::string_view name;
    std::uint8_t vk;    // the Windows virtual-key code
    std::uint8_t scan;  // set-1 scan code, without the E0 prefix; or SCAN_OF_LAYOUT
    bool extended;      // sent with the extended-key flag
    bool single;        // a command by itself, not only a part of a chord
};

// The single keys first; the last five appear only inside chords.
inline constexpr std::array<KeyRow, 108> KEY_TABLE = {{
    {"a", 0x41, SCAN_OF_LAYOUT, false, true},
    {"b", 0x42, SCAN_OF_LAYOUT, false, true},
    {"c", 0x43, SCAN_OF_LAYOUT, false, true},
    {"d", 0x44, SCAN_OF_LAYOUT, false, true},
    {"e", 0x45, SCAN_OF_LAYOUT, false, true},
    {"f", 0x46, SCAN_OF_LAYOUT, false, true},
    {"g", 0x47, SCAN_OF_LAYOUT, false, true},
    {"h", 0x48, SCAN_OF_LAYOUT, false, true},
    {"i", 0x49, SCAN_OF_LAYOUT, false, true},
    {"j", 0x4A, SCAN_OF_LAYOUT, false, true},
    {"k", 0x4B, SCAN_OF_LAYOUT, false, true},
    {"l", 0x4C, SCAN_OF_LAYOUT, false, true},
    {"m", 0x4D, SCAN_OF_LAYOUT, false, true},
    {"n", 0x4E, SCAN_OF_LAYOUT, false, true},
    {"o", 0x4F, SCAN_OF_LAYOUT, false, true},
    {"p", 0x50, SCAN_OF_LAYOUT, false, true},
    {"q", 0x51, SCAN_OF_LAYOUT, false, true},
    {"r", 0x52, SCAN_OF_LAYOUT, false, true},
    {"s", 0x53, SCAN_OF_LAYOUT, false, true},
    {"t", 0x54, SCAN_OF_LAYOUT, false, true},
    {"u", 0x55, SCAN_OF_LAYOUT, false, true},
    {"v", 0x56, SCAN_OF_LAYOUT, false, true},
    {"w", 0x57, SCAN_OF_LAYOUT, false, true},
    {"x", 0x58, SCAN_OF_LAYOUT, false, true},
    {"y", 0x59, SCAN_OF_LAYOUT, false, true},
    {"z", 0x5A, SCAN_OF_LAYOUT, false, true},
    {"0", 0x30, SCAN_OF_LAYOUT, false, true},
    {"1", 0x31, SCAN_OF_LAYOUT, false, true},
    {"2", 0x32, SCAN_OF_LAYOUT, false, true},
    {"3", 0x33, SCAN_OF_LAYOUT, false, true},
    {"4", 0x34, SCAN_OF_LAYOUT, false, true},
    {"5", 0x35, SCAN_OF_LAYOUT, false, true},
    {"6", 0x36, SCAN_OF_LAYOUT, false, true},
    {"7", 0x37, SCAN_OF_LAYOUT, false, true},
    {"8", 0x38, SCAN_OF_LAYOUT, false, true},
    {"9", 0x39, SCAN_OF_LAYOUT, false, true},
    {"f1", 0x70, 0x3B, false, true},
    {"f2", 0x71, 0x3C, false, true},
    {"f3", 0x72, 0x3D, false, true},
    {"f4", 0x73, 0x3E, false, true},
    {"f5", 0x74, 0x3F, false, true},
    {"f6", 0x75, 0x40, false, true},
    {"f7", 0x76, 0x41, false, true},
    {"f8", 0x77, 0x42, false, true},
    {"f9", 0x78, 0x43, false, true},
    {"f10", 0x79, 0x44, false, true},
    {"f11", 0x7A, 0x57, false, true},
    {"f12", 0x7B, 0x58, false, true},
    {"f13", 0x7C, 0x64, false, true},
    {"f14", 0x7D, 0x65, false, true},
    {"f15", 0x7E, 0x66, false, true},
    {"f16", 0x7F, 0x67, false, true},
    {"f17", 0x80, 0x68, false, true},
    {"f18", 0x81, 0x69, false, true},
    {"f19", 0x82, 0x6A, false, true},
    {"f20", 0x83, 0x6B, false, true},
    {"f21", 0x84, 0x6C, false, true},
    {"f22", 0x85, 0x6D, false, true},
    {"f23", 0x86, 0x6E, false, true},
    {"f24", 0x87, 0x76, false, true},
    {"up", 0x26, 0x48, true, true},
    {"down", 0x28, 0x50, true, true},
    {"left", 0x25, 0x4B, true, true},
    {"right", 0x27, 0x4D, true, true},
    {"tab", 0x09, 0x0F, false, true},
    {"space", 0x20, 0x39, false, true},
    {"enter", 0x0D, 0x1C, false, true},
    {"return", 0x0D, 0x1C, false, true},
    {"esc", 0x1B, 0x01, false, true},
    {"escape", 0x1B, 0x01, false, true},
    {"backspace", 0x08, 0x0E, false, true},
    {"delete", 0x2E, 0x53, true, true},
    {"del", 0x2E, 0x53, true, true},
    {"insert", 0x2D, 0x52, true, true},
    {"ins", 0x2D, 0x52, true, true},
    {"pageup", 0x21, 0x49, true, true},
    {"pagedown", 0x22, 0x51, true, true},
    {"pgup", 0x21, 0x49, true, true},
    {"pgdn", 0x22, 0x51, true, true},
    {"home", 0x24, 0x47, true, true},
    {"end", 0x23, 0x4F, true, true},
    {"playpause", 0xB3, 0x22, true, true},
    {"volumeup", 0xAF, 0x30, true, true},
    {"volumedown", 0xAE, 0x2E, true, true},
    {"volumemute", 0xAD, 0x20, true, true},
    {"nexttrack", 0xB0, 0x19, true, true},
    {"prevtrack", 0xB1, 0x10, true, true},
    {"stop", 0xB2, 0x24, true, true},
    {"browserback", 0xA6, 0x6A, true, true},
    {"browserforward", 0xA7, 0x69, true, true},
    {"browserrefresh", 0xA8, 0x67, true, true},
    {"browserhome", 0xAC, 0x32, true, true},
    {"hangul", 0x15, SCAN_OF_LAYOUT, false, true},
    {"hanja", 0x19, SCAN_OF_LAYOUT, false, true},
    {"printscreen", 0x2C, 0x54, false, true},
    {"scrolllock", 0x91, 0x46, false, true},
    // Pause has no one-byte scan code of its own (E1 1D 45).
    {"pause", 0x13, SCAN_OF_LAYOUT, false, true},
    {"capslock", 0x14, 0x3A, false, true},
    {"numlock", 0x90, 0x45, true, true},
    {"win", 0x5B, 0x5B, true, true},
    {"winleft", 0x5B, 0x5B, true, true},
    {"winright", 0x5C, 0x5C, true, true},
    {"menu", 0x5D, 0x5D, true, true},
    {"ctrl", 0x11, 0x1D, false, false},
    {"shift", 0x10, 0x2A, false, false},
    {"alt", 0x12, 0x38, false, false},
    {"+", 0xBB, SCAN_OF_LAYOUT, false, false},
    {"-", 0xBD, SCAN_OF_LAYOUT, false, false},
}};

// One key: a row of KEY_TABLE, or one character for the keyboard layout to type (the layout
// in front when the key goes down decides whether it can), or, inside a chord only, a name
// that is neither. Four bytes, copied freely.
class Key {
  public:
    static constexpr Key of_row(std::size_t row) { return Key(static_cast<std::uint32_t>(row)); }
    static constexpr Key character(char32_t c) { return Key(CHARACTER | c); }
    static constexpr Key unknown() { return Key(UNKNOWN); }

    constexpr bool is_row() const { return value_ < KEY_TABLE.size(); }
    constexpr bool is_character() const { return (value_ & CHARACTER) != 0 && value_ != UNKNOWN; }
    constexpr bool is_unknown() const { return value_ == UNKNOWN; }
    // Null unless is_row().
    constexpr const KeyRow* row() const { return is_row() ? &KEY_TABLE[value_] : nullptr; }
    constexpr char32_t code_point() const { return is_character() ? value_ & ~CHARACTER : 0; }
    // The name it goes by: the table's, or the character in UTF-8; empty for an unknown one.
    // Short enough never to take a heap block.
    std::string name() const;
    // Distinct for distinct keys.
    constexpr std::uint32_t value() const { return value_; }

    constexpr bool operator==(const Key&) const = default;

  private:
    static constexpr std::uint32_t CHARACTER = 0x8000'0000u;
    static constexpr std::uint32_t UNKNOWN = 0xFFFF'FFFFu;
    constexpr explicit Key(std::uint32_t value) : value_(value) {}
    std::uint32_t value_;
};

// The row of KEY_TABLE named exactly `name`; nullopt for any other text.
std::optional<Key> table_key(std::string_view name) noexcept;

// What a key name sent by the phone stands for, looked up once: a name of KEY_TABLE, else a
// text that is one printable character of the Basic Multilingual Plane (what a keyboard
// layout may type), else nothing. Never takes a heap block.
std::optional<Key> key_from_name(std::string_view name) noexcept;

// A table key by its name, at compile time: a name not in the table does not compile.
consteval Key key(std::string_view name) {
    for (std::size_t i = 0; i < KEY_TABLE.size(); ++i) {
        if (KEY_TABLE[i].name == name) return Key::of_row(i);
    }
    throw std::invalid_argument("no such key");
}

}  // namespace tapmira
