// The platform file system under the layout store: the same contract natively and under Wine.
#include "platform/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_fakes.h"

namespace tapmira {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace tapmira::testing;

TEST(SystemFileSystem, ReadsAndWritesBytesUnchanged) {
    TempDir dir;
    SystemFileSystem fs;
    std::string error, got;
    const std::string bytes =
        std::string("{\r\n\t\"a\": \"\xed\x95\x9c\"\n}\x1a", 16) + std::string(1, '\0') + "end";
    Status s = fs.write_file_flushed(dir / "f.json", std::string(100000, 'x'));
    ASSERT_TRUE(s.ok()) << s.text();
    s = fs.write_file_flushed(dir / "f.json", bytes);
    ASSERT_TRUE(s.ok()) << s.text();  // truncates the longer file
    ASSERT_EQ(fs.read_file(dir / "f.json", got, error), ReadStatus::Ok) << error;
    EXPECT_EQ(got, bytes);
}

TEST(SystemFileSystem, NotFoundOnlyWhenNothingIsThere) {
    TempDir dir;
    SystemFileSystem fs;
    std::string error, got;
    EXPECT_EQ(fs.read_file(dir / "none.json", got, error), ReadStatus::NotFound);
    EXPECT_EQ(fs.read_file(dir / "no folder" / "none.json", got, error), ReadStatus::NotFound);
    std::filesystem::create_directory(dir / "folder.json");
    EXPECT_EQ(fs.read_file(dir / "folder.json", got, error), ReadStatus::Failed);
    EXPECT_THAT(error, HasSubstr("folder.json"));
}

TEST(SystemFileSystem, ReplaceTakesThePlaceOfTheOldFile) {
    TempDir dir;
    SystemFileSystem fs;
    write_bytes(dir / "db.json", "old");
    write_bytes(dir / "db.json.tmp", "new");
    Status s = fs.replace_file(dir / "db.json.tmp", dir / "db.json");
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(read_bytes(dir / "db.json"), "new");
    EXPECT_THAT(dir.entries(), ElementsAre("db.json"));
    EXPECT_FALSE(fs.replace_file(dir / "db.json.tmp", dir / "db.json").ok());
    EXPECT_EQ(read_bytes(dir / "db.json"), "new");
}

TEST(SystemFileSystem, MoveNeverReplaces) {
    TempDir dir;
    SystemFileSystem fs;
    std::string error;
    write_bytes(dir / "a", "A");
    write_bytes(dir / "b", "B");
    EXPECT_EQ(fs.move_file(dir / "a", dir / "b", error), MoveStatus::TargetExists);
    EXPECT_EQ(read_bytes(dir / "a"), "A");
    EXPECT_EQ(read_bytes(dir / "b"), "B");
    EXPECT_EQ(fs.move_file(dir / "a", dir / "c", error), MoveStatus::Ok) << error;
    EXPECT_EQ(read_bytes(dir / "c"), "A");
    EXPECT_EQ(fs.move_file(dir / "a", dir / "d", error), MoveStatus::SourceMissing);
}

TEST(SystemFileSystem, KoreanNames) {
    TempDir dir;
    SystemFileSystem fs;
    std::string error, got;
    const auto folder = dir / std::filesystem::path(u8"사용자");
    std::filesystem::create_directory(folder);
    const auto file = folder / std::filesystem::path(u8"레이아웃.json");
    Status s = fs.write_file_flushed(file, "x");
    ASSERT_TRUE(s.ok()) << s.text();
    ASSERT_EQ(fs.read_file(file, got, error), ReadStatus::Ok) << error;
    EXPECT_EQ(got, "x");
    EXPECT_EQ(path_text(file.filename()), "레이아웃.json");
    EXPECT_THAT(path_text(file), HasSubstr("사용자"));
}

}  // namespace
}  // namespace tapmira
