#include "shell/autostart.h"

#include <exception>

namespace tapmira {

Autostart::Autostart(RunKey& key, Log& log, std::function<std::string()> program_path)
    : key_(key), log_(log), program_path_(std::move(program_path)) {}

bool Autostart::is_autostart_enabled() { return key_.has_value(AUTOSTART_REG_VALUE); }

bool Autostart::set_autostart(bool enabled) {
    if (enabled) {
        // Quoted whether or not the path holds blanks.
        std::string data = program_path_();
        data.insert(data.begin(), '"');
        data.push_back('"');
        Status status = key_.set_value(AUTOSTART_REG_VALUE, data);
        if (!status.ok()) {
            log_.error("자동 실행 설정 오류: %s", status.text());
            return false;
        }
        log_.info("자동 실행 등록: %s", data);
        return true;
    }
    Result<bool> removed = key_.delete_value(AUTOSTART_REG_VALUE);
    if (!removed) {
        log_.error("자동 실행 설정 오류: %s", removed.text());
        return false;
    }
    if (*removed) log_.info("자동 실행 해제");
    return true;
}

void Autostart::on_toggle_autostart(const std::function<void()>& request_refresh) {
    set_autostart(!is_autostart_enabled());
    try {
        if (request_refresh) request_refresh();
    } catch (const std::exception&) {
        // The next opening reads the registry anew anyway.
    }
}

}  // namespace tapmira
