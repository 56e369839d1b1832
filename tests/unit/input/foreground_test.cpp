#include "input/foreground.h"

#include <gtest/gtest.h>

#include "desktop_fakes.h"

using namespace tapmira;
using namespace tapmira::testing;
using Strings = std::vector<std::string>;

namespace {

struct Foreground : ::testing::Test {
    RecordingLog rec;
    Timeline timeline;
    FakeDesktop desktop{timeline};

    void front(std::u16string class_name, std::u16string title, std::u16string image) {
        desktop.show(7, {std::move(class_name), std::move(title), 42});
        desktop.add_process(42, {std::move(image)});
    }
    std::string label() { return get_foreground_process_name(desktop, rec.log); }
    Strings info() { return messages(rec, LogLevel::Info); }
};

}  // namespace

TEST_F(Foreground, AsksForTheClassTitleAndProgramOfTheWindowInFront) {
    front(u"Qt5QWindowIcon", u"movie.mkv - VLC media player",
          u"C:\\Program Files\\VideoLAN\\VLC\\vlc.exe");
    EXPECT_EQ(label(), "vlc.exe");
    EXPECT_EQ(desktop.calls(),
              (Strings{"foreground", "class_name", "title 511", "process_id", "program_path 42"}));
    EXPECT_EQ(
        info(),
        Strings{
            "seek detect: proc=vlc.exe class=Qt5QWindowIcon title=movie.mkv - VLC media player"});
}

TEST_F(Foreground, LabelsFromTheProgramAndTheMediaPlayerTitle) {
    struct Case {
        std::u16string image, title;
        std::string label;
    };
    const std::u16string frame_host = u"C:\\Windows\\System32\\ApplicationFrameHost.exe";
    const Case cases[] = {
        {u"C:\\Program Files\\DAUM\\PotPlayer\\PotPlayerMini64.EXE", u"x", "potplayermini64.exe"},
        {u"VLC.exe", u"x", "vlc.exe"},  // no backslash: the whole path
        {u"C:\\a\\b\\", u"x", ""},
        {frame_host, u"Movies - Media Player", "mediaplayer_uwp"},
        {frame_host, u"MEDIA PLAYER", "mediaplayer_uwp"},
        {frame_host, u"영화 - 미디어 플레이어", "mediaplayer_uwp"},
        {frame_host, u"Settings", "applicationframehost.exe"},
        {frame_host, u"MediaPlayer", "applicationframehost.exe"},
        {u"C:\\tools\\notmediaplayer.exe", u"Media Player", "notmediaplayer.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        front(u"ApplicationFrameWindow", c.title, c.image);
        EXPECT_EQ(label(), c.label);
    }
    // The line comes before the media player's label is put in.
    EXPECT_EQ(info().at(3),
              "seek detect: proc=applicationframehost.exe class=ApplicationFrameWindow "
              "title=Movies - Media Player");
}

TEST_F(Foreground, TheMediaPlayerTestReadsTheWholeTitleButTheLogShowsSeventyCharacters) {
    const std::u16string frame_host = u"C:\\Windows\\System32\\ApplicationFrameHost.exe";
    // 511 units of the title are read: a name that ends within them is found, one that ends
    // a character later is cut.
    front(u"F", std::u16string(499, u'x') + u"media player", frame_host);
    EXPECT_EQ(label(), "mediaplayer_uwp");
    front(u"F", std::u16string(500, u'x') + u"media player", frame_host);
    EXPECT_EQ(label(), "applicationframehost.exe");

    rec.clear();
    // 69 letters, then an emoji of two units: it counts as one character and stays whole.
    front(u"F", std::u16string(69, u'a') + u"\U0001F600" + u"bcd", u"p.exe");
    label();
    EXPECT_EQ(info().at(0),
              "seek detect: proc=p.exe class=F title=" + std::string(69, 'a') + "\xF0\x9F\x98\x80");
}

TEST_F(Foreground, FailuresGiveAnEmptyLabel) {
    // No window in front: nothing asked beyond that, nothing logged.
    EXPECT_EQ(label(), "");
    EXPECT_EQ(desktop.calls(), Strings{"foreground"});
    EXPECT_TRUE(rec.records().empty());

    // The window went away (pid 0), the process cannot be opened or its path cannot be read:
    // empty label, and the line still written.
    desktop.show(7, {u"C", u"T", 0});
    EXPECT_EQ(label(), "");
    desktop.show(7, {u"C", u"T", 42});
    desktop.add_process(42, {u"C:\\x.exe", /*open_fails=*/true});
    EXPECT_EQ(label(), "");
    desktop.add_process(42, {u"C:\\x.exe", false, /*query_fails=*/true});
    EXPECT_EQ(label(), "");
    EXPECT_EQ(info(), Strings(3, "seek detect: proc= class=C title=T"));

    // A query that throws: no line is written.
    rec.clear();
    desktop.add_process(42, {u"C:\\x.exe", false, false, /*query_throws=*/true});
    EXPECT_EQ(label(), "");
    EXPECT_TRUE(rec.records().empty());

    desktop.throw_on.insert("title");
    EXPECT_EQ(label(), "");
    EXPECT_TRUE(rec.records().empty());
}
