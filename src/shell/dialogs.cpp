#include "shell/dialogs.h"

#include <exception>

namespace tapmira {

int show_dialog(Dialogs& dialogs, Log& log, const std::string& title, const std::string& msg,
                unsigned flags) {
    try {
        return dialogs.message_box(msg, DIALOG_TITLE_PREFIX + title, flags);
    } catch (const std::exception& e) {
        log.error("MessageBox 오류: %s", e.what());
        return 0;
    }
}

}  // namespace tapmira
