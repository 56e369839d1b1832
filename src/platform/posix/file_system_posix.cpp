#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace tapmira {
namespace {

std::string errno_text(int code, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + path_text(path) +
           "'";
}

FileTime file_time(const struct timespec& t) {
    return FileTime(std::chrono::duration_cast<FileTime::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

}  // namespace

ReadStatus SystemFileSystem::read_file(const std::filesystem::path& path, std::string& bytes,
                                       std::string& error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) return ReadStatus::NotFound;
        error = errno_text(e, path);
        return ReadStatus::Failed;
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno, path);
            return ReadStatus::Failed;
        }
        if (n == 0) return ReadStatus::Ok;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

Status SystemFileSystem::write_file_flushed(const std::filesystem::path& path,
                                            std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return Status::failed(errno_text(errno, path));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failed(errno_text(errno, path));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) return Status::failed(errno_text(errno, path));
    return Status::done();
}

Status SystemFileSystem::replace_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Status::failed(errno_text(errno, to));
    // The rename itself lives in the folder: flush that too. Not every file system can.
    std::filesystem::path dir = to.parent_path();
    Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
    return Status::done();
}

MoveStatus SystemFileSystem::move_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveStatus::Ok;
    int e = errno;
    if (e == EEXIST) return MoveStatus::TargetExists;
    if (e == ENOENT && ::access(from.c_str(), F_OK) != 0) return MoveStatus::SourceMissing;
    error = errno_text(e, from);
    return MoveStatus::Failed;
}

void SystemFileSystem::remove_file(const std::filesystem::path& path) noexcept {
    ::unlink(path.c_str());
}

ReadStatus SystemFileSystem::list_files(const std::filesystem::path& folder,
                                        std::vector<FolderFile>& files, std::string& error) {
    files.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) return ReadStatus::NotFound;
        error = errno_text(e, folder);
        return ReadStatus::Failed;
    }
    ReadStatus status = ReadStatus::Ok;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                error = errno_text(errno, folder);
                status = ReadStatus::Failed;
            }
            break;
        }
        struct stat st {};
        // A file that went away between the listing and its look-up is simply not listed.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({std::filesystem::path(entry->d_name), file_time(st.st_mtim)});
    }
    ::closedir(dir);
    return status;
}

ReadStatus SystemFileSystem::modified_time(const std::filesystem::path& path, FileTime& time,
                                           std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR) return ReadStatus::NotFound;
        error = errno_text(e, path);
        return ReadStatus::Failed;
    }
    time = file_time(st.st_mtim);
    return ReadStatus::Ok;
}

Status SystemFileSystem::make_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Status::failed(errno_text(ec.value(), folder));
    return Status::done();
}

}  // namespace tapmira
