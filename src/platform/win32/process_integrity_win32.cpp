#include "platform/win32/process_integrity_win32.h"

#include <windows.h>

#include <vector>

#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

std::optional<std::uint32_t> token_level(HANDLE process) {
    UniqueHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
    if (size < sizeof(TOKEN_MANDATORY_LABEL)) return std::nullopt;
    // DWORD-aligned room for the label and the SID that follows it.
    std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size))
        return std::nullopt;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    if (!sid || !IsValidSid(sid)) return std::nullopt;
    const UCHAR parts = *GetSidSubAuthorityCount(sid);
    if (parts == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, parts - 1U));
}

}  // namespace

std::optional<std::uint32_t> Win32ProcessIntegrity::own_level() {
    return token_level(GetCurrentProcess());
}

std::optional<std::uint32_t> Win32ProcessIntegrity::level_of(std::uint32_t process_id) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return std::nullopt;
    return token_level(process.get());
}

}  // namespace tapmira
