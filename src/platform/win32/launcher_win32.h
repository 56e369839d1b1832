#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "platform/launcher.h"

namespace tapmira {

// One argument as the C runtime's parser reads it back: quoted when it holds blanks or
// quotes, with backslashes before a quote doubled.
std::wstring quote_argument(const std::wstring& arg);
// argv as one command line; the program name is only quoted, since it is parsed without
// escapes.
std::wstring windows_command_line(const std::vector<std::wstring>& argv);

class Win32ProcessLauncher final : public ProcessLauncher {
  public:
    using CreateProcessFn = BOOL(WINAPI*)(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES,
                                          LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                          LPSTARTUPINFOW, LPPROCESS_INFORMATION);
    // `create` is CreateProcessW itself except in tests.
    explicit Win32ProcessLauncher(CreateProcessFn create = &CreateProcessW) : create_(create) {}

    Status start_program(const std::vector<std::string>& argv) override;
    Status start_shell(const std::string& command_line) override;
    std::optional<std::string> registered_program(const std::string& exe_name) override;
    Status shell_open(const std::string& target) override;

  private:
    Status create(const wchar_t* application, std::wstring command_line, DWORD flags,
                  const wchar_t* folder = nullptr);
    CreateProcessFn create_;
};

// The command shell of this system: cmd.exe in the system folder, never one found by search.
std::wstring command_shell_path();

}  // namespace tapmira
