// AppSearch over the machine: registry values raw and as paths, folders and files with their signatures
// (names, sizes, versions), components of installed products, INI fields, and hostile locator tables.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/tests/session_test_support.h"
#include "testing/pe_fixture.h"

#include <gtest/gtest.h>

namespace {

std::string Quoted(const std::string& sql)
{
    return " -q " + kovo_testing::ShellQuote(sql);
}

// Creates the key if it is missing and writes one value in the chosen registry view. The data is
// untyped because both strings and a DWORD are passed in.
void SetRegistryValue(REGSAM view, const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &opened, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size), 0);
    RegCloseKey(opened);
}

class AppSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_test::StandardMachineLayout();
        // The folder machine/drive_c is what the searches see as drive C. The file is 8 bytes
        // long, which lies within the limits 5 to 100 of one signature and above the limit 3 of
        // another.
        folder_.Write("machine/drive_c/Apps/app.exe", "12345678");
        // Two levels below Apps, so a search of depth 2 reaches the file and one of depth 1 does
        // not.
        folder_.Write("machine/drive_c/Apps/sub/deeper/nested.txt", "n");
        folder_.Write("machine/drive_c/Windows/kovo.ini", "[Paths]\r\nTools=first,C:\\Apps\\sub,third\r\n");
        kovo_testing::BuildPeDll(folder_.Path() / "machine/drive_c/Apps", "lib.dll", "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\nEND\n");
        const wchar_t text[] = L"hello";
        SetRegistryValue(KEY_WOW64_64KEY, L"Software\\Kovo\\Search", L"Text", REG_SZ, text, sizeof(L"hello") / 2);
        DWORD count = 42;
        SetRegistryValue(KEY_WOW64_64KEY, L"Software\\Kovo\\Search", L"Count", REG_DWORD, &count, 4);
        // The literal's own closing null serves as the end of the list: a, null, b, null, null are
        // five characters of two bytes, the 10 passed as the size.
        const wchar_t list[] = L"a\0b\0";
        SetRegistryValue(KEY_WOW64_64KEY, L"Software\\Kovo\\Search", L"List", REG_MULTI_SZ, list, 10);
        const wchar_t app[] = L"C:\\Apps\\app.exe";
        SetRegistryValue(KEY_WOW64_64KEY, L"Software\\Kovo\\Search", L"App", REG_SZ, app, sizeof(app) / 2);
        // The path is stored with quotes around it; the search has to strip them and return the
        // folder with a closing backslash.
        const wchar_t apps[] = L"\"C:\\Apps\"";
        SetRegistryValue(KEY_WOW64_64KEY, L"Software\\Kovo\\Search", L"Folder", REG_SZ, apps, sizeof(apps) / 2);
        // The same key and value name as Text above, but in the 32-bit view and with other text,
        // so a search in the wrong view is noticed.
        const wchar_t old[] = L"thirty-two";
        SetRegistryValue(KEY_WOW64_32KEY, L"Software\\Kovo\\Search", L"Text", REG_SZ, old, sizeof(old) / 2);
        // Registers a component without any install, with app.exe as its key path, so that the
        // component locator has something to find.
        msi_service::ProductStore::PutComponent(L"{9C000000-0000-4000-8000-000000000001}",
                                                {L"{9C000000-0000-4000-8000-0000000000C1}", L"C:\\Apps\\app.exe", INSTALLSTATE_LOCAL});
    }

    kovo_testing::ScratchFolder folder_{"app-search"};
};

TEST_F(AppSearch, FindsWhatEachLocatorNames)
{
    std::string rows;
    // Ties a property to a signature name. The locator row of the same name says where to look,
    // and a Signature row, if there is one, says which file is meant. These helpers append to
    // rows, so the statements run in the order of the calls.
    auto search = [&](const std::string& property, const std::string& signature) {
        rows += Quoted("INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('" + property + "', '" + signature + "')");
    };
    // The low part of type chooses what the value means: 0 a folder, 1 a file, 2 the raw value.
    // Adding 0x10 reads the 64-bit view; without it the 32-bit one is read.
    auto reg = [&](const std::string& signature, const std::string& name, int type) {
        rows += Quoted("INSERT INTO `RegLocator` (`Signature_`, `Root`, `Key`, `Name`, `Type`) VALUES ('" + signature +
                       "', 2, 'Software\\Kovo\\Search', '" + name + "', " + std::to_string(type) + ")");
    };
    // Null columns are left out: the SQL of the tools has no NULL literal.
    auto signature = [&](const std::string& name, const std::string& file, const std::vector<std::pair<std::string, std::string>>& limits) {
        std::string columns = "`Signature`, `FileName`", values = "'" + name + "', '" + file + "'";
        for (const auto& [column, value] : limits) {
            columns += ", `" + column + "`";
            values += ", " + value;
        }
        rows += Quoted("INSERT INTO `Signature` (" + columns + ") VALUES (" + values + ")");
    };
    // Without a parent the path is absolute; with one it is relative to whatever the parent's
    // signature finds. Depth is the number of folder levels searched below it.
    auto dr = [&](const std::string& name, const std::string& parent, const std::string& path, int depth) {
        rows += Quoted(parent.empty()
            ? "INSERT INTO `DrLocator` (`Signature_`, `Path`, `Depth`) VALUES ('" + name + "', '" + path + "', " + std::to_string(depth) + ")"
            : "INSERT INTO `DrLocator` (`Signature_`, `Parent`, `Path`, `Depth`) VALUES ('" + name + "', '" + parent + "', '" + path + "', " +
                  std::to_string(depth) + ")");
    };
    // These three tables are created before the first row goes into them. No statement here
    // creates AppSearch, RegLocator or Signature, so the package must already have those.
    rows += Quoted("CREATE TABLE `DrLocator` (`Signature_` CHAR(72) NOT NULL, `Parent` CHAR(72), `Path` CHAR(255), `Depth` SHORT PRIMARY KEY `Signature_`, `Parent`, `Path`)");
    rows += Quoted("CREATE TABLE `CompLocator` (`Signature_` CHAR(72) NOT NULL, `ComponentId` CHAR(38) NOT NULL, `Type` SHORT PRIMARY KEY `Signature_`)");
    rows += Quoted("CREATE TABLE `IniLocator` (`Signature_` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL, `Section` CHAR(96) NOT NULL, `Key` CHAR(128) NOT NULL, `Field` SHORT, `Type` SHORT PRIMARY KEY `Signature_`)");
    search("RAWTEXT", "rawText");           reg("rawText", "Text", 2 | 0x10);
    search("RAW32", "raw32");               reg("raw32", "Text", 2);
    search("RAWCOUNT", "rawCount");         reg("rawCount", "Count", 2 | 0x10);
    search("RAWLIST", "rawList");           reg("rawList", "List", 2 | 0x10);
    search("REGFILE", "regFile");           reg("regFile", "App", 1 | 0x10);
    signature("regFile", "app.exe", {{"MinSize", "5"}, {"MaxSize", "100"}});
    search("REGSMALL", "regSmall");         reg("regSmall", "App", 1 | 0x10);
    // The registry value names an existing file of the right name, but its 8 bytes exceed the
    // limit of 3, so the property must stay empty.
    signature("regSmall", "app.exe", {{"MaxSize", "3"}});
    search("REGDIR", "regDir");             reg("regDir", "Folder", 0 | 0x10);
    search("REGNONE", "regNone");           reg("regNone", "Missing", 2 | 0x10);
    search("DEEP", "deep");                 dr("deep", "", "C:\\Apps", 2);
    signature("deep", "nested.txt", {});
    search("SHALLOW", "shallow");           dr("shallow", "", "C:\\Apps", 1);
    signature("shallow", "nested.txt", {});
    // Starts from the folder that regDir found, C:\Apps\, and adds sub. There is no Signature row
    // for child, so the folder itself is the answer and not a file in it.
    search("CHILD", "child");               dr("child", "regDir", "sub", 0);
    search("VERSIONED", "versioned");       dr("versioned", "", "C:\\Apps", 0);
    signature("versioned", "lib.dll", {{"MinVersion", "'1.2.0.0'"}, {"MaxVersion", "'1.3'"}});
    search("TOONEW", "tooNew");             dr("tooNew", "", "C:\\Apps", 0);
    signature("tooNew", "lib.dll", {{"MinVersion", "'2.0'"}});
    // Each locator names the other as its parent. The search has to notice the circle and finish
    // with nothing found instead of following it without end.
    search("LOOP", "loopA");                dr("loopA", "loopB", "x", 0);  dr("loopB", "loopA", "y", 0);
    search("COMP", "comp");
    rows += Quoted("INSERT INTO `CompLocator` (`Signature_`, `ComponentId`, `Type`) VALUES ('comp', '{9C000000-0000-4000-8000-0000000000C1}', 1)");
    search("INIFIELD", "ini");
    // Field 2 picks the second part of "first,C:\Apps\sub,third", and type 0 treats it as a
    // folder, hence the closing backslash in the expected value.
    rows += Quoted("INSERT INTO `IniLocator` (`Signature_`, `FileName`, `Section`, `Key`, `Field`, `Type`) VALUES ('ini', 'kovo.ini', 'Paths', 'Tools', 2, 0)");
    // Uses the signature that finds nothing a second time, for a property that is given a value
    // before the action runs. A failed search must leave that value alone.
    search("PRESET", "regNone");
    auto package = install_test::BuildTwoFilePackage(folder_, "search", rows);

    MSIHANDLE session = 0;
    ASSERT_EQ(MsiOpenPackageW(install_test::Wide(package).c_str(), &session), 0u);
    // Has to come before the action, or there would be no earlier value for the search to keep.
    ASSERT_EQ(MsiSetPropertyW(session, L"PRESET", L"kept"), 0u);
    ASSERT_EQ(MsiDoActionW(session, L"AppSearch"), 0u);
    // Raw values come back in the notation of the Registry table: the DWORD 42 as "#42" and the
    // two list items joined by [~]. An empty string stands for a search that found nothing.
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"RAWTEXT", L"hello"}, {L"RAW32", L"thirty-two"}, {L"RAWCOUNT", L"#42"}, {L"RAWLIST", L"a[~]b"},
        {L"REGFILE", L"C:\\Apps\\app.exe"}, {L"REGSMALL", L""}, {L"REGDIR", L"C:\\Apps\\"}, {L"REGNONE", L""},
        {L"DEEP", L"C:\\Apps\\sub\\deeper\\nested.txt"}, {L"SHALLOW", L""}, {L"CHILD", L"C:\\Apps\\sub\\"},
        {L"VERSIONED", L"C:\\Apps\\lib.dll"}, {L"TOONEW", L""}, {L"LOOP", L""}, {L"COMP", L"C:\\Apps\\app.exe"},
        {L"INIFIELD", L"C:\\Apps\\sub\\"}, {L"PRESET", L"kept"}};
    for (const auto& [property, value] : expected)
        EXPECT_EQ(session_test::Property(session, property), value) << win32::ToUtf8(property);
    MsiCloseHandle(session);
}

} // namespace
