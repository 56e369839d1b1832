#pragma once
// Small process-wide facilities that differ per platform.
#include <cstdint>
#include <optional>
#include <string>

#include "base/local_time.h"

namespace tapmira {

LocalTime local_time_now();
void set_current_thread_name(const std::string& name);
// Ends the process at once: no destructors run under live threads.
[[noreturn]] void exit_process(int status);

// Environment read as UTF-16 on Windows (wide text everywhere).
std::optional<std::wstring> environment_variable(const std::wstring& name);
// The signed-in user's profile folder.
std::wstring user_home_folder();

std::string to_utf8(const std::wstring& w);
std::wstring from_utf8(const std::string& s);

// A cryptographically secure random source.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills `n` bytes; false when the system source failed.
    virtual bool fill(void* out, std::size_t n) = 0;
};
class SystemRandom final : public RandomSource {
  public:
    bool fill(void* out, std::size_t n) override;
};

}  // namespace tapmira
