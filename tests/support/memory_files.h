#pragma once
// Files in memory only: for tests and fuzz targets that must never touch a disk. Each write
// stamps the file with `now`; folders exist once made or once a file is put in them.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tapmira::testing {

class MemoryFiles final : public FileSystem {
  public:
    Result<std::string> read_file(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end()) return Status::not_found("no such file");
        return it->second;
    }
    Status write_file_flushed(const std::filesystem::path& path, std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        if (!fail_write.empty()) return Status::failed(fail_write);
        files_[path] = std::string(bytes);
        times_[path] = now;
        return Status::done();
    }
    Status replace_file(const std::filesystem::path& from,
                        const std::filesystem::path& to) override {
        std::lock_guard lock(mutex_);
        auto it = files_.find(from);
        if (it == files_.end()) return Status::failed("no such file");
        files_[to] = std::move(it->second);
        times_[to] = times_[from];
        files_.erase(from);
        times_.erase(from);
        return Status::done();
    }
    Status move_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        std::lock_guard lock(mutex_);
        if (!files_.contains(from)) return Status::not_found("no such file");
        if (files_.contains(to)) return Status::exists("the target exists");
        files_[to] = std::move(files_[from]);
        times_[to] = times_[from];
        files_.erase(from);
        times_.erase(from);
        return Status::done();
    }
    void remove_file(const std::filesystem::path& path) noexcept override {
        std::lock_guard lock(mutex_);
        files_.erase(path);
        times_.erase(path);
    }
    Result<std::vector<FolderFile>> list_files(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        if (!fail_list.empty()) return Status::io(fail_list);
        std::vector<FolderFile> files;
        bool found = folders_.contains(folder);
        for (const auto& [path, bytes] : files_) {
            if (path.parent_path() != folder) continue;
            found = true;
            files.push_back({path.filename(), times_[path]});
        }
        if (!found) return Status::not_found("no such folder");
        return files;
    }
    Result<FileTime> modified_time(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        if (!files_.contains(path)) return Status::not_found("no such file");
        return times_[path];
    }
    Status make_folders(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        for (std::filesystem::path p = folder; !p.empty() && !folders_.contains(p);
             p = p.parent_path()) {
            folders_.insert(p);
            if (p == p.parent_path()) break;
        }
        return Status::done();
    }

    std::optional<std::string> get(const std::filesystem::path& path) const {
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    void put(const std::filesystem::path& path, std::string bytes, FileTime modified = {}) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
        times_[path] = modified;
    }
    std::optional<FileTime> time_of(const std::filesystem::path& path) const {
        std::lock_guard lock(mutex_);
        auto it = times_.find(path);
        if (it == times_.end()) return std::nullopt;
        return it->second;
    }
    bool has_folder(const std::filesystem::path& folder) const {
        std::lock_guard lock(mutex_);
        return folders_.contains(folder);
    }

    // What a write stamps on its file.
    FileTime now{};
    std::string fail_write, fail_list;

  private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::string> files_;
    std::map<std::filesystem::path, FileTime> times_;
    std::set<std::filesystem::path> folders_;
};

}  // namespace tapmira::testing
