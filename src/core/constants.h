#pragma once
#include <cstdint>

namespace tapmira {

inline constexpr const char* APP_VERSION = "1.0.18";
inline constexpr const char* HOST = "0.0.0.0";
inline constexpr std::uint16_t PORT = 3000;

}  // namespace tapmira
