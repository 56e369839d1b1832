#pragma once
// One command as the receive loop hands it to the interpreter.
#include <functional>

#include "base/json_text.h"

namespace tapmira {

// The interpreter's own copy of a request's fields. A phone cannot send code: whatever it puts
// in a member, "_shutdown_cb" included, is data.
struct CommandRequest {
    Json fields = Json::object();
};

using ProcessShortcut = std::function<void(const Json& cmd_type, const CommandRequest& extra)>;

}  // namespace tapmira
