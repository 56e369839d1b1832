#pragma once
// Every key name the program's own tables and branches use.
#include <array>
#include <string_view>

namespace tapmira {

// Names accepted as commands of their own (one key press each).
inline constexpr std::array<std::string_view, 103> SINGLE_KEY_NAMES = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
    "s", "t", "u", "v", "w", "x", "y", "z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14",
    "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24", "up", "down", "left",
    "right", "tab", "space", "enter", "return", "esc", "escape", "backspace", "delete", "del",
    "insert", "ins", "pageup", "pagedown", "pgup", "pgdn", "home", "end", "playpause",
    "volumeup", "volumedown", "volumemute", "nexttrack", "prevtrack", "stop", "browserback",
    "browserforward", "browserrefresh", "browserhome", "hangul", "hanja", "printscreen",
    "scrolllock", "pause", "capslock", "numlock", "win", "winleft", "winright", "menu"};

// Keys that appear only inside chords.
inline constexpr std::array<std::string_view, 5> CHORD_ONLY_KEY_NAMES = {"ctrl", "shift", "alt",
                                                                          "+", "-"};

inline constexpr std::size_t KEY_VOCABULARY_SIZE =
    SINGLE_KEY_NAMES.size() + CHORD_ONLY_KEY_NAMES.size();

}  // namespace tapmira
