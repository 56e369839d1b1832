#pragma once
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/thread_annotations.h"
#include "platform/desktop.h"
#include "platform/win32/win32_util.h"

namespace tapmira {

// The MessageBoxW style of each kind of box.
UINT message_box_style(DialogKind kind);

// What a box that closed itself at its time-out returns (the value Windows' own timed box
// gives).
inline constexpr int ID_TIMEOUT = 32000;

class Win32Dialogs final : public Dialogs {
  public:
    bool show(DialogKind kind, const std::string& text, const std::string& title) override;
    TimedAnswer show_timed(DialogKind kind, const std::string& text, const std::string& title,
                           std::chrono::milliseconds timeout) override;
    // The button, or ID_TIMEOUT. MessageBoxTimeoutW is not documented: a timer of the box's
    // own thread, which the box's modal loop serves, ends the box through its window at the
    // deadline, from that thread, as EndDialog wants.
    int message_box_timed(const std::string& text, const std::string& title, UINT style,
                          std::chrono::milliseconds timeout);
};

// A hidden top-level window and the main thread's message loop. Top-level (not message-only)
// so that WM_CLOSE from taskkill and installers, the session-end messages and the shell's
// "TaskbarCreated" broadcast reach it. The window is made by the constructor, so that the
// tray icon can live on it before the loop runs; build it on the thread that will call run.
// When the desktop is not ready and the window cannot be made yet, ensure_window (loop
// thread only) tries again; the tray's retries call it.
class HiddenWindowLoop final : public MainLoop {
  public:
    // A handler answers the message (a value) or leaves it to the next one and the default.
    using MessageHandler = std::function<std::optional<LRESULT>(WPARAM, LPARAM)>;

    explicit HiddenWindowLoop(const wchar_t* title);
    void run(std::function<void()> on_close, std::function<void()> on_session_end) override;
    void stop() override;
    void post(std::function<void()> work) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
    // Further messages for the window (tray callbacks, registered messages, WM_DPICHANGED).
    // Called on the loop's thread.
    void on_message(UINT msg, MessageHandler handler);
    HWND window() const { return hwnd_.get(); }
    bool ensure_window();

  private:
    static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(HWND, UINT, WPARAM, LPARAM);
    void run_posted();
    void run_timer(UINT_PTR id);
    void run_thread_timer(UINT_PTR id);

    const wchar_t* title_;
    UniqueWindow hwnd_;
    std::atomic<HWND> shared_hwnd_{nullptr};  // for posts from other threads
    DWORD thread_id_ = 0;
    std::atomic<bool> stop_requested_{false};
    std::function<void()> on_close_;
    std::function<void()> on_session_end_;
    std::multimap<UINT, MessageHandler> handlers_;
    Mutex posted_mutex_;
    std::deque<std::function<void()>> posted_ GUARDED_BY(posted_mutex_);
    std::map<UINT_PTR, std::function<void()>> timers_;         // loop thread only
    std::map<UINT_PTR, std::function<void()>> thread_timers_;  // loop thread only
    UINT_PTR next_timer_ = 1;
};

}  // namespace tapmira
