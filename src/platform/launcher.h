#pragma once
// Starting programs, the command shell and the shell's open action.
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace tapmira {

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    // Starts argv[0] with the rest as its arguments, no shell involved; a name without a path
    // is found by the system's usual program search. Never waits for the program.
    virtual Status start_program(const std::vector<std::string>& argv) = 0;
    // The command shell runs `command_line` and shows no console window of its own.
    virtual Status start_shell(const std::string& command_line) = 0;
    // The full path under which Windows registers the program `exe_name` (App Paths), when
    // it does and the file is there.
    virtual std::optional<std::string> registered_program(const std::string& exe_name) = 0;
    // The shell's open action: an address in the default browser, a file in its application.
    virtual Status shell_open(const std::string& target) = 0;
};

}  // namespace tapmira
