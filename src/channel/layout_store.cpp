#include "channel/layout_store.h"

#include <stdexcept>

#include "base/format.h"
#include "channel/file_aside.h"

namespace tapmira {
std::string layout_file_text(const Json& document) {
    // The library's pretty form is the file's layout except for line ends. Text never holds
    // a raw line feed (it is escaped), so every '\n' is a line break.
    return crlf_lines(document.dump(4, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict));
}

LayoutStore::LayoutStore(std::filesystem::path file, FileSystem& files, Log& log, TimeSource now)
    : file_(std::move(file)), files_(files), log_(log), now_(std::move(now)) {
    temp_ = file_;
    temp_ += ".tmp";
}

Json& LayoutStore::load_db() {
    MutexLock lock(mutex_);
    return load_locked();
}

Json& LayoutStore::load_locked() {
    if (cached_db) return *cached_db;
    Result<std::string> bytes = files_.read_file(file_);
    if (bytes.code() == StatusCode::NotFound) {
        cached_db = Json::object();
        return *cached_db;
    }
    auto unreadable = [&](std::string_view why) REQUIRES(mutex_) {
        log_.error("DB 로드 실패: %s", why);
        cached_db = Json::object();
        unreadable_in_place_ = true;
    };
    if (!bytes) {
        unreadable(bytes.text());
    } else if (Result<Json> doc = parse_json_document(*bytes); !doc) {
        unreadable(doc.text());
    } else {
        cached_db = std::move(*doc);
    }
    return *cached_db;
}

void LayoutStore::save_db(Json document) {
    MutexLock lock(mutex_);
    cached_db = std::move(document);
    changed_ = true;
    unsaved_ = true;
    store_locked();
}

bool LayoutStore::sync(LayoutSync layouts) {
    MutexLock lock(mutex_);
    Json& db = load_locked();
    bool any = false;
    for (const auto& layout : layouts) any = any || layout.has_value();
    if (!any) return false;
    if (!db.is_object())
        throw std::runtime_error(std::string("the layout document is not an object but ") +
                                 db.type_name());
    for (std::size_t i = 0; i < LAYOUT_KEYS.size(); ++i) {
        if (layouts[i]) db[std::string(LAYOUT_KEYS[i])] = std::move(*layouts[i]);
    }
    changed_ = true;
    unsaved_ = true;
    store_locked();
    return true;
}

void LayoutStore::write_back() noexcept {
    try {
        MutexLock lock(mutex_);
        load_locked();
        if (unreadable_in_place_ && !changed_) {
            // Writing the empty stand-in would destroy layouts that may still be recoverable.
            log_.warning("읽을 수 없는 shortcuts DB는 그대로 둠: %s", path_text(file_));
            return;
        }
        if (!store_locked() && unsaved_) {
            // The last chance: what the phone synced since the last good save ends with this run.
            log_.error(
                "종료 시에도 shortcuts DB 저장 실패 — 저장되지 않은 레이아웃은 다음 시작 때 없음: "
                "%s",
                path_text(file_));
        }
    } catch (...) {
        // Nothing may stop the stop sequence.
    }
}

// Writes the cached document: a flushed temporary file beside the real one, renamed over
// it, so the file on disk is always either the old document or the new one.
bool LayoutStore::store_locked() {
    bool temp_written = false;
    auto failed = [&](std::string_view why) {
        if (temp_written) files_.remove_file(temp_);
        log_.error("DB 저장 실패: %s", why);
        return false;
    };
    try {
        std::string text = layout_file_text(*cached_db);
        temp_written = true;  // even a failed write may leave a partial file behind
        Status s = files_.write_file_flushed(temp_, text);
        if (s.ok() && unreadable_in_place_) s = move_unreadable_aside();
        if (s.ok()) s = files_.replace_file(temp_, file_);
        if (!s.ok()) return failed(s.text());
        unsaved_ = false;
        log_.info("shortcuts DB 저장 완료");
        return true;
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

Status LayoutStore::move_unreadable_aside() {
    LocalTime when = now_ ? now_() : LocalTime{1970, 1, 1, 0, 0, 0};
    Result<std::optional<std::filesystem::path>> target =
        tapmira::move_unreadable_aside(files_, file_, when);
    if (!target) return target.status();
    // Gone since the load (deleted by hand): nothing left to keep.
    unreadable_in_place_ = false;
    if (*target) log_.warning("읽을 수 없는 shortcuts DB를 옮겨 둠: %s", path_text(**target));
    return Status::done();
}

}  // namespace tapmira
