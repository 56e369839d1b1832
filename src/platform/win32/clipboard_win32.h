#pragma once
#include <windows.h>

#include "platform/clipboard.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

// The system calls of a clipboard write, one for one. The adapter's tests put failures and
// records in between; everyone else takes system_clipboard_calls().
class ClipboardCalls {
  public:
    virtual ~ClipboardCalls() = default;
    virtual HGLOBAL global_alloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
    virtual void* global_lock(HGLOBAL block) { return GlobalLock(block); }
    virtual void global_unlock(HGLOBAL block) { GlobalUnlock(block); }
    virtual void global_free(HGLOBAL block) { GlobalFree(block); }
    virtual bool open_clipboard(HWND owner) { return OpenClipboard(owner) != FALSE; }
    virtual bool empty_clipboard() { return EmptyClipboard() != FALSE; }
    virtual bool set_clipboard_data(UINT format, HGLOBAL block) {
        return SetClipboardData(format, block) != nullptr;
    }
    virtual void close_clipboard() { CloseClipboard(); }
};

ClipboardCalls& system_clipboard_calls();

// Opens the clipboard for a message-only window of its own. Construct it on a thread that
// runs a message loop for the whole run (the main thread): the clipboard owner is sent
// messages when another program empties the clipboard, and a window that never answers
// would hold that program up.
class Win32Clipboard final : public Clipboard {
  public:
    explicit Win32Clipboard(ClipboardCalls& calls = system_clipboard_calls());
    Win32Clipboard(const Win32Clipboard&) = delete;
    Win32Clipboard& operator=(const Win32Clipboard&) = delete;

    // The text and a NUL as CF_UNICODETEXT in a movable block, which the clipboard takes;
    // on every failure the block is freed.
    Status set_text(std::u16string_view text) override;

    HWND owner_window() const { return owner_.get(); }

  private:
    ClipboardCalls& calls_;
    UniqueWindow owner_;
};

}  // namespace tapmira
