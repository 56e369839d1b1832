#include "platform/win32/clipboard_win32.h"

#include <cstring>
#include <string>

#include "base/scope_exit.h"

namespace tapmira {
namespace {

constexpr wchar_t OWNER_CLASS[] = L"TapmiraClipboardOwner";

}  // namespace

ClipboardCalls& system_clipboard_calls() {
    static ClipboardCalls calls;
    return calls;
}

Win32Clipboard::Win32Clipboard(ClipboardCalls& calls) : calls_(calls) {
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

Status Win32Clipboard::set_text(std::u16string_view text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL block = calls_.global_alloc(GMEM_MOVEABLE, bytes);
    if (!block) return Status::failed("GlobalAlloc 실패 (size=" + std::to_string(bytes) + ")");
    auto free_block = scope_exit([&] { calls_.global_free(block); });
    void* memory = calls_.global_lock(block);
    if (!memory) return Status::failed("GlobalLock 실패");
    std::memcpy(memory, text.data(), text.size() * sizeof(char16_t));
    static_cast<char16_t*>(memory)[text.size()] = u'\0';
    calls_.global_unlock(block);
    // Without a window of our own EmptyClipboard leaves no owner and SetClipboardData fails.
    if (!owner_ || !calls_.open_clipboard(owner_.get()))
        return Status::failed("OpenClipboard 실패 (다른 앱이 점유 중)");
    auto close = scope_exit([&] { calls_.close_clipboard(); });
    if (!calls_.empty_clipboard()) return Status::failed("EmptyClipboard 실패");
    if (!calls_.set_clipboard_data(CF_UNICODETEXT, block))
        return Status::failed("SetClipboardData 실패");
    free_block.release();  // the clipboard's now
    return Status::done();
}

}  // namespace tapmira
