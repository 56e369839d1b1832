#pragma once
#include <cstdint>

#include "base/build_config.h"

namespace tapmira {

inline constexpr const char* APP_VERSION = build::APP_VERSION;
inline constexpr const char* HOST = "0.0.0.0";
inline constexpr std::uint16_t PORT = 3000;

}  // namespace tapmira
