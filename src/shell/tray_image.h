#pragma once
#include <string>

#include "platform/image_reader.h"

namespace tapmira {

// The folder of the program's packaged resources: the running executable's own.
std::string program_folder();

// "icon.png" from `resource_base` as RGBA; when it cannot be read, a 64 x 64 RGB square of
// (0, 122, 255), silently. Never fails.
Image create_tray_icon_image(ImageReader& reader, const std::string& resource_base);

}  // namespace tapmira
