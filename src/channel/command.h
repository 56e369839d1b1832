#pragma once
// One command as the receive loop hands it to the interpreter.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/json_text.h"

namespace tapmira {

// The interpreter's own copy of a request's fields. A phone cannot send code: whatever it puts
// in a member, "_shutdown_cb" included, is data.
struct CommandRequest {
    Json fields = Json::object();
};

using ProcessShortcut = std::function<void(const Json& cmd_type, const CommandRequest& extra)>;

// The interpreter's road for flat commands: those that read of their request no more than
// "dx" and "dy" as whole numbers. The receive loop takes it only for a type that `takes`
// (its text exactly as sent), with both numbers read; anything else goes the general road.
struct FlatCommands {
    std::function<bool(std::string_view type)> takes;
    std::function<void(std::string_view type, std::int64_t dx, std::int64_t dy)> process;
};

}  // namespace tapmira
