#pragma once
// The downloaded setup's file: the temporary folder, its writer and the hold on it.
#include <windows.h>

#include <filesystem>

#include "platform/installer_files.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

// A read handle that shares reading only: while it is open, nobody can write, rename or
// delete the file. The detached launcher hands a copy of it to the setup it starts.
class Win32HeldFile final : public HeldFile {
  public:
    Win32HeldFile(UniqueHandle file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}
    HANDLE handle() const { return file_.get(); }
    Status read(char* buffer, std::size_t capacity, std::size_t& got) override;

  private:
    UniqueHandle file_;
    std::filesystem::path path_;
};

class Win32InstallerFiles final : public InstallerFiles {
  public:
    Status temp_folder(std::filesystem::path& out) override;
    Status free_space(const std::filesystem::path& folder, std::uint64_t& bytes) override;
    Status create(const std::filesystem::path& path, std::unique_ptr<FileWriter>& out) override;
    Status size(const std::filesystem::path& path, std::uint64_t& bytes) override;
    Status hold(const std::filesystem::path& path, std::unique_ptr<HeldFile>& out) override;
    void remove(const std::filesystem::path& path) noexcept override;
};

}  // namespace tapmira
