#include "shell/dialogs.h"

#include <exception>

namespace tapmira {

bool show_dialog(Dialogs& dialogs, Log& log, const std::string& title, const std::string& msg,
                 DialogKind kind) {
    try {
        return dialogs.show(kind, msg, DIALOG_TITLE_PREFIX + title);
    } catch (const std::exception& e) {
        log.error("MessageBox 오류: %s", e.what());
        return false;
    }
}

}  // namespace tapmira
