#include "app/paths.h"

#include "platform/system.h"

namespace tapmira {

std::wstring join_path(const std::wstring& base, const std::wstring& name) {
    if (base.empty()) return name;
    if (base.back() == L'\\' || base.back() == L'/') return base + name;
    return base + L"\\" + name;
}

std::wstring app_data_dir_for(const std::optional<std::wstring>& appdata,
                              const std::wstring& home) {
    return join_path(appdata ? *appdata : home, L"TapmiraServer");
}

AppPaths paths_for(const std::wstring& app_dir) {
    return {app_dir, join_path(app_dir, L"config.json"), join_path(app_dir, L"shortcuts_db.json"),
            join_path(app_dir, L"server_log.txt"), join_path(app_dir, L"allowed_devices.json")};
}

std::filesystem::path fs_path(const std::wstring& p) {
    const std::string text = to_utf8(p);
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tapmira
