#pragma once
// The temporary folder and the one file the update downloads into it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/status.h"

namespace tapmira {

class FileWriter {
  public:
    virtual ~FileWriter() = default;
    virtual Status write(const char* data, std::size_t size) = 0;
    // Closes the file; a failure here means the bytes may not all be on the disk.
    virtual Status close() = 0;
};

// A file opened for reading that nobody may write, rename or delete while it is held; the
// hold ends with the object.
class HeldFile {
  public:
    virtual ~HeldFile() = default;
    // Up to `capacity` bytes; `got` 0 at the end of the file.
    virtual Status read(char* buffer, std::size_t capacity, std::size_t& got) = 0;
};

class InstallerFiles {
  public:
    virtual ~InstallerFiles() = default;
    virtual Status temp_folder(std::filesystem::path& out) = 0;
    // Free bytes on the folder's volume that this user may use (quotas count).
    virtual Status free_space(const std::filesystem::path& folder, std::uint64_t& bytes) = 0;
    // Creates the file or empties the one there.
    virtual Status create(const std::filesystem::path& path, std::unique_ptr<FileWriter>& out) = 0;
    virtual Status size(const std::filesystem::path& path, std::uint64_t& bytes) = 0;
    virtual Status hold(const std::filesystem::path& path, std::unique_ptr<HeldFile>& out) = 0;
    virtual void remove(const std::filesystem::path& path) noexcept = 0;
};

}  // namespace tapmira
