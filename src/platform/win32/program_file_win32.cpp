#include <windows.h>

#include <string>

#include "platform/program_file.h"
#include "platform/system.h"

namespace tapmira {

std::string running_program_path() {
    // MAX_PATH is no limit for long-path installs: grow until the name fits with its NUL.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return to_utf8(buf);
        }
        if (buf.size() >= 65536) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace tapmira
