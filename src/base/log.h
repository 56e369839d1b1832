#pragma once
// The program's one log channel. Any thread may write; a write never fails for its caller.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/local_time.h"
#include "base/thread_annotations.h"

namespace tapmira {

enum class LogLevel { Debug, Info, Warning, Error, Critical };
std::string_view level_name(LogLevel level);

// Where formatted lines go. Called under the log's lock, one whole line at a time.
class LogOutput {
  public:
    virtual ~LogOutput() = default;
    // `line` is the complete record including its CR LF; `message` is the bare text.
    virtual void emit(LogLevel level, std::string_view message, std::string_view line) = 0;
};

// A line that a filter tells by its identity, this object, and not by its words: the writer
// and the rule that folds it name the same constant, so a reworded line is still folded.
struct LogLine {
    std::string_view format;
};

// Decides, before a line is formatted, whether it is written; may ask for other lines
// (summaries of what it held back) to be written first.
class LogFilter {
  public:
    struct Line {
        LogLevel level;
        std::string message;
    };
    virtual ~LogFilter() = default;
    // `line` is null for a line written by its format alone.
    virtual bool admit(LogLevel level, const LogLine* line, std::initializer_list<FormatArg> args,
                       std::vector<Line>& write_first) = 0;
    // Everything held back and not yet summed up, summed up now.
    virtual void flush(std::vector<Line>& out) = 0;
};

class Log {
  public:
    using TimeSource = std::function<LocalTime()>;
    explicit Log(TimeSource now = {});

    // Attaches an output unless one is attached already (set-up may run more than once).
    void attach_if_none(std::unique_ptr<LogOutput> output);
    bool has_output() const;
    // Set once during start-up, before any other thread writes.
    void set_filter(std::unique_ptr<LogFilter> filter) { filter_ = std::move(filter); }
    // Writes the summaries the filter still holds (at the orderly stop).
    void flush_filter() noexcept;

    // Each level takes a format, or a LogLine that a filter may recognise.
    template <class... A>
    void debug(std::string_view fmt, const A&... a) noexcept {
        write(LogLevel::Debug, fmt, {FormatArg(a)...});
    }
    template <class... A>
    void info(std::string_view fmt, const A&... a) noexcept {
        write(LogLevel::Info, fmt, {FormatArg(a)...});
    }
    template <class... A>
    void warning(std::string_view fmt, const A&... a) noexcept {
        write(LogLevel::Warning, fmt, {FormatArg(a)...});
    }
    template <class... A>
    void error(std::string_view fmt, const A&... a) noexcept {
        write(LogLevel::Error, fmt, {FormatArg(a)...});
    }
    template <class... A>
    void critical(std::string_view fmt, const A&... a) noexcept {
        write(LogLevel::Critical, fmt, {FormatArg(a)...});
    }

    template <class... A>
    void debug(const LogLine& line, const A&... a) noexcept {
        write(LogLevel::Debug, line, {FormatArg(a)...});
    }
    template <class... A>
    void info(const LogLine& line, const A&... a) noexcept {
        write(LogLevel::Info, line, {FormatArg(a)...});
    }
    template <class... A>
    void warning(const LogLine& line, const A&... a) noexcept {
        write(LogLevel::Warning, line, {FormatArg(a)...});
    }
    template <class... A>
    void error(const LogLine& line, const A&... a) noexcept {
        write(LogLevel::Error, line, {FormatArg(a)...});
    }
    template <class... A>
    void critical(const LogLine& line, const A&... a) noexcept {
        write(LogLevel::Critical, line, {FormatArg(a)...});
    }

    void write(LogLevel level, std::string_view fmt,
               std::initializer_list<FormatArg> args) noexcept {
        write(level, nullptr, fmt, args);
    }
    void write(LogLevel level, const LogLine& line,
               std::initializer_list<FormatArg> args) noexcept {
        write(level, &line, line.format, args);
    }

  private:
    void write(LogLevel level, const LogLine* line, std::string_view fmt,
               std::initializer_list<FormatArg> args) noexcept;
    void emit_message(LogLevel level, const std::string& message) EXCLUDES(mutex_);

    TimeSource now_;
    std::unique_ptr<LogFilter> filter_;
    mutable Mutex mutex_;
    std::unique_ptr<LogOutput> output_ GUARDED_BY(mutex_);
};

// "[%Y-%m-%d %H:%M:%S] LEVEL message" with every line break as CR LF, CR LF at the end.
std::string format_log_line(const LocalTime& t, LogLevel level, std::string_view message);

// Size-rotating file: before a line that would bring the file to `max_bytes` or more
// (when it already holds data), name.3 is deleted, .2 -> .3, .1 -> .2, name -> .1.
class RotatingFileOutput final : public LogOutput {
  public:
    static constexpr std::uintmax_t MAX_BYTES = 1'048'576;
    static constexpr int BACKUPS = 3;

    // Returns null when the file cannot be opened: the program then runs without a log.
    static std::unique_ptr<RotatingFileOutput> open(const std::filesystem::path& path,
                                                    std::uintmax_t max_bytes = MAX_BYTES,
                                                    int backups = BACKUPS);
    ~RotatingFileOutput() override;
    void emit(LogLevel level, std::string_view message, std::string_view line) override;

  private:
    RotatingFileOutput(std::filesystem::path path, std::uintmax_t max_bytes, int backups);
    bool reopen();
    void rotate();

    std::filesystem::path path_;
    std::uintmax_t max_bytes_;
    int backups_;
    std::ofstream file_;
    std::uintmax_t size_ = 0;
    // A write failed part-way: the file ends inside a line.
    bool line_cut_ = false;
};

}  // namespace tapmira
