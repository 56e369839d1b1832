#pragma once
// Hand-written recording fakes of the ports, shared by the unit tests.
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/system.h"
#include "platform/udp_socket.h"

namespace tapmira::testing {

// An IPv4 address in host byte order, from the dotted text that log lines show.
inline std::uint32_t ipv4(const std::string& dotted) {
    return Endpoint::parse(dotted, 0).value().address;
}

struct LogRecord {
    LogLevel level;
    std::string message;
    bool operator==(const LogRecord&) const = default;
};

// Collects what the log would write, without a file.
class RecordingOutput final : public LogOutput {
  public:
    explicit RecordingOutput(std::vector<LogRecord>& sink, std::mutex& m) : sink_(sink), m_(m) {}
    void emit(LogLevel level, std::string_view message, std::string_view) override {
        std::lock_guard lock(m_);
        sink_.push_back({level, std::string(message)});
    }

  private:
    std::vector<LogRecord>& sink_;
    std::mutex& m_;
};

class RecordingLog {
  public:
    RecordingLog() : log([] { return LocalTime{2026, 12, 20, 9, 5, 7}; }) {
        log.attach_if_none(std::make_unique<RecordingOutput>(records_, mutex_));
    }
    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }
    Log log;

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

class FakeClock final : public MonotonicClock {
  public:
    double now() override { return t; }
    double t = 1000.0;
};

// Gives the bytes it was told to, then fails if told to.
class FakeRandom final : public RandomSource {
  public:
    explicit FakeRandom(std::vector<std::uint32_t> values, bool fail = false)
        : values_(std::move(values)), fail_(fail) {}
    bool fill(void* out, std::size_t n) override {
        if (fail_ || next_ >= values_.size() || n != sizeof(std::uint32_t)) return false;
        std::memcpy(out, &values_[next_++], n);
        return true;
    }

  private:
    std::vector<std::uint32_t> values_;
    std::size_t next_ = 0;
    bool fail_;
};

struct ShownBox {
    std::string text, title;
    DialogKind kind;
};

class FakeDialogs final : public Dialogs {
  public:
    bool show(DialogKind kind, const std::string& text, const std::string& title) override {
        std::lock_guard lock(m);
        shown.push_back({text, title, kind});
        return yes;
    }
    TimedAnswer show_timed(DialogKind kind, const std::string& text, const std::string& title,
                           std::chrono::milliseconds timeout) override {
        std::lock_guard lock(m);
        shown.push_back({text, title, kind});
        timeouts.push_back(timeout);
        return timed_answer;
    }
    std::mutex m;
    std::vector<ShownBox> shown;
    std::vector<std::chrono::milliseconds> timeouts;
    bool yes = false;  // the answer to every box
    TimedAnswer timed_answer = TimedAnswer::No;
};

}  // namespace tapmira::testing
