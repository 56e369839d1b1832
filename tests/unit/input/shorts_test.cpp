#include "input/shorts.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands.h"
#include "desktop_fakes.h"
#include "input/keymap.h"

using namespace tapmira;
using namespace tapmira::testing;
using Strings = std::vector<std::string>;
using Tasks = std::vector<InputTask>;

namespace {

constexpr WindowId BROWSER = 5;
const std::u16string SHORTS_TITLE = u"(3) Cat jumps #shorts - YouTube - Chrome";

struct Shorts : ::testing::Test {
    RecordingLog rec;
    Timeline timeline;
    FakeDesktop desktop{timeline};
    FakeClock clock;
    FakeSleeper sleeper{timeline};
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    ShortsWheel wheel{desktop, clock, sleeper, queue, rec.log};

    void browser(std::u16string title) {
        desktop.show(BROWSER, {u"Chrome_WidgetWin_1", std::move(title), 1});
    }
    Tasks taken() {
        Tasks out;
        while (auto t = queue.try_take()) out.push_back(std::move(*t));
        return out;
    }
    // The timeline since the last call.
    Strings events() {
        Strings e = timeline.entries();
        timeline.clear();
        return e;
    }
};

const Strings FOCUS_CLICK = {"bring_forward 5", "wait 20", "click_centre 5", "wait 50",
                             "send_escape 5"};

}  // namespace

TEST_F(Shorts, BrowsersAreKnownByTheirWindowClassAlone) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"Chrome_WidgetWin_1", true},
        {u"MozillaWindowClass", true},
        {u"chrome_widgetwin_1", false},
        {u"Chrome_WidgetWin_0", false},
        {u"Notepad", false},
        {u"", false},
    };
    for (const auto& [cls, expected] : cases) {
        desktop.show(1, {cls, u"Shorts", 1});
        EXPECT_EQ(wheel.is_browser_active(), expected);
    }
    desktop.set_foreground(0);
    EXPECT_FALSE(wheel.is_browser_active());
    desktop.throw_on.insert("class_name");
    browser(SHORTS_TITLE);
    EXPECT_FALSE(wheel.is_browser_active());
}

TEST_F(Shorts, ShortsPagesAreKnownByTheirTitle) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"SHORTS", true},
        {u"myshortsclip - YouTube", true},
        {u"Short s", false},
        {u"", false},
    };
    for (const auto& [title, expected] : cases) {
        browser(title);
        EXPECT_EQ(wheel.is_shorts_page(), expected);
    }
    desktop.clear_calls();
    wheel.get_window_title();
    EXPECT_EQ(desktop.calls(), (Strings{"foreground", "title 1023"}));
}

TEST_F(Shorts, TheFocusClickGoesToTheBrowserInFront) {
    browser(SHORTS_TITLE);
    EXPECT_TRUE(wheel.ensure_youtube_focus());
    EXPECT_EQ(events(), FOCUS_CLICK);

    desktop.show(2, {u"Notepad", SHORTS_TITLE, 1});
    EXPECT_FALSE(wheel.ensure_youtube_focus());
    EXPECT_EQ(events(), Strings{});
}

TEST_F(Shorts, AFocusClickThatCannotBeSentIsLoggedAndTheSwitchGoesOn) {
    browser(SHORTS_TITLE);
    desktop.fail.insert("click_centre");
    wheel.wheel_shorts_scroll("down");
    EXPECT_EQ(events(), (Strings{"bring_forward 5", "wait 20", "FAILED click_centre", "wait 100"}));
    EXPECT_EQ(messages(rec, LogLevel::Error),
              Strings{"ensure_youtube_focus 오류: click_centre not delivered"});
    EXPECT_EQ(taken(), Tasks{InputTask::press(key("down"))});
    EXPECT_TRUE(wheel.youtube_focus_initialized());

    // A refused Escape does not matter.
    desktop.fail = {"send_escape"};
    events();
    EXPECT_TRUE(wheel.ensure_youtube_focus());
    EXPECT_EQ(events().back(), "FAILED send_escape");
    EXPECT_EQ(messages(rec, LogLevel::Error).size(), 1u);
}

TEST_F(Shorts, OtherPagesScrollThreeUnitsAndOtherWindowsNothing) {
    browser(u"Some article - Chrome");
    wheel.wheel_shorts_scroll("up");
    wheel.wheel_shorts_scroll("down");
    EXPECT_EQ(taken(), (Tasks{InputTask::scroll(3), InputTask::scroll(-3)}));

    desktop.show(2, {u"Notepad", SHORTS_TITLE, 1});
    wheel.wheel_shorts_scroll("up");
    EXPECT_EQ(taken(), Tasks{});
    EXPECT_EQ(events(), Strings{});
}

TEST_F(Shorts, SwitchesAreThrottledToTwoASecond) {
    clock.t = 0.1;  // a clock that started just now: the first switch still passes
    browser(SHORTS_TITLE);
    wheel.wheel_shorts_scroll("down");
    EXPECT_EQ(taken(), Tasks{InputTask::press(key("down"))});
    EXPECT_EQ(events(), [] {
        Strings e = FOCUS_CLICK;
        e.push_back("wait 100");
        return e;
    }());

    clock.t = 0.4;  // 0.3 s later: dropped, silently
    wheel.wheel_shorts_scroll("up");
    EXPECT_EQ(taken(), Tasks{});
    clock.t = 0.7;  // 0.6 s after the accepted one: the dropped swipe did not move the time
    wheel.wheel_shorts_scroll("up");
    // Same title as at the last switch: no click and no wait.
    EXPECT_EQ(taken(), Tasks{InputTask::press(key("up"))});
    EXPECT_EQ(events(), Strings{});
    clock.t = 1.2;  // exactly 0.5 s later
    wheel.wheel_shorts_scroll("down");
    EXPECT_EQ(taken(), Tasks{InputTask::press(key("down"))});
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(Shorts, ANewPageOrAResetBringsTheFocusClickBack) {
    browser(SHORTS_TITLE);
    wheel.wheel_shorts_scroll("down");
    EXPECT_EQ(wheel.last_window_title(), SHORTS_TITLE);
    events();

    clock.t += 1;
    desktop.set_title(BROWSER, u"(3) Dog runs #shorts - YouTube - Chrome");
    wheel.wheel_shorts_scroll("down");
    EXPECT_EQ(events().size(), FOCUS_CLICK.size() + 1);

    // Another page resets the state, so the same Shorts title afterwards is clicked again.
    desktop.set_title(BROWSER, u"Inbox - Chrome");
    wheel.wheel_shorts_scroll("down");
    EXPECT_FALSE(wheel.youtube_focus_initialized());
    EXPECT_EQ(wheel.last_window_title(), u"");
    desktop.set_title(BROWSER, u"(3) Dog runs #shorts - YouTube - Chrome");
    clock.t += 1;
    wheel.wheel_shorts_scroll("down");
    EXPECT_EQ(events().size(), FOCUS_CLICK.size() + 1);

    // Leaving the browser resets it too.
    desktop.show(2, {u"Notepad", u"", 1});
    wheel.wheel_shorts_scroll("down");
    EXPECT_FALSE(wheel.youtube_focus_initialized());
    EXPECT_EQ(wheel.last_window_title(), u"");
}

TEST_F(Shorts, AnErrorInsideResetsTheStateButKeepsTheSwitchTime) {
    struct FailingWait final : Sleeper {
        void sleep_for(std::chrono::milliseconds d) override {
            if (d.count() == 100) throw std::runtime_error("wait failed");
        }
    } failing_wait;
    ShortsWheel w(desktop, clock, failing_wait, queue, rec.log);
    browser(SHORTS_TITLE);
    w.wheel_shorts_scroll("down");
    EXPECT_EQ(messages(rec, LogLevel::Error), Strings{"wheel_shorts_scroll 오류: wait failed"});
    EXPECT_EQ(taken(), Tasks{});  // the swipe is lost
    EXPECT_FALSE(w.youtube_focus_initialized());
    EXPECT_EQ(w.last_window_title(), u"");
    // The switch time was stored before the failure: a swipe 0.3 s later is still dropped.
    clock.t += 0.3;
    w.wheel_shorts_scroll("down");
    EXPECT_EQ(taken(), Tasks{});
    EXPECT_EQ(rec.records().size(), 1u);
}

TEST_F(Shorts, ConcurrentSwipesPassTheThrottleOnce) {
    browser(SHORTS_TITLE);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([this] { wheel.wheel_shorts_scroll("down"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken(), Tasks{InputTask::press(key("down"))});
}

TEST(ShortsThroughTheInterpreter, LargeSwipesSwitchOrScrollAndSmallOnesScroll) {
    RecordingLog rec;
    Timeline timeline;
    FakeDesktop desktop(timeline);
    FakeClock clock;
    FakeSleeper sleeper(timeline);
    BoundedDropQueue queue(INPUT_QUEUE_CAPACITY, rec.log);
    ShortsWheel wheel(desktop, clock, sleeper, queue, rec.log);
    FakeCommandDesktop commands;
    commands.browser = [&] { return wheel.is_browser_active(); };
    commands.shorts = [&](const std::string& d) { wheel.wheel_shorts_scroll(d); };
    Interpreter interpreter(rec.log, &commands);
    auto run = [&](Json dy) {
        EXPECT_TRUE(
            interpreter
                .process_shortcut(tapmira::testing::command_of("scroll", {{"dy", dy}}), queue)
                .ok());
        Tasks out;
        while (auto t = queue.try_take()) out.push_back(std::move(*t));
        return out;
    };

    desktop.show(5, {u"MozillaWindowClass", u"News - Mozilla Firefox", 1});
    EXPECT_EQ(run(500), Tasks{InputTask::scroll(3)});
    EXPECT_EQ(run(-500), Tasks{InputTask::scroll(-3)});
    EXPECT_EQ(run(99), Tasks{InputTask::scroll(297)});
    desktop.set_title(5, SHORTS_TITLE);
    EXPECT_EQ(run(-150), Tasks{InputTask::press(key("down"))});
    EXPECT_EQ(run(99), Tasks{InputTask::scroll(297)});
    desktop.show(6, {u"Notepad", SHORTS_TITLE, 1});
    EXPECT_EQ(run(150), Tasks{InputTask::scroll(450)});
}
