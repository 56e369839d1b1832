#include "input/foreground_rights.h"

#include <algorithm>
#include <cstdio>

#include "input/foreground.h"

namespace tapmira {

std::string integrity_text(std::optional<std::uint32_t> level) {
    if (!level) return "확인 불가";
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(*level));
    return text;
}

ForegroundRights::ForegroundRights(DesktopWindows& windows, ProcessIntegrity& integrity, Log& log,
                                   std::function<void()> on_higher)
    : windows_(windows), integrity_(integrity), log_(log), on_higher_(std::move(on_higher)) {}

void ForegroundRights::before_input() {
    // Never in the way of the input itself.
    try {
        if (foreground_is_higher() && on_higher_) on_higher_();
    } catch (...) {
    }
}

bool ForegroundRights::foreground_is_higher() {
    if (!own_read_) {
        own_read_ = true;
        own_ = integrity_.own_level();
        if (!own_) log_.warning("수신기 무결성 수준을 읽을 수 없음 — 관리자 권한 창 확인 안 함");
    }
    if (!own_) return false;
    const WindowId window = windows_.foreground();
    if (!window) return false;
    const std::uint32_t process_id = windows_.process_id(window);
    if (process_id == 0) return false;
    auto known = std::find_if(judged_.begin(), judged_.end(), [&](const Verdict& v) {
        return v.window == window && v.process_id == process_id;
    });
    if (known != judged_.end()) return known->higher;
    return judge(window, process_id);
}

bool ForegroundRights::judge(WindowId window, std::uint32_t process_id) {
    const std::optional<std::uint32_t> level = integrity_.level_of(process_id);
    const bool higher = !level || *level > *own_;
    if (judged_.size() >= JUDGED_WINDOWS) judged_.erase(judged_.begin());
    judged_.push_back({window, process_id, higher});
    if (higher) {
        std::string program;
        try {
            program = process_file_name(windows_, process_id);
        } catch (...) {
        }
        log_.warning(
            "⚠️ 관리자 권한 창은 조작할 수 없습니다: %s (pid %u, 무결성 %s > "
            "수신기 "
            "%s)",
            program.empty() ? std::string("?") : program, process_id, integrity_text(level),
            integrity_text(own_));
    }
    return higher;
}

}  // namespace tapmira
