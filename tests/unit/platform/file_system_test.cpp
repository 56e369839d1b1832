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
    const std::string bytes =
        std::string("{\r\n\t\"a\": \"\xed\x95\x9c\"\n}\x1a", 16) + std::string(1, '\0') + "end";
    Status s = fs.write_file_flushed(dir / "f.json", std::string(100000, 'x'));
    ASSERT_TRUE(s.ok()) << s.text();
    s = fs.write_file_flushed(dir / "f.json", bytes);
    ASSERT_TRUE(s.ok()) << s.text();  // truncates the longer file
    Result<std::string> got = fs.read_file(dir / "f.json");
    ASSERT_TRUE(got) << got.text();
    EXPECT_EQ(*got, bytes);
}

TEST(SystemFileSystem, NotFoundOnlyWhenNothingIsThere) {
    TempDir dir;
    SystemFileSystem fs;
    EXPECT_EQ(fs.read_file(dir / "none.json").code(), StatusCode::NotFound);
    EXPECT_EQ(fs.read_file(dir / "no folder" / "none.json").code(), StatusCode::NotFound);
    std::filesystem::create_directory(dir / "folder.json");
    Result<std::string> folder = fs.read_file(dir / "folder.json");
    EXPECT_FALSE(folder);
    EXPECT_NE(folder.code(), StatusCode::NotFound);
    EXPECT_THAT(folder.text(), HasSubstr("folder.json"));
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
    write_bytes(dir / "a", "A");
    write_bytes(dir / "b", "B");
    EXPECT_EQ(fs.move_file(dir / "a", dir / "b").code(), StatusCode::Exists);
    EXPECT_EQ(read_bytes(dir / "a"), "A");
    EXPECT_EQ(read_bytes(dir / "b"), "B");
    Status moved = fs.move_file(dir / "a", dir / "c");
    EXPECT_TRUE(moved.ok()) << moved.text();
    EXPECT_EQ(read_bytes(dir / "c"), "A");
    EXPECT_EQ(fs.move_file(dir / "a", dir / "d").code(), StatusCode::NotFound);
}

TEST(SystemFileSystem, KoreanNames) {
    TempDir dir;
    SystemFileSystem fs;
    const auto folder = dir / std::filesystem::path(u8"사용자");
    std::filesystem::create_directory(folder);
    const auto file = folder / std::filesystem::path(u8"레이아웃.json");
    Status s = fs.write_file_flushed(file, "x");
    ASSERT_TRUE(s.ok()) << s.text();
    Result<std::string> got = fs.read_file(file);
    ASSERT_TRUE(got) << got.text();
    EXPECT_EQ(*got, "x");
    EXPECT_EQ(path_text(file.filename()), "레이아웃.json");
    EXPECT_THAT(path_text(file), HasSubstr("사용자"));
}

TEST(SystemFileSystem, FoldersTheirPlainFilesAndTheirTimes) {
    TempDir dir;
    SystemFileSystem fs;
    const auto folder = dir / std::filesystem::path(u8"덤프") / "CrashDumps";
    EXPECT_EQ(fs.list_files(folder).code(), StatusCode::NotFound);
    EXPECT_EQ(fs.modified_time(folder / "a.dmp").code(), StatusCode::NotFound);

    Status s = fs.make_folders(folder);
    ASSERT_TRUE(s.ok()) << s.text();
    s = fs.make_folders(folder);
    EXPECT_TRUE(s.ok()) << "a folder that is there already: " << s.text();
    Result<std::vector<FolderFile>> listed = fs.list_files(folder);
    ASSERT_TRUE(listed) << listed.text();
    EXPECT_THAT(*listed, ::testing::IsEmpty());

    write_bytes(folder / "a.dmp", "MDMP");
    write_bytes(folder / std::filesystem::path(u8"한글.dmp"), "MDMP");
    std::filesystem::create_directory(folder / "folder.dmp");
    listed = fs.list_files(folder);
    ASSERT_TRUE(listed) << listed.text();
    const std::vector<FolderFile>& files = *listed;
    std::vector<std::string> names;
    for (const FolderFile& f : files) names.push_back(path_text(f.name));
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("a.dmp", "한글.dmp"));

    // On the system clock's scale, and the same time both ways.
    Result<FileTime> stamped = fs.modified_time(folder / "a.dmp");
    ASSERT_TRUE(stamped) << stamped.text();
    const FileTime time = *stamped;
    auto age = std::chrono::system_clock::now() - time;
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
    for (const FolderFile& f : files) {
        if (path_text(f.name) == "a.dmp") {
            EXPECT_EQ(f.modified, time);
        }
    }

    s = fs.make_folders(folder / "a.dmp" / "below");
    EXPECT_FALSE(s.ok());
    EXPECT_THAT(s.text(), HasSubstr("a.dmp"));  // the file in the way
}

}  // namespace
}  // namespace tapmira
