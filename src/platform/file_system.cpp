#include "platform/file_system.h"

namespace tapmira {

std::string path_text(const std::filesystem::path& path) {
    std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace tapmira
