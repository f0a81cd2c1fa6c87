/*
 * Checks that the default language calls answer from the saved machine settings, and that
 * GetLocaleInfoW keeps the Windows rules for buffer sizes and errors.
 */
#include "platform/win32/locale.h"

#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

TEST(Locale, DefaultsFollowTheMachineSettings)
{
    kovo_testing::ScratchFolder folder("locale");
    win32::MachineSettings settings;
    // Three different values, so a call that reads the wrong setting fails.
    settings.userLocale = 0x0404;
    settings.systemLocale = 0x0411;
    settings.uiLanguage = 0x0407;
    settings.Save();
    EXPECT_EQ(GetUserDefaultLangID(), 0x0404);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0407);
    // Until a thread locale is set, the user's locale answers.
    EXPECT_EQ(GetThreadLocale(), 0x0404u);
    ASSERT_TRUE(SetThreadLocale(1036));
    EXPECT_EQ(GetThreadLocale(), 1036u);
}

TEST(Locale, GetLocaleInfoAnswersWithTheBufferProtocol)
{
    struct Case { LCID lcid; LCTYPE type; const wchar_t* text; };
    // 3079 is Austrian German, so language and country differ: "de" and "AT". French without a
    // sublanguage resolves to 040c, and a locale without an ANSI code page reports "0".
    const Case cases[] = {
        {1031, LOCALE_IDEFAULTANSICODEPAGE, L"1252"},
        {1041, LOCALE_IDEFAULTANSICODEPAGE, L"932"},
        {2052, LOCALE_IDEFAULTANSICODEPAGE, L"936"},
        {1049, LOCALE_IDEFAULTANSICODEPAGE, L"1251"},
        {1042, LOCALE_SENGLANGUAGE, L"Korean"},
        {3079, LOCALE_SISO639LANGNAME, L"de"},
        {3079, LOCALE_SISO3166CTRYNAME, L"AT"},
        {MAKELANGID(LANG_FRENCH, SUBLANG_NEUTRAL), LOCALE_ILANGUAGE, L"040c"},
        {1081, LOCALE_IDEFAULTANSICODEPAGE, L"0"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[32];
        const int written = GetLocaleInfoW(c.lcid, c.type, buffer, 32);
        // The count includes the terminator: "1252" gives 5. A null buffer of size 0 asks for that
        // same count.
        EXPECT_EQ(written, static_cast<int>(wcslen(c.text)) + 1) << c.lcid;
        EXPECT_STREQ(buffer, c.text) << c.lcid;
        EXPECT_EQ(GetLocaleInfoW(c.lcid, c.type, nullptr, 0), written);
    }
    wchar_t small[3];
    // "1252" needs five characters, so three are too few.
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_IDEFAULTANSICODEPAGE, small, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The buffer is too small here as well, yet the unknown locale decides the error.
    EXPECT_EQ(GetLocaleInfoW(0x0C0A0, LOCALE_IDEFAULTANSICODEPAGE, small, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
