#pragma once
// Commands made the way the receiver makes them: a request of a type and fields, written as
// JSON and read by the request reader.
#include <stdexcept>
#include <variant>

#include "base/json_text.h"
#include "channel/request.h"

namespace tapmira::testing {

// The command that a request with this "type" and these fields (a JSON object) names.
inline Command command_of(const Json& type, const Json& fields = Json::object()) {
    Json request = fields.is_object() ? fields : Json::object();
    request["type"] = type;
    Request read = read_request(request.dump());
    if (auto* command = std::get_if<Command>(&read.kind)) return *command;
    throw std::invalid_argument("not a command: " + request.dump());
}

}  // namespace tapmira::testing
