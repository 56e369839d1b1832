#pragma once
#include "platform/foreground.h"

namespace tapmira {

class Win32ForegroundWindows final : public ForegroundWindows {
  public:
    WindowId get_foreground_window() override;
    int get_class_name(WindowId window, char16_t* buffer, int size) override;
    int get_window_text(WindowId window, char16_t* buffer, int size) override;
    std::uint32_t get_window_thread_process_id(WindowId window, std::uint32_t* process_id) override;
    ProcessHandleId open_process(std::uint32_t desired_access, bool inherit_handle,
                                 std::uint32_t process_id) override;
    bool query_full_process_image_name(ProcessHandleId process, std::uint32_t flags,
                                       char16_t* buffer, std::uint32_t* size) override;
    bool close_handle(ProcessHandleId handle) override;
};

class Win32WindowMessages final : public WindowMessages {
  public:
    bool set_foreground_window(WindowId window) override;
    CallStatus get_client_rect(WindowId window, ClientRect& rect) override;
    CallStatus send_message(WindowId window, std::uint32_t message, std::uintptr_t wparam,
                            std::intptr_t lparam) override;
};

}  // namespace tapmira
