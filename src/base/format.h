#pragma once
// printf-style formatting for log lines and messages, type-safe: every argument is
// converted by what it is, so a mismatched conversion can never read garbage.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace tapmira {

class FormatArg {
  public:
    enum class Kind { Text, Int, Float };

    FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    FormatArg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
    FormatArg(const std::exception& e) : kind_(Kind::Text), text_(e.what()) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : kind_(Kind::Int), int_(static_cast<std::int64_t>(v)) {}
    FormatArg(bool v) : kind_(Kind::Text), text_(v ? "True" : "False") {}
    FormatArg(double v) : kind_(Kind::Float), float_(v) {}
    FormatArg(float v) : kind_(Kind::Float), float_(v) {}

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    std::int64_t as_int() const;
    double as_float() const;
    std::string as_text() const;

  private:
    Kind kind_;
    std::string_view text_;
    std::int64_t int_ = 0;
    double float_ = 0;
};

// Supports %s, %d, %i, %u, %f/%.Nf, %x and %%; anything else is copied as it stands.
// With `escape_text`, text arguments go through escape_controls (the log's form).
std::string format_printf(std::string_view fmt, std::initializer_list<FormatArg> args,
                          bool escape_text = false);

// `text` with every control character written as an escape: \r \n \t, \xNN for the other
// C0 characters and DEL, \uNNNN for the C1 characters and the line and paragraph
// separators. What a sender puts into a value can then never start a line of its own.
std::string escape_controls(std::string_view text);

// Every "\n" as "\r\n": the line ends of the data folder's files.
std::string crlf_lines(std::string_view lf_text);

}  // namespace tapmira
