#pragma once
#include <windows.h>

#include "platform/clipboard.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

// Opens the clipboard for a message-only window of its own. Construct it on a thread that
// runs a message loop for the whole run (the main thread): the clipboard owner is sent
// messages when another program empties the clipboard, and a window that never answers
// would hold that program up.
class Win32Clipboard final : public ClipboardApi {
  public:
    Win32Clipboard();
    Win32Clipboard(const Win32Clipboard&) = delete;
    Win32Clipboard& operator=(const Win32Clipboard&) = delete;

    GlobalBlock global_alloc(unsigned flags, std::size_t bytes) override;
    void* global_lock(GlobalBlock block) override;
    void global_unlock(GlobalBlock block) override;
    void global_free(GlobalBlock block) override;
    bool open_clipboard() override;
    bool empty_clipboard() override;
    bool set_clipboard_data(unsigned format, GlobalBlock block) override;
    bool close_clipboard() override;

    HWND owner_window() const { return owner_.get(); }

  private:
    UniqueWindow owner_;
};

}  // namespace tapmira
