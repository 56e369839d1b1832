#pragma once
#include <string>
#include <utility>

namespace tapmira {

// How failures travel: a port returns a CallStatus (or a neutral value: empty text, false,
// nothing found) and never throws. Portable code throws only inside a handler that catches
// at its own edge, where it writes the log line and carries on.
//
// What one platform call achieved; `error` says what the system reported.
struct [[nodiscard]] CallStatus {
    bool ok = true;
    std::string error;

    [[nodiscard]] static CallStatus done() { return {}; }
    [[nodiscard]] static CallStatus failed(std::string why) { return {false, std::move(why)}; }
};

}  // namespace tapmira
