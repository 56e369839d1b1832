#include "input/player_keys.h"

#include <gtest/gtest.h>

#include "commands.h"
#include "desktop_fakes.h"
#include "input/desktop_actions.h"
#include "input/foreground.h"

using namespace tapmira;
using namespace tapmira::testing;
using Strings = std::vector<std::string>;

namespace {

// "ctrl+left" for a chord, "space" for a press, "click" for a click.
std::string shown(const InputTask& t) {
    if (std::holds_alternative<Click>(t.kind())) return "click";
    if (const Press* press = std::get_if<Press>(&t.kind())) return press->key.name();
    const std::vector<Key>& keys = std::get<Chord>(t.kind()).keys;
    std::string out;
    for (const Key& k : keys) {
        if (!out.empty()) out += '+';
        out += k.name();
    }
    return (keys.size() == 1 ? "hotkey:" : "") + out;
}

struct Players : ::testing::Test {
    RecordingLog rec;
    BoundedDropQueue queue{INPUT_QUEUE_CAPACITY, rec.log};

    std::vector<std::string> run(const std::string& label, const std::string& command) {
        ForegroundProcessQuery fg = [label] { return label; };
        if (command == "play_pause") {
            play_pause(queue, fg, rec.log);
        } else {
            auto c = std::get<cmd::PlayerAware>(tapmira::testing::command_of(command));
            player_aware_command(c.command, queue, fg, rec.log);
        }
        std::vector<std::string> out;
        while (auto t = queue.try_take()) out.push_back(shown(*t));
        return out;
    }
};

}  // namespace

TEST_F(Players, EachPlayerGetsItsKeysAndOthersTheFallbacks) {
    const Strings commands = {"rewind_10",  "rewind_5",   "forward_10", "forward_5",
                              "fullscreen", "next_video", "prev_video", "play_pause"};
    struct Row {
        std::string label;
        Strings keys;  // one per command, in the order above
    };
    const Strings plain = {"left",  "left",    "right",   "right",
                           "enter", "shift+n", "shift+p", "space"};
    const Strings fallback = {"left", "left", "right", "right", "f", "shift+n", "shift+p", "click"};
    const Row rows[] = {
        {"mediaplayer_uwp",
         {"ctrl+left", "ctrl+left", "ctrl+right", "ctrl+right", "f11", "shift+n", "shift+p",
          "space"}},
        {"wmplayer.exe",
         {"ctrl+alt+b", "ctrl+alt+b", "ctrl+alt+f", "ctrl+alt+f", "alt+enter", "shift+n", "shift+p",
          "ctrl+p"}},
        {"vlc.exe",
         {"shift+left", "shift+left", "shift+right", "shift+right", "f", "n", "p", "space"}},
        {"gom.exe",
         {"ctrl+b", "ctrl+b", "ctrl+f", "ctrl+f", "enter", "shift+n", "shift+p", "space"}},
        {"potplayermini64.exe", plain},
        {"mpc-hc64.exe",
         {"left", "left", "right", "right", "alt+enter", "shift+n", "shift+p", "space"}},
        {"mpc-be64.exe",
         {"left", "left", "right", "right", "alt+enter", "shift+n", "shift+p", "space"}},
        {"kmplayer.exe", plain},
        // Any name holding a label takes that entry.
        {"gomplayer.exe",
         {"ctrl+b", "ctrl+b", "ctrl+f", "ctrl+f", "enter", "shift+n", "shift+p", "space"}},
        // Two labels: the earlier entry decides, even where it has no keys and the later one has.
        {"wmplayer_vlc.exe",
         {"ctrl+alt+b", "ctrl+alt+b", "ctrl+alt+f", "ctrl+alt+f", "alt+enter", "shift+n", "shift+p",
          "ctrl+p"}},
        {"vlc_gom.exe",
         {"shift+left", "shift+left", "shift+right", "shift+right", "f", "n", "p", "space"}},
        {"", fallback},
        {"chrome.exe", fallback},
        {"applicationframehost.exe", fallback},
    };
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            SCOPED_TRACE(row.label + " " + commands[i]);
            EXPECT_EQ(run(row.label, commands[i]), Strings{row.keys[i]});
        }
    }
}

TEST_F(Players, BothBranchesLogWhatTheyChose) {
    run("vlc.exe", "next_video");
    run("wmplayer.exe", "next_video");
    run("vlc.exe", "play_pause");
    run("notepad.exe", "play_pause");
    EXPECT_EQ(messages(rec, LogLevel::Info),
              (Strings{"player cmd: proc=vlc.exe cmd=next_video keys=['n']",
                       "player cmd: proc=wmplayer.exe cmd=next_video keys=['shift', 'n']",
                       "play_pause: proc=vlc.exe keys=['space']",
                       "play_pause: proc=notepad.exe keys=None"}));
}

TEST(DetectPlayer, CallsTheQueryOnceAndNeverFails) {
    int calls = 0;
    EXPECT_EQ(detect_player([&] {
                  ++calls;
                  return std::string("VLC.EXE");
              }),
              "vlc.exe");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(detect_player({}), "");
    EXPECT_EQ(detect_player([]() -> std::string { throw std::runtime_error("gone"); }), "");
}

TEST(PlayerTable, LookupStopsAtTheFirstMatchingEntry) {
    EXPECT_EQ(player_action_keys("vlc.exe", "next"), (KeyNames{"n"}));
    EXPECT_EQ(player_action_keys("gom.exe", "next"), std::nullopt);
    EXPECT_EQ(player_action_keys("", "play"), std::nullopt);
    // No table label is inside another one, so the order never hides an entry.
    for (const auto& a : PLAYER_KEYS) {
        for (const auto& b : PLAYER_KEYS) {
            if (&a == &b) continue;
            EXPECT_EQ(b.label.find(a.label), std::string_view::npos)
                << a.label << " in " << b.label;
        }
        EXPECT_GT(a.play.count, 0u) << a.label;
    }
}

TEST(PlayerCommands, ThroughTheInterpreterWithTheForegroundQuery) {
    RecordingLog rec;
    BoundedDropQueue queue(INPUT_QUEUE_CAPACITY, rec.log);
    Timeline timeline;
    FakeDesktop desktop(timeline);
    desktop.show(9, {u"Qt5QWindowIcon", u"clip.mp4 - VLC media player", 77});
    desktop.add_process(77, {u"C:\\Program Files\\VideoLAN\\VLC\\vlc.exe"});
    FakeClipboard clipboard;
    FakeLauncher launcher;
    FakeScreen screen;
    DesktopActions actions(rec.log, clipboard, launcher, screen, {}, "http://www.example.com/");
    FakeCommandDesktop commands(&actions);
    commands.foreground = [&] { return get_foreground_process_name(desktop, rec.log); };
    Interpreter interpreter(rec.log, &commands);

    using tapmira::testing::command_of;
    EXPECT_TRUE(interpreter.process_shortcut(command_of(" Next_Video "), queue).ok());
    EXPECT_TRUE(interpreter.process_shortcut(command_of("play_pause"), queue).ok());
    desktop.set_foreground(0);
    EXPECT_TRUE(interpreter.process_shortcut(command_of("fullscreen"), queue).ok());
    EXPECT_TRUE(interpreter.process_shortcut(command_of("play_pause"), queue).ok());

    std::vector<InputTask> got;
    while (auto t = queue.try_take()) got.push_back(*t);
    EXPECT_EQ(got,
              (std::vector<InputTask>{InputTask::press(key("n")), InputTask::press(key("space")),
                                      InputTask::press(key("f")), InputTask::click()}));
    EXPECT_EQ(
        messages(rec, LogLevel::Info),
        (Strings{"seek detect: proc=vlc.exe class=Qt5QWindowIcon title=clip.mp4 - VLC media player",
                 "player cmd: proc=vlc.exe cmd=next_video keys=['n']",
                 "seek detect: proc=vlc.exe class=Qt5QWindowIcon title=clip.mp4 - VLC media player",
                 "play_pause: proc=vlc.exe keys=['space']",
                 "player cmd: proc= cmd=fullscreen keys=['f']", "play_pause: proc= keys=None"}));
}
