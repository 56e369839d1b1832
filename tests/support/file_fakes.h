#pragma once
// File fixtures: a scratch folder, and file systems that record, fail on demand, stop in
// the middle of a write, or live in memory only.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fakes.h"
#include "memory_files.h"
#include "platform/file_system.h"

namespace tapmira::testing {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test processes run in parallel: a random part keeps them apart, a counter keeps
        // the folders of one process apart.
        static std::atomic<unsigned> serial{0};
        std::string name = std::string("tapmira-") + (info ? info->name() : "test") + "-" +
                           std::to_string(std::random_device{}()) + "-" + std::to_string(serial++);
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }
    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(path_text(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::filesystem::path path_;
};

inline std::optional<std::string> read_bytes(const std::filesystem::path& p) {
    if (!std::filesystem::is_regular_file(p)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lines joined by CR LF, without one after the last.
inline std::string crlf_lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (auto line : lines) {
        if (!out.empty()) out += "\r\n";
        out += line;
    }
    return out;
}

// "LEVEL message" for each recorded line, for readable comparisons.
inline std::vector<std::string> log_lines(const RecordingLog& rec) {
    std::vector<std::string> out;
    for (const auto& r : rec.records())
        out.push_back(std::string(level_name(r.level)) + " " + r.message);
    return out;
}

// The real file system with failures on demand and a record of what was done.
class ScriptedFiles final : public FileSystem {
  public:
    Result<std::string> read_file(const std::filesystem::path& path) override {
        ++reads;
        if (!fail_read.empty()) return Status::io(fail_read);
        return real_.read_file(path);
    }
    Status write_file_flushed(const std::filesystem::path& path, std::string_view bytes) override {
        int now_active = ++active_writes_;
        int seen = max_active_writes.load();
        while (now_active > seen && !max_active_writes.compare_exchange_weak(seen, now_active)) {
        }
        record("write " + path_text(path.filename()), std::string(bytes));
        if (before_write) before_write();
        Status status;
        if (!fail_write.empty()) {
            // A failure after part of the data went out, as a full disk would give.
            (void)real_.write_file_flushed(path, bytes.substr(0, bytes.size() / 2));
            status = Status::failed(fail_write);
        } else {
            status = real_.write_file_flushed(path, bytes);
        }
        --active_writes_;
        return status;
    }
    Status replace_file(const std::filesystem::path& from,
                        const std::filesystem::path& to) override {
        record("replace " + path_text(from.filename()) + " -> " + path_text(to.filename()), {});
        if (!fail_replace.empty()) return Status::failed(fail_replace);
        return real_.replace_file(from, to);
    }
    Status move_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        record("move " + path_text(from.filename()) + " -> " + path_text(to.filename()), {});
        if (!fail_move.empty()) return Status::failed(fail_move);
        return real_.move_file(from, to);
    }
    void remove_file(const std::filesystem::path& path) noexcept override {
        real_.remove_file(path);
    }
    Result<std::vector<FolderFile>> list_files(const std::filesystem::path& folder) override {
        return real_.list_files(folder);
    }
    Result<FileTime> modified_time(const std::filesystem::path& path) override {
        return real_.modified_time(path);
    }
    Status make_folders(const std::filesystem::path& folder) override {
        return real_.make_folders(folder);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

    std::atomic<int> reads{0};
    std::atomic<int> max_active_writes{0};
    std::string fail_read, fail_write, fail_replace, fail_move;
    std::function<void()> before_write;

  private:
    void record(std::string call, std::string bytes) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (calls_.back().starts_with("write")) written_.push_back(std::move(bytes));
    }

    SystemFileSystem real_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> written_;
    std::atomic<int> active_writes_{0};
};

}  // namespace tapmira::testing
