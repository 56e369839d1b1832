#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/scope_exit.h"
#include "platform/file_system.h"

namespace tapmira {
namespace {

std::string errno_text(int code, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + path_text(path) +
           "'";
}

Status errno_failure(int code, const std::filesystem::path& path) {
    StatusCode kind = StatusCode::Failed;
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            kind = StatusCode::NotFound;
            break;
        case EEXIST:
            kind = StatusCode::Exists;
            break;
        case EBUSY:
        case ETXTBSY:
            kind = StatusCode::Busy;
            break;
        case EACCES:
        case EPERM:
            kind = StatusCode::Refused;
            break;
        case EIO:
        case ENOSPC:
            kind = StatusCode::Io;
            break;
    }
    return {kind, errno_text(code, path)};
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

Result<std::string> SystemFileSystem::read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno_failure(errno, path);
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::io(errno_text(errno, path));
        }
        if (n == 0) return bytes;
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

Status SystemFileSystem::move_file(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Status::done();
    int e = errno;
    if (e == EEXIST) return Status::exists(errno_text(e, to));
    if (e == ENOENT && ::access(from.c_str(), F_OK) != 0)
        return Status::not_found(errno_text(e, from));
    return Status::failed(errno_text(e, from));
}

void SystemFileSystem::remove_file(const std::filesystem::path& path) noexcept {
    ::unlink(path.c_str());
}

Result<std::vector<FolderFile>> SystemFileSystem::list_files(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno_failure(errno, folder);
    auto close_dir = scope_exit([dir] { ::closedir(dir); });
    std::vector<FolderFile> files;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return Status::io(errno_text(errno, folder));
            return files;
        }
        struct stat st {};
        // A file that went away between the listing and its look-up is simply not listed.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({std::filesystem::path(entry->d_name), file_time(st.st_mtim)});
    }
}

Result<FileTime> SystemFileSystem::modified_time(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno_failure(errno, path);
    return file_time(st.st_mtim);
}

Status SystemFileSystem::make_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Status::failed(errno_text(ec.value(), folder));
    return Status::done();
}

}  // namespace tapmira
