/*
 * Checks IniFile with its Section and Item objects against real files written into the fixture's
 * folder, in code page 1252 and in UTF-16LE. A file object is opened on a path, hands out sections
 * by name, and these hand out items or typed values. Lookups that may miss return false, while the
 * demanding ones raise a KovoOutput exception and leave a report in the user log. AttemptReport
 * turns such a raise into a plain value, and IniReportLines builds the text it is compared with.
 * The last test compares the answer-file template with its full text and reads it back through
 * IniFile.
 */
#include "channel_fixture.h"

#include "platform/win32/code_page.h"
#include "platform/win32/crt_format.h"
#include "toolbox/IniFile.h"
#include "toolbox/SpecFileTemplate.h"

#include <functional>

using KovoToolbox::IniFile;
using KovoToolbox::KovoOutput;
using KovoToolbox::StrictPath;
using kovo_toolbox_testing::ChannelTest;

namespace {

// Outcome of one action. The code stays 0 unless the action raised, whereas the log lines are
// collected in both cases.
struct Raised {
    bool raised = false;
    int code = 0;
    std::vector<std::wstring> userLog;  // the finished report
};

// Runs the action and catches only PrivateException, so an exception of another type still fails
// the test. The user log is read until it is empty, which keeps one attempt's lines out of the
// next attempt's result.
Raised AttemptReport(const std::function<void()>& action)
{
    Raised result;
    try {
        action();
    } catch (const KovoOutput::PrivateException&) {
        result.raised = true;
        // The code is asked of KovoOutput, since the caught exception object is not looked at.
        result.code = KovoOutput::GetErrorCode();
    }
    while (const wchar_t* line = KovoOutput::GetNextUserLogMessage())
        result.userLog.emplace_back(line);
    return result;
}

// Frames the details as the finished report does: six opening lines, the details, then three
// closing lines. A report with one detail is therefore ten lines long, with a single blank as its
// first and last line.
std::vector<std::wstring> IniReportLines(const std::wstring& error, const std::wstring& context,
                                      const std::vector<std::wstring>& details)
{
    std::vector<std::wstring> lines = {L" ", L"**************", L"*** Error: " + error, context, L"**************",
                                       L"*** Error Details:"};
    lines.insert(lines.end(), details.begin(), details.end());
    lines.insert(lines.end(), {L"*** End Error Report", L"**************", L" "});
    return lines;
}

const std::wstring kBadInput = L"Input data from a source data file has errors. (Error code -33)";

// Writes the INI files and flattens sections and items to their names, so that a test can compare
// content and order in one step.
class IniFiles : public ChannelTest {
protected:
    // Writes the text as ANSI (code page 1252) or as UTF-16LE with its byte-order mark.
    std::wstring WriteFile(const std::string& name, const std::wstring& text, bool utf16)
    {
        const auto host = folder_ / name;
        // Binary mode keeps the \r\n pairs and the UTF-16 bytes exactly as the test gives them.
        std::ofstream out(host, std::ios::binary);
        if (utf16)
            out << std::string("\xFF\xFE", 2) << win32::ToUtf16LeBytes(text);
        else
            out << win32::WideToMultiByte(1252, text);
        // The test goes on using the host path for direct access, while IniFile is opened with
        // this converted form.
        return win32::FromHostPath(host);
    }

    static std::vector<std::wstring> Names(const std::vector<IniFile::Section>& sections)
    {
        std::vector<std::wstring> names;
        for (const auto& s : sections)
            names.push_back(s.GetName());
        return names;
    }
    static std::vector<std::wstring> Keys(const std::vector<IniFile::Item>& items)
    {
        std::vector<std::wstring> keys;
        for (const auto& i : items)
            keys.push_back(i.GetKey());
        return keys;
    }
};

// The values sit on the edges the getters must handle. 4000000000 is too big for a signed 32-bit
// number but fits an unsigned one, and 18446744073709551615 is the largest 64-bit value. f3 is
// empty, bad is neither a number nor true or false, Company has blanks around it, and Root holds a
// parent step.
const std::wstring kSample =
    L"; answers\r\n"
    L"[UserInfo]\r\n"
    L"Name=J\u00FCrgen M\u00FCller\r\n"
    L"Company=  Quorvant \r\n"
    L"\r\n"
    L"[Numbers]\r\n"
    L"t1=True\r\nt2=TRUE\r\nt3=7\r\nf1=false\r\nf2=0\r\nf3=\r\nbad=yes\r\n"
    L"u32=4000000000\r\nu64=18446744073709551615\r\nneg=-1\r\n"
    L"[Paths]\r\n"
    L"Root=C:\\Program Files\\..\\Data\\\r\n";

}  // namespace

TEST_F(IniFiles, SameContentReadsAlikeAsAnsiAndAsUtf16)
{
    // Both encodings go through the same checks, so a difference between the two reading paths
    // shows up under its trace name.
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "ANSI");
        IniFile file(StrictPath(WriteFile(utf16 ? "u.ini" : "a.ini", kSample, utf16).c_str(), 0));
        ASSERT_TRUE(file.Exists());

        std::vector<IniFile::Section> sections;
        ASSERT_TRUE(file.GetAllSections(sections));
        EXPECT_EQ(Names(sections), (std::vector<std::wstring>{L"UserInfo", L"Numbers", L"Paths"}));

        IniFile::Section user;
        ASSERT_TRUE(file.GetSection(L"USERINFO", user));
        EXPECT_EQ(user.GetName(), L"USERINFO");  // as the caller spelled it
        std::vector<IniFile::Item> items;
        ASSERT_TRUE(user.GetAllItems(items));
        EXPECT_EQ(Keys(items), (std::vector<std::wstring>{L"Name", L"Company"}));
        std::wstring text;
        user.GetString(L"name", text);
        EXPECT_EQ(text, L"J\u00FCrgen M\u00FCller");
        EXPECT_TRUE(user.TryGetString(L"Company", text));
        // The blanks around the value in the file, two before and one after, are gone.
        EXPECT_EQ(text, L"Quorvant");
        EXPECT_FALSE(user.TryGetString(L"Phone", text));
        EXPECT_EQ(text, L"Quorvant");  // untouched

        IniFile::Section numbers;
        ASSERT_TRUE(file.GetSection(L"Numbers", numbers));
        const std::pair<const wchar_t*, bool> bools[] = {{L"t1", true},  {L"t2", true},  {L"t3", true},
                                                         {L"f1", false}, {L"f2", false}, {L"f3", false}};
        for (const auto& [key, expected] : bools) {
            // Starting from the opposite of the expected value makes a getter that stores nothing
            // fail.
            bool value = !expected;
            numbers.GetBool(key, value);
            EXPECT_EQ(value, expected) << key;
        }
        DWORD u32 = 0;
        numbers.GetUInt(L"u32", u32);
        EXPECT_EQ(u32, 4000000000u);
        numbers.GetUInt(L"neg", u32);  // the scan's wrap of a negative number
        // -1 taken modulo 2^32 is 4294967295, which is 0xFFFFFFFF.
        EXPECT_EQ(u32, 0xFFFFFFFFu);
        // An empty value counts as present and reads as 0. The variable held 0xFFFFFFFF just
        // before, so the 0 proves that it was written.
        EXPECT_TRUE(numbers.TryGetUInt(L"f3", u32));
        EXPECT_EQ(u32, 0u);
        ULONGLONG u64 = 0;
        EXPECT_TRUE(numbers.TryGetUInt64(L"u64", u64));
        EXPECT_EQ(u64, 18446744073709551615ull);
        EXPECT_FALSE(numbers.TryGetUInt64(L"none", u64));

        IniFile::Section paths;
        ASSERT_TRUE(file.GetSection(L"paths", paths));
        StrictPath root;
        paths.ReadPath(L"Root", root, KovoToolbox::kStrictPathDirectory);
        // The parent step cancels Program Files, and the closing backslash of the directory
        // remains.
        EXPECT_EQ(std::wstring(root.GetString()), L"C:\\Data\\");
        // A path that is already set shows that a missing key leaves the caller's object alone.
        StrictPath untouched(L"C:\\x", 0);
        EXPECT_FALSE(paths.TryReadPath(L"Other", untouched, 0));
        EXPECT_EQ(std::wstring(untouched.GetString()), L"C:\\x");
    }
}

TEST_F(IniFiles, MalformedNumbersRaiseTheRuntimeLibraryReport)
{
    IniFile file(StrictPath(WriteFile("n.ini", kSample, true).c_str(), 0));
    IniFile::Section numbers;
    ASSERT_TRUE(file.GetSection(L"Numbers", numbers));
    bool flag = false;
    // The value yes is neither a truth word nor a number, so the getter raises instead of choosing
    // false.
    const Raised raised = AttemptReport([&] { numbers.GetBool(L"bad", flag); });
    EXPECT_TRUE(raised.raised);
    EXPECT_EQ(raised.code, KovoToolbox::ErrorRuntimeLibrary);
    DWORD number = 0;
    // The Try form returns false only for a key that is not there. A key that is there with a
    // malformed value raises as the plain getter does, so callers of either form must expect the
    // exception.
    EXPECT_EQ(AttemptReport([&] { numbers.TryGetUInt(L"bad", number); }).code, KovoToolbox::ErrorRuntimeLibrary);
    ULONGLONG wide = 0;
    EXPECT_EQ(AttemptReport([&] { numbers.GetUInt64(L"bad", wide); }).code, KovoToolbox::ErrorRuntimeLibrary);
}

TEST_F(IniFiles, LongListsAndValuesAreReadWhole)
{
    // 120 sections of 29 characters: a list of 3,600 characters, beyond the first buffer of 2,048.
    std::wstring text;
    std::vector<std::wstring> expected;
    for (int i = 0; i < 120; ++i) {
        // Three padded digits give the names the same length, and their order in the file is the
        // order expected back.
        expected.push_back(win32::FormatW(L"Section_with_a_long_name_%03d", i));
        text += L"[" + expected.back() + L"]\r\nk=v\r\n";
    }
    // Values of 255, 300 and 511 characters. The last one of v300 is an exclamation mark, 299 + 1,
    // so its tail differs from the rest.
    const std::wstring v255(255, L'a'), v300 = std::wstring(299, L'b') + L"!", v511(511, L'c');
    text += L"[Values]\r\nv255=" + v255 + L"\r\nv300=" + v300 + L"\r\nv511=" + v511 + L"\r\n";
    // [Values] ends the text, so it follows the 120 generated names as the 121st.
    expected.push_back(L"Values");

    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "ANSI");
        IniFile file(StrictPath(WriteFile(utf16 ? "long-u.ini" : "long-a.ini", text, utf16).c_str(), 0));
        std::vector<IniFile::Section> sections;
        ASSERT_TRUE(file.GetAllSections(sections));
        EXPECT_EQ(Names(sections), expected);

        IniFile::Section values;
        ASSERT_TRUE(file.GetSection(L"Values", values));
        const std::pair<const wchar_t*, const std::wstring*> cases[] = {
            {L"v255", &v255}, {L"v300", &v300}, {L"v511", &v511}};
        for (const auto& [key, value] : cases) {
            std::wstring read;
            values.GetString(key, read);
            EXPECT_EQ(read, *value) << key;
        }
    }
}

TEST_F(IniFiles, EnumerationStopsWhenTheFunctorSaysSo)
{
    IniFile file(StrictPath(WriteFile("s.ini", kSample, false).c_str(), 0));
    // Returning true asks for the next name. After UserInfo one name is stored and 1 < 2 goes on;
    // after Numbers 2 < 2 is false and stops, so Paths is not delivered.
    struct CountTwo : IniFile::ForEach_Functor {
        std::vector<std::wstring> seen;
        bool operator()(const wchar_t* name) override
        {
            seen.emplace_back(name);
            return seen.size() < 2;
        }
    } counter;
    // A null section name lists the sections themselves. The false result passes on the functor's
    // stop.
    EXPECT_FALSE(file.ForEach(counter, nullptr));
    EXPECT_EQ(counter.seen, (std::vector<std::wstring>{L"UserInfo", L"Numbers"}));

    counter.seen.clear();
    // Here false comes without a single call to the functor, because the section does not exist. A
    // caller can tell this from a stop only by what the functor has seen.
    EXPECT_FALSE(file.ForEach(counter, L"Empty section that is not there"));
    EXPECT_TRUE(counter.seen.empty());
}

TEST_F(IniFiles, MissingFileSectionAndKeyReportBadInput)
{
    const std::wstring path = win32::FromHostPath(folder_ / "answers.ini");
    IniFile file(StrictPath(path.c_str(), 0));
    // This functor asks to go on each time, so a false from ForEach must come from the missing
    // file.
    struct Nothing : IniFile::ForEach_Functor {
        bool operator()(const wchar_t*) override { return true; }
    } nothing;
    EXPECT_FALSE(file.ForEach(nothing, nullptr));
    IniFile::Section section;
    EXPECT_FALSE(file.GetSection(L"UserInfo", section));

    const std::wstring context = L"Error in ini file: " + path;
    // The same absence that GetSection answers with false is an error here, reported with the path
    // and the reason.
    Raised raised = AttemptReport([&] { file.RequireSection(L"UserInfo", section); });
    EXPECT_TRUE(raised.raised);
    EXPECT_EQ(raised.code, KovoToolbox::ErrorBadInputData);
    EXPECT_EQ(raised.userLog, IniReportLines(kBadInput, context, {L"The ini file does not exist."}));

    // A negative existence answer is asked again; a positive one is kept even after the file goes.
    EXPECT_FALSE(file.Exists());
    // The file is created after the object was asked, and the next Exists() must notice it.
    WriteFile("answers.ini", L"[UserInfo]\r\nName=x\r\n", false);
    EXPECT_TRUE(file.Exists());

    raised = AttemptReport([&] { file.RequireSection(L"Features", section); });
    // With the file present, the reason changes from the missing file to the missing section.
    EXPECT_EQ(raised.userLog, IniReportLines(kBadInput, context, {L"Ini section not defined: [Features]"}));

    // The section takes the caller's spelling, which the item report below repeats as [userinfo]
    // although the file says [UserInfo].
    file.RequireSection(L"userinfo", section);
    IniFile::Item item;
    raised = AttemptReport([&] { section.RequireItem(L"Company", item); });
    EXPECT_EQ(raised.code, KovoToolbox::ErrorBadInputData);
    EXPECT_EQ(raised.userLog, IniReportLines(kBadInput, context, {L"Ini item not defined: [userinfo] Company"}));
    // The failed request leaves the item empty, so it cannot be taken for a found one.
    EXPECT_TRUE(item.IsEmpty());

    std::filesystem::remove(folder_ / "answers.ini");
    EXPECT_TRUE(file.Exists());
    // Setting the path drops the remembered answer, even though the path is the same as before.
    file.SetPath(StrictPath(path.c_str(), 0));
    EXPECT_FALSE(file.Exists());
    std::wstring value;
    // The section was fetched while the file existed, yet the getter now reports the missing file
    // and not a missing item.
    raised = AttemptReport([&] { section.GetString(L"Name", value); });
    EXPECT_EQ(raised.userLog, IniReportLines(kBadInput, context, {L"The ini file does not exist."}));
}

TEST_F(IniFiles, WritesGoThroughInPlace)
{
    const std::wstring path = WriteFile("w.ini", L"; keep me\r\n[Settings]\r\nA=1\r\n", true);
    IniFile file(StrictPath(path.c_str(), 0));
    IniFile::Section settings;
    ASSERT_TRUE(file.GetSection(L"Settings", settings));
    IniFile::Item a, b;
    ASSERT_TRUE(settings.GetItem(L"a", a));
    a.WriteUInt(4000000000u);
    // B is not in the file yet, so the item is built directly from its section and key instead of
    // being looked up. Writing it adds the line after A.
    b = IniFile::Item(settings, L"B");
    b.Write(L"two words");
    // The byte-order mark, the comment and the file's own spelling of A survive, though the item
    // was asked for as a. Both new values are stored as UTF-16.
    EXPECT_EQ(FileBytes(folder_ / "w.ini"),
              std::string("\xFF\xFE", 2) +
                  win32::ToUtf16LeBytes(L"; keep me\r\n[Settings]\r\nA=4000000000\r\nB=two words\r\n"));

    // A write into a folder that does not exist raises nothing and creates nothing; the debug log has the reason.
    const auto log = OpenFreshDebugLog();
    const std::wstring lost = win32::FromHostPath(folder_ / "missing" / "w.ini");
    IniFile elsewhere(StrictPath(lost.c_str(), 0));
    // Section and item are built directly because nothing exists at this path to look them up in.
    IniFile::Section section(elsewhere, L"Settings");
    IniFile::Item(section, L"B").Write(L"changed");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
    KovoOutput::OpenDebugLog(false);
    // Windows error 3 means that the path was not found, which fits the missing folder; a missing
    // file alone would be 2.
    EXPECT_EQ(FileBytes(log),
              DebugLogBytes(L"WritePrivateProfileString [Settings] B in " + lost + L" failed. Error code: 3\r\n"));
}

TEST_F(IniFiles, AnswerFileTemplateByteForByte)
{
    std::wstring text;
    KovoToolbox::FormatSpecFileTemplate(text);
    // heading and tail frame each title line of the template. The expected text below spells out
    // the rest, blank lines included, so a change to the template must be repeated here.
    const std::wstring heading = L"; --------------------------  ";
    const std::wstring tail = L"  ---------------------------------\r\n";
    const std::wstring expected =
        heading + L"How to use this file" + tail +
        L";\r\n"
        L"; To run this installer in quiet mode:\r\n"
        L"; To install without user interaction, pass this file to the installer:\r\n"
        L"; Command line:\r\n"
        L";    setup.exe /q /AcceptLicenses yes /r:n <path to this file>\r\n"
        L";    Use /qb instead of /q to show the progress of the installation.\r\n"
        L"; Lines that begin with a semicolon are comments.\r\n"
        L";    Remove the semicolon in front of a setting to use it.\r\n"
        L";\r\n"
        L"; Settings that are missing keep the values the distribution defines.\r\n"
        L"\r\n\r\n\r\n" +
        heading + L"Set user information" + tail +
        L"\r\n"
        L";      Name=<user name>  Company=<company name>\r\n"
        L"\r\n"
        L"[UserInfo]\r\n"
        L"Name=\r\n"
        L"Company=\r\n"
        L"\r\n\r\n" +
        heading + L"Set feature states" + tail +
        L"\r\n"
        L";    Each feature is set to one of the following states:Local, Absent, NoChange, Default\r\n"
        L"\r\n"
        L";    Local  - The feature is installed on the local hard disk.\r\n"
        L";    Absent - The feature is not installed, or is removed.\r\n"
        L";    NoChange - The feature keeps its current state.\r\n"
        L"\r\n"
        L";    Default - The feature gets the state the distribution gives it.\r\n"
        L"\r\n"
        L"[Features]\r\n"
        L"\r\n\r\n" +
        heading + L"Set install directories" + tail +
        L"\r\n"
        L"; *** To use the default paths, remove the following section***\r\n"
        L"\r\n"
        L"[Directories]\r\n"
        L";<RootDirectory>=\r\n"
        L"\r\n\r\n" +
        heading + L"Set general installation settings" + tail +
        L"[Settings]\r\n"
        L";WelcomeAutoAdvance=1\r\n"
        L"\r\n\r\n" +
        heading + L"Set the dialogs that should be hidden from the user" + tail +
        L"[DisableDialogs]\r\n"
        L";UserInfo\r\n;FeatureInfo1\r\n;SingleDirectory\r\n;InstallationType\r\n;FeatureTree\r\n;License\r\n"
        L";License2\r\n;QVCertificate\r\n;WinFastStartup\r\n;ConfirmStart\r\n;End\r\n"
        L"\r\n";
    EXPECT_EQ(text, expected);

    std::wstring viaFile;
    // The template is also offered through IniFile, and both ways must give the same text.
    IniFile::WriteHeaderComment(viaFile);
    EXPECT_EQ(viaFile, expected);

    // Saved as an answer file, it reads back with its five sections and the two user keys.
    IniFile file(StrictPath(WriteFile("answers.ini", text, true).c_str(), 0));
    std::vector<IniFile::Section> sections;
    ASSERT_TRUE(file.GetAllSections(sections));
    // Only the bracketed lines come back. The suggestions behind semicolons are comments and add
    // nothing.
    EXPECT_EQ(Names(sections),
              (std::vector<std::wstring>{L"UserInfo", L"Features", L"Directories", L"Settings", L"DisableDialogs"}));
    std::vector<IniFile::Item> items;
    sections[0].GetAllItems(items);
    // Name and Company are listed although their values are empty.
    EXPECT_EQ(Keys(items), (std::vector<std::wstring>{L"Name", L"Company"}));

    // In the channel's language.
    KovoOutput::SetLanguage(1031);
    KovoToolbox::FormatSpecFileTemplate(text);
    // The German title has 28 characters. Since the comparison starts at position 0, it also shows
    // that the call replaced the English text in the string and did not append to it.
    EXPECT_EQ(text.substr(0, heading.size() + 28), heading + L"So verwenden Sie diese Datei");
}
