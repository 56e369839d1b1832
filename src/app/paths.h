#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tapmira {

// Windows paths as UTF-16 text, joined with a backslash.
struct AppPaths {
    std::wstring APP_DIR;
    std::wstring CONFIG_PATH;
    std::wstring SHORTCUTS_DB;
    std::wstring LOG_PATH;
    std::wstring ALLOWED_DEVICES;
};

std::wstring join_path(const std::wstring& base, const std::wstring& name);

// "TapmiraServer" under APPDATA when that variable exists (even empty), else under home.
std::wstring app_data_dir_for(const std::optional<std::wstring>& appdata, const std::wstring& home);
AppPaths paths_for(const std::wstring& app_dir);

// Through UTF-8, which every platform's paths take (a wide string goes through the locale
// off Windows).
std::filesystem::path fs_path(const std::wstring& p);

}  // namespace tapmira
