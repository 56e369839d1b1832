#pragma once
// Windows adapters of the update's ports: WinHTTP, BCrypt, the temporary folder and the
// installer's launch.
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <string>

#include "platform/detached_launcher.h"
#include "platform/https_client.h"
#include "platform/installer_files.h"
#include "platform/sha256.h"
#include "platform/win32/launcher_win32.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

namespace detail {
inline void close_internet(HINTERNET h) { WinHttpCloseHandle(h); }
inline void close_algorithm(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void destroy_hash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
}  // namespace detail

using UniqueInternet = UniqueAny<HINTERNET, &detail::close_internet>;
using UniqueAlgorithm = UniqueAny<BCRYPT_ALG_HANDLE, &detail::close_algorithm>;
using UniqueHash = UniqueAny<BCRYPT_HASH_HANDLE, &detail::destroy_hash>;

// "[WinError N] text" for WinHTTP's own codes too, whose texts live in winhttp.dll.
std::string winhttp_error_text(DWORD code);

// WinHTTP with the system's proxy settings (automatic where Windows offers it), certificate
// checks on, redirects only to HTTPS.
class WinHttpsClient final : public HttpsClient {
  public:
    HttpStatus get(const HttpsGet& request, std::unique_ptr<HttpsBody>& body) override;
};

class BCryptDigests final : public Digests {
  public:
    CallStatus sha256(std::unique_ptr<Sha256>& out) override;
};

class Win32InstallerFiles final : public InstallerFiles {
  public:
    CallStatus temp_folder(std::filesystem::path& out) override;
    CallStatus free_space(const std::filesystem::path& folder, std::uint64_t& bytes) override;
    CallStatus create(const std::filesystem::path& path, std::unique_ptr<FileWriter>& out) override;
    CallStatus size(const std::filesystem::path& path, std::uint64_t& bytes) override;
    CallStatus hold(const std::filesystem::path& path, std::unique_ptr<HeldFile>& out) override;
    void remove(const std::filesystem::path& path) noexcept override;
};

// CreateProcessW with the program's path as the application name, no inherited handles,
// DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP; then a duplicate of the hold (a handle of
// Win32InstallerFiles::hold) is put into the new process.
class Win32DetachedLauncher final : public DetachedLauncher {
  public:
    explicit Win32DetachedLauncher(Win32ProcessLauncher::CreateProcessFn create = &CreateProcessW)
        : create_(create) {}
    CallStatus start_detached(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              const HeldFile& program_file) override;

  private:
    Win32ProcessLauncher::CreateProcessFn create_;
};

inline constexpr DWORD INSTALLER_CREATION_FLAGS = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;

}  // namespace tapmira
