#include "channel/file_aside.h"

#include <cstdio>

namespace tapmira {
namespace {
// Enough for many runs within one second; beyond that something else is wrong.
constexpr int ASIDE_ATTEMPTS = 100;
}  // namespace

std::filesystem::path unreadable_aside_path(const std::filesystem::path& file, const LocalTime& t,
                                            int attempt) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, ".unreadable-%04d%02d%02d-%02d%02d%02d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
    std::filesystem::path name = file.stem();
    name += stamp;
    if (attempt > 1) {
        name += "-";
        name += std::to_string(attempt);
    }
    name += file.extension();
    return file.parent_path() / name;
}

Result<std::optional<std::filesystem::path>> move_unreadable_aside(
    FileSystem& files, const std::filesystem::path& file, const LocalTime& when) {
    for (int attempt = 1; attempt <= ASIDE_ATTEMPTS; ++attempt) {
        std::filesystem::path target = unreadable_aside_path(file, when, attempt);
        const Status moved = files.move_file(file, target);
        switch (moved.code()) {
            case StatusCode::Ok:
                return std::optional(target);
            case StatusCode::NotFound:
                return std::optional<std::filesystem::path>();
            case StatusCode::Exists:
                continue;
            default:
                return Status(moved.code(),
                              "cannot move the unreadable file aside: " + moved.text());
        }
    }
    return Status::exists("cannot move the unreadable file aside: every name is taken");
}

}  // namespace tapmira
