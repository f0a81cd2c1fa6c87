/*
 * Checks reading, parsing and rewriting of string tables in a module file, and the choice of a
 * language for them. Each test builds its own small DLL from a resource script, so an update in
 * one test cannot reach another. Strings are addressed by id and language, but Windows stores them
 * in blocks of 16 per language, and the tests follow that from the single string down to the size
 * of the written block. Failures throw and leave a report in the user log, which is compared line
 * by line.
 */
#include "channel_fixture.h"

#include "platform/win32/file_attributes.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "testing/pe_fixture.h"
#include "toolbox/GeneralUtilities.h"
#include "toolbox/ResourceStrings.h"

#include <sys/stat.h>

using KovoToolbox::KovoOutput;
using kovo_toolbox_testing::ChannelTest;

namespace {

// LANGUAGE gives primary and sublanguage, and the language id is sublanguage * 1024 + primary: 7,
// 1 is 1031, 17, 1 is 1041 and 9, 1 is 1033. Only German has 9306. Doubled quotes stand for one
// quote in the text.
const char* const kLanguageModule = R"(LANGUAGE 7, 1
STRINGTABLE
BEGIN
  9305 "Fehler beim Zugriff auf die Datei ""%1""."
  9306 "Fehler beim Zugriff auf das Verzeichnis ""%1""."
END
LANGUAGE 17, 1
STRINGTABLE
BEGIN
  9305 "ファイル ""%1"" へのアクセス中にエラーが発生しました。"
END
LANGUAGE 9, 1
STRINGTABLE
BEGIN
  9305 "Error accessing file ""%1""."
END
)";

// Keeps the module under two names: dll_ for direct file access on the host and path_ for the
// Win32 calls.
class ResourceStrings : public ChannelTest {
protected:
    // The base runs first because the module is built in its folder_.
    void SetUp() override
    {
        ChannelTest::SetUp();
        dll_ = kovo_testing::BuildPeDll(folder_, "lang.dll", kLanguageModule);
        path_ = win32::FromHostPath(dll_);
    }

    std::filesystem::path dll_;
    std::wstring path_;
};

}  // namespace

TEST_F(ResourceStrings, ReadsGermanAndJapaneseFromAModuleFile)
{
    std::wstring text;
    KovoToolbox::LoadStringFromResource(path_.c_str(), 9305, text, 7, false, nullptr);  // primary 7 widens to 1031
    EXPECT_EQ(text, L"Fehler beim Zugriff auf die Datei \"%1\".");
    // A full language id is looked up directly, without widening.
    KovoToolbox::LoadStringFromResource(path_.c_str(), 9305, text, 1041, false, nullptr);
    EXPECT_EQ(text, L"ファイル \"%1\" へのアクセス中にエラーが発生しました。");
    KovoToolbox::LoadStringFromResource(path_.c_str(), 9306, text, 1031, false, nullptr);
    EXPECT_EQ(text, L"Fehler beim Zugriff auf das Verzeichnis \"%1\".");
    EXPECT_EQ(win32::LoadedModuleCount(), 0u);  // the data file was freed again
}

// The size counts characters with the terminator and is both input and output. A null buffer just
// asks for the size; a buffer that is too short gets nothing copied and the needed size back, so a
// caller can allocate and call again.
TEST_F(ResourceStrings, BufferProtocolAndOptionalLoads)
{
    HMODULE module = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const std::wstring english = L"Error accessing file \"%1\".";
    UINT size = 0;
    KovoToolbox::LoadStringFromResource(module, 9305, nullptr, &size, 1033, false, nullptr);
    EXPECT_EQ(size, english.size() + 1);
    std::vector<wchar_t> exact(size, L'?');
    KovoToolbox::LoadStringFromResource(module, 9305, exact.data(), &size, 1033, false, nullptr);
    EXPECT_EQ(std::wstring(exact.data()), english);
    // Exactly one character short: the text would fit, its terminator would not.
    std::vector<wchar_t> shorter(english.size(), L'?');
    UINT shortSize = static_cast<UINT>(english.size());
    KovoToolbox::LoadStringFromResource(module, 9305, shorter.data(), &shortSize, 1033, false, nullptr);
    EXPECT_EQ(shortSize, english.size() + 1);
    EXPECT_EQ(shorter[0], L'?');  // nothing copied

    // Optional: a missing block gives found false and leaves the size alone.
    bool found = true;
    UINT untouched = 77;
    // 1036 is French, which the module lacks.
    KovoToolbox::LoadStringFromResource(module, 9305, nullptr, &untouched, 1036, true, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(untouched, 77u);

    // Not optional: the Windows error of FindResourceEx, with the load's own context lines.
    try {
        KovoToolbox::LoadStringFromResource(module, 9305, nullptr, &untouched, 1036, false, nullptr);
        FAIL() << "a missing block was not reported";
    } catch (const KovoOutput::PrivateException&) {
    }
    const auto lines = DrainUserLog();
    // 1815 is the Windows code for a missing resource language. The report also carries string id
    // and language, since the system's text alone would not tell which string failed. The handle
    // appears as a decimal number cut to 32 bits.
    const std::vector<std::wstring> expected = {
        L" ", L"**************", L"*** Error: Windows SDK function returned an error. (Error code -12)",
        L"The specified resource language ID cannot be found in the image file.\r\n", L"**************",
        L"*** Error Details:",
        L"Error in KovoToolbox::LoadStringFromResource. Module Handle: " +
            std::to_wstring(static_cast<unsigned>(reinterpret_cast<uintptr_t>(module))),
        L"         strId: 9305; LangId: 1036", L"Windows function FindResourceEx returned an error. Error code: 1815",
        L"*** End Error Report", L"**************", L" "};
    EXPECT_EQ(lines, expected);
    FreeLibrary(module);
}

// The caller owns a loaded block and must give it back with DeleteStringBlock. Its strings are
// read by index, 0 to 15.
TEST_F(ResourceStrings, BlocksAreParsedAndChecked)
{
    HMODULE module = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Block numbers start at 1: 9305 / 16 is 581, so the block is 582, and 9305 - 581 * 16 leaves
    // index 9.
    KovoToolbox::StringBlock* block = KovoToolbox::LoadStringBlock(module, 9305 / 16 + 1, 7, false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->blockName, 582u);  // 9305 lies in block 582 at index 9
    EXPECT_EQ(block->language, 1031u);
    EXPECT_STREQ(block->strings[9], L"Fehler beim Zugriff auf die Datei \"%1\".");
    // Ids that the script does not define are empty strings in the block, not null pointers.
    EXPECT_STREQ(block->strings[0], L"");
    UINT size = 4;
    // 16 is the first index past the end.
    EXPECT_THROW(KovoToolbox::GetString(block, 16, nullptr, &size), KovoOutput::PrivateException);
    EXPECT_EQ(DrainUserLog()[5], L"     String index invalid. Index: 16; Strings per block: 16");
    EXPECT_THROW(KovoToolbox::GetString(block, 1, nullptr, nullptr), KovoOutput::PrivateException);
    EXPECT_THROW(KovoToolbox::GetString(nullptr, 1, nullptr, &size), KovoOutput::PrivateException);
    EXPECT_EQ(DrainUserLog()[5], L"     pszStrSize cannot be NULL");
    KovoToolbox::DeleteStringBlock(block);
    FreeLibrary(module);
}

// Windows replaces string resources a block at a time. The update therefore has to write back the
// neighbours of 9306, such as 9305 at index 9, and must not touch the block of another language.
TEST_F(ResourceStrings, UpdatingOneStringKeepsTheRestOfItsBlock)
{
    KovoToolbox::UpdateResourceString(path_.c_str(), 9306, L"Verzeichnis \"%1\" nicht lesbar.", 1031);
    std::wstring text;
    KovoToolbox::LoadStringFromResource(path_.c_str(), 9306, text, 1031, false, nullptr);
    EXPECT_EQ(text, L"Verzeichnis \"%1\" nicht lesbar.");
    KovoToolbox::LoadStringFromResource(path_.c_str(), 9305, text, 1031, false, nullptr);
    EXPECT_EQ(text, L"Fehler beim Zugriff auf die Datei \"%1\".");
    KovoToolbox::LoadStringFromResource(path_.c_str(), 9305, text, 1041, false, nullptr);
    EXPECT_EQ(text, L"ファイル \"%1\" へのアクセス中にエラーが発生しました。");

    // The written block is 2 x (sum of lengths + 16) bytes.
    HMODULE module = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(582), 1031);
    const size_t units = wcslen(L"Fehler beim Zugriff auf die Datei \"%1\".") + wcslen(L"Verzeichnis \"%1\" nicht lesbar.");
    // Each of the 16 entries has a 16-bit length in front of its characters, also when it is
    // empty. The two texts have 39 and 30 characters, so the block takes 2 * (69 + 16) = 170
    // bytes.
    EXPECT_EQ(SizeofResource(module, found), 2 * (units + 16));
    FreeLibrary(module);
}

// The attribute is checked before anything is written: the call throws, and the file stays the
// same byte for byte.
TEST_F(ResourceStrings, ReadOnlyModuleIsRefusedAndLeftAlone)
{
    ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string before = FileBytes(dll_);
    try {
        KovoToolbox::UpdateResourceString(path_.c_str(), 9305, L"neu", 1031);
        FAIL() << "a read-only module was changed";
    } catch (const KovoOutput::PrivateException&) {
    }
    EXPECT_EQ(FileBytes(dll_), before);
    const std::vector<std::wstring> expected = {
        L" ", L"**************", L"*** Error: Input data from a source data file has errors. (Error code -33)",
        L"Error accessing a resource module \"" + path_ + L"\".", L"**************", L"*** Error Details:",
        L"Error in KovoToolbox::UpdateResourceString.", L"         strId: 9305; New String: neu; LangId: 1031",
        L"Module is read-only.", L"*** End Error Report", L"**************", L" "};
    EXPECT_EQ(DrainUserLog(), expected);
}

// The order is the user's exact language, then one with the same primary language, then the
// preferred one. The preferred language must exist in any case: with 1036 the result is false even
// though the user's 1041 is there, and the selector keeps 1036 with the code page that was passed
// in, 1250.
TEST_F(ResourceStrings, LanguageSelectorFallsBackFromUserToPrimaryToPreferred)
{
    HMODULE module = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    struct Case { LCID user; LANGID preferred; bool result; LANGID chosen; WORD codePage; };
    const Case cases[] = {
        {1041, 1033, true, 1041, 932},   // the user's own language is there
        {3079, 1033, true, 1031, 1252},  // German (Austria): same primary language and code page
        {1036, 1033, true, 1033, 1252},  // French is not there: the preferred language
        {0x0404, 1033, true, 1033, 1252},  // Chinese (Taiwan) maps to English (US)
        {1041, 1036, false, 1036, 1250},   // the preferred language itself is missing
    };
    for (const auto& c : cases) {
        // The locale has to be saved before the selector is used, because it takes the user's
        // language from these settings.
        win32::MachineSettings settings;
        settings.userLocale = c.user;
        settings.Save();
        KovoToolbox::ResourceLanguageSelector selector;
        // 582 is the string block whose languages are searched, the one holding 9305.
        EXPECT_EQ(selector.SelectLanguage(582, module, c.preferred, 1250), c.result) << c.user;
        EXPECT_EQ(selector.GetChosenLanguage(), c.chosen) << c.user;
        EXPECT_EQ(selector.GetCodePage(), c.codePage) << c.user;
    }
    FreeLibrary(module);
}
