#pragma once
#include <windows.h>

#include <string>

#include "platform/run_key.h"

namespace tapmira {

// One registry key of values, opened for each call with just the access it needs.
class Win32RunKey final : public RunKey {
  public:
    explicit Win32RunKey(std::wstring subkey, HKEY root = HKEY_CURRENT_USER);
    bool has_value(const std::string& name) override;
    Status set_value(const std::string& name, const std::string& data) override;
    Result<bool> delete_value(const std::string& name) override;

  private:
    std::wstring subkey_;
    HKEY root_;
};

}  // namespace tapmira
