#pragma once
// The foreground window: queries about it and messages sent straight to it. Both ports
// mirror the system calls one for one, so that the callers own the buffers and their sizes.
#include <cstdint>
#include <string>

#include "platform/call_status.h"

namespace tapmira {

using WindowId = std::uintptr_t;         // a window handle's value; 0 is no window
using ProcessHandleId = std::uintptr_t;  // a process handle's value; 0 is none

inline constexpr std::uint32_t QUERY_LIMITED_INFORMATION_ACCESS = 4096;

class ForegroundWindows {
  public:
    virtual ~ForegroundWindows() = default;
    virtual WindowId get_foreground_window() = 0;
    // Both fill `buffer` (at most size - 1 units and a NUL) and return the units copied,
    // 0 on failure.
    virtual int get_class_name(WindowId window, char16_t* buffer, int size) = 0;
    virtual int get_window_text(WindowId window, char16_t* buffer, int size) = 0;
    // Stores the owning process id in `process_id`; returns the thread id, 0 on failure.
    virtual std::uint32_t get_window_thread_process_id(WindowId window,
                                                       std::uint32_t* process_id) = 0;
    virtual ProcessHandleId open_process(std::uint32_t desired_access, bool inherit_handle,
                                         std::uint32_t process_id) = 0;
    // `size` holds the buffer's size in units and receives the path's length.
    virtual bool query_full_process_image_name(ProcessHandleId process, std::uint32_t flags,
                                               char16_t* buffer, std::uint32_t* size) = 0;
    virtual bool close_handle(ProcessHandleId handle) = 0;
};

struct ClientRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

inline constexpr std::uint32_t WM_KEYDOWN_MESSAGE = 256;
inline constexpr std::uint32_t WM_KEYUP_MESSAGE = 257;
inline constexpr std::uint32_t WM_LBUTTONDOWN_MESSAGE = 513;
inline constexpr std::uint32_t WM_LBUTTONUP_MESSAGE = 514;
inline constexpr std::uintptr_t VK_ESCAPE_KEY = 27;

class WindowMessages {
  public:
    virtual ~WindowMessages() = default;
    // False when Windows refused to bring the window forward.
    virtual bool set_foreground_window(WindowId window) = 0;
    virtual CallStatus get_client_rect(WindowId window, ClientRect& rect) = 0;
    // Waits until the window has handled the message; fails when it could not be delivered.
    virtual CallStatus send_message(WindowId window, std::uint32_t message, std::uintptr_t wparam,
                                    std::intptr_t lparam) = 0;
};

}  // namespace tapmira
