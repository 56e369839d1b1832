#pragma once
// What is in front on the desktop: the foreground window's class, title and program.
#include <string>

#include "base/log.h"
#include "platform/foreground.h"

namespace tapmira {

// The title's units the player check reads.
inline constexpr std::size_t PLAYER_TITLE_UNITS = 511;
inline constexpr std::size_t LOGGED_TITLE_CHARS = 70;

// The file name of process `pid`'s program, lowercased; empty when it cannot be opened.
std::string process_file_name(DesktopWindows& windows, std::uint32_t pid);

// The player label of the foreground window: its program's file name in lowercase, the
// fixed "mediaplayer_uwp" for the Media Player app, or empty text. Never fails; writes the
// "seek detect" info line once it has read the window.
std::string get_foreground_process_name(DesktopWindows& windows, Log& log) noexcept;

}  // namespace tapmira
