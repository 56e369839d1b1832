#include "platform/win32/desktop_win32.h"

#include <gtest/gtest.h>

using namespace tapmira;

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
