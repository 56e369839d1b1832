#include "platform/win32/installer_files_win32.h"

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace tapmira {
namespace {

std::string file_error(DWORD code, const std::filesystem::path& path) {
    return win32_error_text(code) + ": '" + path_text(path) + "'";
}

class Win32FileWriter final : public FileWriter {
  public:
    Win32FileWriter(UniqueHandle file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}
    Status write(const char* data, std::size_t size) override {
        while (size > 0) {
            const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            DWORD written = 0;
            if (!WriteFile(file_.get(), data, chunk, &written, nullptr)) {
                return Status::failed(file_error(GetLastError(), path_));
            }
            data += written;
            size -= written;
        }
        return Status::done();
    }
    Status close() override {
        if (!CloseHandle(file_.release())) return Status::failed(file_error(GetLastError(), path_));
        return Status::done();
    }

  private:
    UniqueHandle file_;
    std::filesystem::path path_;
};

}  // namespace

Status Win32HeldFile::read(char* buffer, std::size_t capacity, std::size_t& got) {
    DWORD n = 0;
    const DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    if (!ReadFile(file_.get(), buffer, want, &n, nullptr))
        return Status::failed(file_error(GetLastError(), path_));
    got = n;
    return Status::done();
}

Status Win32InstallerFiles::temp_folder(std::filesystem::path& out) {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH)
        return win32_failure(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);
    out = std::filesystem::path(std::wstring(buf, n));
    return Status::done();
}

Status Win32InstallerFiles::free_space(const std::filesystem::path& folder, std::uint64_t& bytes) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        return Status::failed(file_error(GetLastError(), folder));
    }
    bytes = available.QuadPart;
    return Status::done();
}

Status Win32InstallerFiles::create(const std::filesystem::path& path,
                                   std::unique_ptr<FileWriter>& out) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return Status::failed(file_error(GetLastError(), path));
    out = std::make_unique<Win32FileWriter>(std::move(file), path);
    return Status::done();
}

Status Win32InstallerFiles::size(const std::filesystem::path& path, std::uint64_t& bytes) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return Status::failed(file_error(GetLastError(), path));
    }
    bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return Status::done();
}

Status Win32InstallerFiles::hold(const std::filesystem::path& path,
                                 std::unique_ptr<HeldFile>& out) {
    // Readers (the new process among them) are welcome; writers, renames and deletes are not.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                  nullptr));
    if (!file) return Status::failed(file_error(GetLastError(), path));
    out = std::make_unique<Win32HeldFile>(std::move(file), path);
    return Status::done();
}

void Win32InstallerFiles::remove(const std::filesystem::path& path) noexcept {
    DeleteFileW(path.c_str());
}

}  // namespace tapmira
