// Product caches: the folders chosen for the caches and their shared UTF-16 INI file, records in both stores,
// and the removal of caches whose products are gone.
#include "msi/KovoUnistErrors.h"
#include "msi/QVProductCacheList.h"
#include "msi/tests/records_fixture.h"
#include "platform/installer/product_store.h"
#include "platform/win32/known_folders.h"
#include "platform/win32/profile.h"
#include "platform/win32/utf16_file.h"
#include "toolbox/KovoOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using records_testing::kInstaller;
using records_testing::RecordsTest;

// One subkey per record lies under this key. The XKB key below holds the values that choose the
// folders.
const std::wstring kProductCaches = kInstaller + L"ProductCache";
const std::wstring kXkb = kInstaller + L"XKB";
constexpr const wchar_t* kProductA = L"{AAAAAAAA-1111-1111-1111-111111111111}";
constexpr const wchar_t* kProductB = L"{BBBBBBBB-2222-2222-2222-222222222222}";
// Names the file the child process writes its dump to. When it is not set, the dump test skips
// itself, so an ordinary run of the suite is not affected.
constexpr const char* kProductCachesOutput = "KOVO_PRODUCT_CACHES_OUTPUT";

// One line per record, in list order, so a single comparison checks content, order and count.
// Instance() builds the list from the stores when there is none, so after a delete this shows what
// was really saved.
std::wstring DescribeProductCaches()
{
    std::wostringstream out;
    const QVProductCacheList* list = QVProductCacheList::Instance();
    for (int i = 0; i < list->GetCount(); ++i) {
        const QVProductCacheInfo* c = list->GetAt(i);
        out << c->GetKey() << L" product=" << c->GetProductCode() << L" path=" << c->GetFullProductPath()
            << L" root=" << c->GetUserProductRoot() << L" delete=" << c->GetDeleteOnUninstall() << L"\n";
    }
    return out.str();
}

// Runs only as the fresh process of the round trip.
TEST(ProductCachesFreshProcess, Dump)
{
    const char* output = std::getenv(kProductCachesOutput);
    if (!output)
        GTEST_SKIP() << "only run by the product cache tests";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the process ends.
    std::ofstream(output, std::ios::binary) << win32::ToUtf8(DescribeProductCaches());
}

class ProductCaches : public RecordsTest {
protected:
    void TearDown() override
    {
        // The list is shared by the whole process and would carry records into the next test. It
        // goes before the base tears down, because Instance() may have to read the stores again if
        // the test already deleted the list.
        delete QVProductCacheList::Instance();
        RecordsTest::TearDown();
    }
    static std::wstring CommonAppData()
    {
        wchar_t path[MAX_PATH] = {};
        EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
        return path;
    }
    // The INI file as text, with a check of its byte order mark.
    std::wstring IniText(const wchar_t* windowsPath)
    {
        std::ifstream in(Host(windowsPath), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
        // Skips the two bytes of the mark. The size check comes first because subtracting 2 from a
        // shorter size would wrap around to a huge length.
        return bytes.size() < 2 ? std::wstring() : win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2);
    }
    // Give the folder with a closing backslash: ReadIniPath() joins folder and file name as they
    // are.
    void UseBin(const wchar_t* folder) { SetText(kXkb, L"CommonAppDataBin", folder); }
    // Registers a product with a raw state. In the removal test, state 5 protects a product's
    // cache and state 1 does not.
    static void Installed(const wchar_t* productCode, int state)
    {
        msi_service::ProductEntry product;
        product.productCode = productCode;
        product.state = state;
        msi_service::ProductStore::PutProduct(product);
    }
};

TEST_F(ProductCaches, FoldersComeFromTheXkbKeyOrTheDefault)
{
    KovoToolbox::StrictPath root(KovoToolbox::kStrictPathDirectory);
    KovoToolbox::StrictPath folder(KovoToolbox::kStrictPathDirectory);
    KovoToolbox::StrictPath file(KovoToolbox::kStrictPathFile);
    // The result tells where the folder came from: 1 for the built-in default, 0 for a value under
    // the XKB key.
    EXPECT_EQ(QVProductCacheInfo::GetCacheRootFolder(root), 1);
    EXPECT_EQ(QVProductCacheInfo::GetCacheIniPath(folder, file), 1);
    // Passed through StrictPath like the folder under test, so both have the same form when they
    // are compared.
    const std::wstring common = KovoToolbox::StrictPath(CommonAppData().c_str(), KovoToolbox::kStrictPathDirectory)
                                    .GetString();
    // A path may or may not end in a backslash already, so one is added only when needed.
    const std::wstring separator = common.back() == L'\\' ? L"" : L"\\";
    // rfind with position 0 matches only at the start, so this is a prefix test and anything may
    // follow "ProductCache".
    EXPECT_EQ(std::wstring(root.GetString()).rfind(common + separator + L"Quorvant\\XKB\\ProductCache", 0), 0u)
        << root.GetString();
    EXPECT_EQ(std::wstring(file.GetString()), std::wstring(folder.GetString()) +
                                                  (std::wstring(folder.GetString()).back() == L'\\' ? L"" : L"\\") +
                                                  L"XKBProductCache.ini");
    // The default location can be named but is not used for reading: without the XKB value the
    // path to read is empty.
    EXPECT_EQ(QVProductCacheInfo::ReadIniPath(), L"");

    SetText(kXkb, L"CommonAppDataProductCache", L"D:\\Caches");
    UseBin(L"C:\\Data\\Bin\\");
    EXPECT_EQ(QVProductCacheInfo::GetCacheRootFolder(root), 0);
    EXPECT_EQ(QVProductCacheInfo::GetCacheIniPath(folder, file), 0);
    EXPECT_EQ(std::wstring(root.GetString()).rfind(L"D:\\Caches", 0), 0u);
    // GetCacheIniPath() and ReadIniPath() agree here because the value ends in a backslash.
    // Without it the second gives "BinXKBProductCache.ini", as checked below.
    EXPECT_EQ(std::wstring(file.GetString()), L"C:\\Data\\Bin\\XKBProductCache.ini");
    EXPECT_EQ(QVProductCacheInfo::ReadIniPath(), L"C:\\Data\\Bin\\XKBProductCache.ini");
    UseBin(L"C:\\Data\\Bin");  // read without an added separator
    EXPECT_EQ(QVProductCacheInfo::ReadIniPath(), L"C:\\Data\\BinXKBProductCache.ini");
}

TEST_F(ProductCaches, TheIniFileIsUtf16WithTheSharedLayout)
{
    UseBin(L"C:\\Data\\Bin\\");
    QVProductCacheList* list = QVProductCacheList::Instance();
    // The last argument picks the store: true writes to the INI file, false to the registry.
    list->AddOrReplace(QVProductCacheInfo(L"K", kProductA, L"C:\\Cache\\K", L"C:\\Cache", 1), true);
    // Keys are listed with empty values under [ProductCache], and each has a section of its own.
    // The comparison is exact, so the order of entries and the line ends are part of the format.
    EXPECT_EQ(IniText(L"C:\\Data\\Bin\\XKBProductCache.ini"),
              std::wstring(L"[ProductCache]\r\nK=\r\n[K]\r\nProductCode=") + kProductA +
                  L"\r\nFullProductPath=C:\\Cache\\K\r\nUserProductRoot=C:\\Cache\r\nDeleteOnUninstall=1\r\n");

    // Texts that would break the file's lines are refused, the file unchanged.
    for (const QVProductCacheInfo& bad :
         {QVProductCacheInfo(L"K]x", kProductA, L"C:\\x", L"C:\\", 1), QVProductCacheInfo(L"", kProductA, L"", L"", 0),
          QVProductCacheInfo(L"L", kProductA, L"C:\\x\r\n[ProductCache]", L"C:\\", 1),
          QVProductCacheInfo(L"A\\B", kProductA, L"C:\\x", L"C:\\", 1)})
        EXPECT_THROW(list->AddOrReplace(bad, true), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    // A "]" would end the section name early, a line break could start a new section, and an empty
    // key or one with a backslash is refused too. None of them may reach the list either.
    EXPECT_EQ(list->GetCount(), 1);

    // Dropping the list forces the next Instance() to read the file back.
    delete QVProductCacheList::Instance();
    EXPECT_EQ(DescribeProductCaches(), std::wstring(L"K product=") + kProductA +
                                  L" path=C:\\Cache\\K root=C:\\Cache delete=1\n");
}

TEST_F(ProductCaches, BothStoresReadBackInAFreshProcess)
{
    UseBin(L"C:\\Data\\Bin\\");
    QVProductCacheList* list = QVProductCacheList::Instance();
    // The same key goes to both stores with different paths, so the dump can show which store
    // wins.
    list->AddOrReplace(QVProductCacheInfo(L"Shared", kProductA, L"C:\\Cache\\Ini", L"C:\\Cache", 1), true);
    list->AddOrReplace(QVProductCacheInfo(L"Shared", kProductA, L"C:\\Cache\\Reg", L"C:\\Cache", 1), false);
    list->AddOrReplace(QVProductCacheInfo(L"SHARED", L"", L"C:\\Cache\\Upper", L"", 0), false);  // replaces in the list
    list->AddOrReplace(QVProductCacheInfo(L"RegOnly", kProductB, L"C:\\Cache\\B", L"C:\\Cache", 0), false);
    // Four additions leave two records: in memory the keys are compared without regard to case, so
    // the second and third each replaced the one before.
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->Find(L"shared"), list->GetAt(0));
    EXPECT_STREQ(list->GetAt(0)->GetKey(), L"SHARED");
    // Sections an older installer wrote without a product code, and a registry key with an empty one.
    WritePrivateProfileStringW(L"ProductCache", L"Old", L"", L"C:\\Data\\Bin\\XKBProductCache.ini");
    WritePrivateProfileStringW(L"Old", L"DeleteOnUninstall", L"0", L"C:\\Data\\Bin\\XKBProductCache.ini");
    WritePrivateProfileStringW(L"Old", L"FullProductPath", L"C:\\Old", L"C:\\Data\\Bin\\XKBProductCache.ini");
    WritePrivateProfileStringW(L"Old", L"UserProductRoot", L"C:\\", L"C:\\Data\\Bin\\XKBProductCache.ini");
    // With no usable product code the key itself serves as one, so the dump shows "Bare
    // product=Bare" and likewise "Old product=Old". The values that are absent read as empty and
    // 0.
    SetText(kProductCaches + L"\\Bare", L"ProductCode", L"");

    const fs::path file = root_ / "dump.txt";
    ::setenv(kProductCachesOutput, file.c_str(), 1);
    // The test binary starts itself again. A new process has no list in memory, so whatever it
    // prints must come from the stores.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const int status =
        std::system(("'" + self + "' --gtest_filter=ProductCachesFreshProcess.Dump > /dev/null 2>&1").c_str());
    ::unsetenv(kProductCachesOutput);
    // Checked only after the variable is removed, so a failure here cannot leave it set for later
    // tests.
    ASSERT_EQ(status, 0);
    std::ifstream in(file, std::ios::binary);
    // The INI file's records first, then the registry's own, keys listed by name; the registry's "Shared" (one
    // key whatever the case it was written in) is the INI file's product and does not show.
    EXPECT_EQ(win32::FromUtf8(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())),
              std::wstring(L"Shared product=") + kProductA + L" path=C:\\Cache\\Ini root=C:\\Cache delete=1\n" +
                  L"Old product=Old path=C:\\Old root=C:\\ delete=0\n" + L"Bare product=Bare path= root= delete=0\n" +
                  L"RegOnly product=" + kProductB + L" path=C:\\Cache\\B root=C:\\Cache delete=0\n");

    // Without the XKB value the INI file is not read at all.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kXkb.c_str());
    list->Reload();
    // Only the registry's records remain: Bare, RegOnly and Shared, by name. The last one has the
    // path of the "SHARED" addition, which had overwritten the same registry key.
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_STREQ(list->GetAt(0)->GetKey(), L"Bare");
    EXPECT_STREQ(list->GetAt(2)->GetFullProductPath(), L"C:\\Cache\\Upper");
}

TEST_F(ProductCaches, KeysThatDifferInCaseAreTwoRecords)
{
    UseBin(L"C:\\Data\\Bin\\");
    QVProductCacheList::Instance()->AddOrReplace(
        QVProductCacheInfo(L"Shared", kProductA, L"C:\\Cache\\Ini", L"C:\\Cache", 1), true);
    SetText(kProductCaches + L"\\SHARED", L"FullProductPath", L"C:\\Cache\\Reg");
    QVProductCacheList* list = QVProductCacheList::Instance();
    // The registry was changed behind the list's back, so it must be read again. Reading compares
    // keys exactly, so "SHARED" is not taken for the INI file's "Shared", although Find() ignores
    // case.
    list->Reload();
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_STREQ(list->GetAt(0)->GetFullProductPath(), L"C:\\Cache\\Ini");
    EXPECT_STREQ(list->GetAt(1)->GetKey(), L"SHARED");
    EXPECT_STREQ(list->GetAt(1)->GetFullProductPath(), L"C:\\Cache\\Reg");
}

TEST_F(ProductCaches, AMalformedSectionFailsTheList)
{
    UseBin(L"C:\\Data\\Bin\\");
    QVProductCacheList::Instance()->AddOrReplace(QVProductCacheInfo(L"K", kProductA, L"C:\\K", L"C:\\", 1), true);
    delete QVProductCacheList::Instance();
    // A null value deletes the entry. A section may lack its product code, but one without
    // FullProductPath makes the whole list fail.
    WritePrivateProfileStringW(L"K", L"FullProductPath", nullptr, L"C:\\Data\\Bin\\XKBProductCache.ini");
    EXPECT_THROW(QVProductCacheList::Instance(), KovoToolbox::KovoOutput::PrivateException);
    // The repair is needed for the clean-up as well: TearDown() calls Instance(), which throws as
    // long as the section is broken.
    WritePrivateProfileStringW(L"K", L"FullProductPath", L"C:\\K", L"C:\\Data\\Bin\\XKBProductCache.ini");
    EXPECT_EQ(QVProductCacheList::Instance()->GetCount(), 1);  // no list was kept from the failure
}

TEST_F(ProductCaches, RemoveUnusedDeletesCopiesOfProductsThatAreGone)
{
    UseBin(L"C:\\Data\\Bin\\");
    const fs::path cache = root_ / "drive_c" / "Cache";
    // "A" gets a subfolder with a file in it, so its removal has to be recursive. "Sibling"
    // belongs to no record and shows that nothing beside a removed cache is touched.
    for (const char* name : {"A/sub", "B", "C", "Sibling"})
        fs::create_directories(cache / name);
    std::ofstream(cache / "A" / "sub" / "a.msi") << "x";
    // Only product B is registered; A is not in the store and so counts as gone.
    Installed(kProductB, 5);
    QVProductCacheList* list = QVProductCacheList::Instance();
    // The records cover the choices: A is gone and marked for deletion, B is installed, C is gone
    // but its flag is 0, and Root is marked but names a drive root.
    list->AddOrReplace(QVProductCacheInfo(L"A", kProductA, L"C:\\Cache\\A", L"C:\\Cache", 1), true);
    list->AddOrReplace(QVProductCacheInfo(L"B", kProductB, L"C:\\Cache\\B", L"C:\\Cache", 1), true);  // installed
    list->AddOrReplace(QVProductCacheInfo(L"C", kProductA, L"C:\\Cache\\C", L"C:\\Cache", 0), false);  // kept copy
    list->AddOrReplace(QVProductCacheInfo(L"Root", kProductA, L"C:\\", L"C:\\", 1), false);  // refused folder
    // Another installer's registry record under a name our INI file could not hold goes like any other.
    fs::create_directories(cache / "Odd");
    SetText(kProductCaches + L"\\Odd=Name", L"ProductCode", kProductA);
    SetText(kProductCaches + L"\\Odd=Name", L"FullProductPath", L"C:\\Cache\\Odd");
    SetNumber(kProductCaches + L"\\Odd=Name", L"DeleteOnUninstall", 1);
    // The odd key was written straight to the registry, so the list learns of it only here.
    list->Reload();

    list->RemoveUnused();
    EXPECT_FALSE(fs::exists(cache / "A"));
    EXPECT_FALSE(fs::exists(cache / "Odd"));
    EXPECT_FALSE(KeyExists(kProductCaches + L"\\Odd=Name"));
    for (const char* name : {"B", "C", "Sibling"})
        EXPECT_TRUE(fs::exists(cache / name)) << name;
    // Root stays although its product is gone and its flag is set: a record is kept when its
    // folder could not be deleted.
    EXPECT_EQ(DescribeProductCaches(), std::wstring(L"B product=") + kProductB +
                                  L" path=C:\\Cache\\B root=C:\\Cache delete=1\n"
                                  L"C product=" + kProductA + L" path=C:\\Cache\\C root=C:\\Cache delete=0\n"
                                  L"Root product=" + kProductA + L" path=C:\\ root=C:\\ delete=1\n");
    // Both the entry under [ProductCache] and the section of A must be gone; a leftover of either
    // would make the file disagree with itself.
    EXPECT_EQ(IniText(L"C:\\Data\\Bin\\XKBProductCache.ini"),
              std::wstring(L"[ProductCache]\r\nB=\r\n[B]\r\nProductCode=") + kProductB +
                  L"\r\nFullProductPath=C:\\Cache\\B\r\nUserProductRoot=C:\\Cache\r\nDeleteOnUninstall=1\r\n");

    // Once nothing is kept the registry key goes and both stores are read again.
    Installed(kProductB, 1);
    QVProductCacheInfo* c = list->Find(L"c");
    // With false only the record is removed and the folder stays on disk. The caller's pointer is
    // set to null on success, since the record it named no longer exists.
    EXPECT_TRUE(list->Remove(&c, false));
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(fs::exists(cache / "C"));
    QVProductCacheInfo* root = list->Find(L"Root");
    EXPECT_FALSE(list->Remove(&root, true));  // the drive root is never deleted: the record stays
    EXPECT_NE(root, nullptr);
    ASSERT_TRUE(list->Find(L"Root"));
    ASSERT_TRUE(KeyExists(kProductCaches + L"\\Root"));
    // The list will not give up this record, so it is taken out of the registry directly and the
    // list read again.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kProductCaches + L"\\Root").c_str());
    list->Reload();
    // B now has state 1, which no longer protects it, so its folder and its record go too.
    list->RemoveUnused();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_FALSE(fs::exists(cache / "B"));
    EXPECT_FALSE(KeyExists(kProductCaches));
    // The file itself stays, with the empty list section as its only line.
    EXPECT_EQ(IniText(L"C:\\Data\\Bin\\XKBProductCache.ini"), L"[ProductCache]\r\n");
}

}  // namespace
