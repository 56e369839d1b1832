#pragma once
// What is in front on the desktop: the foreground window's class, title and program.
#include <string>

#include "base/log.h"
#include "platform/foreground.h"

namespace tapmira {

inline constexpr int CLASS_NAME_BUFFER = 256;
inline constexpr int PLAYER_TITLE_BUFFER = 512;
inline constexpr int PROCESS_PATH_BUFFER = 512;
inline constexpr std::size_t LOGGED_TITLE_CHARS = 70;

// The class name of `window` (GetClassNameW with 256 units), empty when it has none.
std::u16string window_class_name(ForegroundWindows& windows, WindowId window);
// The title of `window`, read with a buffer of `buffer_size` units.
std::u16string window_title(ForegroundWindows& windows, WindowId window, int buffer_size);

// The file name of process `pid`'s program, lowercased; empty when it cannot be opened.
std::string process_file_name(ForegroundWindows& windows, std::uint32_t pid);

// The player label of the foreground window: its program's file name in lowercase, the
// fixed "mediaplayer_uwp" for the Media Player app, or empty text. Never fails; writes the
// "seek detect" info line once it has read the window.
std::string get_foreground_process_name(ForegroundWindows& windows, Log& log) noexcept;

}  // namespace tapmira
