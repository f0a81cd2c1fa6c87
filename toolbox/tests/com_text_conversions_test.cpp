/*
 * Checks the conversions between narrow or wide text and the COM types BSTR and VARIANT. The
 * functions report by return value, 0 for success, and deliver through an out parameter. What they
 * allocate belongs to the caller, so the tests release it with SysFreeString or VariantClear.
 * Narrow text is read in a code page that SetPhoneHomeCodePage sets for later conversions as well.
 */
#include "channel_fixture.h"

#include "platform/win32/code_page.h"
#include "toolbox/ComTextConversions.h"

#include <cstring>

using namespace KovoToolbox;
using kovo_toolbox_testing::ChannelTest;

namespace {

class ComTexts : public ChannelTest {
protected:
    void TearDown() override
    {
        // Tests here switch to 932 and to the nonexistent 12345; without this reset, later tests
        // in the process would convert with them.
        SetPhoneHomeCodePage(CP_THREAD_ACP);
        ChannelTest::TearDown();
    }
};

// A BSTR's text and length as one comparable value (length counted, not measured).
std::wstring Contents(BSTR text)
{
    // For "a\0b" this gives three characters; building the string from the pointer alone would
    // stop after the first.
    return std::wstring(text, SysStringLen(text));
}

}  // namespace

TEST_F(ComTexts, NarrowTextsBecomeBstrsOfExactlyTheirLength)
{
    struct Case {
        const char* text;
        int length;
        bool isNull;
        std::wstring expected;
    };
    const Case cases[] = {
        {"abc", 3, false, L"abc"},
        {"abcdef", 3, false, L"abc"},        // the length bounds the text, no terminator needed
        {"abc", 0, false, L""},              // empty, yet a real BSTR
        {"abc", -1, false, L"abc"},          // measured to the terminator, which is not part of the text
        {nullptr, 5, true, L""},
        {"Gr\xFC\xDF" "e", 5, false, L"Gr\u00FC\u00DFe"},  // the process's ANSI code page, 1252
    };
    for (const auto& c : cases) {
        BSTR out = reinterpret_cast<BSTR>(0x1);  // must be overwritten whatever happens
        EXPECT_EQ(NarrowToBstr(c.text, &out, c.length), 0);
        if (c.isNull) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr) << c.expected.size();
            EXPECT_EQ(Contents(out), c.expected);
            // A terminator must follow the counted text even where the source had none at that
            // place: "abcdef" cut to 3 needs a zero at out[3].
            EXPECT_EQ(out[SysStringLen(out)], L'\0');
        }
        // SysFreeString accepts null, so the row with a null result needs no branch.
        SysFreeString(out);
    }

    BSTR out = nullptr;
    EXPECT_EQ(NarrowStringToBstr(std::string("a\0b", 3), &out), 0);  // a string's length, not its first zero
    EXPECT_EQ(Contents(out), std::wstring(L"a\0b", 3));
    SysFreeString(out);
    // out still holds the pointer freed above, so the null found next shows that the call
    // overwrote it.
    EXPECT_EQ(NarrowToBstr(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ComTexts, NarrowConversionFollowsTheNotificationCodePage)
{
    const char text[] = "\x82\xA0";  // HIRAGANA A in Shift-JIS, two Latin-1 characters in 1252
    BSTR out = nullptr;
    EXPECT_EQ(NarrowToBstr(text, &out), 0);
    EXPECT_EQ(Contents(out), L"\u201A\u00A0");
    SysFreeString(out);

    // In 932 the byte 0x82 opens a two-byte character, so the same two bytes now give one
    // character instead of two.
    SetPhoneHomeCodePage(932);
    EXPECT_EQ(GetPhoneHomeCodePage(), 932u);
    EXPECT_EQ(NarrowToBstr(text, &out), 0);
    EXPECT_EQ(Contents(out), L"\u3042");
    SysFreeString(out);
}

TEST_F(ComTexts, NarrowConversionFailureIsReturnedNotRaised)
{
    SetPhoneHomeCodePage(12345);  // no such code page
    BSTR out = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(NarrowToBstr("abc", &out), ErrorWindowsFunction);
    EXPECT_EQ(out, nullptr);
    // Although nothing is thrown, the full report reaches the user log, including the Windows
    // error 87 from MultiByteToWideChar.
    const std::vector<std::wstring> expected = {
        L" ", L"**************", L"*** Error: Windows SDK function returned an error. (Error code -12)",
        L"The parameter is incorrect.\r\n", L"**************", L"*** Error Details:",
        L"Windows function MultiByteToWideChar returned an error. Error code: 87", L"*** End Error Report",
        L"**************", L" "};
    EXPECT_EQ(DrainUserLog(), expected);
    EXPECT_EQ(KovoOutput::GetErrorCode(), 0);  // the report is finished, nothing pending

}

TEST_F(ComTexts, WideTextsAndVariants)
{
    BSTR out = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(WideToBstr(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(WideStringToBstr(std::wstring(L"x\0y", 3), &out), 0);
    EXPECT_EQ(Contents(out), L"x");  // a wide string converts as a null-terminated text
    SysFreeString(out);

    VARIANT value;
    // Starts out as a number, to show that the conversion replaces both type and value.
    value.vt = VT_I4;
    value.lVal = 7;
    EXPECT_EQ(WideStringToVariant(L"Title", &value), 0);
    EXPECT_EQ(value.vt, VT_BSTR);
    std::wstring text = L"old";
    EXPECT_EQ(VariantToWideString(value, text), 0);
    EXPECT_EQ(text, L"Title");
    VariantClear(&value);

    // A null target is accepted and the text is dropped, with success as the result.
    EXPECT_EQ(WideToVariant(L"ignored", nullptr), 0);
    // value was cleared just above, so overwriting it loses no earlier BSTR.
    EXPECT_EQ(WideToVariant(nullptr, &value), 0);  // a VT_BSTR holding a null BSTR
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(value.bstrVal, nullptr);
}

TEST_F(ComTexts, OnlyANonNullBstrGivesText)
{
    VARIANT number;
    InitVariant(&number);
    number.vt = VT_I4;
    number.lVal = 42;
    VARIANT empty;
    InitVariant(&empty);
    EXPECT_EQ(empty.vt, VT_EMPTY);
    VARIANT nullText;
    InitVariant(&nullText);
    nullText.vt = VT_BSTR;
    for (const VARIANT* value : {&number, &empty, &nullText}) {
        // Success is returned for each of these values, so clearing the stale text is the caller's
        // only sign that there was none. The number 42 is not turned into "42".
        std::wstring text = L"stale";
        EXPECT_EQ(VariantToWideString(*value, text), 0);
        EXPECT_EQ(text, L"");
    }
    EXPECT_EQ(InitVariant(nullptr), 0);
}

TEST_F(ComTexts, ChainStopsAtTheFirstFailure)
{
    VARIANT untouched;
    untouched.vt = VT_I4;
    untouched.lVal = 9;
    // The first argument is the result of an earlier step. Here 5 is handed back and the VARIANT
    // keeps its type and value; with 0, as below, the conversion runs.
    EXPECT_EQ(ChainWideStringToVariant(5, L"text", &untouched), 5);
    EXPECT_EQ(untouched.vt, VT_I4);
    EXPECT_EQ(untouched.lVal, 9);

    VARIANT filled;
    EXPECT_EQ(ChainWideStringToVariant(0, L"text", &filled), 0);
    std::wstring text;
    VariantToWideString(filled, text);
    EXPECT_EQ(text, L"text");
    VariantClear(&filled);
}
