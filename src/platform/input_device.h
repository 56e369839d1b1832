#pragma once
// The input facility: synthesized pointer, wheel and key events. Only the input worker calls it.
#include <cstdint>

#include "base/status.h"
#include "platform/keys.h"

namespace tapmira {

enum class MouseButton { Left, Right };

// Each injecting call either injects all of its events or, when the system took only part of
// them, has already taken back what went in (a key down gets its key up), so no call ever
// leaves a key or button held.
class InputDevice {
  public:
    virtual ~InputDevice() = default;
    // Whether this device can send `key` now: a key of the table, or a character the current
    // keyboard layout can type; never an unknown one.
    virtual bool has_key(Key key) = 0;
    // Moves the pointer by whole pixels from where it is now, unaffected by pointer
    // speed and acceleration.
    virtual Status move_by(int dx, int dy) = 0;
    // Turns the wheel by `amount` units of the system's wheel delta; positive is up.
    virtual Status wheel(std::int64_t amount) = 0;
    // Button down and up at the current pointer position.
    virtual Status click(MouseButton button) = 0;
    virtual Status key_down(Key key) = 0;
    virtual Status key_up(Key key) = 0;
};

}  // namespace tapmira
