#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/input_device.h"

namespace tapmira {

// One key as SendInput needs it. `modifiers` holds the shift state a typed character needs
// (VkKeyScan's high byte: 1 shift, 2 ctrl, 4 alt); keys of the table have none.
struct KeyCode {
    WORD vk = 0;
    WORD scan = 0;
    bool extended = false;
    BYTE modifiers = 0;
};

// What `layout` sends for `key`: a key of the table, its scan code asked of the layout where
// the table leaves it to the layout; a character, if the layout can type it.
std::optional<KeyCode> key_code_for(Key key, HKL layout);

// Normalised absolute coordinate (0..65535) that lands on pixel `offset` of a desktop
// `extent` pixels wide, whether the system maps back with n*extent/65536 or rounds.
LONG normalised_coordinate(LONG offset, LONG extent);

class Win32InputDevice final : public InputDevice {
  public:
    using SendInputFn = UINT(WINAPI*)(UINT, LPINPUT, int);
    // `send` is SendInput itself except in tests.
    explicit Win32InputDevice(SendInputFn send = &SendInput) : send_(send) {}

    bool has_key(Key key) override;
    Status move_by(int dx, int dy) override;
    Status wheel(std::int64_t amount) override;
    Status click(MouseButton button) override;
    Status key_down(Key key) override;
    Status key_up(Key key) override;

  private:
    Status send_all(std::vector<INPUT>& events, const std::vector<INPUT>& undo = {});

    SendInputFn send_;
    // Where the last move was sent, and the position it started from: a read of the cursor
    // that still shows the start means the system has not processed that move yet.
    bool moved_ = false;
    POINT last_start_{};
    POINT last_target_{};
    ULONGLONG last_move_ms_ = 0;
    // Keys down now, by Key::value(), as they went down.
    std::unordered_map<std::uint32_t, std::vector<KeyCode>> down_;
};

}  // namespace tapmira
