#pragma once
// Starts the verified setup on its own and hands it the hold on its file.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/detached_launcher.h"
#include "platform/win32/launcher_win32.h"

namespace tapmira {

// CreateProcessW with the program's path as the application name, no inherited handles,
// DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP; then a duplicate of the hold (a handle of
// Win32InstallerFiles::hold) is put into the new process.
class Win32DetachedLauncher final : public DetachedLauncher {
  public:
    explicit Win32DetachedLauncher(Win32ProcessLauncher::CreateProcessFn create = &CreateProcessW)
        : create_(create) {}
    Status start_detached(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const HeldFile& program_file) override;

  private:
    Win32ProcessLauncher::CreateProcessFn create_;
};

inline constexpr DWORD INSTALLER_CREATION_FLAGS = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;

}  // namespace tapmira
