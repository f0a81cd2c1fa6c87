// The shell's shared helpers: versions, packed GUIDs, letter case, names, cluster sizes, system tests, the UI
// language with the C run-time's locale, and property-free message tables and fatal-error reports.
#include "app/FatalErrorReport.h"
#include "app/OrlaInstallerApp.h"
#include "app/SystemUtilities.h"
#include "app/TextUtilities.h"
#include "app/VersionUtilities.h"
#include "platform/win32/command_line.h"
#include "platform/win32/crt_locale.h"
#include "platform/win32/locale.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_box.h"
#include "platform/win32/virtual_memory.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/mman.h>
#include <vector>
#include <fstream>

namespace {

// Checks free-standing helpers, mostly by tables of inputs and expected results. There is no
// common fixture: a test that needs machine settings or files makes its own scratch folder first
// and then saves the settings, which the helpers read when called. Versions travel as one 64-bit
// number with four fields of sixteen bits, the major field on top. The message box handler and the
// command line are shared by the whole process, so the test that replaces them sets them again at
// its end.
TEST(ShellUtilities, VersionsParseAndFormat)
{
    // Fields are shifted into place and joined by OR, without a mask. 70000 is 65536 + 4464, and
    // its upper bit falls on the major field's lowest bit, which 1 has already set: the result
    // reads 1.4464, where adding would give 2.4464. A last field of 65536 reads as 0.0.1.0. Text
    // that doesn't begin with a number gives zero as a whole.
    const struct {
        const wchar_t* text;
        uint64_t value;
    } parsed[] = {
        {L"1.2", (1ull << 48) | (2ull << 32)},
        {L"1.2.3.4", (1ull << 48) | (2ull << 32) | (3ull << 16) | 4},
        {L"", 0},
        {L"x.1", 0},
        {L"1.70000", (1ull << 48) | (70000ull << 32)},  // spills into the major field
        {L"0.0.0.65536", 1ull << 16},
    };
    for (const auto& c : parsed)
        EXPECT_EQ(ParseVersionString(c.text), c.value) << c.text;
    EXPECT_EQ(ParseVersionString(nullptr), 0u);

    // The count is held between 1 and 4. The room includes the closing null: six characters take
    // "1.2.3", and the fourth field is dropped whole instead of being cut.
    const struct {
        int count;
        size_t room;
        const wchar_t* text;
    } formatted[] = {{0, 32, L"1"}, {1, 32, L"1"}, {2, 32, L"1.2"}, {3, 32, L"1.2.3"},
                     {4, 32, L"1.2.3.65535"}, {9, 32, L"1.2.3.65535"}, {4, 6, L"1.2.3"}};
    for (const auto& c : formatted) {
        wchar_t buffer[32];
        // Each DWORD carries two fields, the high word first: 1 and 2, then 3 and 65535, the
        // largest value a field can hold.
        FormatVersion(0x00010002, 0x0003FFFF, buffer, c.room, c.count);
        EXPECT_STREQ(buffer, c.text) << c.count;
    }
    wchar_t pair[32];
    // Takes the same 64-bit layout that ParseVersionString returns.
    FormatVersionPair((7ull << 48) | (8ull << 32) | (9ull << 16) | 10, pair, 32, 4);
    EXPECT_STREQ(pair, L"7.8.9.10");
}

TEST(ShellUtilities, TextTestsAndNames)
{
    // The result is the index at which the GUID starts, so "part." in front gives 5, and -1 means
    // none was found. Upper and lower case are both accepted.
    const struct {
        const wchar_t* name;
        int position;
    } guids[] = {
        {L"part.6F1C7C7E_1B7A_4E2B_9C1E_0C2B9D3A1001", 5},
        {L"6f1c7c7e_1b7a_4e2b_9c1e_0c2b9d3a1001", 0},
        {L"a.b.6F1C7C7E_1B7A_4E2B_9C1E_0C2B9D3A1001.msi", -1},
        {L"x.1_2_3_4_56", -1},  // reads, but its canonical form is not in the text
        {L"plain", -1},
        {L"", -1},
    };
    for (const auto& c : guids)
        EXPECT_EQ(FindPackedGuid(c.name), c.position) << c.name;

    // Letters outside ASCII count too: U+00C4 is a capital and U+00E4 a small letter. Digits,
    // blanks and underscores have no case and do no harm.
    EXPECT_TRUE(HasNoLowerCase(L"ABC_1 \x00C4"));
    EXPECT_FALSE(HasNoLowerCase(L"ABc"));
    EXPECT_FALSE(HasNoLowerCase(L"\x00E4"));
    EXPECT_TRUE(IsAllUpperCase(L"A-1"));
    EXPECT_FALSE(IsAllUpperCase(L"Ab"));

    // -8 and 6 lie just outside the named states -7 to 5. Two different states, 2 and -4, share
    // the name "Absent".
    const std::pair<int, const wchar_t*> states[] = {{-8, L"Invalid State"}, {-7, L"Not Used"}, {1, L"Advertised"},
                                                     {2, L"Absent"},        {-4, L"Absent"},   {5, L"Default"},
                                                     {6, L"Invalid State"}};
    for (const auto& [state, name] : states)
        EXPECT_STREQ(GetInstallStateName(state), name) << state;
    // The whole number is looked up, not its primary language: 1031 is 0x407 with primary language
    // 7, yet it gives 9 and not the 166 of plain 7.
    const std::pair<int, UINT> languages[] = {{7, 166}, {2052, 185}, {1030, 5013}, {1040, 17}, {4, 9}, {1031, 9}};
    for (const auto& [language, id] : languages)
        EXPECT_EQ(GetLanguageNameResourceId(language), id) << language;
    EXPECT_EQ(GetCrtLocaleName(1031), L"German_Germany.1252");
    // The code page is padded to four digits here, while _wsetlocale reports the same locale with
    // "932".
    EXPECT_EQ(GetCrtLocaleName(1041), L"Japanese_Japan.0932");
}

TEST(ShellUtilities, ClusterScalingStaysIn64Bits)
{
    // The size is counted in units of 4096 bytes: 10 * 4096 = 40960. The 100 files add nothing,
    // because a cluster of 4096 or less costs no extra.
    EXPECT_EQ(ScaleByClusterSize(10, 4096, 100), 40960u);
    EXPECT_EQ(ScaleByClusterSize(10, 512, 100), 40960u);
    // Each file adds what the cluster has beyond 4096, here 65536 - 4096 = 61440 bytes, so three
    // files add 184320.
    EXPECT_EQ(ScaleByClusterSize(1, 65536, 3), 4096u + 3u * 61440u);
    // 100,000 files on 64 KiB clusters: the per-file part alone passes 4 GiB.
    EXPECT_EQ(ScaleByClusterSize(0, 65536, 100000), 100000ull * 61440ull);
    // With no files only the size counts: 2^40 * 2^12 = 2^52, far beyond 32 bits.
    EXPECT_EQ(ScaleByClusterSize(1ull << 40, 4096, 0), 1ull << 52);
}

TEST(ShellUtilities, SystemTestsFollowTheMachineSettings)
{
    kovo_testing::ScratchFolder folder("system-tests");
    // True for workstations (type 1) of 5.1, 5.2 and 6.0. Servers (type 3) of the same versions
    // and anything from 6.1 in this table are not.
    const struct {
        DWORD major, minor;
        BYTE productType;
        bool starter;
    } systems[] = {{5, 1, 1, true}, {5, 2, 1, true}, {5, 2, 3, false}, {6, 0, 1, true}, {6, 0, 3, false}, {6, 1, 1, false}};
    for (const auto& s : systems) {
        win32::MachineSettings settings;
        settings.majorVersion = s.major;
        settings.minorVersion = s.minor;
        settings.productType = s.productType;
        // The helpers take no argument and read the saved settings, so Save has to come before the
        // calls.
        settings.Save();
        EXPECT_EQ(IsStarterEditionPlatform(), s.starter) << s.major << "." << s.minor << " type " << int(s.productType);
        EXPECT_TRUE(IsWindowsNT());
        EXPECT_TRUE(IsWindows2000OrLater());
    }
}

TEST(ShellUtilities, PageInRegionTouchesEveryCommittedPageAndRestoresProtections)
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    // One reservation: committed pages of each protection, one left reserved, and one committed after it.
    const DWORD protections[] = {PAGE_READWRITE, PAGE_READONLY, PAGE_NOACCESS, PAGE_READONLY,
                                 PAGE_EXECUTE_READ, PAGE_EXECUTE, 0, PAGE_READWRITE};
    const size_t count = std::size(protections);
    // Reserving the whole range at once gives all pages one allocation base, while each can still
    // have its own state and protection.
    auto* base = static_cast<char*>(VirtualAlloc(nullptr, count * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    for (size_t i = 0; i < count; ++i) {
        if (protections[i] != 0) {
            // Committed writable at first, since two pages must be filled before their final
            // protection is set.
            ASSERT_NE(VirtualAlloc(base + i * page, page, MEM_COMMIT, PAGE_READWRITE), nullptr) << i;
        }
    }
    // Two pages hold data that must survive; the others were never touched.
    std::memcpy(base, "kept", 4);
    // Page 3 turns read-only below, so its data has to be written now.
    std::memcpy(base + 3 * page, "also", 4);
    for (size_t i = 0; i < count; ++i) {
        DWORD old = 0;
        // Skips the reserved page, which has no protection to change, and the pages that are
        // already writable.
        if (protections[i] != 0 && protections[i] != PAGE_READWRITE) {
            ASSERT_TRUE(VirtualProtect(base + i * page, page, protections[i], &old)) << i;
        }
    }
    std::vector<unsigned char> resident(count);
    ASSERT_EQ(mincore(base, count * page, resident.data()), 0);
    // The starting point: only pages 0 and 3, the two written to, are in memory. Without this
    // check the result after the call would prove nothing.
    EXPECT_EQ(resident, (std::vector<unsigned char>{1, 0, 0, 1, 0, 0, 0, 0}));

    PageInRegion(base);

    ASSERT_EQ(mincore(base, count * page, resident.data()), 0);
    // The no-access and execute-only pages are in memory now as well. The reserved page 6 stays
    // out, and page 7 shows that the walk goes on past such a gap.
    EXPECT_EQ(resident, (std::vector<unsigned char>{1, 1, 1, 1, 1, 1, 0, 1}));
    for (size_t i = 0; i < count; ++i) {
        MEMORY_BASIC_INFORMATION region{};
        ASSERT_EQ(VirtualQuery(base + i * page, &region, sizeof region), sizeof region);
        EXPECT_EQ(region.AllocationBase, base) << i;
        EXPECT_EQ(region.State, protections[i] ? MEM_COMMIT : MEM_RESERVE) << i;
        // A reserved page reports protection 0, which is also its entry in the table, so one
        // comparison serves all pages.
        EXPECT_EQ(region.Protect, protections[i]) << i;
    }
    EXPECT_EQ(std::memcmp(base, "kept", 4), 0);
    EXPECT_EQ(std::memcmp(base + 3 * page, "also", 4), 0);
    // MEM_RELEASE wants size 0 and the base address of the reservation, and frees all its pages
    // together.
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(ShellUtilities, IsUserAdminReadsTheTokensGroups)
{
    kovo_testing::ScratchFolder folder("user-admin");
    // On platform 2, the NT family, isAdmin alone decides: elevated without the group gives false.
    const struct {
        DWORD platformId;
        bool isAdmin, elevated;
        bool expected;
    } cases[] = {
        {2, true, true, true},
        {2, true, false, true},  // a limited token lists the group for denying only: still counted
        {2, false, false, false},
        {2, false, true, false},
        {1, false, false, true},  // no such check off the NT family
    };
    for (const auto& c : cases) {
        win32::MachineSettings settings;
        settings.platformId = c.platformId;
        settings.isAdmin = c.isAdmin;
        settings.elevated = c.elevated;
        settings.Save();
        EXPECT_EQ(IsUserAdmin(), c.expected) << c.platformId << c.isAdmin << c.elevated;
    }
}

TEST(ShellUtilities, UILanguageSetsThreadAndRunTimeLocales)
{
    kovo_testing::ScratchFolder folder("ui-language");
    COrlaInstallerApp app;
    // One call has three effects, checked in turn: the application's own value, the thread's
    // locale and the run-time's locale.
    app.SetUILanguage(1031);
    EXPECT_EQ(app.GetUILanguage(), 1031);
    EXPECT_EQ(GetThreadLocale(), 1031u);
    // A null name only asks for the current locale and changes nothing.
    EXPECT_STREQ(_wsetlocale(LC_ALL, nullptr), L"German_Germany.1252");
    // glibc runs the locale of that language where the host has it, else C.UTF-8; wide texts work either way.
    const std::string host = std::setlocale(LC_CTYPE, nullptr);
    EXPECT_TRUE(host == "de_DE.UTF-8" || host == "C.UTF-8") << host;
    EXPECT_EQ(_wsetlocale(LC_ALL, L"Klingon_Qo'noS.1252"), nullptr);
    // The refused name before this left the German locale in force.
    EXPECT_STREQ(_wsetlocale(LC_ALL, nullptr), L"German_Germany.1252");
    // A bare language name is completed with its country and code page. A code page that is no
    // number is refused.
    EXPECT_STREQ(_wsetlocale(LC_ALL, L"japanese"), L"Japanese_Japan.932");
    EXPECT_EQ(_wsetlocale(LC_ALL, L"English_United States.abc"), nullptr);
    EXPECT_STREQ(_wsetlocale(LC_ALL, L"C"), L"C");
    // The shell's locale is "C", but the host keeps a UTF-8 character type, and its number format
    // stays "C".
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(std::mbstowcs(nullptr, "\xc3\xa4", 0), 1u) << "UTF-8 text is read as UTF-8";
    // The locale belongs to the whole process, so the host's default is set again for the tests
    // that follow.
    std::setlocale(LC_ALL, "C");
}

TEST(ShellUtilities, FatalErrorReportsAreLoggedAndShownUnlessQuiet)
{
    kovo_testing::ScratchFolder folder("fatal-report");
    std::vector<win32::MessageBoxRequest> shown;
    // The handler records each box instead of showing it. It holds a reference to shown, so it
    // must be replaced before shown goes out of scope.
    auto previous = win32::SetMessageBoxHandler([&](const win32::MessageBoxRequest& request) {
        shown.push_back(request);
        return 1;
    });
    for (const wchar_t* arguments : {L"setup.exe /log Z:\\x", L"setup.exe /q /acceptlicenses yes /log Z:\\x",
                                     L"setup.exe /qb /acceptlicenses yes /log Z:\\x",
                                     L"setup.exe /qf /acceptlicenses yes /log Z:\\x"}) {
        shown.clear();
        // Set before the application object exists, which is then given this line to parse.
        win32::SetProcessCommandLine(arguments);
        {
            COrlaInstallerApp app;
            app.ParseCommandLine(app.GetCmdLine());
            // Opened after the parsing, so the log goes to the scratch folder and not to the Z:
            // path in the arguments.
            app.GetLogStream().Open(folder.WindowsPath("setup.log").c_str(), false);
            ReportFatalError(L"Fatal Error. Operation aborted.", L"the details", true, true, L"frame 1");
            // With the details switched off, their text may appear neither in the log nor in the
            // box.
            ReportFatalError(L"Second", L"hidden details", false, false);
        }
        // Read only after the block has ended and the application object with its log stream is
        // gone.
        std::ifstream in(folder.Path() / "setup.log", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string narrow;
        // The log holds two bytes per character: the loop passes over the two-byte mark at the
        // start and keeps the low byte of each pair, which is enough for ASCII.
        for (size_t i = 2; i < bytes.size(); i += 2)
            narrow += bytes[i];
        // The log is the same whether quiet or not. The frame text appears here but not in the
        // box.
        EXPECT_EQ(narrow, "KovoInstaller: ERROR! Fatal Error. Operation aborted.\r\nKovoInstaller: the details\r\n"
                          "KovoInstaller: frame 1\r\nKovoInstaller: ERROR! Second\r\n");
        // "/q" also matches "/qb" and "/qf", so all three quiet forms must show no box.
        if (std::wstring(arguments).find(L"/q") != std::wstring::npos) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, L"Fatal Error. Operation aborted.\r\n\r\nthe details");
        EXPECT_EQ(shown[0].caption, std::wstring(L"app_tests"));  // the application name, until a distribution names its title
        EXPECT_EQ(shown[0].type, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
        EXPECT_EQ(shown[1].text, L"Second");
    }
    // Without an application object the box still comes, captioned with the program's name.
    shown.clear();
    ReportFatalError(L"Alone", L"", true, true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, L"setup.exe");
    win32::SetMessageBoxHandler(previous);
    win32::SetProcessCommandLine(L"setup.exe");
}

}  // namespace
