#pragma once
#include <string>
#include <utility>

namespace tapmira {

// What one platform call achieved; `error` says what the system reported.
struct CallStatus {
    bool ok = true;
    std::string error;

    static CallStatus done() { return {}; }
    static CallStatus failed(std::string why) { return {false, std::move(why)}; }
};

}  // namespace tapmira
