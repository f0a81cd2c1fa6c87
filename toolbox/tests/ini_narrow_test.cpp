// dorvex's build of the INI library: host file names, sorted files, "%.16g" doubles, quoted string
// setters with "\r", 80-byte " LineNNNN" items, Inf values and the line-file reader.
#include <cmath>
#include <filesystem>

#include "platform/win32/registry.h"
#include "toolbox/IniTextNarrow.h"
#include "toolbox/tests/ini_test_support.h"

namespace {

using ini_test::ReadBytes;
using ini_test::WriteBytes;

// Gives each test its own temporary folder and a fresh sorted object, and removes both afterwards.
class IniNarrow : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the Xs, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ini-narrow-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        h_ = Ini_New(1);
    }
    void TearDown() override {
        Ini_Dispose(h_);
        std::filesystem::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    IniHandle* h_ = nullptr;
};

TEST_F(IniNarrow, SettingsFileIsWrittenSortedWithQuotedStrings) {
    // Setters return 0 for success in this build, while the getters further down return 1 for a
    // value that was found.
    EXPECT_EQ(0, Ini_PutInt(h_, "INTERFACE", "usetestodus", 1));
    EXPECT_EQ(0, Ini_PutInt(h_, "INTERFACE", "baud", 9600));
    EXPECT_EQ(0, Ini_PutRawString(h_, "INTERFACE", "baudlist", "1200,2400,4800,9600,19200"));
    EXPECT_EQ(0, Ini_PutInt(h_, "INTERFACE", "port", 1));
    EXPECT_EQ(0, Ini_PutInt(h_, "INTERFACE", "searchmod", 0));
    EXPECT_EQ(0, Ini_PutDouble(h_, "RZT-2271", "skale", 0.1));
    EXPECT_EQ(0, Ini_PutDouble(h_, "RZT-2271", "third", 1.0 / 3.0));
    EXPECT_EQ(0, Ini_PutDouble(h_, "RZT-2271", "huge", 1e300));
    EXPECT_EQ(0, Ini_PutDouble(h_, "RZT-2271", "whole", -42.0));
    // This setter escapes line ends, tabs, quotes and backslashes for the file, and the matching
    // getter undoes it. The raw calls for baudlist store and return their text as it is.
    EXPECT_EQ(0, Ini_PutString(h_, "DIR", "DIR_STR", "DIR\r\n\t\"x\"\\"));
    EXPECT_EQ(0, Ini_WriteToFile(h_, path("dorvex.ini").c_str()));
    // The order is by name and not by insertion: DIR was added last and comes first. Strings are
    // quoted, numbers are not, and an empty line closes each section.
    EXPECT_EQ("[DIR]\r\n"
              "DIR_STR = \"DIR\\r\\n\\t\\\"x\\\"\\\\\"\r\n"
              "\r\n"
              "[INTERFACE]\r\n"
              "baud = 9600\r\n"
              "baudlist = \"1200,2400,4800,9600,19200\"\r\n"
              "port = 1\r\n"
              "searchmod = 0\r\n"
              "usetestodus = 1\r\n"
              "\r\n"
              "[RZT-2271]\r\n"
              "huge = 1e+300\r\n"
              "skale = 0.1\r\n"
              "third = 0.3333333333333333\r\n"
              "whole = -42\r\n"
              "\r\n",
              ReadBytes(path("dorvex.ini")));

    IniHandle* back = Ini_New(1);
    ASSERT_EQ(0, Ini_ReadFromFile(back, path("dorvex.ini").c_str()));
    char buffer[256];
    EXPECT_EQ(1, Ini_GetStringIntoBuffer(back, "dir", "dir_str", buffer, sizeof buffer));
    EXPECT_STREQ("DIR\r\n\t\"x\"\\", buffer);
    EXPECT_EQ(1, Ini_GetRawStringIntoBuffer(back, "INTERFACE", "baudlist", buffer, sizeof buffer));
    EXPECT_STREQ("1200,2400,4800,9600,19200", buffer);
    double d = 0;
    EXPECT_EQ(1, Ini_GetDouble(back, "RZT-2271", "third", &d));
    // Sixteen digits are enough for this value: 0.3333333333333333 is nearer to the double for 1/3
    // than to its neighbours, so equality is exact.
    EXPECT_EQ(1.0 / 3.0, d);
    Ini_Dispose(back);
}

TEST_F(IniNarrow, ReadFilesAreSorted) {
    WriteBytes(path("in.ini"), "[zeta]\nb=2\na=1\n[Alpha]\nk=\"v\"\n");
    ASSERT_EQ(0, Ini_ReadFromFile(h_, path("in.ini").c_str()));
    ASSERT_EQ(0, Ini_WriteToFile(h_, path("out.ini").c_str()));
    // The bare \n ends and tight equal signs of the input come out as \r\n and spaced equal signs.
    // Only the value that was quoted on input is quoted again.
    EXPECT_EQ("[Alpha]\r\nk = \"v\"\r\n\r\n[zeta]\r\na = 1\r\nb = 2\r\n\r\n", ReadBytes(path("out.ini")));
}

TEST_F(IniNarrow, LongValuesBecomeEightyByteLineItems) {
    std::string value;
    for (int i = 0; value.size() < 200; ++i) value += "Messwert " + std::to_string(i) + "; ";
    // The loop may run past 200 bytes, so the text is cut to exactly 200.
    value.resize(200);
    EXPECT_EQ(0, Ini_PutRawString(h_, "FILE", "AVR", value.c_str()));
    // Exactly 80 bytes still fit one item; splitting starts above that.
    EXPECT_EQ(0, Ini_PutRawString(h_, "FILE", "short", std::string(80, 's').c_str()));
    ASSERT_EQ(0, Ini_WriteToFile(h_, path("long.ini").c_str()));
    // 200 bytes become parts of 80, 80 and 40, numbered from 0001.
    EXPECT_EQ("[FILE]\r\n"
              "AVR Line0001 = \"" + value.substr(0, 80) + "\"\r\n"
              "AVR Line0002 = \"" + value.substr(80, 80) + "\"\r\n"
              "AVR Line0003 = \"" + value.substr(160) + "\"\r\n"
              "short = \"" + std::string(80, 's') + "\"\r\n"
              "\r\n",
              ReadBytes(path("long.ini")));
    IniHandle* back = Ini_New(1);
    ASSERT_EQ(0, Ini_ReadFromFile(back, path("long.ini").c_str()));
    char buffer[256];
    EXPECT_EQ(1, Ini_GetRawStringIntoBuffer(back, "FILE", "AVR", buffer, sizeof buffer));
    EXPECT_EQ(value, std::string(buffer));
    // Reading has joined the three parts again, so only AVR and short are counted.
    EXPECT_EQ(2, Ini_NumberOfItems(back, "FILE"));
    Ini_Dispose(back);
}

TEST_F(IniNarrow, TypedValuesAndInfinity) {
    WriteBytes(path("v.ini"), "[S]\nup=Inf\ndown=-INF\nplus=+inf\nbad=1.5x\nint=12a\n");
    ASSERT_EQ(0, Ini_ReadFromFile(h_, path("v.ini").c_str()));
    double d = 0;
    EXPECT_EQ(1, Ini_GetDouble(h_, "S", "up", &d));
    EXPECT_EQ(HUGE_VAL, d);
    EXPECT_EQ(1, Ini_GetDouble(h_, "S", "down", &d));
    EXPECT_EQ(-HUGE_VAL, d);
    EXPECT_EQ(1, Ini_GetDouble(h_, "S", "plus", &d));
    EXPECT_EQ(HUGE_VAL, d);
    // The rest of the text must be blank after the number: the x in 1.5x gives -5023, as the a in
    // 12a gives -5021 for integers.
    EXPECT_EQ(-5023, Ini_GetDouble(h_, "S", "bad", &d));
    int i = 7;
    EXPECT_EQ(-5021, Ini_GetInt(h_, "S", "int", &i));
    EXPECT_EQ(7, i);
    // A missing item is 0 and not a negative code, so callers can keep their default.
    EXPECT_EQ(0, Ini_GetInt(h_, "S", "missing", &i));
}

TEST_F(IniNarrow, StatusCodesOfTheNarrowBuild) {
    // The codes separate a null object (-65), a file that cannot be opened for reading (-5001) and
    // a target that cannot be written (-95).
    EXPECT_EQ(-65, Ini_ReadFromFile(nullptr, path("x.ini").c_str()));
    EXPECT_EQ(-65, Ini_WriteToFile(nullptr, path("x.ini").c_str()));
    EXPECT_EQ(-5001, Ini_ReadFromFile(h_, path("missing.ini").c_str()));
    Ini_PutInt(h_, "S", "k", 1);
    EXPECT_EQ(-95, Ini_WriteToFile(h_, dir_.c_str()));
    EXPECT_EQ(-95, Ini_WriteToFile(h_, path("no/such/dir.ini").c_str()));
    // The folder must still be empty, so a failed write leaves no partial or temporary file
    // behind.
    EXPECT_EQ((std::vector<std::filesystem::path>{}),
              (std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir_), {})));
}

TEST_F(IniNarrow, LineFileFeedsTheGenericReader) {
    EXPECT_EQ(nullptr, LineFile_New(path("missing.txt").c_str()));
    const std::string longValue(600, 'w');
    WriteBytes(path("lines.ini"), "[B]\r\nk=" + longValue + "\r\n[A]\rx=1");
    LineFile* file = LineFile_New(path("lines.ini").c_str());
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(0, Ini_ReadGeneric(h_, LineFile_ReadFromFile, file));
    // The source can go as soon as the read is over, because the lookups below use what the object
    // itself holds.
    LineFile_Dispose(file);
    char* value = nullptr;
    ASSERT_EQ(1, Ini_GetPointerToRawString(h_, "B", "k", &value));
    EXPECT_EQ(longValue, std::string(value));
    EXPECT_EQ(4, Ini_LineOfItem(h_, "A", "x"));
    char* first = nullptr;
    Ini_NthSectionName(h_, 1, &first);
    EXPECT_STREQ("A", first);
}

}  // namespace

namespace {

// Adds the registry to the fixture. The variable can be set only after the base SetUp, since the
// folder has no name before that.
class IniNarrowRegistry : public IniNarrow {
protected:
    void SetUp() override {
        IniNarrow::SetUp();
        ::setenv("SETUP_MACHINE_ROOT", dir_.c_str(), 1);
    }
    // Writes the object to a file and returns the bytes, so two objects can be compared by their
    // whole content.
    std::string FileBytes(IniHandle* h, const char* name) {
        EXPECT_EQ(0, Ini_WriteToFile(h, path(name).c_str()));
        return ReadBytes(path(name));
    }
};

TEST_F(IniNarrowRegistry, ObjectsGoThroughTheRegistryUnchanged) {
    Ini_PutInt(h_, "INTERFACE", "baud", 9600);
    Ini_PutRawString(h_, "INTERFACE", "baudlist", "1200,9600");
    Ini_PutDouble(h_, "RZT-2271", "skale", 2.5);
    // At 100 bytes the value is over the 80-byte item length, so the comparison also covers a long
    // value.
    Ini_PutString(h_, "FILE", "AVR", std::string(100, 'a').c_str());
    Ini_PutInt(h_, "Old", "gone", 1);
    ASSERT_EQ(0, Ini_WriteToRegistry(h_, HKEY_CURRENT_USER, "Software\\Dorvex\\Settings"));
    // Written again without a section and an item: they leave the registry too.
    Ini_RemoveSection(h_, "old");
    Ini_RemoveItem(h_, "RZT-2271", "skale");
    Ini_PutInt(h_, "RZT-2271", "col_1", 3);
    ASSERT_EQ(0, Ini_WriteToRegistry(h_, HKEY_CURRENT_USER, "Software\\Dorvex\\Settings"));

    IniHandle* back = Ini_New(1);
    // The key path is given in lower case here, as registry key names ignore case.
    ASSERT_EQ(0, Ini_ReadFromRegistry(back, HKEY_CURRENT_USER, "software\\dorvex\\settings"));
    EXPECT_EQ(FileBytes(h_, "direct.ini"), FileBytes(back, "through-registry.ini"));
    EXPECT_EQ(0, Ini_SectionExists(back, "Old"));
    EXPECT_EQ(0, Ini_ItemExists(back, "RZT-2271", "skale"));
    Ini_Dispose(back);
}

TEST_F(IniNarrowRegistry, Failures) {
    EXPECT_EQ(-5001, Ini_ReadFromRegistry(h_, HKEY_CURRENT_USER, "Software\\Missing"));
    EXPECT_EQ(-65, Ini_ReadFromRegistry(nullptr, HKEY_CURRENT_USER, "Software"));
    // A backslash separates registry keys, so this section name cannot be one key.
    Ini_PutInt(h_, "a\\b", "k", 1);
    EXPECT_EQ(-95, Ini_WriteToRegistry(h_, HKEY_CURRENT_USER, "Software\\Dorvex\\Bad"));
    // The refused write has left nothing that can be read under that key.
    EXPECT_EQ(-5001, Ini_ReadFromRegistry(h_, HKEY_CURRENT_USER, "Software\\Dorvex\\Bad"));
}

}  // namespace
