#pragma once
// Windows does not deliver input into a window whose process has a higher integrity level
// than the sender's (UIPI): Task Manager for an administrator, setups, Registry Editor, UAC
// prompts. The input is performed all the same (Windows decides, so nothing changes where
// this check is wrong); the check only tells the user why the phone seems to do nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "input/input_precheck.h"
#include "platform/foreground.h"
#include "platform/process_integrity.h"

namespace tapmira {

// Windows whose verdict is kept; the oldest gives way.
inline constexpr std::size_t JUDGED_WINDOWS = 64;

// The level as the log shows it: "0x3000", or "확인 불가" when it could not be read.
std::string integrity_text(std::optional<std::uint32_t> level);

// Used by the input worker only, on its thread.
class ForegroundRights final : public InputPrecheck {
  public:
    // `on_higher` runs before every task whose window in front is of a higher level.
    ForegroundRights(DesktopWindows& windows, ProcessIntegrity& integrity, Log& log,
                     std::function<void()> on_higher);

    // Judges the window in front once per window (and process): a process that cannot be
    // opened counts as higher. The first time a window is judged higher, one warning line.
    // Never throws.
    void before_input() override;
    // The verdict for the window in front now; false without one.
    bool foreground_is_higher();

  private:
    struct Verdict {
        WindowId window;
        std::uint32_t process_id;
        bool higher;
    };
    bool judge(WindowId window, std::uint32_t process_id);

    DesktopWindows& windows_;
    ProcessIntegrity& integrity_;
    Log& log_;
    std::function<void()> on_higher_;
    bool own_read_ = false;
    std::optional<std::uint32_t> own_;
    std::vector<Verdict> judged_;  // oldest first
};

}  // namespace tapmira
