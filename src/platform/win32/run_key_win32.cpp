#include "platform/win32/run_key_win32.h"

#include "platform/system.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

Win32RunKey::Win32RunKey(std::wstring subkey, HKEY root)
    : subkey_(std::move(subkey)), root_(root) {}

bool Win32RunKey::has_value(const std::string& name) {
    UniqueKey key;
    if (RegOpenKeyExW(root_, subkey_.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    return RegQueryValueExW(key.get(), from_utf8(name).c_str(), nullptr, nullptr, nullptr,
                            nullptr) == ERROR_SUCCESS;
}

Status Win32RunKey::set_value(const std::string& name, const std::string& data) {
    UniqueKey key;
    // Opened, never created: a missing key is a failure.
    LSTATUS rc = RegOpenKeyExW(root_, subkey_.c_str(), 0, KEY_SET_VALUE, key.put());
    if (rc != ERROR_SUCCESS) return win32_failure(static_cast<unsigned long>(rc));
    const std::wstring wide = from_utf8(data);
    const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key.get(), from_utf8(name).c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
    if (rc != ERROR_SUCCESS) return win32_failure(static_cast<unsigned long>(rc));
    return Status::done();
}

Result<bool> Win32RunKey::delete_value(const std::string& name) {
    UniqueKey key;
    LSTATUS rc = RegOpenKeyExW(root_, subkey_.c_str(), 0, KEY_SET_VALUE, key.put());
    if (rc != ERROR_SUCCESS) return win32_failure(static_cast<unsigned long>(rc));
    rc = RegDeleteValueW(key.get(), from_utf8(name).c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return false;  // already gone: nothing to do
    if (rc != ERROR_SUCCESS) return win32_failure(static_cast<unsigned long>(rc));
    return true;
}

}  // namespace tapmira
