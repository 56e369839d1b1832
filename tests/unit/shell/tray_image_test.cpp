#include "shell/tray_image.h"

#include <gtest/gtest.h>

#include "platform/program_file.h"
#include "shell_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;

namespace {
void expect_blue_square(const Image& image) {
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    EXPECT_EQ(image.channels, 3);
    ASSERT_EQ(image.pixels.size(), 64u * 64u * 3u);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        ASSERT_EQ(image.pixels[i], 0);
        ASSERT_EQ(image.pixels[i + 1], 122);
        ASSERT_EQ(image.pixels[i + 2], 255);
    }
}
}  // namespace

TEST(TrayImage, ReadsIconPngBesideTheProgram) {
    FakeImageReader reader;
    reader.result = Image{2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8}};
    Image image = create_tray_icon_image(reader, "C:\\Program Files\\Tapmira");
    EXPECT_EQ(reader.paths, std::vector<std::string>{"C:\\Program Files\\Tapmira\\icon.png"});
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(TrayImage, AnythingUnreadableGivesTheBlueSquare) {
    struct Case {
        const char* name;
        std::optional<Image> result;
        bool throws;
    };
    const std::vector<Case> cases{
        {"missing or not an image", std::nullopt, false},
        {"the reader fails", std::nullopt, true},
        {"pixels do not match the size", Image{4, 4, 4, std::vector<std::uint8_t>(10)}, false},
        {"no pixels at all", Image{0, 0, 4, {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeImageReader reader;
        reader.result = c.result;
        reader.throws = c.throws;
        expect_blue_square(create_tray_icon_image(reader, "C:\\x"));
    }
}

TEST(TrayImage, ResourceBaseIsTheProgramsFolder) {
    const std::string base = program_folder();
    const std::string exe = running_program_path();
    ASSERT_GT(exe.size(), base.size() + 1);
    EXPECT_EQ(exe.substr(0, base.size()), base);
    const std::string name = exe.substr(base.size() + 1);
    EXPECT_EQ(name.rfind("tray_image_test", 0), 0u) << exe;
    EXPECT_EQ(name.find_first_of("\\/"), std::string::npos);
}
