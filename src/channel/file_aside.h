#pragma once
// Files of the data folder that could not be read are kept, never written over: they are moved
// aside under a name of their own first.
#include <filesystem>
#include <optional>
#include <string>

#include "base/local_time.h"
#include "base/status.h"
#include "platform/file_system.h"

namespace tapmira {

// The file's stem, ".unreadable-YYYYMMDD-HHMMSS", a "-N" from the second attempt on, the file's
// extension: "shortcuts_db.unreadable-20261220-090507-2.json".
std::filesystem::path unreadable_aside_path(const std::filesystem::path& file,
                                            const LocalTime& when, int attempt);

// Moves `file` to the first free such name. The new path; none when the file is gone already.
Result<std::optional<std::filesystem::path>> move_unreadable_aside(
    FileSystem& files, const std::filesystem::path& file, const LocalTime& when);

}  // namespace tapmira
