#pragma once
#include "platform/image_reader.h"

namespace tapmira {

// PNG files through WIC. Pictures larger than `MAX_SIDE` on a side are refused rather than
// decoded: an icon never needs them, and they would only cost memory.
class WicImageReader final : public ImageReader {
  public:
    static constexpr int MAX_SIDE = 4096;
    std::optional<Image> read_rgba(const std::string& path) override;
};

}  // namespace tapmira
