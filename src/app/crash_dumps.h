#pragma once
// The crash dumps Windows Error Reporting writes for the receiver, in the folder the setup
// registers for it, and the stamp of the previous start they are measured against.
#include <filesystem>
#include <optional>
#include <string>

#include "base/local_time.h"
#include "base/log.h"
#include "platform/file_system.h"

namespace tapmira {

// Under LOCALAPPDATA, as the setup registers it: a dump belongs to this PC, never roams.
struct CrashDumpPlace {
    std::filesystem::path root;    // ...\Tapmira
    std::filesystem::path folder;  // ...\Tapmira\CrashDumps
    std::filesystem::path stamp;   // ...\Tapmira\last_start.txt
};
// None without LOCALAPPDATA, or with it empty.
std::optional<CrashDumpPlace> crash_dump_place_for(
    const std::optional<std::wstring>& local_app_data);

// At start: one warning naming the newest dump written since the previous start, if any; then
// this start (`now`) becomes the previous one. Nothing here stops the start.
void report_crash_dump(FileSystem& files, const CrashDumpPlace& place, const LocalTime& now,
                       Log& log);

}  // namespace tapmira
