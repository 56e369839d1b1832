#pragma once
// Ports to the desktop that the core uses; Windows adapters live in win32/.
#include <chrono>
#include <functional>
#include <string>

namespace tapmira {

// What a box that closed itself at its time-out returns (the value Windows' own timed box
// gives).
inline constexpr int ID_TIMEOUT = 32000;

// MessageBoxW without an owner window. Returns the button (6 is IDYES), 0 when no box showed.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual int message_box(const std::string& text, const std::string& title, unsigned flags) = 0;
    // The same box, closed by the program once `timeout` has passed without an answer: then
    // ID_TIMEOUT.
    virtual int message_box_timed(const std::string& text, const std::string& title, unsigned flags,
                                  std::chrono::milliseconds timeout) = 0;
};

inline constexpr unsigned MB_ERROR_OK = 16;

// The main thread's message loop. `run` blocks until `stop`; the session end and a
// WM_CLOSE from outside both call the close handler.
class MainLoop {
  public:
    virtual ~MainLoop() = default;
    // `on_close`: someone asked the program to close (WM_CLOSE, the tray's Exit later).
    // `on_session_end`: Windows ends the session; the process must be gone when it returns.
    virtual void run(std::function<void()> on_close, std::function<void()> on_session_end) = 0;
    virtual void stop() = 0;
    // Runs `work` on the loop's thread, soon; callable from any thread, also before `run`.
    virtual void post(std::function<void()> work) = 0;
    // The same, once `delay` has passed.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace tapmira
