#pragma once
// The integrity level of processes: the last part of the mandatory label's SID in the
// process's token (0x1000 low, 0x2000 medium, 0x3000 high, 0x4000 system). Windows does not
// let a process send input into a window of a process whose level is higher (UIPI).
#include <cstdint>
#include <optional>

namespace tapmira {

inline constexpr std::uint32_t INTEGRITY_MEDIUM = 0x2000;
inline constexpr std::uint32_t INTEGRITY_HIGH = 0x3000;
inline constexpr std::uint32_t INTEGRITY_SYSTEM = 0x4000;

// Callable from any thread.
class ProcessIntegrity {
  public:
    virtual ~ProcessIntegrity() = default;
    // This process's level; nothing when its token cannot be read.
    virtual std::optional<std::uint32_t> own_level() = 0;
    // The level of the process `process_id`, opened with PROCESS_QUERY_LIMITED_INFORMATION;
    // nothing when it cannot be opened or its token cannot be read.
    virtual std::optional<std::uint32_t> level_of(std::uint32_t process_id) = 0;
};

}  // namespace tapmira
