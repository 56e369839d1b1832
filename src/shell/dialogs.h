#pragma once
// Message boxes of the whole program: the flag values every caller uses and the wrapper that
// gives every title the program's prefix.
#include <string>

#include "base/log.h"
#include "platform/desktop.h"

namespace tapmira {

// MessageBoxW flag values (the bits are the Windows constants).
inline constexpr unsigned MB_FLAGS_ERROR = MB_ERROR_OK;  // 16: MB_OK | MB_ICONERROR
inline constexpr unsigned MB_FLAGS_INFO = 64;            // MB_OK | MB_ICONINFORMATION
inline constexpr unsigned MB_FLAGS_QUESTION = 36;        // MB_YESNO | MB_ICONQUESTION
inline constexpr unsigned MB_FLAGS_CONFIRM = 4388;       // ... | MB_DEFBUTTON2 | MB_SYSTEMMODAL
inline constexpr unsigned MB_FLAGS_WARN_CONFIRM = 4404;  // MB_YESNO | MB_ICONWARNING | 2nd | modal
inline constexpr int ID_YES = 6;

inline constexpr const char* DIALOG_TITLE_PREFIX = "Tapmira — ";

// Blocks until the box is closed, so only threads of their own call it. Returns the button
// (6 for Yes); 0 when no box showed, which every caller counts as a refusal.
int show_dialog(Dialogs& dialogs, Log& log, const std::string& title, const std::string& msg,
                unsigned flags = MB_FLAGS_ERROR);

}  // namespace tapmira
