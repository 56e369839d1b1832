#pragma once
#include <windows.h>

#include "platform/foreground.h"

namespace tapmira {

// The point a click in the middle of the client area is sent to, as a button message's
// lParam: the halves drop their remainder, each coordinate is taken modulo 65536.
LPARAM client_centre(const RECT& client);

class Win32DesktopWindows final : public DesktopWindows {
  public:
    WindowId foreground() override;
    std::u16string class_name(WindowId window) override;
    std::u16string title(WindowId window, std::size_t max_units) override;
    std::uint32_t process_id(WindowId window) override;
    std::u16string program_path(std::uint32_t process_id) override;
    bool bring_forward(WindowId window) override;
    Status click_centre(WindowId window) override;
    Status send_escape(WindowId window) override;
};

}  // namespace tapmira
