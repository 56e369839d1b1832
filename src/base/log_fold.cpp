#include "base/log_fold.h"

#include <algorithm>

#include "base/format.h"

namespace tapmira {
namespace {
constexpr std::size_t MAX_KEY_BYTES = 64;
}  // namespace

LineFolding::LineFolding(MonotonicClock& clock, std::vector<FoldRule> rules, double interval,
                         std::size_t keys)
    : clock_(clock), interval_(interval), max_keys_(keys) {
    for (const FoldRule& r : rules) rules_.push_back(Rule{r, false, 0, LogLevel::Warning, {}, 0});
}

void LineFolding::close(Rule& r, std::vector<Line>& out) {
    const int seconds = static_cast<int>(interval_);
    for (const Key& k : r.keys) {
        if (k.folded == 0) continue;
        out.push_back({r.level, format_printf("%s [%s]: %d초 동안 같은 줄 %d개 생략",
                                              {r.rule.label, k.text, seconds, k.folded},
                                              /*escape_text=*/true)});
    }
    if (r.others) {
        out.push_back({r.level, format_printf("%s [기타]: %d초 동안 %d줄 생략",
                                              {r.rule.label, seconds, r.others})});
    }
    r.open = false;
    r.keys.clear();
    r.others = 0;
}

bool LineFolding::admit(LogLevel level, const LogLine* line, std::initializer_list<FormatArg> args,
                        std::vector<Line>& write_first) {
    double now = clock_.now();
    MutexLock lock(mutex_);
    if (now >= next_due_) {
        next_due_ = std::numeric_limits<double>::infinity();
        for (Rule& r : rules_) {
            if (!r.open) continue;
            if (now >= r.started + interval_) {
                close(r, write_first);
            } else {
                next_due_ = std::min(next_due_, r.started + interval_);
            }
        }
    }
    if (!line) return true;
    auto rule = std::find_if(rules_.begin(), rules_.end(),
                             [&](const Rule& r) { return r.rule.line == line; });
    if (rule == rules_.end()) return true;
    if (!rule->open) {
        rule->open = true;
        rule->started = now;
        next_due_ = std::min(next_due_, now + interval_);
    }
    rule->level = level;
    std::string key_text;
    std::string_view key;
    if (args.size() > 0) {
        const FormatArg& first = *args.begin();
        if (first.kind() == FormatArg::Kind::Text) {
            key = first.text();
        } else {
            key_text = first.as_text();
            key = key_text;
        }
    }
    // A key is kept short (a command name may be anything a phone sends), cut where a
    // character begins.
    if (key.size() > MAX_KEY_BYTES) {
        std::size_t cut = MAX_KEY_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
        key = key.substr(0, cut);
    }
    auto k = std::find_if(rule->keys.begin(), rule->keys.end(),
                          [&](const Key& x) { return x.text == key; });
    if (k == rule->keys.end()) {
        if (rule->keys.size() >= max_keys_) {
            ++rule->others;
            return false;
        }
        rule->keys.push_back(Key{std::string(key), 0, 0});
        k = rule->keys.end() - 1;
    }
    if (k->written < rule->rule.per_key) {
        ++k->written;
        return true;
    }
    ++k->folded;
    return false;
}

void LineFolding::flush(std::vector<Line>& out) {
    MutexLock lock(mutex_);
    for (Rule& r : rules_) {
        if (r.open) close(r, out);
    }
    next_due_ = std::numeric_limits<double>::infinity();
}

StateLineFold::StateLineFold(Log& log, LogLevel level, std::string_view format,
                             std::string_view label, MonotonicClock& clock, int per_interval,
                             double interval)
    : log_(log),
      level_(level),
      format_(format),
      label_(label),
      clock_(clock),
      per_interval_(per_interval),
      interval_(interval) {}

bool StateLineFold::close_if_over(double now, std::vector<std::string>& out) {
    if (!open_ || (now >= started_ && now < started_ + interval_)) return false;
    if (held_) {
        out.push_back(format_printf("%s [변경]: %d초 동안 같은 줄 %d개 생략",
                                    {label_, static_cast<int>(interval_), held_}));
        out.push_back(format_printf(format_, {last_}, /*escape_text=*/true));
    }
    open_ = false;
    written_ = 0;
    held_ = 0;
    last_.clear();
    return true;
}

void StateLineFold::changed(const std::string& state) {
    std::vector<std::string> out;
    {
        MutexLock lock(mutex_);
        const double now = clock_.now();
        close_if_over(now, out);
        if (!open_) {
            open_ = true;
            started_ = now;
        }
        if (written_ < per_interval_) {
            ++written_;
            out.push_back(format_printf(format_, {state}, /*escape_text=*/true));
        } else {
            ++held_;
            last_ = state;
        }
    }
    // Written as they are: the lines were made here, never by a caller's format.
    for (const std::string& line : out) log_.write(level_, "%s", {FormatArg(line)});
}

void StateLineFold::tick() {
    std::vector<std::string> out;
    {
        MutexLock lock(mutex_);
        close_if_over(clock_.now(), out);
    }
    for (const std::string& line : out) log_.write(level_, "%s", {FormatArg(line)});
}

}  // namespace tapmira
