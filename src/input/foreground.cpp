#include "input/foreground.h"

#include "base/utf16.h"

namespace tapmira {

// The text after the path's last backslash.
std::string process_file_name(DesktopWindows& windows, std::uint32_t pid) {
    std::u16string full = windows.program_path(pid);
    std::size_t slash = full.rfind(u'\\');
    if (slash != std::u16string::npos) full.erase(0, slash + 1);
    return ascii_lowercase(utf16_to_utf8(full));
}

std::string get_foreground_process_name(DesktopWindows& windows, Log& log) noexcept {
    try {
        WindowId window = windows.foreground();
        if (!window) return {};
        std::u16string class_name = windows.class_name(window);
        std::u16string title = windows.title(window, PLAYER_TITLE_UNITS);
        std::string label;
        std::uint32_t pid = windows.process_id(window);
        if (pid != 0) label = process_file_name(windows, pid);
        log.info("seek detect: proc=%s class=%s title=%s", label, utf16_to_utf8(class_name),
                 utf16_to_utf8(first_characters(title, LOGGED_TITLE_CHARS)));
        // The Media Player app runs inside the frame host, which hosts other apps too: its
        // window title tells them apart.
        if (label == "applicationframehost.exe") {
            std::string lowered = ascii_lowercase(utf16_to_utf8(title));
            if (lowered.find("media player") != std::string::npos ||
                lowered.find("미디어 플레이어") != std::string::npos) {
                return "mediaplayer_uwp";
            }
        }
        return label;
    } catch (...) {
        return {};
    }
}

}  // namespace tapmira
