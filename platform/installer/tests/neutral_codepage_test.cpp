// A neutral package's code page is libgsf's answer in every locale and language the host has, whether it is
// answered here or by libgsf.
#include "platform/installer/neutral_codepage.h"

#include <gsf/gsf-msole-utils.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The three fixed names remain when the listing cannot be run. A name may come twice, which only
// repeats a check.
std::vector<std::string> HostLocales()
{
    std::vector<std::string> locales{"C", "POSIX", "C.UTF-8"};
    if (FILE* listing = ::popen("locale -a 2>/dev/null", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, listing)) {
            std::string name(line);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            if (!name.empty())
                locales.push_back(name);
        }
        ::pclose(listing);
    }
    return locales;
}

TEST(NeutralCodepage, IsLibgsfsAnswerInEveryHostLocaleAndLanguage)
{
    // Copied because later setlocale calls may overwrite the returned text; the variable's value
    // is copied below for the same reason, and its old pointer then serves only to tell set from
    // unset.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const char* language = std::getenv("WINDOWS_LANGUAGE");
    const std::string languageBefore = language ? language : "";
    for (const char* windowsLanguage : {static_cast<const char*>(nullptr), "ru", "ja_JP", "C", "POSIX", "zh_TW"}) {
        if (windowsLanguage)
            ::setenv("WINDOWS_LANGUAGE", windowsLanguage, 1);
        else
            ::unsetenv("WINDOWS_LANGUAGE");
        for (const std::string& locale : HostLocales()) {
            // A locale the host cannot set is skipped, or the previous one would be tested under
            // its name.
            if (!std::setlocale(LC_CTYPE, locale.c_str()))
                continue;
            EXPECT_EQ(msi_service::NeutralCodepage(), static_cast<unsigned>(gsf_msole_iconv_win_codepage()))
                << "locale " << locale << ", WINDOWS_LANGUAGE " << (windowsLanguage ? windowsLanguage : "unset");
        }
    }
    // Locale and environment belong to the whole process, so both are put back for later tests,
    // and a variable that was unset is unset again.
    std::setlocale(LC_CTYPE, before.c_str());
    if (language)
        ::setenv("WINDOWS_LANGUAGE", languageBefore.c_str(), 1);
    else
        ::unsetenv("WINDOWS_LANGUAGE");
}

}  // namespace
