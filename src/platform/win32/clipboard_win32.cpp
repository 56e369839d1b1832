#include "platform/win32/clipboard_win32.h"

namespace tapmira {
namespace {

HGLOBAL block_of(GlobalBlock b) { return reinterpret_cast<HGLOBAL>(b); }

constexpr wchar_t OWNER_CLASS[] = L"TapmiraClipboardOwner";

}  // namespace

Win32Clipboard::Win32Clipboard() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = inst;
    wc.lpszClassName = OWNER_CLASS;
    RegisterClassExW(&wc);  // fails harmlessly when a second instance registers it again
    owner_.reset(
        CreateWindowExW(0, OWNER_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr));
}

GlobalBlock Win32Clipboard::global_alloc(unsigned flags, std::size_t bytes) {
    return reinterpret_cast<GlobalBlock>(GlobalAlloc(flags, bytes));
}

void* Win32Clipboard::global_lock(GlobalBlock block) { return GlobalLock(block_of(block)); }

void Win32Clipboard::global_unlock(GlobalBlock block) { GlobalUnlock(block_of(block)); }

void Win32Clipboard::global_free(GlobalBlock block) { GlobalFree(block_of(block)); }

bool Win32Clipboard::open_clipboard() {
    // Without a window of our own EmptyClipboard leaves no owner and SetClipboardData fails.
    if (!owner_) return false;
    return OpenClipboard(owner_.get()) != FALSE;
}

bool Win32Clipboard::empty_clipboard() { return EmptyClipboard() != FALSE; }

bool Win32Clipboard::set_clipboard_data(unsigned format, GlobalBlock block) {
    return SetClipboardData(format, block_of(block)) != nullptr;
}

bool Win32Clipboard::close_clipboard() { return CloseClipboard() != FALSE; }

}  // namespace tapmira
