// Install command lines: what the parser takes, and what it refuses with 1639.
#include "platform/installer/install_command_line.h"

#include <gtest/gtest.h>

namespace {

using msi_service::ParseInstallCommandLine;

std::wstring Joined(const std::wstring& text)
{
    auto parsed = ParseInstallCommandLine(text);
    if (!parsed)
        return L"<invalid>";
    std::wstring out;
    for (const auto& [name, value] : *parsed)
        out += L"[" + name + L"=" + value + L"]";
    return out;
}

TEST(InstallCommandLine, Assignments)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"", L""},
        {L"   ", L""},
        {L"A=1", L"[A=1]"},
        {L"A=1 B=two", L"[A=1][B=two]"},
        {L"A=\"x y\"", L"[A=x y]"},
        {L"A=\"a \"\"b\"\"\"", L"[A=a \"b\"]"},
        {L"A=\"\"", L"[A=]"},
        {L"A=", L"[A=]"},
        {L"A= B=2", L"[A=][B=2]"},
        {L"A=\"C:\\Program Files\\X\\\" B=1", L"[A=C:\\Program Files\\X\\][B=1]"},
        {L"\tA=1\r\nB=2  ", L"[A=1][B=2]"},
        // The command line of a part install: empty feature lists keep their blanks, so the line may
        // begin with several; REINSTALLMODE named twice keeps both, the last one counts.
        {L"ADDLOCAL=\"Main,Tools\"    REMOVE=\"Extras\"  INSTALLDIR=\"C:\\Kovo\\\" REBOOT=\"Suppress\" REINSTALLMODE=\"vemus\" "
         L"TRANSFORMS=\"a.mst;b.mst\" REINSTALLMODE=vomus",
         L"[ADDLOCAL=Main,Tools][REMOVE=Extras][INSTALLDIR=C:\\Kovo\\][REBOOT=Suppress][REINSTALLMODE=vemus]"
         L"[TRANSFORMS=a.mst;b.mst][REINSTALLMODE=vomus]"},
        {L"   ADDLOCAL=\"A\"", L"[ADDLOCAL=A]"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Joined(text), expected) << text;
}

TEST(InstallCommandLine, RefusedLines)
{
    for (const wchar_t* text : {L"A", L"=1", L"A=\"open", L"A=\"x\"y", L"A=x\"y\"", L"A =1", L"\"A\"=1", L"A=1 B",
                                L"A=\"a \"\"b"})
        EXPECT_EQ(Joined(text), L"<invalid>") << text;
}

} // namespace
