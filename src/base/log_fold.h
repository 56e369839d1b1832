#pragma once
// Folds the repeats of lines that anyone on the network can make the receiver write at will,
// so that a flood cannot rotate the log's own history away: per interval, the first few lines
// of one key (the line's first argument, a sender address or a command) are written, the
// rest counted, and one summary line per key stands for them once the interval is over.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread_annotations.h"

namespace tapmira {

// Adding a rule: give the line a LogLine constant, write it through that constant, and list
// {&THE_LINE, "label", n} among the rules.
struct FoldRule {
    const LogLine* line;     // the constant its writer passes
    std::string_view label;  // how its summary names the line
    int per_key;             // lines of one key written per interval
};

inline constexpr double FOLD_INTERVAL = 60.0;
// Keys followed one by one per rule and interval; the lines of further keys are summed up
// together ("기타"), so neither memory nor the log grows with the number of senders.
inline constexpr std::size_t FOLD_KEYS = 32;

class LineFolding final : public LogFilter {
  public:
    LineFolding(MonotonicClock& clock, std::vector<FoldRule> rules, double interval = FOLD_INTERVAL,
                std::size_t keys = FOLD_KEYS);

    bool admit(LogLevel level, const LogLine* line, std::initializer_list<FormatArg> args,
               std::vector<Line>& write_first) override;
    void flush(std::vector<Line>& out) override;

  private:
    struct Key {
        std::string text;
        int written = 0;
        std::uint64_t folded = 0;
    };
    struct Rule {
        FoldRule rule;
        bool open = false;
        double started = 0;
        LogLevel level = LogLevel::Warning;
        std::vector<Key> keys;
        std::uint64_t others = 0;
    };
    void close(Rule& r, std::vector<Line>& out) REQUIRES(mutex_);

    MonotonicClock& clock_;
    const double interval_;
    const std::size_t max_keys_;
    Mutex mutex_;
    std::vector<Rule> rules_ GUARDED_BY(mutex_);
    double next_due_ GUARDED_BY(mutex_) = std::numeric_limits<double>::infinity();
};

// A line that reports a state rather than an event ("네트워크 주소: %s"): per interval the
// first `per_interval` changes are written at once and the rest only counted; once the interval
// is over, one summary line and the last state stand for them, so the first and the last state
// are always in the log. The owner calls `tick` now and then (its own loop) to close an
// interval that is over. Any thread.
class StateLineFold {
  public:
    // `format` holds one %s, the state; `label` names the line in its summary.
    StateLineFold(Log& log, LogLevel level, std::string_view format, std::string_view label,
                  MonotonicClock& clock, int per_interval, double interval = FOLD_INTERVAL);

    void changed(const std::string& state);
    void tick();

  private:
    // With the lock held: the summary and the last state, when anything was held back.
    bool close_if_over(double now, std::vector<std::string>& out) REQUIRES(mutex_);

    Log& log_;
    const LogLevel level_;
    const std::string_view format_;
    const std::string_view label_;
    MonotonicClock& clock_;
    const int per_interval_;
    const double interval_;
    Mutex mutex_;
    bool open_ GUARDED_BY(mutex_) = false;
    double started_ GUARDED_BY(mutex_) = 0;
    int written_ GUARDED_BY(mutex_) = 0;
    std::uint64_t held_ GUARDED_BY(mutex_) = 0;
    std::string last_ GUARDED_BY(mutex_);
};

}  // namespace tapmira
