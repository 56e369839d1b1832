#pragma once
// Starting with Windows: one value under the current user's Run key is the whole setting.
#include <functional>
#include <string>

#include "base/log.h"
#include "platform/run_key.h"

namespace tapmira {

inline constexpr const char* AUTOSTART_REG_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* AUTOSTART_REG_VALUE = "Tapmira_Receiver";

class Autostart {
  public:
    // `program_path`: the full path of the running program file, the one to start at sign-in.
    Autostart(RunKey& key, Log& log, std::function<std::string()> program_path);

    // On exactly when the value exists; every failure reads as off, silently.
    bool is_autostart_enabled();
    // True on success; failures are logged.
    bool set_autostart(bool enabled);
    // Switches to the opposite of what the registry holds now, then asks for a menu refresh,
    // so that the check mark shows what the registry holds afterwards, also after a failure.
    void on_toggle_autostart(const std::function<void()>& request_refresh);

  private:
    RunKey& key_;
    Log& log_;
    std::function<std::string()> program_path_;
};

}  // namespace tapmira
