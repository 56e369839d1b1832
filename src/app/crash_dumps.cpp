#include "app/crash_dumps.h"

#include <cstdio>

#include "app/paths.h"
#include "base/utf16.h"
#include "platform/system.h"

namespace tapmira {
namespace {

bool is_dump(const std::filesystem::path& name) {
    return ascii_lowercase(path_text(name.extension())) == ".dmp";
}

}  // namespace

std::optional<CrashDumpPlace> crash_dump_place_for(
    const std::optional<std::wstring>& local_app_data) {
    if (!local_app_data || local_app_data->empty()) return std::nullopt;
    std::wstring root = join_path(*local_app_data, L"Tapmira");
    return CrashDumpPlace{fs_path(root), fs_path(join_path(root, L"CrashDumps")),
                          fs_path(join_path(root, L"last_start.txt"))};
}

void report_crash_dump(FileSystem& files, const CrashDumpPlace& place, const LocalTime& now,
                       Log& log) {
    // Without a stamp there was no earlier start whose crash a dump could be.
    if (Result<FileTime> stamped = files.modified_time(place.stamp)) {
        const FileTime previous_start = *stamped;
        Result<std::vector<FolderFile>> listed = files.list_files(place.folder);
        if (!listed && listed.code() != StatusCode::NotFound)
            log.warning("크래시 덤프 폴더를 읽지 못함: %s", listed.text());
        const std::vector<FolderFile> found =
            listed ? std::move(*listed) : std::vector<FolderFile>{};
        const FolderFile* newest = nullptr;
        for (const FolderFile& file : found) {
            if (file.modified <= previous_start || !is_dump(file.name)) continue;
            if (!newest || file.modified > newest->modified ||
                (file.modified == newest->modified && file.name > newest->name))
                newest = &file;
        }
        // One line however many runs crashed: the newest dump is the one to send.
        if (newest) {
            log.warning("이전 실행이 비정상 종료됨 — 덤프: %s",
                        path_text(place.folder) + "\\" + path_text(newest->name));
        }
    }
    // The stamp's own time is what the next start compares with; its text is for a person.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d\r\n", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    Status saved = files.make_folders(place.root);
    if (saved.ok()) saved = files.write_file_flushed(place.stamp, text);
    if (!saved.ok()) log.warning("시작 시각 기록 실패: %s", saved.text());
}

}  // namespace tapmira
