#include "platform/win32/desktop_win32.h"

#include <algorithm>
#include <string_view>

#include "platform/system.h"

namespace tapmira {

namespace {
// Wakes the loop to run posted work; private to this window class.
constexpr UINT WM_RUN_POSTED = WM_APP + 0x300;
}  // namespace

UINT message_box_style(DialogKind kind) {
    switch (kind) {
        case DialogKind::Error:
            return MB_OK | MB_ICONERROR;
        case DialogKind::Info:
            return MB_OK | MB_ICONINFORMATION;
        case DialogKind::Question:
            return MB_YESNO | MB_ICONQUESTION;
        case DialogKind::Confirm:
            return MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL;
        case DialogKind::WarningConfirm:
            return MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_SYSTEMMODAL;
    }
    return MB_OK;
}

bool Win32Dialogs::show(DialogKind kind, const std::string& text, const std::string& title) {
    OpenBox open(*this);
    // 0 (no box could be shown) and every other button are no Yes.
    return MessageBoxW(nullptr, from_utf8(text).c_str(), from_utf8(title).c_str(),
                       message_box_style(kind)) == IDYES;
}

namespace {

// The timed box of this thread: set by the deadline's timer once it has ended the box.
thread_local bool box_timed_out = false;

BOOL CALLBACK end_dialog_box(HWND window, LPARAM) {
    wchar_t name[16] = {};
    if (GetClassNameW(window, name, 16) && std::wstring_view(name) == L"#32770") {
        EndDialog(window, ID_TIMEOUT);
        box_timed_out = true;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK box_deadline(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    // Every window of this thread: the box is the only dialog a box's thread has.
    EnumThreadWindows(GetCurrentThreadId(), &end_dialog_box, 0);
}

}  // namespace

int Win32Dialogs::message_box_timed(const std::string& text, const std::string& title, UINT style,
                                    std::chrono::milliseconds timeout) {
    box_timed_out = false;
    const UINT ms = static_cast<UINT>(std::max<long long>(1, timeout.count()));
    const UINT_PTR timer = SetTimer(nullptr, 0, ms, &box_deadline);
    // A box that could not close itself would wait for ever: such a box is not shown at all.
    if (!timer) return 0;
    OpenBox open(*this);
    const int answer =
        MessageBoxW(nullptr, from_utf8(text).c_str(), from_utf8(title).c_str(), style);
    KillTimer(nullptr, timer);
    return box_timed_out ? ID_TIMEOUT : answer;
}

TimedAnswer Win32Dialogs::show_timed(DialogKind kind, const std::string& text,
                                     const std::string& title, std::chrono::milliseconds timeout) {
    const int answer = message_box_timed(text, title, message_box_style(kind), timeout);
    if (answer == IDYES) return TimedAnswer::Yes;
    if (answer == ID_TIMEOUT) return TimedAnswer::TimedOut;
    return TimedAnswer::No;  // No, a box that could not be shown, any other button
}

HiddenWindowLoop::HiddenWindowLoop(const wchar_t* title)
    : title_(title), thread_id_(GetCurrentThreadId()) {
    ensure_window();
}

bool HiddenWindowLoop::ensure_window() {
    if (hwnd_) return true;
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HiddenWindowLoop::proc;
    wc.hInstance = inst;
    wc.lpszClassName = L"TapmiraReceiverWindow";
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    hwnd_.reset(CreateWindowExW(0, wc.lpszClassName, title_, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, inst, this));
    shared_hwnd_ = hwnd_.get();
    return static_cast<bool>(hwnd_);
}

LRESULT CALLBACK HiddenWindowLoop::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<HiddenWindowLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(hwnd, msg, wp, lp);
}

LRESULT HiddenWindowLoop::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CLOSE:
            if (on_close_) on_close_();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wp && on_session_end_) on_session_end_();
            return 0;
        case WM_RUN_POSTED:
            run_posted();
            return 0;
        case WM_TIMER:
            if (timers_.count(wp)) {
                run_timer(wp);
                return 0;
            }
            break;
        default:
            break;
    }
    auto [first, last] = handlers_.equal_range(msg);
    for (auto it = first; it != last; ++it) {
        if (auto answer = it->second(wp, lp)) return *answer;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void HiddenWindowLoop::on_message(UINT msg, MessageHandler handler) {
    handlers_.emplace(msg, std::move(handler));
}

void HiddenWindowLoop::run(std::function<void()> on_close, std::function<void()> on_session_end) {
    on_close_ = std::move(on_close);
    on_session_end_ = std::move(on_session_end);
    MSG msg;
    while (!stop_requested_) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        if (msg.hwnd == nullptr && msg.message == WM_RUN_POSTED) {
            run_posted();  // posted while the window could not be made
            continue;
        }
        if (msg.hwnd == nullptr && msg.message == WM_TIMER && thread_timers_.count(msg.wParam)) {
            run_thread_timer(msg.wParam);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The window stays until the process ends: the tray icon on it is removed by the stop
    // sequence, which runs after this returns.
}

void HiddenWindowLoop::stop() {
    stop_requested_ = true;
    // Wakes GetMessageW from any thread.
    PostThreadMessageW(thread_id_, WM_NULL, 0, 0);
}

void HiddenWindowLoop::post(std::function<void()> work) {
    {
        MutexLock lock(posted_mutex_);
        posted_.push_back(std::move(work));
    }
    if (HWND window = shared_hwnd_.load()) {
        PostMessageW(window, WM_RUN_POSTED, 0, 0);
    } else {
        PostThreadMessageW(thread_id_, WM_RUN_POSTED, 0, 0);
    }
}

void HiddenWindowLoop::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
    // SetTimer wants the window's own thread: arm it from there.
    post([this, delay, work = std::move(work)]() mutable {
        const UINT ms = static_cast<UINT>(delay.count());
        if (hwnd_) {
            UINT_PTR id = next_timer_++;
            timers_[id] = std::move(work);
            if (!SetTimer(hwnd_.get(), id, ms, nullptr)) run_timer(id);
            return;
        }
        // No window yet (the desktop may still be starting): a thread timer, so a retry
        // still waits its delay instead of running at once, again and again.
        if (UINT_PTR id = SetTimer(nullptr, 0, ms, nullptr)) {
            thread_timers_[id] = std::move(work);
        } else {
            work();
        }
    });
}

void HiddenWindowLoop::run_posted() {
    for (;;) {
        std::function<void()> work;
        {
            MutexLock lock(posted_mutex_);
            if (posted_.empty()) return;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        try {
            work();
        } catch (...) {
            // Posted work logs its own failures; the loop goes on.
        }
    }
}

void HiddenWindowLoop::run_thread_timer(UINT_PTR id) {
    KillTimer(nullptr, id);
    auto work = std::move(thread_timers_[id]);
    thread_timers_.erase(id);
    try {
        if (work) work();
    } catch (...) {
    }
}

void HiddenWindowLoop::run_timer(UINT_PTR id) {
    KillTimer(hwnd_.get(), id);
    auto work = std::move(timers_[id]);
    timers_.erase(id);
    try {
        if (work) work();
    } catch (...) {
    }
}

}  // namespace tapmira
