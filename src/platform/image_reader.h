#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tapmira {

// A decoded picture, rows top to bottom, 8 bits a channel: RGBA (4) or RGB (3).
struct Image {
    int width = 0;
    int height = 0;
    int channels = 4;
    std::vector<std::uint8_t> pixels;
};

// Reads an image file and converts it to RGBA.
class ImageReader {
  public:
    virtual ~ImageReader() = default;
    // Nothing when the file is missing, unreadable or not an image.
    virtual std::optional<Image> read_rgba(const std::string& path) = 0;
};

}  // namespace tapmira
