#include "platform/win32/launcher_win32.h"

#include <objbase.h>
#include <shellapi.h>

#include "platform/system.h"
#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

std::optional<std::wstring> app_path_value(HKEY root, const std::wstring& key) {
    DWORD bytes = 0;
    // REG_EXPAND_SZ values come back expanded.
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    // Some installers store the path in quotes.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    return value;
}

const char* shell_error_name(int code) {
    switch (code) {
        case 0:
            return " (out of memory)";
        case SE_ERR_FNF:
            return " (SE_ERR_FNF: file not found)";
        case SE_ERR_PNF:
            return " (SE_ERR_PNF: path not found)";
        case SE_ERR_ACCESSDENIED:
            return " (SE_ERR_ACCESSDENIED)";
        case SE_ERR_OOM:
            return " (SE_ERR_OOM)";
        case ERROR_BAD_FORMAT:
            return " (ERROR_BAD_FORMAT)";
        case SE_ERR_SHARE:
            return " (SE_ERR_SHARE)";
        case SE_ERR_ASSOCINCOMPLETE:
            return " (SE_ERR_ASSOCINCOMPLETE)";
        case SE_ERR_DDETIMEOUT:
            return " (SE_ERR_DDETIMEOUT)";
        case SE_ERR_DDEFAIL:
            return " (SE_ERR_DDEFAIL)";
        case SE_ERR_DDEBUSY:
            return " (SE_ERR_DDEBUSY)";
        case SE_ERR_NOASSOC:
            return " (SE_ERR_NOASSOC: no application is associated)";
        case SE_ERR_DLLNOTFOUND:
            return " (SE_ERR_DLLNOTFOUND)";
        default:
            return "";
    }
}

}  // namespace

std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote would escape it.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            const std::wstring& program = argv[0];
            const bool quote =
                program.empty() || program.find_first_of(L" \t") != std::wstring::npos;
            if (quote) line += L'"';
            line += program;
            if (quote) line += L'"';
        } else {
            line += L' ';
            line += quote_argument(argv[i]);
        }
    }
    return line;
}

std::wstring system_folder() {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return (n > 0 && n < MAX_PATH) ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
}

std::wstring command_shell_path() { return system_folder() + L"\\cmd.exe"; }

Status Win32ProcessLauncher::create(const wchar_t* application, std::wstring command_line,
                                    DWORD flags, const wchar_t* folder) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!create_(application, command_line.data(), nullptr, nullptr, FALSE, flags, nullptr, folder,
                 &si, &pi)) {
        return last_error_status();
    }
    // Started and left alone: nothing of it is kept.
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    return Status::done();
}

Status Win32ProcessLauncher::start_program(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return Status::failed("no program given");
    std::vector<std::wstring> wide;
    wide.reserve(argv.size());
    for (const auto& a : argv) wide.push_back(from_utf8(a));
    // No application name: Windows searches for a program named without a path.
    return create(nullptr, windows_command_line(wide), 0);
}

Status Win32ProcessLauncher::start_shell(const std::string& command_line) {
    const std::wstring shell = command_shell_path();
    // CREATE_NO_WINDOW hides the shell's own console only; what it starts (a new command
    // prompt through "start") gets a console window of its own as usual.
    std::wstring line;
    line += L'"';
    line += shell;
    line += L"\" /c ";
    line += from_utf8(command_line);
    // cmd looks in its current folder before PATH: started in the system folder, a program
    // planted in whatever folder the receiver runs in cannot stand in for shutdown or calc.
    const std::wstring folder = system_folder();
    return create(shell.c_str(), std::move(line), CREATE_NO_WINDOW, folder.c_str());
}

std::optional<std::string> Win32ProcessLauncher::registered_program(const std::string& exe_name) {
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + from_utf8(exe_name);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        auto path = app_path_value(root, key);
        if (!path || path->empty()) continue;
        DWORD attributes = GetFileAttributesW(path->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        return to_utf8(*path);
    }
    return std::nullopt;
}

Status Win32ProcessLauncher::shell_open(const std::string& target) {
    ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide = from_utf8(target);
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return Status::done();
    // The returned code is the documented report; the thread's last error is not always set.
    std::string why = "ShellExecuteW returned ";
    why += std::to_string(result);
    why += shell_error_name(static_cast<int>(result));
    return Status::failed(why);
}

}  // namespace tapmira
