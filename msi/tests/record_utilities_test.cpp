// Record utilities: growing installer reads over the product store and real packages, table probes, folder and
// registry-tree deletion inside a temporary machine, and the key texts of registry failures.
#include "msi/QVSystemInfoUtil.h"
#include "msi/tests/records_fixture.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/pmsihandle.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using records_testing::kInstaller;
using records_testing::RecordsTest;

// Exercises helper functions that wrap installer queries, registry writes and the deletion of
// folder and registry trees, checking both their answers and what they leave behind. The fixture
// tests prepare state through the platform layer, call a helper, and then look at the state again
// by another route, such as std::filesystem or the fixture's registry readers. Failures come in
// two forms: table probes and deletions answer false, while the product, record and registry-write
// helpers throw typed exceptions whose fields are compared. Text buffers filled by the helpers
// belong to the caller, so each test that receives one releases it with std::free.
constexpr const wchar_t* kRecordedProduct = L"{E0000000-0000-0000-0000-000000000001}";

class RecordUtilities : public RecordsTest {
protected:
    // Sets only the code and the name, which is enough for the ProductName reads; the fixture's
    // machine root keeps the entry away from other tests.
    static void RegisterProduct(const std::wstring& name)
    {
        msi_service::ProductEntry product;
        product.productCode = kRecordedProduct;
        product.name = name;
        msi_service::ProductStore::PutProduct(product);
    }
};

TEST_F(RecordUtilities, ProductInfoGrowsTheCallersBuffer)
{
    // With its terminator the name needs 301 characters: more than the 4 of the small buffer below
    // and fewer than the 400 of the large one, so a single name drives both growth and reuse.
    const std::wstring name(300, L'n');
    RegisterProduct(name);

    // A null pointer is a valid start: the helper then allocates the buffer itself.
    wchar_t* buffer = nullptr;
    QVGetProductInfo(kRecordedProduct, L"ProductName", &buffer);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::wstring(buffer), name);
    // Looks at the heap block as well as the text, because a block one character short could still
    // compare equal while its terminator lay past the end.
    EXPECT_GE(malloc_usable_size(buffer), (name.size() + 1) * sizeof(wchar_t));

    // A buffer that is large enough is used as it is.
    wchar_t* large = static_cast<wchar_t*>(std::malloc(400 * sizeof(wchar_t)));
    // The address is kept because equal text alone would not show whether the block had been
    // replaced.
    wchar_t* const before = large;
    QVGetProductInfo(kRecordedProduct, L"ProductName", &large);
    EXPECT_EQ(large, before);
    EXPECT_EQ(std::wstring(large), name);

    // A small one grows, and the caller keeps the grown buffer.
    wchar_t* small = static_cast<wchar_t*>(std::malloc(4 * sizeof(wchar_t)));
    // Passed by address because growing may move the block; after the call only the updated
    // pointer may be used or freed.
    QVGetProductInfo(kRecordedProduct, L"ProductName", &small);
    EXPECT_EQ(std::wstring(small), name);

    struct Case {
        const wchar_t* product;
        const wchar_t* property;
        UINT result;
    };
    // Each row spoils one argument of a call that otherwise works, so the code can be tied to that
    // argument. A well-formed code that is not registered and a malformed one give different
    // results.
    const std::vector<Case> failures = {
        {L"{E0000000-0000-0000-0000-000000000009}", L"ProductName", ERROR_UNKNOWN_PRODUCT},
        {kRecordedProduct, L"NoSuchProperty", ERROR_UNKNOWN_PROPERTY},
        {L"not a code", L"ProductName", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : failures) {
        try {
            // Reuses the block from the first call. A throwing call must leave the pointer fit to
            // be freed, as happens once after the loop.
            QVGetProductInfo(c.product, c.property, &buffer);
            // Reached only if nothing was thrown. ADD_FAILURE, unlike FAIL, does not return, so
            // the other cases and the frees below still run.
            ADD_FAILURE() << "no error for " << std::wstring(c.property);
        } catch (const CKOVOUNIST_MSIERROR& error) {
            EXPECT_EQ(error.GetInstallerResult(), c.result);
            EXPECT_EQ(std::wstring(error.GetMessage()), L"");
        }
    }
    std::free(buffer);
    std::free(large);
    std::free(small);
}

TEST_F(RecordUtilities, RecordStringsAndTableProbesOnARealPackage)
{
    kovo_testing::ScratchFolder folder("record-utilities");
    kovo_testing::PackageSpec definition;
    definition.properties["Uniquified"] = std::string(200, 'u');
    const fs::path package = kovo_testing::BuildPackage(folder, "probe.msi", definition);
    ASSERT_FALSE(package.empty());

    // PMSIHANDLE closes its handle when it goes out of scope. Destruction runs in reverse order,
    // so row, view and database are closed before the scratch folder declared above them goes
    // away.
    PMSIHANDLE database;
    ASSERT_EQ(MsiOpenDatabaseW(win32::FromHostPath(package).c_str(), MSIDBOPEN_READONLY, &database), ERROR_SUCCESS);
    EXPECT_TRUE(QVTableExists(database, L"Property"));
    // A table that is absent, a zero database handle and a null name all answer false; none of
    // them throws.
    EXPECT_FALSE(QVTableExists(database, L"QVFeatureSubset"));
    EXPECT_FALSE(QVTableExists(0, L"Property"));
    EXPECT_FALSE(QVTableExists(database, nullptr));

    PMSIHANDLE view;
    ASSERT_EQ(MsiDatabaseOpenViewW(database, L"SELECT Value FROM Property WHERE Property='Uniquified'", &view),
              ERROR_SUCCESS);
    // A view yields rows only once it has been executed, so this has to come before the fetch.
    ASSERT_EQ(MsiViewExecute(view, 0), ERROR_SUCCESS);
    PMSIHANDLE row;
    ASSERT_EQ(MsiViewFetch(view, &row), ERROR_SUCCESS);
    wchar_t* text = nullptr;
    QVRecordGetString(row, 1, &text);
    EXPECT_EQ(std::wstring(text), std::wstring(200, L'u'));
    // A zero record handle throws, unlike the zero database handle in the table probe. The buffer
    // from the successful read is still owned here and is freed next.
    EXPECT_THROW(QVRecordGetString(0, 1, &text), CKOVOUNIST_MSIERROR);
    std::free(text);
}

TEST_F(RecordUtilities, FolderDeletionStaysInsideTheFolderNamed)
{
    // The machine sits one level down, so that even a wrong answer could only touch this test's folder.
    const fs::path outer = root_ / "outer";
    const fs::path machine = outer / "machine";
    fs::create_directories(machine);
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    // Has to follow the change of the environment variable, so that the layout is made for the
    // inner machine and not for the root the fixture prepared.
    win32::EnsureMachineLayout();
    const fs::path cache = machine / "drive_c" / "Cache";
    for (const char* folder : {"Dist1/sub/deeper", "Dist2", "Dist3"})
        fs::create_directories(cache / folder);
    std::ofstream(cache / "Dist1" / "sub" / "file.txt") << "x";
    std::ofstream(cache / "Dist2" / "keep.txt") << "y";
    // Links: one before the last component leads out of the drive; one as the last component is only a link.
    fs::create_directories(outer / "elsewhere" / "victim");
    fs::create_directories(outer / "linked");
    std::ofstream(outer / "linked" / "kept.txt") << "z";
    fs::create_directory_symlink(outer / "elsewhere", machine / "drive_c" / "Out");
    fs::create_directory_symlink(outer / "linked", cache / "Link");

    struct Case {
        std::wstring path;
        bool deleted;
    };
    // The rows share one folder tree and their order matters. Dist1 is deleted by the first row
    // and therefore refused by the third, and C:\Out\victim must be tried while the link C:\Out
    // still exists, or it would be refused merely for being missing.
    const std::vector<Case> cases = {
        {L"C:\\Cache\\Dist1\\", true},
        {L"c:\\cache\\DIST3", true},
        {L"C:\\Cache\\Dist1", false},  // already gone
        {L"C:\\Cache\\Missing", false},
        {L"C:\\Out\\victim", false},
        {L"C:\\Out", true},  // the link itself
        {L"C:\\Cache\\Link", true},
        {L"", false},
        {L"C:\\", false},
        {L"C:", false},
        {L"C:\\Cache\\..", false},
        {L"Cache\\Dist2", false},
        {L"\\\\server\\share", false},
        {L"Q:\\Cache", false},
        {win32::FromHostPath(machine), false},
        {win32::FromHostPath(outer), false},
        {std::wstring(300, L'x'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVDeleteFolder(c.path.c_str()), c.deleted) << std::wstring(c.path);
    // Tested apart from the table because a std::wstring cannot be built from a null pointer.
    EXPECT_FALSE(QVDeleteFolder(nullptr));

    EXPECT_FALSE(fs::exists(cache / "Dist1"));
    EXPECT_FALSE(fs::exists(cache / "Dist3"));
    // Dist2 is named only by the relative path, and it also lies below the parent that
    // "C:\Cache\.." resolves to, so its file shows that both refusals touched nothing.
    EXPECT_TRUE(fs::exists(cache / "Dist2" / "keep.txt"));
    EXPECT_TRUE(fs::exists(machine / "registry.db") || fs::exists(machine / "drive_c"));
    EXPECT_TRUE(fs::exists(machine / "drive_c" / "Cache"));
    EXPECT_TRUE(fs::exists(outer / "elsewhere" / "victim"));
    EXPECT_TRUE(fs::exists(outer / "linked" / "kept.txt"));
    // symlink_status examines the link itself. A plain exists follows it, and would also answer
    // false for a link left dangling after its target was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "Link")));
}

TEST_F(RecordUtilities, RegistryTreeDeletionAnswersWhatHappened)
{
    const std::wstring base = kInstaller + L"TreeTest";
    // The branches have different depths, two levels below A and one, so the deletion has to
    // descend before it can remove A itself.
    SetText(base + L"\\A\\B\\C", L"Value", L"deep");
    SetText(base + L"\\A\\D", L"Value", L"side");
    SetText(base + L"\\Other", L"Value", L"stays");
    const std::wstring tree = base + L"\\A";

    EXPECT_TRUE(QVRegDeleteTree(HKEY_LOCAL_MACHINE, tree.c_str()));
    EXPECT_FALSE(KeyExists(tree));
    EXPECT_TRUE(KeyExists(base + L"\\Other"));
    EXPECT_FALSE(QVRegDeleteTree(HKEY_LOCAL_MACHINE, tree.c_str()));
    // An empty or null path names no subkey, which would leave the root key itself as the target;
    // both are refused.
    EXPECT_FALSE(QVRegDeleteTree(HKEY_LOCAL_MACHINE, L""));
    EXPECT_FALSE(QVRegDeleteTree(HKEY_LOCAL_MACHINE, nullptr));
    EXPECT_FALSE(QVRegDeleteTree(nullptr, base.c_str()));

    // Without the rights to delete, the tree stays and the answer says so.
    SetElevated(false);
    // The base key still exists because of Other, so this false cannot mean "not found", as it did
    // for the repeated deletion above.
    EXPECT_FALSE(QVRegDeleteTree(HKEY_LOCAL_MACHINE, base.c_str()));
    EXPECT_TRUE(KeyExists(base + L"\\Other"));
}

TEST_F(RecordUtilities, RegistryFailuresNameKeyAndValue)
{
    HKEY key = nullptr;
    // The first argument is only the text used to report a failure; the key is really created from
    // the handle and the subkey path.
    QVRegCreateKey(L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\T", 0, nullptr, 0, KEY_WRITE,
                   nullptr, &key, nullptr);
    const std::wstring text = L"text";
    QVRegSetValue(L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\T\\", key, L"Name", 0, REG_SZ,
                  reinterpret_cast<const BYTE*>(text.c_str()), QVRegStringSize(text.c_str()));
    RegCloseKey(key);
    EXPECT_EQ(Tree(L"Software\\Quorvant\\T"), std::vector<std::wstring>{L"Software\\Quorvant\\T|Name|1|text"});

    HKEY readOnly = nullptr;
    // The write is refused because of the access this handle was opened with, as the machine is
    // still elevated here.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\T", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    struct Case {
        const wchar_t* keyText;
        std::wstring reported;
    };
    // The reported text is the key text and the value name joined as they stand, so the caller
    // supplies the trailing backslash. A null key text counts as empty.
    const std::vector<Case> cases = {
        {L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\T\\", L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\T\\Name"},
        {L"", L"Name"},
        {nullptr, L"Name"},
    };
    for (const Case& c : cases) {
        try {
            QVRegSetValue(c.keyText, readOnly, L"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          QVRegStringSize(text.c_str()));
            ADD_FAILURE() << "written through a read-only key";
        } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
            EXPECT_EQ(std::wstring(error.GetKeyText()), c.reported);
            EXPECT_EQ(error.GetRegistryResult(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(std::wstring(error.GetFullText()).substr(0, 16), L"QVSystemInfoUtil");
        }
    }
    RegCloseKey(readOnly);

    // Comes last because creating the key T above needed the rights.
    SetElevated(false);
    try {
        QVRegCreateKey(L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\U", 0, nullptr, 0, KEY_WRITE,
                       nullptr, &key, nullptr);
        ADD_FAILURE() << "created without rights";
    } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
        EXPECT_STREQ(error.GetKeyText(), L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\U");
    }
}

TEST(RecordTexts, SizesAndCopies)
{
    EXPECT_EQ(QVRegStringSize(nullptr), 0u);
    // Sizes are in bytes and include the terminator: (0 + 1) * 2 = 2 here and (3 + 1) * 2 = 8 for
    // "abc". Null gives 0, which keeps it distinct from an empty text.
    EXPECT_EQ(QVRegStringSize(L""), 2u);
    EXPECT_EQ(QVRegStringSize(L"abc"), 8u);

    wchar_t* text = nullptr;
    QVCopyText(&text, L"hello");
    EXPECT_STREQ(text, L"hello");
    // The count limits the characters copied and a terminator follows them, so 5 of "hello world"
    // read as "hello".
    QVCopyText(&text, L"hello world", 5);
    EXPECT_STREQ(text, L"hello");
    // A null source leaves an empty text, not a null pointer, so the result can still be read.
    QVCopyText(&text, nullptr);
    EXPECT_STREQ(text, L"");
    std::free(text);
}

}  // namespace
