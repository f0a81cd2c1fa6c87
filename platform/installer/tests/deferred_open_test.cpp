// A package opened read-only leaves libmsi unopened until a call needs it: such a database answers as one that
// libmsi opened at once (queries, statements after reads, streams, the summary information), reads the file it
// was opened on, and a file libmsi would refuse is still refused at the open.
#include "platform/installer/tests/msi_test_support.h"

#include "platform/installer/compound_file.h"
#include "platform/installer/database_object.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/package_check.h"
#include "platform/installer/patch_package.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/transform_format.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using msi_test::Handle;
using msi_test::Rows;
using msi_service::DatabaseObject;
namespace fs = std::filesystem;

// The tests below rely on these keys by name: ALPHA is queried and updated, Zeta is read through a
// session, and F2 is the row a DELETE removes. Renaming one here means changing those tests as
// well.
kovo_testing::PackageSpec TwoFileSpec()
{
    kovo_testing::PackageSpec spec;
    spec.properties = {{"ALPHA", "first"}, {"Zeta", "last value"}};
    spec.files.push_back({"F2", "two.txt", "two\n"});
    return spec;
}

// A summary property: a text's stored bytes are `text` when given (terminator and all), else the value's digits.
struct SummaryProperty {
    // `type` is a property type number: 2 is VT_I2, 3 is VT_I4 and 30 is VT_LPSTR. `value` is
    // written as four whole bytes for every type but 30, even for a short, which lets a case put
    // bits in the half a short does not use.
    uint32_t id, type, value;
    std::string text = {};
};

// The summary stream holding `properties` in one section, in the summary's format or another.
std::string SummaryPropertySet(const std::vector<SummaryProperty>& properties, bool summaryFormat)
{
    // Appends the low byte first: 0x00020005 in four bytes becomes 05 00 02 00.
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string s;
    le(s, 0xFFFE, 2);
    le(s, 0, 2);
    le(s, 0x00020005, 4);
    s.append(16, '\0');
    le(s, 1, 4);
    const unsigned char format[16] = {0xe0, 0x85, 0x9f, 0xf2, 0xf9, 0x4f, 0x68, 0x10,
                                      0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9};
    s.append(reinterpret_cast<const char*>(format), 16);
    // Byte 28 is the first of the format id just appended, after 2 + 2 + 4 + 16 + 4 bytes of
    // header. Flipping one bit of it keeps the layout intact and changes only which format the
    // section claims to be.
    if (!summaryFormat)
        s[28] ^= 1;
    // Where the section starts, counted from the start of the stream: 28 bytes of header, 16 of
    // format id and the 4 of this offset itself make 48.
    le(s, 48, 4);
    // Each value: its type, then four bytes of integer, or a text's length and bytes padded to four.
    std::vector<std::string> values;
    for (const SummaryProperty& p : properties) {
        std::string value;
        le(value, p.type, 4);
        if (p.type == 30) {
            // An empty `text` means "use the digits": value 5 is stored as "5" and a terminator. A
            // case that wants a truly empty text must therefore pass a single NUL, which is not an
            // empty std::string.
            const std::string text = p.text.empty() ? std::to_string(p.value) + '\0' : p.text;
            // The length is written before the padding, so it counts the text's own bytes and its
            // terminator, if it has one, but not the fill.
            le(value, static_cast<uint32_t>(text.size()), 4);
            value += text;
            // Rounds up over the whole value, type and length included: a package code of 38
            // characters with its terminator gives 8 + 39 = 47 bytes, padded to 48. The next value
            // then starts on a multiple of four.
            value.resize((value.size() + 3) / 4 * 4, '\0');
        } else {
            le(value, p.value, 4);
        }
        values.push_back(value);
    }
    const uint32_t count = static_cast<uint32_t>(properties.size());
    // The section opens with its size and its count (8 bytes), followed by an id and an offset for
    // each property (8 bytes each). Three integers take 8 + 24 bytes before the values and 24
    // bytes of values, 56 in all.
    uint32_t size = 8 + 8 * count;
    for (const std::string& value : values)
        size += static_cast<uint32_t>(value.size());
    le(s, size, 4);
    le(s, count, 4);
    // Offsets count from the start of the section, not of the stream. With three integer
    // properties the values lie at 32, 40 and 48.
    uint32_t at = 8 + 8 * count;
    for (uint32_t i = 0; i < count; ++i) {
        le(s, properties[i].id, 4);
        le(s, at, 4);
        at += static_cast<uint32_t>(values[i].size());
    }
    // The values must follow in the order of the index above, since the offsets were summed in
    // that order.
    for (const std::string& value : values)
        s += value;
    return s;
}

// GoogleTest makes a new fixture for each test, so a test may replace or add files in the folder
// without disturbing another.
class DeferredOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        package_ = kovo_testing::BuildPackage(folder_, "deferred.msi", TwoFileSpec());
        ASSERT_FALSE(package_.empty());
    }
    // A read-only handle; `eager` opens libmsi before anything is asked, as every open did before.
    std::shared_ptr<DatabaseObject> Open(Handle& handle, bool eager, const fs::path& package = {})
    {
        // Only the file name of `package` is kept and looked up in the scratch folder, so a
        // package passed here has to lie directly in it. An empty path stands for the package from
        // SetUp.
        const std::wstring path = folder_.WindowsPath((package.empty() ? package_ : package).filename().string());
        // Fatal assertions need a function returning void, so failures here are only recorded.
        // Callers must test the returned pointer before they use it.
        EXPECT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, handle.out()), static_cast<UINT>(ERROR_SUCCESS));
        auto db = msi_service::LookupMsiHandleAs<DatabaseObject>(handle);
        EXPECT_TRUE(db);
        if (db) {
            // Checked for both kinds of handle: the open alone must not have opened libmsi. The
            // eager one then forces it by asking for the libmsi database.
            EXPECT_FALSE(db->LibmsiOpened());
            if (eager) {
                EXPECT_NE(db->Libmsi(), nullptr);
            }
        }
        return db;
    }
    kovo_testing::ScratchFolder folder_{"deferred-open"};
    fs::path package_;
};

// Goes through table checks, a walk over rows and a whole costing run, then asks once at the end
// whether any of them opened libmsi.
TEST_F(DeferredOpenTest, ReadsTheFileServesLeaveLibmsiUnopened)
{
    Handle handle;
    auto db = Open(handle, false);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->TableExists("Property"));
    // `_Streams` is a table the database makes up rather than stores, so its existence cannot be
    // read from the stored tables alone.
    EXPECT_TRUE(db->TableExists("_Streams"));
    EXPECT_FALSE(db->TableExists("NoSuchTable"));
    EXPECT_EQ(db->EachTableRow("File", {"File", "FileSize"}, [](std::vector<msi_service::RecordField>&) {}),
              static_cast<UINT>(ERROR_SUCCESS));
    Handle session;
    // A path of "#" and a handle's number opens the session on that database instead of a file.
    // The costing reads below thus go through `db`, and the last check covers them too.
    ASSERT_EQ(MsiOpenPackageW((L"#" + std::to_wstring(handle)).c_str(), session.out()), static_cast<UINT>(ERROR_SUCCESS));
    // Costing has to run in this order: CostInitialize prepares it, FileCost adds the files and
    // CostFinalize settles the result.
    for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
        EXPECT_EQ(MsiDoActionW(session, action), static_cast<UINT>(ERROR_SUCCESS)) << action;
    wchar_t value[64] = {};
    DWORD length = 64;
    ASSERT_EQ(MsiGetPropertyW(session, L"Zeta", value, &length), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_STREQ(value, L"last value");
    EXPECT_FALSE(db->LibmsiOpened());
}

// Puts each question to both handles and compares the answers, without stating what they should
// be. The eager handle is the reference.
TEST_F(DeferredOpenTest, AnswersAsADatabaseLibmsiOpenedAtOnce)
{
    const wchar_t* const queries[] = {
        L"SELECT * FROM `Property`",
        L"SELECT `File`, `FileName`, `FileSize` FROM `File` ORDER BY `Sequence`",
        L"SELECT `Name` FROM `_Tables`",
        L"SELECT `Table`, `Number`, `Name`, `Type` FROM `_Columns` WHERE `Table`='Component'",
        L"SELECT `Name` FROM `_Streams`",
        L"SELECT * FROM `Component`, `FeatureComponents` WHERE `Component`.`Component`=`FeatureComponents`.`Component_`",
        L"SELECT * FROM `NoSuchTable`",
    };
    // Beside stored tables the list has made-up ones, a missing one, a name in the wrong case and
    // one beyond ASCII ("Tablé" in UTF-8), where a reader of its own could easily differ from
    // libmsi.
    const char* const tables[] = {"Property", "File", "_Tables", "_Columns", "_Streams", "_Storages", "NoSuchTable",
                                  "property", "Tabl\xc3\xa9"};
    Handle eagerHandle, lazyHandle;
    auto eager = Open(eagerHandle, true);
    auto lazy = Open(lazyHandle, false);
    ASSERT_TRUE(eager && lazy);
    // The table checks come before the queries because a query may open libmsi on the lazy handle,
    // and from then on the comparison would say little about the file reader.
    for (const char* table : tables) {
        SCOPED_TRACE(table);
        EXPECT_EQ(lazy->TableExists(table), eager->TableExists(table));
    }
    for (const wchar_t* query : queries) {
        SCOPED_TRACE(msi_service::ToUtf8(query));
        UINT eagerAnswer = 0, lazyAnswer = 0;
        // The result code is compared as well as the rows: a query that fails on one side and
        // finds nothing on the other would otherwise look the same, as an empty list.
        const auto expected = Rows(eagerHandle, query, 0, &eagerAnswer);
        EXPECT_EQ(Rows(lazyHandle, query, 0, &lazyAnswer), expected);
        EXPECT_EQ(lazyAnswer, eagerAnswer);
    }
    Handle eagerKeys, lazyKeys;
    ASSERT_EQ(MsiDatabaseGetPrimaryKeysW(eagerHandle, L"FeatureComponents", eagerKeys.out()), static_cast<UINT>(ERROR_SUCCESS));
    ASSERT_EQ(MsiDatabaseGetPrimaryKeysW(lazyHandle, L"FeatureComponents", lazyKeys.out()), static_cast<UINT>(ERROR_SUCCESS));
    // The key of FeatureComponents has two columns, and field 2 holds the second. A reader that
    // stopped after the first key column would fail here.
    EXPECT_EQ(msi_test::FieldText(lazyKeys, 2), msi_test::FieldText(eagerKeys, 2));
    EXPECT_EQ(MsiDatabaseIsTablePersistentW(lazyHandle, L"File"), MsiDatabaseIsTablePersistentW(eagerHandle, L"File"));
    EXPECT_EQ(MsiGetDatabaseState(lazyHandle), MsiGetDatabaseState(eagerHandle));
}

TEST_F(DeferredOpenTest, StatementsAfterReadsActOnLibmsi)
{
    // The order matters: the row for `Scratch` needs the table created just before it. Whether a
    // read-only database takes each statement is not stated here, only that both handles answer
    // alike.
    const wchar_t* const statements[] = {
        L"INSERT INTO `Property` (`Property`, `Value`) VALUES ('ADDED', 'temporary') TEMPORARY",
        L"CREATE TABLE `Scratch` (`Key` CHAR(16) NOT NULL PRIMARY KEY `Key`) HOLD",
        L"INSERT INTO `Scratch` (`Key`) VALUES ('one') TEMPORARY",
        L"UPDATE `Property` SET `Value`='changed' WHERE `Property`='ALPHA'",
        L"DELETE FROM `File` WHERE `File`='F2'",
    };
    Handle eagerHandle, lazyHandle;
    auto eager = Open(eagerHandle, true);
    auto lazy = Open(lazyHandle, false);
    ASSERT_TRUE(eager && lazy);
    EXPECT_TRUE(lazy->TableExists("Property"));
    // Asked before the CREATE on purpose. If the lazy database held on to this "no", the same
    // question after the statements would show it.
    EXPECT_FALSE(lazy->TableExists("Scratch"));
    for (const wchar_t* statement : statements) {
        SCOPED_TRACE(msi_service::ToUtf8(statement));
        EXPECT_EQ(msi_test::Run(lazyHandle, statement), msi_test::Run(eagerHandle, statement));
    }
    // The reads above may be answered from the file, but a statement that changes something must
    // have moved the database over to libmsi.
    EXPECT_TRUE(lazy->LibmsiOpened());
    EXPECT_EQ(lazy->TableExists("Scratch"), eager->TableExists("Scratch"));
    for (const wchar_t* query : {L"SELECT * FROM `Property`", L"SELECT * FROM `Scratch`", L"SELECT `File` FROM `File`"}) {
        SCOPED_TRACE(msi_service::ToUtf8(query));
        EXPECT_EQ(Rows(lazyHandle, query), Rows(eagerHandle, query));
    }
    EXPECT_EQ(MsiDatabaseCommit(lazyHandle), MsiDatabaseCommit(eagerHandle));
}

TEST_F(DeferredOpenTest, StreamsAndSummaryReadAsFromLibmsi)
{
    Handle eagerHandle, lazyHandle;
    ASSERT_TRUE(Open(eagerHandle, true));
    ASSERT_TRUE(Open(lazyHandle, false));
    // Joins every stream's name and bytes into one string, so the order of the streams is compared
    // too. A view that fails gives "<no view>", nine characters, which the size check on the eager
    // side rejects; two failures cannot pass as equal.
    auto streamBytes = [](MSIHANDLE database) {
        Handle view, row;
        std::string bytes;
        if (MsiDatabaseOpenViewW(database, L"SELECT `Name`, `Data` FROM `_Streams`", view.out()) != ERROR_SUCCESS ||
            MsiViewExecute(view, 0) != ERROR_SUCCESS)
            return std::string("<no view>");
        while (MsiViewFetch(view, row.out()) == ERROR_SUCCESS) {
            bytes += msi_service::ToUtf8(msi_test::FieldText(row, 1)) + ":";
            char buffer[4096];
            // `size` is the room in the buffer on the way in and the bytes read on the way out,
            // hence the reset after each piece. A stream of 5000 bytes arrives as 4096, then 904,
            // then 0, which ends the loop.
            DWORD size = sizeof buffer;
            while (MsiRecordReadStream(row, 2, buffer, &size) == ERROR_SUCCESS && size > 0) {
                bytes.append(buffer, size);
                size = sizeof buffer;
            }
        }
        return bytes;
    };
    const std::string expected = streamBytes(eagerHandle);
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(streamBytes(lazyHandle), expected);
    auto summary = [](MSIHANDLE database) {
        Handle info;
        std::wstring all;
        EXPECT_EQ(MsiGetSummaryInformationW(database, nullptr, 0, info.out()), static_cast<UINT>(ERROR_SUCCESS));
        // The results start afresh for each property and the return value is not looked at: a
        // property that is missing or fails leaves its zeros and empty text in the line instead of
        // the previous property's.
        for (UINT property = 1; property < 20; ++property) {
            UINT type = 0;
            INT number = 0;
            FILETIME time{};
            wchar_t text[256] = {};
            DWORD length = 256;
            MsiSummaryInfoGetPropertyW(info, property, &type, &number, &time, text, &length);
            all += std::to_wstring(type) + L"/" + std::to_wstring(number) + L"/" + text + L";";
        }
        return all;
    };
    EXPECT_EQ(summary(lazyHandle), summary(eagerHandle));
}

// Both handles must be open before the rename; the test is about what they hold on to afterwards.
TEST_F(DeferredOpenTest, ReadsTheFileItWasOpenedOnAfterAnotherReplacesIt)
{
    kovo_testing::PackageSpec other;
    other.properties = {{"ALPHA", "replaced"}};
    const fs::path replacement = kovo_testing::BuildPackage(folder_, "other.msi", other);
    ASSERT_FALSE(replacement.empty());
    Handle eagerHandle, lazyHandle;
    ASSERT_TRUE(Open(eagerHandle, true));
    ASSERT_TRUE(Open(lazyHandle, false));
    // The rename puts the other package under the same path. Anything that opened the path again
    // from here on would find "replaced" instead of "first", and the lazy handle has not opened
    // libmsi yet.
    fs::rename(replacement, package_);
    const wchar_t* query = L"SELECT `Value` FROM `Property` WHERE `Property`='ALPHA'";
    EXPECT_EQ(Rows(lazyHandle, query), std::vector<std::wstring>{L"first"});
    EXPECT_EQ(Rows(eagerHandle, query), std::vector<std::wstring>{L"first"});
}

// A compound file of another class passes the structure check, but libmsi refuses it: the open must say so.
TEST_F(DeferredOpenTest, AFileLibmsiRefusesIsRefusedAtTheOpen)
{
    // One way to spoil a package: `apply` changes the parsed file in memory, which is then written
    // out under a new name.
    struct Damage {
        const char* name;
        std::function<void(msi_service::CompoundFile&)> apply;
    };
    const Damage damages[] = {
        {"foreign class", [](msi_service::CompoundFile& file) { file.classId[0] ^= 0x40; }},
        {"string pool cut", [](msi_service::CompoundFile& file) {
             // Streams are keyed by their encoded names, so the table name is encoded for the
             // comparison. Half the string data is less than the lengths in the string pool add up
             // to.
             for (auto& [name, bytes] : file.streams)
                 if (name == msi_service::transform_format::EncodeTableStreamName("_StringData"))
                     bytes.resize(bytes.size() / 2);
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Read again for each case, so that one damage does not carry over into the next.
        auto file = msi_service::ReadCompoundFile(package_.string());
        ASSERT_TRUE(file);
        damage.apply(*file);
        // `damage` is a reference into the array, so the subtraction gives its index:
        // damaged-0.msi, then damaged-1.msi.
        const fs::path damaged = folder_.Path() / (std::string("damaged-") + std::to_string(&damage - damages) + ".msi");
        ASSERT_TRUE(msi_service::WriteCompoundFile(damaged.string(), *file));
        Handle handle;
        EXPECT_EQ(MsiOpenDatabaseW(folder_.WindowsPath(damaged.filename().string()).c_str(), MSIDBOPEN_READONLY, handle.out()),
                  static_cast<UINT>(ERROR_INSTALL_PACKAGE_INVALID));
        EXPECT_EQ(static_cast<MSIHANDLE>(handle), 0u);
    }
}

// The summary information's integers as the file reader finds them, against libmsi's reading of property sets
// that stop it early: a property of an unknown number, or one stored with the wrong type, ends its reading.
TEST_F(DeferredOpenTest, SummaryIntegersReadAsLibmsiReadsThem)
{
    using Property = SummaryProperty;
    struct Case {
        const char* name;
        std::vector<Property> properties;
        bool summaryFormat = true;
    };
    // Property 1 is the code page, 14 the page count and 15 the word count. The cases give only
    // the input; what to expect comes from libmsi. 0xFFFFFFFE stored long is -2, and 0x12345678
    // stored short has 0x5678, or 22136, in its low half.
    const Case cases[] = {
        {"word count", {{1, 2, 1252}, {14, 3, 200}, {15, 3, 2}}},
        {"word count stored short", {{15, 2, 0x12345678}, {14, 3, 200}}},
        {"negative", {{15, 3, 0xFFFFFFFE}}},
        {"absent", {{14, 3, 200}}},
        {"after an unknown number", {{17, 3, 1}, {15, 3, 2}}},
        {"after a code page stored long", {{1, 3, 1252}, {15, 3, 2}}},
        {"after a page count stored short", {{14, 2, 200}, {15, 3, 2}}},
        {"other format", {{15, 3, 2}}, false},
    };
    auto file = msi_service::ReadCompoundFile(package_.string());
    ASSERT_TRUE(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the summary stream changes from case to case; the tables stay those of a good
        // package, so the open has no other reason to fail.
        file->streams[msi_service::transform_format::kSummaryStream] = SummaryPropertySet(c.properties, c.summaryFormat);
        const fs::path crafted = folder_.Path() / "summary.msi";
        ASSERT_TRUE(msi_service::WriteCompoundFile(crafted.string(), *file));
        Handle handle;
        auto db = Open(handle, false, crafted);
        ASSERT_TRUE(db && db->storedTables);
        // All three are asked in every case, which also covers properties that stand before the
        // one that stops the reading, or are themselves the wrong type.
        for (uint32_t id : {1u, 14u, 15u}) {
            SCOPED_TRACE(id);
            // The file reader is asked first, before the summary information is opened through the
            // handle.
            const std::optional<int> fromFile = db->storedTables->SummaryInteger(id);
            Handle info;
            ASSERT_EQ(MsiGetSummaryInformationW(handle, nullptr, 0, info.out()), static_cast<UINT>(ERROR_SUCCESS));
            UINT type = 0;
            INT number = 0;
            // `type` stays 0, which is no integer type, if the call fails. A failure thus counts
            // as "no integer" and must match an empty answer from the file.
            MsiSummaryInfoGetPropertyW(info, id, &type, &number, nullptr, nullptr, nullptr);
            EXPECT_EQ(fromFile.has_value(), type == VT_I2 || type == VT_I4);
            if (fromFile && (type == VT_I2 || type == VT_I4)) {
                EXPECT_EQ(*fromFile, number);
            }
        }
    }
}


// The summary's texts as the file reader finds them, against libmsi's: plain ASCII only, ended by its terminator,
// reached before anything stops libmsi's reading, in a code page that keeps ASCII as it is.
TEST_F(DeferredOpenTest, SummaryTextsReadAsLibmsiReadsThem)
{
    const std::string code = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
    struct Case {
        const char* name;
        std::vector<SummaryProperty> properties;
        // Whether the file reader must give a text for property 9. False means it has to decline,
        // even where libmsi might still find one.
        bool fromFile;
    };
    // Texts holding a NUL are built from std::string pieces, as a plain literal would end at the
    // first NUL. "B\xfc" is kept apart from "cher" because the c would be taken as another hex
    // digit. Code page 1200 is UTF-16, where ASCII does not keep its single bytes.
    const Case cases[] = {
        {"package code", {{1, 2, 1252}, {9, 30, 0, code + '\0'}}, true},
        {"no code page", {{9, 30, 0, code + '\0'}}, true},
        {"empty", {{9, 30, 0, std::string(1, '\0')}}, true},
        {"beyond ASCII", {{1, 2, 1252}, {9, 30, 0, "B\xfc" "cher" + std::string(1, '\0')}}, false},
        {"no terminator", {{9, 30, 0, code}}, false},
        {"a terminator inside", {{9, 30, 0, "ab" + std::string(1, '\0') + "cd" + std::string(1, '\0')}}, false},
        {"a code page that changes ASCII", {{1, 2, 1200}, {9, 30, 0, code + '\0'}}, false},
        {"after an unknown number", {{17, 3, 1}, {9, 30, 0, code + '\0'}}, false},
        {"absent", {{14, 3, 200}}, false},
        {"other format", {{9, 30, 0, code + '\0'}}, false},
    };
    auto file = msi_service::ReadCompoundFile(package_.string());
    ASSERT_TRUE(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The format is chosen by the case's name, so "other format" is more than a label:
        // renaming that case would turn it into an ordinary one.
        file->streams[msi_service::transform_format::kSummaryStream] =
            SummaryPropertySet(c.properties, std::string(c.name) != "other format");
        const fs::path crafted = folder_.Path() / "summary-text.msi";
        ASSERT_TRUE(msi_service::WriteCompoundFile(crafted.string(), *file));
        Handle handle;
        auto db = Open(handle, false, crafted);
        if (!db || !db->storedTables)
            continue;  // a stream the check refuses never reaches either reader
        const std::optional<std::string> fromFile = db->storedTables->SummaryText(9);
        EXPECT_EQ(fromFile.has_value(), c.fromFile);
        Handle info;
        ASSERT_EQ(MsiGetSummaryInformationW(handle, nullptr, 0, info.out()), static_cast<UINT>(ERROR_SUCCESS));
        UINT type = 0;
        wchar_t text[256] = {};
        DWORD length = 256;
        MsiSummaryInfoGetPropertyW(info, 9, &type, nullptr, nullptr, text, &length);
        // A text the file reader declines is not compared. It may give fewer texts than libmsi,
        // but one it does give must be the same.
        if (fromFile) {
            EXPECT_EQ(type, static_cast<UINT>(VT_LPSTR));
            EXPECT_EQ(msi_service::FromUtf8(*fromFile), std::wstring(text));
        }
    }
}

// Streams named plainly come from the file with libmsi's bytes; other names, and names the file lacks, are libmsi's.
TEST_F(DeferredOpenTest, PlainStreamNamesReadAsFromLibmsi)
{
    auto file = msi_service::ReadCompoundFile(package_.string());
    ASSERT_TRUE(file);
    // Compound files keep streams under 4096 bytes in a separate small-stream area, so this one
    // and the four bytes of "icon" take different paths. The pattern repeats every 251 bytes,
    // which does not divide a sector's size, so sectors read in the wrong order would show.
    std::string cabinet(70000, '\0');
    for (size_t i = 0; i < cabinet.size(); ++i)
        cabinet[i] = static_cast<char>(i * 131 % 251);
    // "A" is there but empty, which must read as found with no bytes. The name of 31 characters is
    // the longest the file reader takes; 32 is among the refusals below.
    const std::pair<std::string, std::string> streams[] = {
        {"media1.cab", cabinet}, {"Binary.Icon_1", "icon"}, {"A", ""}, {std::string(31, 'x'), "longest"}};
    for (const auto& [name, bytes] : streams)
        file->streams[msi_service::transform_format::EncodeStreamName(name)] = bytes;
    const fs::path crafted = folder_.Path() / "streams.msi";
    ASSERT_TRUE(msi_service::WriteCompoundFile(crafted.string(), *file));
    Handle lazyHandle, eagerHandle;
    auto lazy = Open(lazyHandle, false, crafted);
    auto eager = Open(eagerHandle, true, crafted);
    ASSERT_TRUE(lazy && lazy->storedTables && eager);
    for (const auto& [name, bytes] : streams) {
        SCOPED_TRACE(name);
        std::vector<char> fromFile, fromLibmsi;
        ASSERT_TRUE(lazy->storedTables->ReadStream(name, fromFile));
        ASSERT_TRUE(msi_service::ReadDatabaseStream(*eager, msi_service::FromUtf8(name), fromLibmsi));
        // Compared with the bytes put in as well as with libmsi's, so that both readers being
        // wrong in the same way would be noticed.
        EXPECT_EQ(std::string(fromFile.begin(), fromFile.end()), bytes);
        EXPECT_EQ(fromFile, fromLibmsi);
    }
    std::vector<char> unused;
    // False means "not answered from the file", not "no such stream": `_StringPool` is in the
    // file, but under a table's encoding. The others are a missing name, one beyond ASCII, one a
    // character too long and an empty one.
    for (const std::string& name : std::vector<std::string>{"missing.cab", "_StringPool", "B\xc3\xbc" "cher.cab", std::string(32, 'x'), std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(lazy->storedTables->ReadStream(name, unused));
    }
    // Neither the streams found nor the names declined may have opened libmsi; turning to it is
    // left to the caller.
    EXPECT_FALSE(lazy->LibmsiOpened());
}

} // namespace
