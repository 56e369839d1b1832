#include "base/log.h"

#include <cstdio>
#include <system_error>

namespace tapmira {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Critical:
            return "CRITICAL";
    }
    return "INFO";
}

std::string format_log_line(const LocalTime& t, LogLevel level, std::string_view message) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string line = stamp;
    line += level_name(level);
    line += ' ';
    line.reserve(line.size() + message.size() + 2);
    for (std::size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            line += "\r\n";
        } else {
            line += c;
        }
    }
    line += "\r\n";
    return line;
}

Log::Log(TimeSource now) : now_(std::move(now)) {}

void Log::attach_if_none(std::unique_ptr<LogOutput> output) {
    MutexLock lock(mutex_);
    if (!output_) output_ = std::move(output);
}

bool Log::has_output() const {
    MutexLock lock(mutex_);
    return output_ != nullptr;
}

void Log::emit_message(LogLevel level, const std::string& message) {
    LocalTime t = now_ ? now_() : LocalTime{1970, 1, 1, 0, 0, 0};
    MutexLock lock(mutex_);
    if (!output_) return;
    output_->emit(level, message, format_log_line(t, level, message));
}

void Log::write(LogLevel level, const LogLine* line, std::string_view fmt,
                std::initializer_list<FormatArg> args) noexcept {
    try {
        if (filter_) {
            std::vector<LogFilter::Line> first;
            bool admitted = filter_->admit(level, line, args, first);
            for (const auto& line : first) emit_message(line.level, line.message);
            if (!admitted) return;
        }
        emit_message(level, format_printf(fmt, args, /*escape_text=*/true));  // one event, one line
    } catch (...) {
        // A log call never fails for its caller.
    }
}

void Log::flush_filter() noexcept {
    try {
        if (!filter_) return;
        std::vector<LogFilter::Line> lines;
        filter_->flush(lines);
        for (const auto& line : lines) emit_message(line.level, line.message);
    } catch (...) {
    }
}

std::unique_ptr<RotatingFileOutput> RotatingFileOutput::open(const std::filesystem::path& path,
                                                             std::uintmax_t max_bytes,
                                                             int backups) {
    std::unique_ptr<RotatingFileOutput> out(new RotatingFileOutput(path, max_bytes, backups));
    if (!out->reopen()) return nullptr;
    return out;
}

RotatingFileOutput::RotatingFileOutput(std::filesystem::path path, std::uintmax_t max_bytes,
                                       int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {}

RotatingFileOutput::~RotatingFileOutput() = default;

bool RotatingFileOutput::reopen() {
    file_.close();
    file_.clear();
    // Unbuffered: a write that fails half-way leaves nothing behind to be written again
    // later, and the file position tells how far it got.
    file_.rdbuf()->pubsetbuf(nullptr, 0);
    file_.open(path_, std::ios::binary | std::ios::app);
    if (!file_.is_open()) return false;
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : size;
    return true;
}

void RotatingFileOutput::rotate() {
    file_.close();
    std::error_code ec;
    auto backup = [this](int n) {
        auto p = path_;
        p += '.';
        p += std::to_string(n);
        return p;
    };
    std::filesystem::remove(backup(backups_), ec);
    for (int i = backups_ - 1; i >= 1; --i) {
        if (std::filesystem::exists(backup(i), ec))
            std::filesystem::rename(backup(i), backup(i + 1), ec);
    }
    std::filesystem::rename(path_, backup(1), ec);
    if (!ec) line_cut_ = false;  // a fresh file; a cut line went with the old one
    reopen();
}

void RotatingFileOutput::emit(LogLevel, std::string_view, std::string_view line) {
    // The size test counts the new line in bytes, as it will stand in the file.
    if (size_ > 0 && size_ + line.size() >= max_bytes_) rotate();
    if (!file_.is_open()) {
        if (!reopen()) return;
    }
    // After a cut line (a full disk), this one starts on a line of its own.
    std::string joined;
    std::string_view out = line;
    if (line_cut_) {
        joined.reserve(line.size() + 2);
        joined = "\r\n";
        joined += line;
        out = joined;
    }
    file_.write(out.data(), static_cast<std::streamsize>(out.size()));
    file_.flush();
    if (file_) {
        size_ += out.size();
        line_cut_ = false;
        return;
    }
    file_.clear();
    const auto pos = file_.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::out);
    if (pos == std::streampos(-1)) {
        line_cut_ = true;  // how much went in is unknown: assume a cut
        return;
    }
    const auto end = static_cast<std::uintmax_t>(static_cast<std::streamoff>(pos));
    if (end == size_) return;  // nothing went in: the file still ends as it did
    // Only a line break that went in whole ends the file on a line of its own.
    line_cut_ = !(line_cut_ && end == size_ + 2);
    size_ = end;
}

}  // namespace tapmira
