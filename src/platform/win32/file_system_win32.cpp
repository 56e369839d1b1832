#include <windows.h>

#include "platform/file_system.h"
#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

std::string error_text(DWORD code, const std::filesystem::path& path) {
    return win32_error_text(code) + ": '" + path_text(path) + "'";
}

}  // namespace

ReadStatus SystemFileSystem::read_file(const std::filesystem::path& path, std::string& bytes,
                                       std::string& error) {
    // Share everything: reading must not get in the way of an editor or a backup program.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return ReadStatus::NotFound;
        error = error_text(e, path);
        return ReadStatus::Failed;
    }
    bytes.clear();
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) {
            error = error_text(GetLastError(), path);
            return ReadStatus::Failed;
        }
        if (got == 0) return ReadStatus::Ok;
        bytes.append(buf, got);
    }
}

Status SystemFileSystem::write_file_flushed(const std::filesystem::path& path,
                                            std::string_view bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Status::failed(error_text(GetLastError(), path));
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

MoveStatus SystemFileSystem::move_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to, std::string& error) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return MoveStatus::Ok;
    DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return MoveStatus::TargetExists;
    if (e == ERROR_FILE_NOT_FOUND) return MoveStatus::SourceMissing;
    error = error_text(e, from);
    return MoveStatus::Failed;
}

void SystemFileSystem::remove_file(const std::filesystem::path& path) noexcept {
    DeleteFileW(path.c_str());
}

}  // namespace tapmira
