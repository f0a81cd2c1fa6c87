/*
 * Checks how MessageBoxW answers with nobody there to click: the default button picked by the
 * type's MB_DEFBUTTON bits, or whatever an installed handler returns. A handler stays in place
 * after the call that sets it, so the second test puts the previous one back.
 */
#include "platform/win32/message_box.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MessageBox, HeadlessAnswerIsTheDefaultButton)
{
    struct Case { UINT type; int answer; };
    const Case cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first one
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", c.type), c.answer) << std::hex << c.type;
}

TEST(MessageBox, TheHandlerSeesEveryBoxAndAnswersIt)
{
    std::vector<win32::MessageBoxRequest> seen;
    auto previous = win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        seen.push_back(request);
        return IDNO;
    });
    EXPECT_EQ(MessageBoxW(nullptr, L"Continue?", L"KovoToolbox", MB_YESNO | MB_ICONQUESTION), IDNO);
    // Restored before the first ASSERT, which would leave the test early and keep a handler that
    // refers to the destroyed vector.
    win32::SetMessageBoxHandler(previous);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"Continue?");
    EXPECT_EQ(seen[0].caption, L"KovoToolbox");
    EXPECT_EQ(seen[0].type, MB_YESNO | MB_ICONQUESTION);
    // With the handler gone the first button answers again, and IDNO no longer comes back.
    EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", MB_OKCANCEL), IDOK);
}
