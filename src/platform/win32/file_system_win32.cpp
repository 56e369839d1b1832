#include <windows.h>

#include "platform/file_system.h"
#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

std::string error_text(DWORD code, const std::filesystem::path& path) {
    return win32_error_text(code) + ": '" + path_text(path) + "'";
}

// The calling thread's last error, about `path`.
Status failure_at(const std::filesystem::path& path) {
    return last_error_status({}, ": '" + path_text(path) + "'");
}

void close_find(HANDLE h) { FindClose(h); }
using UniqueFind = UniqueAny<HANDLE, &close_find>;  // INVALID_HANDLE_VALUE is never closed

// FILETIME counts 100 ns from 1601; the system clock counts from 1970.
FileTime file_time(const FILETIME& ft) {
    constexpr std::int64_t FROM_1601_TO_1970 = 116444736000000000;
    auto ticks =
        (static_cast<std::int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - FROM_1601_TO_1970;
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return FileTime(std::chrono::duration_cast<FileTime::duration>(Ticks(ticks)));
}

}  // namespace

Result<std::string> SystemFileSystem::read_file(const std::filesystem::path& path) {
    // Share everything: reading must not get in the way of an editor or a backup program.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure_at(path);
    std::string bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) {
            return Status::io(error_text(GetLastError(), path));
        }
        if (got == 0) return bytes;
        bytes.append(buf, got);
    }
}

Status SystemFileSystem::write_file_flushed(const std::filesystem::path& path,
                                            std::string_view bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure_at(path);
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
            return Status::failed(error_text(GetLastError(), path));
        }
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get()) || !CloseHandle(file.release())) {
        return Status::failed(error_text(GetLastError(), path));
    }
    return Status::done();
}

Status SystemFileSystem::replace_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Status::failed(error_text(GetLastError(), to));
    }
    return Status::done();
}

Status SystemFileSystem::move_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return Status::done();
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
        return Status::exists(error_text(e, to));
    if (e == ERROR_FILE_NOT_FOUND) return Status::not_found(error_text(e, from));
    // A missing folder on the way is a failure like any other here.
    return Status::failed(error_text(e, from));
}

void SystemFileSystem::remove_file(const std::filesystem::path& path) noexcept {
    DeleteFileW(path.c_str());
}

Result<std::vector<FolderFile>> SystemFileSystem::list_files(const std::filesystem::path& folder) {
    std::vector<FolderFile> files;
    WIN32_FIND_DATAW found{};
    UniqueFind find(FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) {
        DWORD e = GetLastError();
        if (e == ERROR_PATH_NOT_FOUND) return Status::not_found(error_text(e, folder));
        if (e == ERROR_FILE_NOT_FOUND) return files;  // a drive's empty root
        return win32_failure(e, {}, ": '" + path_text(folder) + "'");
    }
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        files.push_back({std::filesystem::path(found.cFileName), file_time(found.ftLastWriteTime)});
    } while (FindNextFileW(find.get(), &found));
    if (DWORD e = GetLastError(); e != ERROR_NO_MORE_FILES)
        return Status::io(error_text(e, folder));
    return files;
}

Result<FileTime> SystemFileSystem::modified_time(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return failure_at(path);
    return file_time(data.ftLastWriteTime);
}

Status SystemFileSystem::make_folders(const std::filesystem::path& folder) {
    auto made = [&folder]() -> DWORD {
        if (CreateDirectoryW(folder.c_str(), nullptr)) return ERROR_SUCCESS;
        DWORD e = GetLastError();
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (e == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return ERROR_SUCCESS;
        return e;
    };
    DWORD e = made();
    std::filesystem::path parent = folder.parent_path();
    if (e == ERROR_PATH_NOT_FOUND && !parent.empty() && parent != folder) {
        if (Status up = make_folders(parent); !up.ok()) return up;
        e = made();
    }
    if (e != ERROR_SUCCESS) return Status::failed(error_text(e, folder));
    return Status::done();
}

}  // namespace tapmira
