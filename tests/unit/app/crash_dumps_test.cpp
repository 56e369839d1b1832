#include "app/crash_dumps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "file_fakes.h"

namespace tapmira {
namespace {

using namespace tapmira::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring LOCAL = L"C:\\Users\\김 철수\\AppData\\Local";
const CrashDumpPlace PLACE = *crash_dump_place_for(LOCAL);
const LocalTime START{2026, 12, 20, 9, 5, 7};

FileTime at(int seconds) { return FileTime{} + std::chrono::seconds(seconds); }

std::filesystem::path dump(const char* name) {
    return PLACE.folder /
           std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name)));
}

TEST(CrashDumps, PlaceUnderLocalAppData) {
    EXPECT_EQ(path_text(PLACE.root), to_utf8(LOCAL + L"\\Tapmira"));
    EXPECT_EQ(path_text(PLACE.folder), to_utf8(LOCAL + L"\\Tapmira\\CrashDumps"));
    EXPECT_EQ(path_text(PLACE.stamp), to_utf8(LOCAL + L"\\Tapmira\\last_start.txt"));
    EXPECT_FALSE(crash_dump_place_for(std::nullopt));
    EXPECT_FALSE(crash_dump_place_for(L""));
}

TEST(CrashDumps, NamesTheNewestDumpSinceThePreviousStartOnce) {
    struct File {
        const char* name;
        int time;
    };
    struct Case {
        const char* what;
        bool started_before;  // a stamp from the previous start at time 100
        std::vector<File> files;
        const char* named;
    } cases[] = {
        {"first start", false, {{"TapmiraReceiver.exe.7.dmp", 200}}, nullptr},
        {"no dump folder", true, {}, nullptr},
        {"dumps from before the previous start",
         true,
         {{"TapmiraReceiver.exe.1.dmp", 50}, {"TapmiraReceiver.exe.2.dmp", 100}},
         nullptr},
        {"one since",
         true,
         {{"TapmiraReceiver.exe.1.dmp", 50}, {"TapmiraReceiver.exe.2.dmp", 101}},
         "TapmiraReceiver.exe.2.dmp"},
        {"the newest by its time, not by its name",
         true,
         {{"TapmiraReceiver.exe.900.dmp", 200},
          {"TapmiraReceiver.exe.100.dmp", 300},
          {"TapmiraReceiver.exe.999.dmp", 60}},
         "TapmiraReceiver.exe.100.dmp"},
        {"dumps only, in any case",
         true,
         {{"notes.txt", 500}, {"TapmiraReceiver.exe.dmp.tmp", 400}, {"한글.DMP", 150}},
         "한글.DMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFiles files;
        RecordingLog rec;
        if (c.started_before) files.put(PLACE.stamp, "earlier", at(100));
        for (const File& f : c.files) files.put(dump(f.name), "MDMP", at(f.time));
        files.now = at(1000);
        report_crash_dump(files, PLACE, START, rec.log);
        if (c.named) {
            EXPECT_THAT(log_lines(rec),
                        ElementsAre(std::string("WARNING 이전 실행이 비정상 종료됨 — 덤프: ") +
                                    path_text(PLACE.folder) + "\\" + c.named));
        } else {
            EXPECT_THAT(log_lines(rec), IsEmpty());
        }
        EXPECT_EQ(files.get(PLACE.stamp), "2026-12-20 09:05:07\r\n");
        EXPECT_EQ(files.time_of(PLACE.stamp), at(1000));
        EXPECT_TRUE(files.has_folder(PLACE.root));

        // The next start has this one as its previous start.
        rec.clear();
        files.now = at(2000);
        report_crash_dump(files, PLACE, START, rec.log);
        EXPECT_THAT(log_lines(rec), IsEmpty());
    }
}

TEST(CrashDumps, FailuresAreLoggedAndTheStartGoesOn) {
    MemoryFiles files;
    RecordingLog rec;
    files.put(PLACE.stamp, "earlier", at(100));
    files.put(dump("TapmiraReceiver.exe.1.dmp"), "MDMP", at(200));
    files.fail_list = "[WinError 5] 액세스가 거부되었습니다";
    files.now = at(1000);
    report_crash_dump(files, PLACE, START, rec.log);
    EXPECT_THAT(
        log_lines(rec),
        ElementsAre("WARNING 크래시 덤프 폴더를 읽지 못함: [WinError 5] 액세스가 거부되었습니다"));
    EXPECT_EQ(files.time_of(PLACE.stamp), at(1000));

    // A stamp that cannot be written: the same dump is named again next time, which is the
    // lesser harm.
    rec.clear();
    files.fail_list.clear();
    files.put(PLACE.stamp, "earlier", at(100));
    files.fail_write = "[WinError 112] 디스크 공간이 부족합니다";
    for (int run = 0; run < 2; ++run) {
        report_crash_dump(files, PLACE, START, rec.log);
    }
    EXPECT_THAT(
        log_lines(rec),
        ElementsAre(std::string("WARNING 이전 실행이 비정상 종료됨 — 덤프: ") +
                        path_text(PLACE.folder) + "\\TapmiraReceiver.exe.1.dmp",
                    "WARNING 시작 시각 기록 실패: [WinError 112] 디스크 공간이 부족합니다",
                    std::string("WARNING 이전 실행이 비정상 종료됨 — 덤프: ") +
                        path_text(PLACE.folder) + "\\TapmiraReceiver.exe.1.dmp",
                    "WARNING 시작 시각 기록 실패: [WinError 112] 디스크 공간이 부족합니다"));
}

}  // namespace
}  // namespace tapmira
