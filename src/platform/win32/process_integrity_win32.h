#pragma once
#include "platform/process_integrity.h"

namespace tapmira {

class Win32ProcessIntegrity final : public ProcessIntegrity {
  public:
    std::optional<std::uint32_t> own_level() override;
    std::optional<std::uint32_t> level_of(std::uint32_t process_id) override;
};

}  // namespace tapmira
