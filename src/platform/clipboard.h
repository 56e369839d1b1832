#pragma once
// The clipboard, as the receiver uses it: its text replaced.
#include <string_view>

#include "base/status.h"

namespace tapmira {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Puts the text on the clipboard as Unicode text, in one attempt: a program holding the
    // clipboard makes it fail at once. A failure names the step that failed and leaves what
    // the clipboard held.
    virtual Status set_text(std::u16string_view text) = 0;
};

}  // namespace tapmira
