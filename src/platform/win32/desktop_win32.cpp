#include "platform/win32/desktop_win32.h"

#include "platform/system.h"

namespace tapmira {

int Win32Dialogs::message_box(const std::string& text, const std::string& title, unsigned flags) {
    return MessageBoxW(nullptr, from_utf8(text).c_str(), from_utf8(title).c_str(), flags);
}

HiddenWindowLoop::HiddenWindowLoop(const wchar_t* title) : title_(title) {}

LRESULT CALLBACK HiddenWindowLoop::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<HiddenWindowLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            break;
        }
        case WM_CLOSE:
            if (self && self->on_close_) self->on_close_();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wp && self && self->on_session_end_) self->on_session_end_();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void HiddenWindowLoop::run(std::function<void()> on_close, std::function<void()> on_session_end) {
    on_close_ = std::move(on_close);
    on_session_end_ = std::move(on_session_end);
    thread_id_ = GetCurrentThreadId();
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HiddenWindowLoop::proc;
    wc.hInstance = inst;
    wc.lpszClassName = L"TapmiraReceiverWindow";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, title_, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, inst, this);
    MSG msg;
    while (!stop_requested_) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (hwnd_) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

void HiddenWindowLoop::stop() {
    stop_requested_ = true;
    // Wakes GetMessageW from any thread.
    if (thread_id_) PostThreadMessageW(thread_id_, WM_NULL, 0, 0);
}

}  // namespace tapmira
