// Distribution caches: records read from and written to the registry, replacement by id, and removal of the
// cached folder and the key together.
#include "msi/KovoUnistErrors.h"
#include "msi/QVDistCacheList.h"
#include "msi/tests/records_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using records_testing::kInstaller;
using records_testing::RecordsTest;

const std::wstring kDistCaches = kInstaller + L"DistributionCache";

class DistCache : public RecordsTest {};

TEST_F(DistCache, RecordsReadTheirTypedValues)
{
    SetText(kDistCaches + L"\\{DIST-A}", L"FullPath", L"C:\\ProgramData\\Cache\\A");
    SetNumber(kDistCaches + L"\\{DIST-A}", L"DeleteOnUninstall", 1);
    SetText(kDistCaches + L"\\{DIST-B}", L"DeleteOnUninstall", L"1");  // a text is not the flag
    SetText(kDistCaches + L"\\{DIST-B}", L"FULLPATH", L"C:\\other spelling");  // names match exactly
    SetNumber(kDistCaches + L"\\{DIST-C}", L"FullPath", 7);                      // a number is not the path

    QVDistCacheList* list = QVDistCacheList::Instance();
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_STREQ(list->GetAt(0)->GetDistributionId(), L"{DIST-A}");
    EXPECT_STREQ(list->GetAt(0)->GetFullPath(), L"C:\\ProgramData\\Cache\\A");
    EXPECT_EQ(list->GetAt(0)->GetDeleteOnUninstall(), 1u);
    EXPECT_STREQ(list->GetAt(1)->GetFullPath(), L"");
    EXPECT_EQ(list->GetAt(1)->GetDeleteOnUninstall(), 0u);
    EXPECT_STREQ(list->GetAt(2)->GetFullPath(), L"");
    EXPECT_EQ(list->Find(L"{dist-b}"), list->GetAt(1));
    EXPECT_EQ(list->Find(L"{DIST-D}"), nullptr);
    for (int index : {-1, 3}) {
        try {
            list->GetAt(index);
            ADD_FAILURE() << index;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Invalid index");
        }
    }
}

TEST_F(DistCache, AddOrReplaceWritesAndReplacesByIdWithoutRegardToCase)
{
    QVDistCacheList* list = QVDistCacheList::Instance();
    EXPECT_EQ(list->GetCount(), 0);
    list->AddOrReplace(QVDistCacheInfo(L"{Dist-A}", L"C:\\Cache\\A", 0));
    list->AddOrReplace(QVDistCacheInfo(L"{Dist-B}", L"C:\\Cache\\B", 1));
    QVDistCacheInfo* replaced = list->AddOrReplace(QVDistCacheInfo(L"{DIST-A}", L"C:\\Cache\\A2", 1));
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetAt(0), replaced);
    EXPECT_STREQ(replaced->GetFullPath(), L"C:\\Cache\\A2");

    // The registry keeps the first spelling of the key and the latest values.
    const std::wstring a = L"Software\\Quorvant\\Common\\Installer\\DistributionCache\\{Dist-A}";
    const std::wstring b = L"Software\\Quorvant\\Common\\Installer\\DistributionCache\\{Dist-B}";
    EXPECT_EQ(Tree(L"Software\\Quorvant\\Common\\Installer\\DistributionCache"),
              (std::vector<std::wstring>{a, a + L"|FullPath|1|C:\\Cache\\A2", a + L"|DeleteOnUninstall|4|1", b,
                                         b + L"|FullPath|1|C:\\Cache\\B", b + L"|DeleteOnUninstall|4|1"}));

    list->Reload();
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_STREQ(list->GetAt(0)->GetFullPath(), L"C:\\Cache\\A2");
}

TEST_F(DistCache, FailedWritesLeaveListAndRegistryAlone)
{
    QVDistCacheList* list = QVDistCacheList::Instance();
    EXPECT_THROW(list->AddOrReplace(QVDistCacheInfo(nullptr, L"C:\\Cache", 1)), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    // An id must name one key, never a path into others; such a record was never stored, so nothing is deleted.
    list->AddOrReplace(QVDistCacheInfo(L"{Outer}", L"C:\\Cache\\Outer", 0));
    EXPECT_THROW(list->AddOrReplace(QVDistCacheInfo(L"{Outer}\\{Inner}", L"C:\\Cache", 1)),
                 CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    CreateKey(kDistCaches + L"\\{Outer}\\{Inner}");
    EXPECT_TRUE(QVDistCacheInfo(L"{Outer}\\{Inner}", L"C:\\Cache", 1).DeleteFromRegistry());
    EXPECT_EQ(Subkeys(kDistCaches + L"\\{Outer}"), std::vector<std::wstring>{L"{Inner}"});
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);

    list->AddOrReplace(QVDistCacheInfo(L"{A}", L"C:\\Cache\\A", 0));
    SetElevated(false);
    try {
        list->AddOrReplace(QVDistCacheInfo(L"{A}", L"C:\\Elsewhere", 1));
        ADD_FAILURE() << "written without rights";
    } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
        EXPECT_STREQ(error.GetKeyText(), L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\Common\\Installer\\DistributionCache");
    }
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_STREQ(list->GetAt(0)->GetFullPath(), L"C:\\Cache\\A");

    EXPECT_THROW(QVDistCacheInfo(L"", L"C:\\x", 0).DeleteFromRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_THROW(QVDistCacheInfo(L"{A}", L"", 0).DeleteCachedFiles(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
}

TEST_F(DistCache, RemoveDeletesFolderAndKeyOrKeepsTheRecord)
{
    const fs::path cache = root_ / "drive_c" / "Cache";
    for (const char* name : {"A/files", "B", "C"})
        fs::create_directories(cache / name);
    std::ofstream(cache / "A" / "files" / "setup.exe") << "MZ";
    QVDistCacheList* list = QVDistCacheList::Instance();
    list->AddOrReplace(QVDistCacheInfo(L"{A}", L"C:\\Cache\\A", 1));
    list->AddOrReplace(QVDistCacheInfo(L"{B}", L"C:\\Cache\\B", 0));
    list->AddOrReplace(QVDistCacheInfo(L"{C}", L"C:\\Cache\\C\\", 1));
    list->AddOrReplace(QVDistCacheInfo(L"{D}", L"C:\\", 1));

    // With the flag the folder and the key go.
    QVDistCacheInfo* a = list->Find(L"{A}");
    EXPECT_TRUE(list->Remove(&a, true));
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(fs::exists(cache / "A"));
    EXPECT_FALSE(KeyExists(kDistCaches + L"\\{A}"));

    // Without the flag the folder stays.
    QVDistCacheInfo* b = list->Find(L"{B}");
    EXPECT_TRUE(list->Remove(&b, false));
    EXPECT_TRUE(fs::exists(cache / "B"));
    EXPECT_FALSE(KeyExists(kDistCaches + L"\\{B}"));

    // A folder that may not be deleted keeps the record, in the list and in the registry.
    QVDistCacheInfo* d = list->Find(L"{D}");
    EXPECT_FALSE(list->Remove(&d, true));
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(KeyExists(kDistCaches + L"\\{D}"));
    EXPECT_TRUE(fs::exists(root_ / "drive_c"));

    // A key that may not be deleted keeps it as well; the folder is already gone then.
    QVDistCacheInfo* c = list->Find(L"{C}");
    SetElevated(false);
    EXPECT_FALSE(list->Remove(&c, true));
    EXPECT_NE(c, nullptr);
    EXPECT_FALSE(fs::exists(cache / "C"));
    EXPECT_TRUE(KeyExists(kDistCaches + L"\\{C}"));
    SetElevated(true);
    EXPECT_TRUE(list->Remove(&c, true));  // the folder is gone already: nothing holds the record back

    // A record that is not in the list is the caller's.
    QVDistCacheInfo outside(L"{D}", L"C:\\Cache\\Nothing", 0);
    QVDistCacheInfo* pointer = &outside;
    EXPECT_TRUE(list->Remove(&pointer, false));
    EXPECT_EQ(pointer, &outside);
    EXPECT_FALSE(KeyExists(kDistCaches + L"\\{D}"));
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_FALSE(list->Remove(nullptr, true));
}

TEST_F(DistCache, RemoveAllEmptiesTheList)
{
    QVDistCacheList* list = QVDistCacheList::Instance();
    EXPECT_TRUE(list->RemoveAll());
    EXPECT_EQ(list->GetCount(), 0);
    list->AddOrReplace(QVDistCacheInfo(L"{A}", L"C:\\Cache\\A", 0));
    SetText(kDistCaches + L"\\{A}\\Sub", L"Extra", L"x");
    EXPECT_TRUE(list->RemoveAll());
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_FALSE(KeyExists(kDistCaches));
}

}  // namespace
