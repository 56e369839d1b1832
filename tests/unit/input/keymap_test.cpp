#include "input/keymap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "commands.h"
#include "input_fakes.h"

using namespace tapmira;
using namespace std::chrono_literals;
using tapmira::testing::command_of;
using tapmira::testing::FakeCommandDesktop;
using tapmira::testing::messages;
using tapmira::testing::RecordingLog;
using Tasks = std::vector<InputTask>;
using Strings = std::vector<std::string>;

namespace {

InputTask press(const std::string& k) { return InputTask::press(*key_from_name(k)); }
InputTask hotkey(std::vector<std::string> k) { return InputTask::hotkey(std::move(k)); }

// Records which branch of another unit the chain chose, and with what.
class FakeActions final : public SpecialActions {
  public:
    Strings calls;
    std::function<Status()> on_launch;
    std::promise<std::thread::id> screenshot_thread;

    void player_aware_command(PlayerCommand command, BoundedDropQueue&,
                              const ForegroundProcessQuery& fg) override {
        calls.push_back("player " + std::string(player_row(command).command) +
                        " fg=" + (fg ? fg() : "<none>"));
    }
    void play_pause(BoundedDropQueue&, const ForegroundProcessQuery& fg) override {
        calls.push_back(std::string("play_pause fg=") + (fg ? fg() : "<none>"));
    }
    void text_paste(const cmd::Paste& paste, BoundedDropQueue&) override {
        calls.push_back("paste " + paste.text);
    }
    Status launch(Launch what) override {
        static const char* names[] = {"explorer", "cmd",  "default-browser", "chrome",
                                      "edge",     "calc", "notepad"};
        calls.push_back(std::string("launch ") + names[static_cast<int>(what)]);
        return on_launch ? on_launch() : Status::done();
    }
    void full_screenshot() override { screenshot_thread.set_value(std::this_thread::get_id()); }
};

struct Interp : ::testing::Test {
    RecordingLog rec;
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};
    FakeActions actions;
    FakeCommandDesktop desktop{&actions};
    Interpreter interpreter{rec.log, &desktop};

    Interp() {
        desktop.foreground = [] { return std::string("vlc.exe"); };
    }

    // A request of this type and fields, read as the receiver reads it, then interpreted; it
    // must not fail.
    Tasks run(const Json& type, const Json& fields = Json::object()) {
        Status done = interpreter.process_shortcut(command_of(type, fields), queue);
        EXPECT_TRUE(done.ok()) << done.text();
        return taken();
    }
    Tasks taken() {
        Tasks out;
        while (auto t = queue.try_take()) out.push_back(std::move(*t));
        return out;
    }
};

struct Case {
    Json type;
    Json fields;
    Tasks expected;
};

}  // namespace

TEST_F(Interp, CommandsBecomeTheirTasks) {
    const Case cases[] = {
        {" VoL_Up ", {}, {press("volumeup")}},
        {"vol_down", {}, {press("volumedown")}},
        {"mute", {}, {press("volumemute")}},
        {"click", {}, {InputTask::click()}},
        {"right_click", {}, {InputTask::right_click()}},
        {"go_back", {}, {press("browserback")}},
        {"back", {}, {press("browserback")}},
        {"go_forward", {}, {press("browserforward")}},
        {"forward", {}, {press("browserforward")}},
        {"taskmgr", {}, {hotkey({"ctrl", "shift", "esc"})}},
        {"task_manager", {}, {hotkey({"ctrl", "shift", "esc"})}},
        {"hangul", {}, {press("hangul")}},
        {"print_screen", {}, {press("printscreen")}},
        {"prtsc", {}, {press("printscreen")}},
        {"printscreen", {}, {press("printscreen")}},
        {"win", {}, {press("win")}},
        {"screenshot_part", {}, {hotkey({"win", "shift", "s"})}},
        {"return", {}, {press("enter")}},
        {"escape", {}, {press("esc")}},
        {"page_up", {}, {press("pgup")}},
        {"zoom_in", {}, {hotkey({"ctrl", "+"})}},
        {"zoom_out", {}, {hotkey({"ctrl", "-"})}},
        {"media_play_pause", {}, {press("playpause")}},
        {"cmd+shift+4", {}, {hotkey({"win", "shift", "s"})}},
        {"cmd+shift+5", {}, {hotkey({"win", "shift", "s"})}},
        {"cmd+shift+3", {}, {hotkey({"win", "shift", "3"})}},
        {"a", {}, {press("a")}},
        {"F13", {}, {press("f13")}},
        {"numlock", {}, {press("numlock")}},
        {"del", {}, {press("del")}},
        {5, {}, {press("5")}},
        {0, {}, {press("0")}},
        {"browser_safari", {}, {}},
        // Chords.
        {"Ctrl + Shift + T", {}, {hotkey({"ctrl", "shift", "t"})}},
        {"cmd+c", {}, {hotkey({"win", "c"})}},
        {"opt+tab", {}, {hotkey({"alt", "tab"})}},
        {"cmd + prtsc", {}, {hotkey({"win", "printscreen"})}},
        {"win + printscreen", {}, {hotkey({"win", "printscreen"})}},
        {"ctrl++", {}, {hotkey({"ctrl"})}},
        {"a+", {}, {hotkey({"a"})}},
        {"+", {}, {}},
        {" + + ", {}, {}},
        {"ctrl+option", {}, {hotkey({"ctrl", "altion"})}},
        {"shift+scmdx", {}, {hotkey({"shift", "swinx"})}},
        {"hello+world", {}, {hotkey({"hello", "world"})}},
        // Moves.
        {"move", {{"dx", 5}, {"dy", -3}}, {InputTask::move(5, -3)}},
        {"move", {{"dx", 0}, {"dy", 0}}, {}},
        {"move", {}, {}},
        {"move", {{"dx", 2.9}}, {InputTask::move(2, 0)}},
        {"move", {{"dx", -2.9}, {"dy", true}}, {InputTask::move(-2, 1)}},
        {"move", {{"dx", " -7 "}, {"dy", "+4"}}, {InputTask::move(-7, 4)}},
        {"move",
         {{"dx", false}, {"dy", 9223372036854775807LL}},
         {InputTask::move(0, 9223372036854775807LL)}},
        // Scrolls outside a browser.
        {"scroll", {{"dy", 150}}, {InputTask::scroll(450)}},
        {"Scroll", {{"dy", -12.7}}, {InputTask::scroll(-36)}},
        {"scroll", {{"dy", "5"}}, {InputTask::scroll(15)}},
        {"scroll", {{"dy", 0}}, {}},
        {"scroll", {{"dy", 0.9}}, {}},
        {"scroll", {}, {}},
        {"scroll", {{"dx", 40}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.dump() + " " + c.fields.dump());
        EXPECT_EQ(run(c.type, c.fields.is_null() ? Json::object() : c.fields), c.expected);
    }
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(Interp, EveryExtendedCommandIsReachable) {
    const std::pair<const char*, InputTask> expected[] = {
        {"screenshot_part", hotkey({"win", "shift", "s"})},
        {"forward_delete", press("delete")},
        {"new_window", hotkey({"ctrl", "n"})},
        {"prev_tab", hotkey({"ctrl", "shift", "tab"})},
        {"next_tab", hotkey({"ctrl", "tab"})},
        {"page_up", press("pgup")},
        {"page_down", press("pgdn")},
        {"media_play_pause", press("playpause")},
        {"tab", press("tab")},
        {"space", press("space")},
        {"delete", press("delete")},
        {"backspace", press("backspace")},
        {"home", press("home")},
        {"end", press("end")},
        {"enter", press("enter")},
        {"return", press("enter")},
        {"esc", press("esc")},
        {"escape", press("esc")},
        {"mission_control", hotkey({"win", "tab"})},
        {"task_view", hotkey({"win", "tab"})},
        {"show_desktop", hotkey({"win", "d"})},
        {"switch_app", hotkey({"alt", "tab"})},
        {"select_all", hotkey({"ctrl", "a"})},
        {"zoom_in", hotkey({"ctrl", "+"})},
        {"zoom_out", hotkey({"ctrl", "-"})},
        {"f1", press("f1")},
        {"f2", press("f2")},
        {"f3", press("f3")},
        {"f4", press("f4")},
        {"f5", press("f5")},
        {"f6", press("f6")},
        {"f7", press("f7")},
        {"f8", press("f8")},
        {"f9", press("f9")},
        {"f10", press("f10")},
        {"f11", press("f11")},
        {"f12", press("f12")},
    };
    for (const auto& [command, task] : expected) {
        SCOPED_TRACE(command);
        EXPECT_EQ(run(command), Tasks{task});
    }
    // No row more than these.
    EXPECT_EQ(EXTENDED_MAP.size(), std::size(expected));
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(Interp, EveryWhitelistedNameAloneIsAPressOfThatKey) {
    const char* names[] = {"a",
                           "b",
                           "c",
                           "d",
                           "e",
                           "f",
                           "g",
                           "h",
                           "i",
                           "j",
                           "k",
                           "l",
                           "m",
                           "n",
                           "o",
                           "p",
                           "q",
                           "r",
                           "s",
                           "t",
                           "u",
                           "v",
                           "w",
                           "x",
                           "y",
                           "z",
                           "0",
                           "1",
                           "2",
                           "3",
                           "4",
                           "5",
                           "6",
                           "7",
                           "8",
                           "9",
                           "f1",
                           "f2",
                           "f3",
                           "f4",
                           "f5",
                           "f6",
                           "f7",
                           "f8",
                           "f9",
                           "f10",
                           "f11",
                           "f12",
                           "f13",
                           "f14",
                           "f15",
                           "f16",
                           "f17",
                           "f18",
                           "f19",
                           "f20",
                           "f21",
                           "f22",
                           "f23",
                           "f24",
                           "up",
                           "down",
                           "left",
                           "right",
                           "tab",
                           "space",
                           "enter",
                           "return",
                           "esc",
                           "escape",
                           "backspace",
                           "delete",
                           "del",
                           "insert",
                           "ins",
                           "pageup",
                           "pagedown",
                           "pgup",
                           "pgdn",
                           "home",
                           "end",
                           "playpause",
                           "volumeup",
                           "volumedown",
                           "volumemute",
                           "nexttrack",
                           "prevtrack",
                           "stop",
                           "browserback",
                           "browserforward",
                           "browserrefresh",
                           "browserhome",
                           "hangul",
                           "hanja",
                           "printscreen",
                           "scrolllock",
                           "pause",
                           "capslock",
                           "numlock",
                           "win",
                           "winleft",
                           "winright",
                           "menu"};
    ASSERT_EQ(std::size(names), 103u);
    // The table steps before rename two ("return" presses "enter"), never drop one.
    for (std::string name : names) {
        SCOPED_TRACE(name);
        std::string key = name == "return" ? "enter" : name == "escape" ? "esc" : name;
        EXPECT_EQ(run(name), Tasks{press(key)});
    }
    EXPECT_EQ(std::count_if(KEY_TABLE.begin(), KEY_TABLE.end(), [](auto& k) { return k.single; }),
              static_cast<std::ptrdiff_t>(std::size(names)));
    EXPECT_TRUE(rec.records().empty());
}

TEST_F(Interp, WhatNoStepTakesEndsInTheDebugLine) {
    const std::pair<Json, std::string> cases[] = {
        {"ctrl", "ctrl"}, {"shift", "shift"}, {"alt", "alt"},       {"opt", "opt"},
        {"a b", "a b"},   {"", ""},           {"SCAN", "scan"},     {12, "12"},
        {-3, "-3"},       {"f25", "f25"},     {"rewind", "rewind"},
    };
    for (const auto& [type, shown] : cases) {
        SCOPED_TRACE(type.dump());
        EXPECT_EQ(run(type), Tasks{});
        EXPECT_EQ(messages(rec, LogLevel::Debug).back(), "처리되지 않은 명령: " + shown);
    }
    EXPECT_EQ(rec.records().size(), std::size(cases));
}

TEST_F(Interp, OtherUnitsBranchesGetTheNormalisedCommand) {
    const std::pair<Json, std::string> cases[] = {
        {"rewind_10", "player rewind_10 fg=vlc.exe"},
        {"rewind_5", "player rewind_5 fg=vlc.exe"},
        {"forward_10", "player forward_10 fg=vlc.exe"},
        {"forward_5", "player forward_5 fg=vlc.exe"},
        {" FullScreen ", "player fullscreen fg=vlc.exe"},
        {"next_video", "player next_video fg=vlc.exe"},
        {"prev_video", "player prev_video fg=vlc.exe"},
        {"play_pause", "play_pause fg=vlc.exe"},
        {"explorer", "launch explorer"},
        {"terminal", "launch cmd"},
        {"CMD", "launch cmd"},
        {"browser", "launch default-browser"},
        {"browser_chrome", "launch chrome"},
        {"browser_edge", "launch edge"},
        {"calc", "launch calc"},
        {"notes", "launch notepad"},
        {"new_text_document", "launch notepad"},
    };
    for (const auto& [type, call] : cases) {
        SCOPED_TRACE(type.dump());
        actions.calls.clear();
        EXPECT_EQ(run(type), Tasks{});
        EXPECT_EQ(actions.calls, Strings{call});
    }
}

TEST_F(Interp, TextGoesToThePaste) {
    run("text", {{"type", "text"}, {"text", "안녕 😀"}});
    run("Text ", {{"text", 12}});
    EXPECT_EQ(actions.calls, (Strings{"paste 안녕 😀", "paste 12"}));
}

TEST_F(Interp, ScreenshotCommandsCaptureOnAThreadOfTheirOwn) {
    for (const char* type : {"win+prtsc", "WIN+PRINTSCREEN", "screenshot_full"}) {
        SCOPED_TRACE(type);
        actions.screenshot_thread = {};
        auto on = actions.screenshot_thread.get_future();
        EXPECT_EQ(run(type), Tasks{});
        // Bounds generous enough for a loaded machine under Wine, where a thread may wait seconds.
        ASSERT_EQ(on.wait_for(30s), std::future_status::ready);
        EXPECT_NE(on.get(), std::this_thread::get_id());
        // The next request would be dropped while this capture still counts as running.
        for (int i = 0; i < 3000 && interpreter.capture_in_progress(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(interpreter.capture_in_progress());
    }
}

TEST_F(Interp, OneCaptureAtATimeRequestsMeanwhileAreDroppedWithALine) {
    std::mutex m;
    std::condition_variable cv;
    int running = 0, started = 0;
    bool release = false;
    struct Blocking final : SpecialActions {
        std::function<void()> capture;
        void player_aware_command(PlayerCommand, BoundedDropQueue&,
                                  const ForegroundProcessQuery&) override {}
        void play_pause(BoundedDropQueue&, const ForegroundProcessQuery&) override {}
        void text_paste(const cmd::Paste&, BoundedDropQueue&) override {}
        Status launch(Launch) override { return Status::done(); }
        void full_screenshot() override { capture(); }
    } blocking;
    FakeCommandDesktop blocking_desktop(&blocking);
    blocking.capture = [&] {
        std::unique_lock lock(m);
        ++running;
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        --running;
    };
    Interpreter gated(rec.log, &blocking_desktop);
    EXPECT_TRUE(gated.process_shortcut(command_of("screenshot_full"), queue).ok());
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return started == 1; }));
    }
    for (const char* type : {"screenshot_full", "win+prtsc", "screenshot_full"})
        EXPECT_TRUE(gated.process_shortcut(command_of(type), queue).ok());
    EXPECT_EQ(messages(rec, LogLevel::Info),
              (Strings{"스크린샷 진행 중 — 요청 무시: screenshot_full",
                       "스크린샷 진행 중 — 요청 무시: win+prtsc",
                       "스크린샷 진행 중 — 요청 무시: screenshot_full"}));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(started, 1);
        release = true;
        cv.notify_all();
    }
    for (int i = 0; i < 500 && gated.capture_in_progress(); ++i) std::this_thread::sleep_for(10ms);
    // Once the capture is done, the next request captures again.
    EXPECT_TRUE(gated.process_shortcut(command_of("screenshot_full"), queue).ok());
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return started == 2; }));
    EXPECT_EQ(running, 0);
}

TEST_F(Interp, ChordsBeyondAnyHandAreRefusedWithAWarning) {
    auto chord = [](std::size_t keys) {
        std::string text = "shift";
        for (std::size_t i = 1; i < keys; ++i) text += "+a";
        return text;
    };
    Strings sixteen(MAX_CHORD_KEYS, "a");
    sixteen[0] = "shift";
    EXPECT_EQ(run(chord(MAX_CHORD_KEYS)), Tasks{hotkey(sixteen)});
    EXPECT_EQ(run(chord(MAX_CHORD_KEYS + 1)), Tasks{});
    // One datagram's worth: about 32,000 key names.
    EXPECT_EQ(run(chord(32'738)), Tasks{});
    EXPECT_EQ(messages(rec, LogLevel::Warning),
              (Strings{"조합키가 너무 많음: 17개 (최대 16개) — 무시",
                       "조합키가 너무 많음: 32738개 (최대 16개) — 무시"}));
    // Empty parts do not count.
    EXPECT_EQ(run("+ctrl+++" + chord(MAX_CHORD_KEYS - 1) + "++"), Tasks{hotkey([&] {
                  Strings k(MAX_CHORD_KEYS - 1, "a");
                  k[0] = "shift";
                  k.insert(k.begin(), "ctrl");
                  return k;
              }())});
}

TEST_F(Interp, WithoutSpecialActionsTheirCommandsOnlyLogTheDebugLine) {
    Interpreter bare(rec.log);
    for (const char* type : {"text", "fullscreen", "play_pause", "calc", "screenshot_full"}) {
        EXPECT_TRUE(bare.process_shortcut(command_of(type), queue).ok());
    }
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(messages(rec, LogLevel::Debug),
              (Strings{"처리되지 않은 명령: text", "처리되지 않은 명령: fullscreen",
                       "처리되지 않은 명령: play_pause", "처리되지 않은 명령: calc",
                       "처리되지 않은 명령: screenshot_full"}));
}

TEST_F(Interp, LargeSwipesInABrowserGoToTheShortsScroll) {
    int browser_asked = 0;
    Strings directions;
    desktop.browser = [&] {
        ++browser_asked;
        return true;
    };
    desktop.shorts = [&](const std::string& d) { directions.push_back(d); };

    EXPECT_EQ(run("scroll", {{"dy", -150}}), Tasks{});
    EXPECT_EQ(run("scroll", {{"dy", 150}}), Tasks{});
    EXPECT_EQ(run("scroll", {{"dy", 100}}), Tasks{});
    EXPECT_EQ(run("scroll", {{"dy", -100}}), Tasks{});
    EXPECT_EQ(directions, (Strings{"down", "up", "up", "down"}));
    EXPECT_EQ(run("scroll", {{"dy", 99}}), Tasks{InputTask::scroll(297)});
    EXPECT_EQ(browser_asked, 5);  // asked also for the small swipe
    EXPECT_EQ(run("scroll", {{"dy", 0}}), Tasks{});
    EXPECT_EQ(browser_asked, 5);  // not for a zero one

    desktop.browser = [] { return false; };
    EXPECT_EQ(run("scroll", {{"dy", 150}}), Tasks{InputTask::scroll(450)});
    EXPECT_EQ(directions.size(), 4u);
}

TEST_F(Interp, FieldsWithoutAWholeNumberReadingFailToTheCaller) {
    const Case cases[] = {
        {"scroll", {{"dy", nullptr}}, {}},
        {"move", {{"dx", "abc"}}, {}},
        {"move", {{"dx", "1.5"}}, {}},
        {"move", {{"dy", ""}}, {}},
        {"move", {{"dx", "- 5"}}, {}},
        {"move", {{"dx", Json::array()}}, {}},
        {"move", {{"dx", 1}, {"dy", Json::object()}}, {}},
        {"scroll", {{"dy", 1e300}}, {}},
        {"move", {{"dx", 18446744073709551615ULL}}, {}},
        {"move", {{"dx", "99999999999999999999"}}, {}},
        // 2^63 itself: exactly a double, one past the largest whole number there is.
        {"move", {{"dy", 9223372036854775808.0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        Status done = interpreter.process_shortcut(command_of(c.type, c.fields), queue);
        EXPECT_EQ(done.code(), StatusCode::Invalid);
        EXPECT_FALSE(done.text().empty());
        EXPECT_EQ(queue.size(), 0u);
    }
}

TEST_F(Interp, PowerCommandsGoToTheDesktopOnce) {
    EXPECT_EQ(run("shutdown"), Tasks{});
    EXPECT_EQ(run(" RESTART "), Tasks{});
    EXPECT_EQ(desktop.power_requests, (Strings{"shutdown", "restart"}));
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_TRUE(rec.records().empty());

    Interpreter bare(rec.log);
    EXPECT_TRUE(bare.process_shortcut(command_of("shutdown"), queue).ok());
    EXPECT_EQ(messages(rec, LogLevel::Warning), Strings{"shutdown/restart 콜백 없음 — 무시됨"});

    desktop.on_power = [](const std::string&) { throw std::runtime_error("no"); };
    EXPECT_THROW(run("restart"), std::runtime_error);
}

TEST_F(Interp, ADefaultBrowserFailurePassesToTheCaller) {
    actions.on_launch = [] { return Status::failed("no browser"); };
    Status done = interpreter.process_shortcut(command_of("browser"), queue);
    EXPECT_EQ(done.code(), StatusCode::Failed);
    EXPECT_EQ(done.text(), "no browser");
}

TEST(KeyVocabulary, EveryKeyATableOrBranchSendsIsInTheKeyTable) {
    for (const auto& [c, key] : VOLUME_KEYS) EXPECT_TRUE(table_key(key)) << key;
    for (const KeyCommand& row : EXTENDED_MAP) {
        for (std::size_t i = 0; i < row.count; ++i)
            EXPECT_TRUE(table_key(row.keys[i])) << row.keys[i];
    }
    for (const auto& row : PLAYER_AWARE) {
        for (std::size_t i = 0; i < row.fallback_count; ++i)
            EXPECT_TRUE(table_key(row.fallback[i])) << row.fallback[i];
    }
}
