#pragma once
#include "platform/screen_capture.h"

namespace tapmira {

// GDI copy of the virtual screen (every monitor, layered windows included), PNG through WIC.
class Win32ScreenCapture final : public ScreenCapture {
  public:
    Status save_png(const std::string& path) override;
};

}  // namespace tapmira
