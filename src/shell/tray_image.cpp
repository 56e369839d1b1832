#include "shell/tray_image.h"

#include <exception>

#include "platform/program_file.h"

namespace tapmira {

std::string program_folder() {
    const std::string exe = running_program_path();
    const auto cut = exe.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
}

Image create_tray_icon_image(ImageReader& reader, const std::string& resource_base) {
    try {
        const char sep = resource_base.find('/') != std::string::npos ? '/' : '\\';
        if (auto image = reader.read_rgba(resource_base + sep + "icon.png")) {
            const auto expected = static_cast<std::size_t>(image->width) *
                                  static_cast<std::size_t>(image->height) * 4;
            if (image->width > 0 && image->height > 0 && image->channels == 4 &&
                image->pixels.size() == expected) {
                return std::move(*image);
            }
        }
    } catch (const std::exception&) {
    }
    Image square;
    square.width = square.height = 64;
    square.channels = 3;
    square.pixels.reserve(64 * 64 * 3);
    for (int i = 0; i < 64 * 64; ++i) {
        square.pixels.insert(square.pixels.end(), {0, 122, 255});
    }
    return square;
}

}  // namespace tapmira
