#pragma once
// One command as the receive loop hands it to the interpreter.
#include <functional>
#include <string>

#include "base/json_text.h"

namespace tapmira {

using ShutdownCallback = std::function<void(const std::string&)>;

// The copy of a request that the interpreter gets: the phone's fields plus the power-action
// callback (a phone cannot send code, so its own "_shutdown_cb" member is dropped).
struct CommandRequest {
    Json fields = Json::object();
    ShutdownCallback shutdown_cb;
};

using ProcessShortcut = std::function<void(const Json& cmd_type, const CommandRequest& extra)>;

}  // namespace tapmira
