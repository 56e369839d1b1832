#pragma once
// Starts a program that lives on by itself: no shell, no console, no handles of ours.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/call_status.h"

namespace tapmira {

class DetachedLauncher {
  public:
    virtual ~DetachedLauncher() = default;
    // `program` is run by its path, never searched for; each of `args` reaches it as one
    // argument. Returns once the process exists, without waiting for it.
    virtual CallStatus start_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) = 0;
};

}  // namespace tapmira
