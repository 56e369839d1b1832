#pragma once
// The wrapper that gives the titles of the update's boxes the program's prefix.
#include <string>

#include "base/log.h"
#include "platform/desktop.h"

namespace tapmira {

inline constexpr const char* DIALOG_TITLE_PREFIX = "Tapmira — ";

// Blocks until the box is closed, so only threads of their own call it. True when Yes was
// chosen; a box that cannot be shown is logged and counts as a refusal.
bool show_dialog(Dialogs& dialogs, Log& log, const std::string& title, const std::string& msg,
                 DialogKind kind = DialogKind::Error);

}  // namespace tapmira
