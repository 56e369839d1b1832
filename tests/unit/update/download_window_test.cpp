#include "update/download_window.h"

#include <gtest/gtest.h>

using namespace tapmira;

TEST(DownloadWindow, TheDeadlineIsTheFirstMinuteThatWouldHoldTooLittle) {
    DownloadWindow w({60, 65536}, 100);
    EXPECT_DOUBLE_EQ(w.deadline(), 160);  // the first 64 KiB within a minute of the request
    w.arrived(110, 65535);
    EXPECT_DOUBLE_EQ(w.deadline(), 160);  // one byte short
    w.arrived(120, 1);
    // A minute ending after 170 no longer holds the bytes of 110.
    EXPECT_DOUBLE_EQ(w.deadline(), 170);
    w.arrived(150, 10);
    EXPECT_DOUBLE_EQ(w.deadline(), 170);  // 11 bytes do not make up for them
    w.arrived(165, 65526);
    // The newest 65536 bytes are those of 150 and 165: the minute must reach back to 150.
    EXPECT_DOUBLE_EQ(w.deadline(), 210);
    w.arrived(170, 0);
    EXPECT_DOUBLE_EQ(w.deadline(), 210);  // nothing arrived, nothing moves
}

TEST(DownloadWindow, ShippedLimitsAreAMinuteAnd64KiB) {
    EXPECT_DOUBLE_EQ(DownloadLimits{}.window_seconds, 60);
    EXPECT_EQ(DownloadLimits{}.least_bytes, 65536u);
}
