#pragma once
#include <string>

#include "base/status.h"

namespace tapmira {

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // Every monitor (the virtual screen) saved as a PNG file at `path`; on failure no
    // partial file is left.
    virtual Status save_png(const std::string& path) = 0;
};

}  // namespace tapmira
