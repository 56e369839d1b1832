#pragma once
#include <windows.h>

#include <atomic>
#include <functional>

#include "platform/desktop.h"

namespace tapmira {

class Win32Dialogs final : public Dialogs {
public:
    int message_box(const std::string& text, const std::string& title, unsigned flags) override;
};

// A hidden top-level window and the main thread's message loop. Top-level (not message-only)
// so that WM_CLOSE from taskkill and installers and the session-end messages reach it.
class HiddenWindowLoop final : public MainLoop {
public:
    explicit HiddenWindowLoop(const wchar_t* title);
    void run(std::function<void()> on_close, std::function<void()> on_session_end) override;
    void stop() override;
    HWND window() const { return hwnd_; }

private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    const wchar_t* title_;
    HWND hwnd_ = nullptr;
    DWORD thread_id_ = 0;
    std::atomic<bool> stop_requested_{false};
    std::function<void()> on_close_;
    std::function<void()> on_session_end_;
};

}  // namespace tapmira
