#pragma once
#include <string>

#include "base/status.h"

namespace tapmira {

// The current user's list of programs that Windows starts at sign-in, one named value each.
// The key is opened, never created.
class RunKey {
  public:
    virtual ~RunKey() = default;
    // True when the value exists, whatever its type or data; any failure reads as false.
    virtual bool has_value(const std::string& name) = 0;
    // Writes (or replaces) the value as text.
    virtual Status set_value(const std::string& name, const std::string& data) = 0;
    // Deletes the value; says whether there was one (a missing one is no failure).
    virtual Result<bool> delete_value(const std::string& name) = 0;
};

}  // namespace tapmira
