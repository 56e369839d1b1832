#pragma once
#include <windows.h>

#include <shellapi.h>

#include "platform/tray.h"
#include "platform/win32/desktop_win32.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

// Builds a 32-bit icon of `size` x `size` pixels from `image` (scaled with WIC); null on failure.
UniqueIcon icon_from_image(const Image& image, int size);
// The small-icon size the shell asks for at `dpi` (0: the window's own DPI).
int small_icon_size(HWND window, UINT dpi = 0);

// Shell_NotifyIconW with NOTIFYICON_VERSION_4 on the loop's hidden window. The window must be
// top-level: "TaskbarCreated" (the shell came back) is sent to top-level windows only.
class Win32Tray final : public Tray {
  public:
    static constexpr UINT WM_TRAY_CALLBACK = WM_APP + 0x301;

    explicit Win32Tray(HiddenWindowLoop& loop);
    Status add(const TrayIconLook& look, TrayEvents& events) override;
    void remove() override;
    Status show_balloon(const Balloon& balloon) override;

  private:
    Status shell_add();
    void readd();
    void update_icon(UINT dpi);
    void on_callback(WPARAM wp, LPARAM lp);
    void show_menu(int x, int y);
    NOTIFYICONDATAW data() const;

    HiddenWindowLoop& loop_;
    TrayEvents* events_ = nullptr;
    TrayIconLook look_;
    UINT id_ = 1;
    UniqueIcon icon_;
    bool wanted_ = false;
    bool added_ = false;
    bool in_menu_ = false;
    DWORD last_select_ = 0;
    bool selected_once_ = false;
};

}  // namespace tapmira
