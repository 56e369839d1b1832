#pragma once
// Whole-file operations, each reporting its failure as text fit for the log.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tapmira {

// When a file last changed, as the file system keeps it.
using FileTime = std::chrono::system_clock::time_point;
struct FolderFile {
    std::filesystem::path name;  // without the folder
    FileTime modified;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // The file's bytes. NotFound only when nothing exists at `path`; a folder there, a
    // file another program holds locked or a read error is another failure.
    virtual Result<std::string> read_file(const std::filesystem::path& path) = 0;
    // Creates or truncates `path`, writes `bytes`, and returns only once they are on the disk.
    virtual Status write_file_flushed(const std::filesystem::path& path,
                                      std::string_view bytes) = 0;
    // Renames `from` over `to` in one step, replacing what `to` held; a reader sees the old
    // file or the new one, never a mixture.
    virtual Status replace_file(const std::filesystem::path& from,
                                const std::filesystem::path& to) = 0;
    // Renames `from` to `to`, but never over anything that exists at `to`: Exists then, and
    // NotFound when there is nothing at `from`.
    virtual Status move_file(const std::filesystem::path& from,
                             const std::filesystem::path& to) = 0;
    virtual void remove_file(const std::filesystem::path& path) noexcept = 0;
    // The plain files directly in `folder` (no folders, nothing below), in no particular
    // order. NotFound only when there is no folder at `folder`.
    virtual Result<std::vector<FolderFile>> list_files(const std::filesystem::path& folder) = 0;
    // When the file at `path` last changed. NotFound only when nothing exists there.
    virtual Result<FileTime> modified_time(const std::filesystem::path& path) = 0;
    // Creates `folder` and its missing parents; a folder that exists already is fine.
    virtual Status make_folders(const std::filesystem::path& folder) = 0;
};

// This platform's own file system.
class SystemFileSystem final : public FileSystem {
  public:
    Result<std::string> read_file(const std::filesystem::path& path) override;
    Status write_file_flushed(const std::filesystem::path& path, std::string_view bytes) override;
    Status replace_file(const std::filesystem::path& from,
                        const std::filesystem::path& to) override;
    Status move_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void remove_file(const std::filesystem::path& path) noexcept override;
    Result<std::vector<FolderFile>> list_files(const std::filesystem::path& folder) override;
    Result<FileTime> modified_time(const std::filesystem::path& path) override;
    Status make_folders(const std::filesystem::path& folder) override;
};

// A path as UTF-8 text, for log lines and error texts.
std::string path_text(const std::filesystem::path& path);

}  // namespace tapmira
