#include "platform/win32/detached_launcher_win32.h"

#include "platform/system.h"
#include "platform/win32/installer_files_win32.h"

namespace tapmira {

Status Win32DetachedLauncher::start_detached(const std::filesystem::path& program,
                                             const std::vector<std::string>& args,
                                             const HeldFile& program_file) {
    const auto* held = dynamic_cast<const Win32HeldFile*>(&program_file);
    if (!held) return win32_failure(ERROR_INVALID_HANDLE);
    std::vector<std::wstring> argv{program.wstring()};
    for (const auto& a : args) argv.push_back(from_utf8(a));
    std::wstring line = windows_command_line(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!create_(argv[0].c_str(), line.data(), nullptr, nullptr, FALSE, INSTALLER_CREATION_FLAGS,
                 nullptr, nullptr, &si, &pi)) {
        return last_error_status();
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    // The setup asks for elevation by starting its own file again: from here until it ends,
    // its own copy of the hold keeps anyone from putting another file in that place. Read
    // access only, and never closed by it: the handle goes with the process.
    HANDLE theirs = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), held->handle(), process.get(), &theirs, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), ERROR_SHARING_VIOLATION);
        return win32_failure(error);
    }
    return Status::done();
}

}  // namespace tapmira
