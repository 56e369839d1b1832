#include "platform/win32/image_reader_win32.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/win32/tray_win32.h"

using namespace tapmira;

namespace {

// Small files made for these tests: a 3 x 2 RGBA PNG (red, green, blue; a translucent, a
// transparent and a black pixel), a 1 x 300 PNG, a 5000 x 1 PNG and a 2 x 2 BMP.
const unsigned char SMALL_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d,
    0x74, 0x66, 0x1a, 0x00, 0x00, 0x00, 0x1c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xf0, 0x1f, 0x0c, 0x19, 0xfe, 0xff, 0x67, 0xe0, 0x12, 0x91, 0xd3, 0xf8, 0x0f,
    0xa4, 0x81, 0xe0, 0x3f, 0x00, 0x8b, 0x7a, 0x0a, 0x5b, 0x0b, 0xc9, 0x15, 0x19, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const unsigned char TALL_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2c, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x02, 0x50, 0xd9, 0xd5, 0x00, 0x00, 0x00, 0x19, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xe0, 0x12, 0x91, 0xfb, 0xcf, 0x30, 0x4a, 0x8c, 0x12, 0xa3, 0xc4, 0x28,
    0x31, 0x4a, 0x0c, 0x27, 0x02, 0x00, 0x08, 0x16, 0x71, 0x34, 0x8a, 0x99, 0x99, 0x63,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const unsigned char WIDE_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x13, 0x88, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x32,
    0x11, 0x44, 0x88, 0x00, 0x00, 0x00, 0x2e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0xed, 0xc3,
    0x41, 0x0d, 0x00, 0x00, 0x08, 0x04, 0x20, 0xf5, 0xfa, 0x67, 0xd6, 0x18, 0x7e, 0x60, 0xa3,
    0x7a, 0xb2, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
    0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xfe, 0x3f, 0xef, 0x68, 0xea, 0xc6, 0xc3, 0x31, 0x91,
    0xbe, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const unsigned char SMALL_BMP[] = {
    0x42, 0x4d, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,
    0x28, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00};

std::string temp_file(const std::string& name, const unsigned char* data, std::size_t size) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::string path =
        to_utf8(dir) + "tapmira-image-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    std::ofstream out(std::filesystem::path(from_utf8(path)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

struct TempFiles {
    std::vector<std::string> paths;
    std::string add(const std::string& name, const unsigned char* data, std::size_t size) {
        paths.push_back(temp_file(name, data, size));
        return paths.back();
    }
    ~TempFiles() {
        for (const auto& p : paths) DeleteFileW(from_utf8(p).c_str());
    }
};

}  // namespace

TEST(WicImageReader, DecodesAPngToRgbaRowsTopDown) {
    TempFiles files;
    auto image = WicImageReader().read_rgba(files.add("small.png", SMALL_PNG, sizeof SMALL_PNG));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->channels, 4);
    const std::vector<std::uint8_t> expected{255, 0,  0,  255, 0,   255, 0,   255, 0, 0, 255, 255,
                                             10,  20, 30, 40,  255, 255, 255, 0,   0, 0, 0,   255};
    EXPECT_EQ(image->pixels, expected);

    auto tall = WicImageReader().read_rgba(files.add("tall.png", TALL_PNG, sizeof TALL_PNG));
    ASSERT_TRUE(tall.has_value());  // an odd shape is still an image
    EXPECT_EQ(tall->width, 1);
    EXPECT_EQ(tall->height, 300);
}

TEST(WicImageReader, RefusesWhatIsNotAUsablePng) {
    TempFiles files;
    const unsigned char text[] = "this is not a picture";
    struct Case {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases{
        {"missing", "C:\\no\\such\\folder\\icon.png"},
        {"empty", files.add("empty.png", text, 0)},
        {"text", files.add("text.png", text, sizeof text)},
        {"truncated", files.add("cut.png", SMALL_PNG, sizeof SMALL_PNG / 2)},
        {"a BMP under a PNG name", files.add("bmp.png", SMALL_BMP, sizeof SMALL_BMP)},
        {"wider than any icon needs", files.add("wide.png", WIDE_PNG, sizeof WIDE_PNG)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(WicImageReader().read_rgba(c.path).has_value()) << c.name;
}

TEST(TrayIconPicture, IsA32BitIconOfTheAskedSizeFromRgbOrRgba) {
    Image square{64, 64, 3, {}};
    for (int i = 0; i < 64 * 64; ++i) square.pixels.insert(square.pixels.end(), {0, 122, 255});
    Image odd{1, 300, 4, {}};
    for (int i = 0; i < 300; ++i) odd.pixels.insert(odd.pixels.end(), {10, 20, 30, 255});
    struct Case {
        const Image* image;
        int size;
        std::uint32_t middle;  // 0xAARRGGBB
    };
    for (const Case& c : {Case{&square, 16, 0xFF007AFFu}, Case{&square, 32, 0xFF007AFFu},
                          Case{&odd, 20, 0xFF0A141Eu}}) {
        UniqueIcon icon = icon_from_image(*c.image, c.size);
        ASSERT_TRUE(icon) << c.size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon.get(), &info));
        UniqueBitmap color(info.hbmColor), mask(info.hbmMask);
        BITMAP bm{};
        GetObjectW(color.get(), sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, c.size);
        EXPECT_EQ(bm.bmHeight, c.size);
        EXPECT_EQ(bm.bmBitsPixel, 32);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = c.size;
        bi.bmiHeader.biHeight = -c.size;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint32_t> px(static_cast<std::size_t>(c.size) * c.size);
        HDC dc = GetDC(nullptr);
        GetDIBits(dc, color.get(), 0, static_cast<UINT>(c.size), px.data(), &bi, DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
        EXPECT_EQ(px[static_cast<std::size_t>(c.size / 2) * c.size + c.size / 2], c.middle)
            << c.size;
    }
    EXPECT_FALSE(icon_from_image(Image{}, 16));
    EXPECT_FALSE(icon_from_image(square, 0));
}

TEST(TrayIconPicture, SmallIconSizeIsTheSystemsAtTheDpi) {
    EXPECT_EQ(small_icon_size(nullptr), GetSystemMetrics(SM_CXSMICON));
    const int at_96 = small_icon_size(nullptr, 96);
    const int at_192 = small_icon_size(nullptr, 192);
    EXPECT_GE(at_96, 16);
    EXPECT_GE(at_192, at_96);
}
