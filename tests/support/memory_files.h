#pragma once
// Files in memory only: for tests and fuzz targets that must never touch a disk.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace tapmira::testing {

class MemoryFiles final : public FileSystem {
  public:
    ReadStatus read_file(const std::filesystem::path& path, std::string& bytes,
                         std::string&) override {
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end()) return ReadStatus::NotFound;
        bytes = it->second;
        return ReadStatus::Ok;
    }
    Status write_file_flushed(const std::filesystem::path& path, std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        files_[path] = std::string(bytes);
        return Status::done();
    }
    Status replace_file(const std::filesystem::path& from,
                        const std::filesystem::path& to) override {
        std::lock_guard lock(mutex_);
        auto it = files_.find(from);
        if (it == files_.end()) return Status::failed("no such file");
        files_[to] = std::move(it->second);
        files_.erase(from);
        return Status::done();
    }
    MoveStatus move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string&) override {
        std::lock_guard lock(mutex_);
        if (!files_.contains(from)) return MoveStatus::SourceMissing;
        if (files_.contains(to)) return MoveStatus::TargetExists;
        files_[to] = std::move(files_[from]);
        files_.erase(from);
        return MoveStatus::Ok;
    }
    void remove_file(const std::filesystem::path& path) noexcept override {
        std::lock_guard lock(mutex_);
        files_.erase(path);
    }

    std::optional<std::string> get(const std::filesystem::path& path) const {
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    void put(const std::filesystem::path& path, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, std::string> files_;
};

}  // namespace tapmira::testing
