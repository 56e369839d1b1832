#pragma once
// The desktop's windows as the receiver uses them: what is in front, and a click and an
// Escape sent straight to a window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"

namespace tapmira {

using WindowId = std::uintptr_t;  // a window handle's value; 0 is no window

class DesktopWindows {
  public:
    virtual ~DesktopWindows() = default;
    // The window in front; 0 when there is none.
    virtual WindowId foreground() = 0;
    // The window's class name; empty when it has none.
    virtual std::u16string class_name(WindowId window) = 0;
    // The window's title up to its first NUL, cut after `max_units` units.
    virtual std::u16string title(WindowId window, std::size_t max_units) = 0;
    // The process that owns the window; 0 when the window is gone.
    virtual std::uint32_t process_id(WindowId window) = 0;
    // The full path of the process's program; empty when the process cannot be opened or
    // its path not read.
    virtual std::u16string program_path(std::uint32_t process_id) = 0;
    // False when Windows refused to bring the window forward.
    virtual bool bring_forward(WindowId window) = 0;
    // A left click in the middle of the window's client area, sent to the window as its
    // button messages; waits until the window has handled them.
    virtual Status click_centre(WindowId window) = 0;
    // Escape pressed and let go, sent to the window; both go even when the first fails.
    virtual Status send_escape(WindowId window) = 0;
};

}  // namespace tapmira
