// A file that another program holds open without sharing: the store must neither lose it
// nor pretend to have saved.
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "channel/layout_store.h"
#include "file_fakes.h"
#include "platform/win32/win32_util.h"

namespace tapmira {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace tapmira::testing;

UniqueHandle hold_exclusively(const std::filesystem::path& p) {
    return UniqueHandle(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(SystemFileSystemWin32, FileHeldWithoutSharingFailsEveryStep) {
    TempDir dir;
    SystemFileSystem fs;
    write_bytes(dir / "db.json", "old");
    write_bytes(dir / "db.json.tmp", "new");
    UniqueHandle held = hold_exclusively(dir / "db.json");
    ASSERT_TRUE(held);
    Result<std::string> read = fs.read_file(dir / "db.json");
    EXPECT_EQ(read.code(), StatusCode::Busy);  // a sharing violation: worth a later try
    EXPECT_THAT(read.text(), StartsWith("[WinError 32]"));
    EXPECT_FALSE(fs.replace_file(dir / "db.json.tmp", dir / "db.json").ok());
    Status moved = fs.move_file(dir / "db.json", dir / "aside.json");
    EXPECT_FALSE(moved.ok());
    EXPECT_NE(moved.code(), StatusCode::Exists);
    EXPECT_NE(moved.code(), StatusCode::NotFound);
    held.reset();
    EXPECT_EQ(read_bytes(dir / "db.json"), "old");
}

TEST(SystemFileSystemWin32, StoreKeepsALockedFileUntilItCanBeMovedAside) {
    TempDir dir;
    SystemFileSystem fs;
    RecordingLog rec;
    const auto file = dir / "shortcuts_db.json";
    write_bytes(file, R"({"user": "precious"})");
    LayoutStore store(file, fs, rec.log, [] { return LocalTime{2025, 1, 2, 3, 4, 5}; });
    {
        UniqueHandle held = hold_exclusively(file);
        ASSERT_TRUE(held);
        EXPECT_EQ(store.load_db(), Json::object());
        store.sync(LayoutSync{Json(1), std::nullopt, std::nullopt, std::nullopt});
    }
    auto lines = log_lines(rec);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("ERROR DB 로드 실패: [WinError 32]"));
    EXPECT_THAT(lines[1], StartsWith("ERROR DB 저장 실패: "));
    EXPECT_EQ(read_bytes(file), R"({"user": "precious"})");
    EXPECT_THAT(dir.entries(), ElementsAre("shortcuts_db.json"));

    store.write_back();
    EXPECT_EQ(read_bytes(dir / "shortcuts_db.unreadable-20250102-030405.json"),
              R"({"user": "precious"})");
    EXPECT_EQ(read_bytes(file), "{\r\n    \"3x3\": 1\r\n}");
}

}  // namespace
}  // namespace tapmira
