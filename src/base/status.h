#pragma once
// How failures travel: a call that can fail returns a Status, or a Result<T> when it also
// gives a value, and never throws. A thread's top catches what code below it throws, writes
// the log line and carries on; nothing else throws for a failure.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tapmira {

enum class StatusCode {
    Ok,
    NotFound,  // nothing at the path, no such key or value
    Exists,    // something is in the way of what would be made
    Busy,      // another program or operation holds it; worth a later try
    Io,        // the system reported an error reading or writing
    TimedOut,
    Closed,     // the other end or the handle went away
    Refused,    // the peer or the system said no
    Invalid,    // the input or the answer cannot be used as it stands
    Cancelled,  // given up on purpose before the end (a pause came): nothing to report
    Failed,     // any other failure
};

// The outcome of one call: its code and, on failure, the text for the log and the user.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(StatusCode code, std::string text) : code_(code), text_(std::move(text)) {}

    [[nodiscard]] static Status done() { return {}; }
    [[nodiscard]] static Status failed(std::string text) {
        return {StatusCode::Failed, std::move(text)};
    }
    [[nodiscard]] static Status not_found(std::string text) {
        return {StatusCode::NotFound, std::move(text)};
    }
    [[nodiscard]] static Status exists(std::string text) {
        return {StatusCode::Exists, std::move(text)};
    }
    [[nodiscard]] static Status busy(std::string text) {
        return {StatusCode::Busy, std::move(text)};
    }
    [[nodiscard]] static Status io(std::string text) { return {StatusCode::Io, std::move(text)}; }
    [[nodiscard]] static Status timed_out(std::string text) {
        return {StatusCode::TimedOut, std::move(text)};
    }
    [[nodiscard]] static Status closed(std::string text) {
        return {StatusCode::Closed, std::move(text)};
    }
    [[nodiscard]] static Status refused(std::string text) {
        return {StatusCode::Refused, std::move(text)};
    }
    [[nodiscard]] static Status invalid(std::string text) {
        return {StatusCode::Invalid, std::move(text)};
    }
    [[nodiscard]] static Status cancelled(std::string text) {
        return {StatusCode::Cancelled, std::move(text)};
    }

    bool ok() const { return code_ == StatusCode::Ok; }
    StatusCode code() const { return code_; }
    // Empty when ok.
    const std::string& text() const { return text_; }

  private:
    StatusCode code_ = StatusCode::Ok;
    std::string text_;
};

// A value, or the status of the failure that left none.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    // `failure` must not be ok.
    Result(Status failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Done when ok.
    Status status() const { return ok() ? Status::done() : std::get<1>(v_); }
    StatusCode code() const { return ok() ? StatusCode::Ok : std::get<1>(v_).code(); }
    const std::string& text() const {
        static const std::string none;
        return ok() ? none : std::get<1>(v_).text();
    }

  private:
    std::variant<T, Status> v_;
};

}  // namespace tapmira
