#include "app/paths.h"

#include <gtest/gtest.h>

using namespace tapmira;

TEST(Paths, DataFolderAndFiles) {
    struct Case {
        std::optional<std::wstring> appdata;
        std::wstring home, dir;
    } cases[] = {
        {L"C:\\Users\\김 철수\\AppData\\Roaming", L"C:\\Users\\김 철수",
         L"C:\\Users\\김 철수\\AppData\\Roaming\\TapmiraServer"},
        // Without APPDATA: the home folder.
        {std::nullopt, L"C:\\Users\\kim", L"C:\\Users\\kim\\TapmiraServer"},
        // Present but empty: relative to the working folder.
        {L"", L"C:\\Users\\kim", L"TapmiraServer"},
        {L"D:\\", L"C:\\Users\\kim", L"D:\\TapmiraServer"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_data_dir_for(c.appdata, c.home), c.dir);

    AppPaths p = paths_for(L"C:\\Data\\TapmiraServer");
    EXPECT_EQ(p.CONFIG_PATH, L"C:\\Data\\TapmiraServer\\config.json");
    EXPECT_EQ(p.SHORTCUTS_DB, L"C:\\Data\\TapmiraServer\\shortcuts_db.json");
    EXPECT_EQ(p.LOG_PATH, L"C:\\Data\\TapmiraServer\\server_log.txt");
    EXPECT_EQ(p.ALLOWED_DEVICES, L"C:\\Data\\TapmiraServer\\allowed_devices.json");
}
