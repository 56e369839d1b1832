#pragma once
// The command interpreter: turns one command into input tasks and special actions.
#include <functional>
#include <string>

#include "channel/datagram_server.h"
#include "channel/json_text.h"
#include "core/log.h"

namespace tapmira {

class BoundedDropQueue;

// The command's text form: lowercased, trimmed; integers as their digits.
std::string normalise_command(const Json& cmd_type);

class Interpreter {
public:
    explicit Interpreter(Log& log);

    void process_shortcut(const Json& cmd_type, const CommandRequest& extra, BoundedDropQueue* mouse_queue,
                          const std::function<bool()>& is_browser_active = {},
                          const std::function<void(const std::string&)>& wheel_shorts_scroll = {},
                          const std::function<std::string()>& get_foreground_process = {});

private:
    Log& log_;
};

}  // namespace tapmira
