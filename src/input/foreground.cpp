#include "input/foreground.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/utf16.h"

namespace tapmira {
namespace {

// Closes the process handle on every way out, a throwing query included.
class ProcessHandleOwner {
  public:
    ProcessHandleOwner(ForegroundWindows& windows, ProcessHandleId h) : windows_(windows), h_(h) {}
    ProcessHandleOwner(const ProcessHandleOwner&) = delete;
    ProcessHandleOwner& operator=(const ProcessHandleOwner&) = delete;
    ~ProcessHandleOwner() {
        if (h_) windows_.close_handle(h_);
    }
    ProcessHandleId get() const { return h_; }

  private:
    ForegroundWindows& windows_;
    ProcessHandleId h_;
};

}  // namespace

// The text after the path's last backslash.
std::string process_file_name(ForegroundWindows& windows, std::uint32_t pid) {
    ProcessHandleOwner process(windows,
                               windows.open_process(QUERY_LIMITED_INFORMATION_ACCESS, false, pid));
    if (!process.get()) return {};
    std::array<char16_t, PROCESS_PATH_BUFFER> path{};
    std::uint32_t size = PROCESS_PATH_BUFFER;
    // Flags 0: the Win32 path form.
    if (!windows.query_full_process_image_name(process.get(), 0, path.data(), &size)) return {};
    std::u16string_view full =
        text_until_nul(path.data(), std::min<std::size_t>(size, path.size()));
    std::size_t slash = full.rfind(u'\\');
    if (slash != std::u16string_view::npos) full.remove_prefix(slash + 1);
    return ascii_lowercase(utf16_to_utf8(full));
}

std::u16string window_class_name(ForegroundWindows& windows, WindowId window) {
    std::array<char16_t, CLASS_NAME_BUFFER> buffer{};
    windows.get_class_name(window, buffer.data(), CLASS_NAME_BUFFER);
    return std::u16string(text_until_nul(buffer.data(), buffer.size()));
}

std::u16string window_title(ForegroundWindows& windows, WindowId window, int buffer_size) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(buffer_size), u'\0');
    windows.get_window_text(window, buffer.data(), buffer_size);
    return std::u16string(text_until_nul(buffer.data(), buffer.size()));
}

std::string get_foreground_process_name(ForegroundWindows& windows, Log& log) noexcept {
    try {
        WindowId window = windows.get_foreground_window();
        if (!window) return {};
        std::u16string class_name = window_class_name(windows, window);
        std::u16string title = window_title(windows, window, PLAYER_TITLE_BUFFER);
        std::string label;
        std::uint32_t pid = 0;
        windows.get_window_thread_process_id(window, &pid);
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
