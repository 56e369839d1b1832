#pragma once
// Ports to the desktop that the core uses; Windows adapters live in win32/.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace tapmira {

// The program's message boxes, by what they ask of the person.
enum class DialogKind {
    Error,           // OK, with the error icon
    Info,            // OK, with the information icon
    Question,        // Yes and No, Yes first
    Confirm,         // Yes and No, No first, above every window
    WarningConfirm,  // the same with the warning icon
};

// How a question that closes itself at a time-out ended.
enum class TimedAnswer { Yes, No, TimedOut };

// Message boxes without an owner window. Each call blocks until the box is closed.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    void error(const std::string& text, const std::string& title) {
        show(DialogKind::Error, text, title);
    }
    void inform(const std::string& text, const std::string& title) {
        show(DialogKind::Info, text, title);
    }
    // True only when Yes was chosen; a box that could not be shown is a No.
    bool ask_yes_no(const std::string& text, const std::string& title,
                    DialogKind kind = DialogKind::Question) {
        return show(kind, text, title);
    }
    // The same question, closed by the program once `timeout` has passed without an answer.
    TimedAnswer ask_yes_no_within(const std::string& text, const std::string& title,
                                  DialogKind kind, std::chrono::milliseconds timeout) {
        return show_timed(kind, text, title, timeout);
    }
    // Shows the box; true when Yes was chosen.
    virtual bool show(DialogKind kind, const std::string& text, const std::string& title) = 0;
    virtual TimedAnswer show_timed(DialogKind kind, const std::string& text,
                                   const std::string& title, std::chrono::milliseconds timeout) = 0;

    // Boxes up now, on every thread: each waits for the person, whom the stop does not wait for.
    int open_boxes() const { return open_boxes_.load(); }

  protected:
    // Held by an adapter for as long as one of its boxes is up.
    class OpenBox {
      public:
        explicit OpenBox(Dialogs& dialogs) : dialogs_(dialogs) { ++dialogs_.open_boxes_; }
        OpenBox(const OpenBox&) = delete;
        OpenBox& operator=(const OpenBox&) = delete;
        ~OpenBox() { --dialogs_.open_boxes_; }

      private:
        Dialogs& dialogs_;
    };

  private:
    std::atomic<int> open_boxes_{0};
};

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
