#include "input/keymap.h"

namespace tapmira {

std::string normalise_command(const Json& cmd_type) {
    std::string text;
    if (cmd_type.is_string()) {
        text = cmd_type.get<std::string>();
    } else if (cmd_type.is_number_unsigned()) {
        text = std::to_string(cmd_type.get<std::uint64_t>());
    } else if (cmd_type.is_number_integer()) {
        text = std::to_string(cmd_type.get<std::int64_t>());
    } else if (cmd_type.is_boolean()) {
        text = cmd_type.get<bool>() ? "true" : "false";
    } else if (cmd_type.is_null()) {
        text = "none";
    } else {
        text = cmd_type.dump();
    }
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::string(trim_ascii_space(text));
}

Interpreter::Interpreter(Log& log) : log_(log) {}

void Interpreter::process_shortcut(const Json& cmd_type, const CommandRequest&, BoundedDropQueue*,
                                   const std::function<bool()>&,
                                   const std::function<void(const std::string&)>&,
                                   const std::function<std::string()>&) {
    log_.debug("처리되지 않은 명령: %s", normalise_command(cmd_type));
}

}  // namespace tapmira
