#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/desktop_win32.h"

using namespace tapmira;
using namespace std::chrono_literals;

namespace {

// Presses a button of the box with that title once it is there, as another program would.
std::thread press_when_shown(const wchar_t* title, int button, std::atomic<bool>& pressed) {
    return std::thread([title, button, &pressed] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (HWND box = FindWindowW(L"#32770", title)) {
                if (HWND b = GetDlgItem(box, button)) {
                    PostMessageW(b, BM_CLICK, 0, 0);
                    pressed = true;
                    return;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    });
}

}  // namespace

TEST(TimedBox, NobodyAnswersItClosesItselfAtTheDeadline) {
    Win32Dialogs dialogs;
    const auto started = std::chrono::steady_clock::now();
    const int answer = dialogs.message_box_timed("text", "Tapmira timed box", 4388, 400ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer, ID_TIMEOUT);
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(FindWindowW(L"#32770", L"Tapmira timed box"), nullptr);
    // The next box of the same thread starts with a clean slate.
    std::atomic<bool> pressed{false};
    std::thread person = press_when_shown(L"Tapmira timed box", IDYES, pressed);
    EXPECT_EQ(dialogs.message_box_timed("text", "Tapmira timed box", 4388, 20s), IDYES);
    person.join();
    EXPECT_TRUE(pressed);
}

TEST(TimedBox, AnAnswerBeforeTheDeadlineIsTheAnswer) {
    Win32Dialogs dialogs;
    for (int button : {IDYES, IDNO}) {
        std::atomic<bool> pressed{false};
        std::thread person = press_when_shown(L"Tapmira answered box", button, pressed);
        EXPECT_EQ(dialogs.message_box_timed("text", "Tapmira answered box", 4388, 20s), button);
        person.join();
    }
    // A deadline long past by then never reaches a later box.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(dialogs.message_box_timed("text", "Tapmira late box", 4388, 300ms), ID_TIMEOUT);
}

TEST(TimedBox, TheQuestionSaysHowItEnded) {
    Win32Dialogs dialogs;
    EXPECT_EQ(dialogs.ask_yes_no_within("text", "Tapmira kind box", DialogKind::Confirm, 300ms),
              TimedAnswer::TimedOut);
    for (auto [button, answer] :
         {std::pair{IDYES, TimedAnswer::Yes}, std::pair{IDNO, TimedAnswer::No}}) {
        std::atomic<bool> pressed{false};
        std::thread person = press_when_shown(L"Tapmira kind box", button, pressed);
        EXPECT_EQ(dialogs.ask_yes_no_within("text", "Tapmira kind box", DialogKind::Confirm, 20s),
                  answer);
        person.join();
    }
}

// The styles the boxes have always had, bit for bit: a person sees the icon, the buttons, the
// default button and whether the box stays above every window.
TEST(Win32Dialogs, EachKindHasItsMessageBoxStyle) {
    const std::pair<DialogKind, UINT> cases[] = {
        {DialogKind::Error, 16},             // MB_OK | MB_ICONERROR
        {DialogKind::Info, 64},              // MB_OK | MB_ICONINFORMATION
        {DialogKind::Question, 36},          // MB_YESNO | MB_ICONQUESTION
        {DialogKind::Confirm, 4388},         // ... | MB_DEFBUTTON2 | MB_SYSTEMMODAL
        {DialogKind::WarningConfirm, 4404},  // MB_YESNO | MB_ICONWARNING | 2nd | modal
    };
    for (const auto& [kind, style] : cases) {
        EXPECT_EQ(message_box_style(kind), style) << static_cast<int>(kind);
    }
}
