// The product installer cache of a core part on the part-model distribution: the caching rules and sizes as
// tables, and real copies into the machine with their records in the machine's product cache list.
#include "part_population_fixture.h"

#include "engine/ProductInstallerCache.h"
#include "msi/QVProductCacheList.h"
#include "platform/installer/product_store.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using namespace part_population;

// The cache rows of the part-model package, with A's core part two folders below the files.
std::vector<kovo_testing::IdtTable> CacheTables()
{
    // Attributes 2 sets bit 1 alone, which lets both parts be cached under mode 1. The capital S
    // in S255 makes the core part path nullable, as Part'C needs: its path is empty, so its files
    // lie beside the package.
    return {kovo_testing::TabTable("QVPartCacheInfo", "ProductId\tProductCacheName\tCorePartRelativePath\tAttributes",
                                   "s72\ts255\tS255\ti4", "ProductId",
                                   {"PartA\tCache\\PartA\tParts\\Core\t2", "Part'C\tCache\\It's C\t\t2"})};
}

// One line for each record of the cache list, in list order, so that comparing the text also shows
// records that should not be there.
std::wstring DescribeCaches()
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

// Adds the machine's cache list to the part fixture, together with a silent, logging application,
// because the copying reports its problems in the log.
class ProductCache : public PartPopulation {
protected:
    void SetUp() override
    {
        PartPopulation::SetUp();
        UseCountingApp(L"/q /log C:\\setup.log");
        app_->OpenLog();
        // The machine keeps its cache list in C:\ProgramData\Kovo\Bin, where a fresh list reads it back.
        HKEY key = nullptr;
        // Assertions, because without this registry value the records could not be read back and
        // the later comparisons would mean nothing.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Common\\Installer\\XKB", 0,
                                                 nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        const std::wstring bin = L"C:\\ProgramData\\Kovo\\Bin\\";
        // The size of a REG_SZ value includes its terminating null, hence the one extra character.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"CommonAppDataBin", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(bin.c_str()),
                                                static_cast<DWORD>((bin.size() + 1) * 2)));  // UTF-16 bytes
        RegCloseKey(key);
    }
    void TearDown() override
    {
        // The list is shared by the process, so it is deleted to keep this test's records from
        // staying in memory for the next one.
        delete QVProductCacheList::Instance();
        PartPopulation::TearDown();
    }
    // Part A of the loaded distribution as a core part that caches under mode 1, its package in C:\dist\Parts\Core.
    CPart& LoadCoreA()
    {
        // The extra cache rows give Part A a core part path of two folders, which is what makes
        // the copy climb from C:\dist\Parts\Core to C:\dist.
        Load(true, "", "", {}, CacheTables());
        distribution_->SetProductCachingMode(1);
        CPart& a = Part(pm::kCodeA);
        // A part that owns no other part is not cached, so A is given B by hand instead of running
        // the core-part resolution.
        a.ownedParts = {&Part(pm::kCodeB)};
        // The sizes match the texts written below. bin\a.exe has attributes and so stays out of
        // the cache; the other two files are copied, one of them with a space in its name.
        a.partFiles = {{L"bin\\a.exe", 5, 1, L""}, {L"doc\\a.txt", 5, 0, L""}, {L"doc\\Read Me.txt", 6, 0, L""}};
        WriteFile(L"bin\\a.exe", "tool!");
        WriteFile(L"doc\\a.txt", "docs!");
        WriteFile(L"doc\\Read Me.txt", "readme");
        return a;
    }
    static bool Exists(const wchar_t* path) { return std::filesystem::exists(Host(path)); }
    // Reads in binary so that line breaks are not converted. A file that cannot be opened gives an
    // empty text, which then fails the comparison.
    static std::string Read(const wchar_t* path)
    {
        std::ifstream in(Host(path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The list as a fresh process reads it from the machine.
    std::wstring StoredCaches()
    {
        // Drops the list in memory, so the next Instance() has to read the stored one. Pointers to
        // records obtained earlier are not valid after this call.
        delete QVProductCacheList::Instance();
        return DescribeCaches();
    }
    std::string LogFrom(size_t start)
    {
        // Time stamps are left as they are here, unlike in the population log tests, since the
        // cache lines compared do not carry any.
        const std::string text = kovo_testing::Utf16FileAsLatin1(Host(L"C:\\setup.log"));
        return text.substr(std::min(start, text.size()));
    }
    size_t LogLength() { return kovo_testing::Utf16FileAsLatin1(Host(L"C:\\setup.log")).size(); }

    // Copies with the package in C:\dist\Parts\Core; an empty root is no root.
    void Copy(CPart& part, const wchar_t* root)
    {
        // The constructor that takes just the kind gives the empty path that stands for no root.
        const KovoToolbox::StrictPath rootPath = *root ? KovoToolbox::StrictPath(root, KovoToolbox::kStrictPathDirectory)
                                                       : KovoToolbox::StrictPath(KovoToolbox::kStrictPathDirectory);
        // The package path is handed over as a function, so it is worked out when the copy needs
        // it. Its folder is where the climb to the files begins: two levels up from Parts\Core.
        CopyProductInstaller(part, rootPath, [] { return std::wstring(L"C:\\dist\\Parts\\Core\\parta.msi"); });
    }
};

// A table of caching decisions. Each row sets up one part from scratch and checks the decision and
// the size in clusters and in bytes; a part that is not cached has size 0 in both.
TEST_F(ProductCache, WhichPartsAreCachedAndTheirSize)
{
    Load(true);
    CPart& b = Part(pm::kCodeB);
    // Bit 1 clear keeps a part out under mode 3 but not under mode 2. Under mode 2 a part is left
    // out when every file has attributes, since nothing would remain to copy.
    struct Case {
        const char* name;
        bool ownsParts;
        const wchar_t* productId;
        bool attribute0, attribute1, attribute2;
        int mode;
        std::vector<int> fileAttributes;  // sizes 1, 4096, 4097, then 0 for further files
        bool cached;
        // With clusters of 4096 bytes the sizes 1, 4096 and 4097 take 4096 + 4096 + 8192 = 16384.
        // If the middle file has attributes it is left out: 4096 + 8192 = 12288.
        uint64_t size4096;
        // Cluster size 0 means no rounding, just the sum of the bytes: 1 + 4096 + 4097 = 8194, or
        // 1 + 4097 = 4098 without the middle file.
        uint64_t size0;
    } cases[] = {
        {"owns no part", false, L"P", false, true, false, 1, {0, 0, 0}, false, 0, 0},
        {"no product id", true, L"", false, true, false, 1, {0, 0, 0}, false, 0, 0},
        {"bit 0 keeps it out", true, L"P", true, true, false, 1, {0, 0, 0}, false, 0, 0},
        {"mode 0 caches nothing", true, L"P", false, true, false, 0, {0, 0, 0}, false, 0, 0},
        {"bit 2 keeps it out", true, L"P", false, true, true, 2, {0, 0, 0}, false, 0, 0},
        {"mode 1: bit 1 set", true, L"P", false, true, false, 1, {0, 0, 0}, true, 16384, 8194},
        {"mode 3: bit 1 clear", true, L"P", false, false, false, 3, {0, 0, 0}, false, 0, 0},
        {"mode 2: every file has attributes", true, L"P", false, true, false, 2, {1, 1, 1}, false, 0, 0},
        {"mode 2: files with attributes are not counted", true, L"P", false, false, false, 2, {0, 5, 0}, true, 12288, 4098},
        {"an empty file takes a cluster", true, L"P", false, true, false, 1, {1, 1, 1, 0}, true, 4096, 0},
    };
    for (const Case& c : cases) {
        // A new part for each row, so flags and files do not carry over. The caching mode belongs
        // to the shared distribution and is set again for every row.
        CPart part;
        part.distribution = distribution_.get();
        distribution_->SetProductCachingMode(c.mode);
        if (c.ownsParts)
            part.ownedParts = {&b};
        part.productId = c.productId;
        part.cacheAttributes[0] = c.attribute0;
        part.cacheAttributes[1] = c.attribute1;
        part.cacheAttributes[2] = c.attribute2;
        // Indexed together with fileAttributes, so a row may have at most four entries there.
        const int sizes[] = {1, 4096, 4097, 0};
        for (size_t i = 0; i < c.fileAttributes.size(); ++i)
            part.partFiles.push_back({L"f" + std::to_wstring(i), sizes[i], c.fileAttributes[i], L""});
        EXPECT_EQ(c.cached, part.ShouldCacheProductInstaller()) << c.name;
        EXPECT_EQ(c.size4096, part.GetProductCacheSize(4096)) << c.name;
        EXPECT_EQ(c.size0, part.GetProductCacheSize(0)) << c.name;
    }

    // Checks the size arithmetic with two files whose sizes no longer fit a signed 32-bit number.
    CPart large;
    large.distribution = distribution_.get();
    distribution_->SetProductCachingMode(2);
    large.ownedParts = {&b};
    large.productId = L"Large";
    // Sizes of 2 GiB and more come out of the table's signed column as negative numbers.
    large.partFiles = {{L"a.cab", -1, 0, L""}, {L"b.cab", static_cast<int>(0x80000000u), 0, L""}};
    // Read as unsigned, -1 is 0xFFFFFFFF, which rounds up to 0x100000000; 0x80000000 is already a
    // multiple of 4096. The sum needs 64 bits, both in the rounding and in the total.
    EXPECT_EQ(0x100000000ull + 0x80000000ull, large.GetProductCacheSize(4096));
}

// The installed products a cached part replaces bring the copies the cache list records for them, read from the
// machine file by file in whole clusters.
TEST_F(ProductCache, TheCachedCopiesOfTheProductsAPartReplaces)
{
    Load(true);
    CPart& b = Part(pm::kCodeB);
    // Writes a file of the given length into the machine's file system and creates its folders on
    // the way.
    auto put = [](const std::wstring& path, size_t bytes) {
        std::filesystem::create_directories(Host(path).parent_path());
        std::ofstream(Host(path), std::ios::binary) << std::string(bytes, 'x');
    };
    // A copy counts when its product is installed, is replaced by the part and is recorded in the
    // cache list. The first row has a record without an installed product, the second the reverse,
    // and both give 0.
    struct Case {
        const char* name;
        int mode;
        const wchar_t* installedVersion;  // empty: no related product installed
        bool recorded;                    // the cache list holds a copy of the installed product
        bool related;
        uint64_t size4096;
        uint64_t size0;
    } cases[] = {
        {"no related product", 1, L"", true, false, 0, 0},
        {"related product not cached", 1, L"1.0", false, false, 0, 0},
        {"related product cached", 1, L"1.0", true, true, 4096 + 4096 + 8192 + 4096, 1 + 4096 + 4097},
        {"caching mode 0", 0, L"1.0", true, false, 0, 0},
        {"a newer product is not replaced", 1, L"3.0", true, false, 0, 0},
    };
    // The product store and the cache list keep their entries through the loop, so each case gets
    // its own codes. The index fills the last digit of the code, which works up to nine cases.
    int index = 0;
    for (const Case& c : cases) {
        ++index;
        const std::wstring n = std::to_wstring(index);
        const std::wstring upgrade = L"{7E000000-0000-4000-8000-00000000000" + n + L"}";
        const std::wstring installed = L"{7A000000-0000-4000-8000-00000000000" + n + L"}";
        const std::wstring folder = L"C:\\ProgramData\\Cache\\Old " + n;
        // An empty version leaves the store without a related product for this case.
        if (*c.installedVersion) {
            msi_service::ProductEntry product;
            product.productCode = installed;
            product.upgradeCode = upgrade;
            product.version = c.installedVersion;
            product.language = 1033;
            product.state = 5;
            product.packageCode = L"{7C000000-0000-4000-8000-00000000000" + n + L"}";
            product.name = L"Old " + n;
            msi_service::ProductStore::PutProduct(product);
        }
        // Files of 1, 4096 and 4097 bytes (one a folder down) and an empty one.
        put(folder + L"\\setup.msi", 1);
        put(folder + L"\\data1.cab", 4096);
        put(folder + L"\\sub\\data2.cab", 4097);
        put(folder + L"\\empty.txt", 0);
        if (c.recorded) {
            // The list's product codes need not have the installer's case.
            std::wstring code = installed;
            // The record is written in lower case while the store has upper-case digits, so the
            // match has to ignore case.
            for (wchar_t& ch : code)
                ch = static_cast<wchar_t>(towlower(ch));
            QVProductCacheList::Instance()->AddOrReplace(
                QVProductCacheInfo((L"Old" + n).c_str(), code.c_str(), folder.c_str(), L"C:\\ProgramData\\Cache\\", 1),
                true);
        }

        CPart part;
        part.distribution = distribution_.get();
        distribution_->SetProductCachingMode(c.mode);
        // An owned part, an id, bit 1 and a file without attributes make the new part eligible for
        // caching, so a size of 0 comes from the case and not from the part.
        part.ownedParts = {&b};
        part.productId = L"New" + n;
        part.cacheAttributes[1] = true;
        part.partFiles = {{L"setup.msi", 100, 0, L""}};
        part.productCode = L"{7B000000-0000-4000-8000-00000000000" + n + L"}";
        part.upgradeCode = upgrade;
        part.productVersion = L"2.0.0.0";
        part.language = 1033;
        CPart::UpgradeTable::Row own;
        own.ownUpgradeCode = true;
        own.upgradeCode = upgrade;
        own.versionRange = {0, uint64_t{2} << 48, true, false};
        // Before ReadRelatedParts there is nothing to replace, so the question is answered with no
        // rather than by reading the store at that point.
        EXPECT_FALSE(part.HasRelatedProductsToUpgrade()) << c.name << ": related products not read yet";
        part.ReadRelatedParts(CPart::UpgradeTable(part, {own}));
        // Version 3.0 is listed as a related product too, although the checks below expect it not
        // to count as one to upgrade. Being related is therefore not enough.
        EXPECT_EQ(*c.installedVersion ? 1u : 0u, part.GetRelatedParts().size()) << c.name;
        EXPECT_EQ(c.related, part.HasRelatedProductsToUpgrade()) << c.name;
        EXPECT_EQ(c.size4096, part.GetRelatedProductsSize(4096)) << c.name;
        EXPECT_EQ(c.size0, part.GetRelatedProductsSize(0)) << c.name;
    }
}

TEST_F(ProductCache, TheFilesAreCopiedFromAboveTheCorePartAndRecorded)
{
    CPart& a = LoadCoreA();
    EXPECT_EQ(L"..\\..", a.corePartClimb) << "Parts\\Core climbs two levels";
    const size_t start = LogLength();
    Copy(a, L"C:\\ProgramData\\Cache");
    // The target is the root, then the part's cache name Cache\PartA, then the file's relative
    // path, which is why Cache appears twice.
    EXPECT_EQ("docs!", Read(L"C:\\ProgramData\\Cache\\Cache\\PartA\\doc\\a.txt"));
    EXPECT_EQ("readme", Read(L"C:\\ProgramData\\Cache\\Cache\\PartA\\doc\\Read Me.txt"));
    EXPECT_FALSE(Exists(L"C:\\ProgramData\\Cache\\Cache\\PartA\\bin")) << "files with attributes are not copied";
    // A successful copy writes nothing to the log.
    EXPECT_EQ("", LogFrom(start));
    // Read back from the machine, so the record was really stored. Its key is the product id, and
    // the root is kept with a closing backslash.
    EXPECT_EQ(L"PartA product={A0000000-0000-4000-8000-0000000000A1} path=C:\\ProgramData\\Cache\\Cache\\PartA "
              L"root=C:\\ProgramData\\Cache\\ delete=1\n",
              StoredCaches());
}

TEST_F(ProductCache, AnExistingRecordKeepsItsFolderAndIsNotRewritten)
{
    CPart& a = LoadCoreA();
    // The key differs from the part's id in case, and the code, folder and delete flag differ from
    // what a new record would hold, so a rewrite would be visible.
    QVProductCacheList::Instance()->AddOrReplace(
        QVProductCacheInfo(L"partA", L"{OLD}", L"C:\\Old Cache\\A", L"C:\\Old Cache\\", 0), true);
    Copy(a, L"");
    EXPECT_EQ("docs!", Read(L"C:\\Old Cache\\A\\doc\\a.txt")) << "an empty root is enough with a record";
    // The single line shows that the part used the record it found and neither changed it nor
    // added a second one under PartA.
    EXPECT_EQ(L"partA product={OLD} path=C:\\Old Cache\\A root=C:\\Old Cache\\ delete=0\n", StoredCaches());
}

TEST_F(ProductCache, WithoutRootOrRecordNothingHappens)
{
    CPart& a = LoadCoreA();
    // Under mode 1 the part may be cached, but with neither a root nor a record there is no folder
    // to copy to.
    Copy(a, L"");
    EXPECT_EQ(L"", StoredCaches());
    // Now a root is given and the mode forbids caching; not even the root folder is created.
    distribution_->SetProductCachingMode(0);
    Copy(a, L"C:\\ProgramData\\Cache");
    EXPECT_FALSE(Exists(L"C:\\ProgramData\\Cache"));
    EXPECT_EQ(L"", StoredCaches());
}

// Puts four files that cannot be cached behind the good ones. Each is reported and skipped, the
// rest are still tried, and the record is held back because the copy is incomplete.
TEST_F(ProductCache, AMissingRefusedOrFailedFileLeavesNoRecord)
{
    CPart& a = LoadCoreA();
    a.partFiles.push_back({L"doc\\missing.txt", 1, 0, L""});
    a.partFiles.push_back({L"..\\..\\escape.txt", 1, 0, L""});
    a.partFiles.push_back({L"C:\\Windows\\win.ini", 1, 0, L""});
    a.partFiles.push_back({L"blocked\\b.txt", 1, 0, L""});
    // This is where ..\..\escape.txt leads from C:\dist, since climbing stops at the drive's root.
    // The source exists, so the refusal and not an absent file keeps it from being copied.
    WriteFile(L"..\\escape.txt", "out");
    WriteFile(L"blocked\\b.txt", "b");
    // A file where the copy needs a folder: the copy cannot be made.
    std::filesystem::create_directories(Host(L"C:\\ProgramData\\Cache\\Cache\\PartA"));
    // The copy of blocked\b.txt needs a folder of this name, and a file already has it.
    std::ofstream(Host(L"C:\\ProgramData\\Cache\\Cache\\PartA\\blocked"), std::ios::binary) << "x";
    const size_t start = LogLength();
    Copy(a, L"C:\\ProgramData\\Cache");
    EXPECT_EQ("docs!", Read(L"C:\\ProgramData\\Cache\\Cache\\PartA\\doc\\a.txt")) << "the good files are copied";
    // Two levels up from Cache\Cache\PartA is C:\ProgramData\Cache, where the file would have
    // landed.
    EXPECT_FALSE(Exists(L"C:\\ProgramData\\Cache\\escape.txt")) << "where the refused path leads";
    const std::string log = LogFrom(start);
    // One line for each file in list order, then the closing line that no record was written. The
    // system's error number is replaced by -1 because it is not part of what is tested.
    EXPECT_EQ("KovoInstaller: ERROR: Product installer cache of Part A: missing file C:\\dist\\doc\\missing.txt\r\n"
              "KovoInstaller: ERROR: Product installer cache of Part A: file path ..\\..\\escape.txt leaves the cache "
              "folder; refused\r\n"
              "KovoInstaller: ERROR: Product installer cache of Part A: file path C:\\Windows\\win.ini leaves the "
              "cache folder; refused\r\n"
              "KovoInstaller: ERROR: Product installer cache of Part A: failed to copy C:\\dist\\blocked\\b.txt to "
              "C:\\ProgramData\\Cache\\Cache\\PartA\\blocked\\b.txt. Error: -1\r\n"
              "KovoInstaller: ERROR: Product installer cache of Part A is incomplete; no record written\r\n",
              std::regex_replace(log, std::regex("Error: -?[0-9]+"), "Error: -1"));
    // The good files stay in the folder, but without a record the list does not offer them as a
    // cached copy.
    EXPECT_EQ(L"", StoredCaches());
}

// Quotes in the product id and the cache name have to pass unchanged through the table lookup, the
// folder name and the stored record.
TEST_F(ProductCache, KeysAndNamesWithQuotes)
{
    Load(true, "", "", {}, CacheTables());
    distribution_->SetProductCachingMode(1);
    CPart& c = Part(pm::kCodeC);
    c.ownedParts = {&Part(pm::kCodeB)};
    c.partFiles = {{L"c.dat", 7, 0, L""}};
    EXPECT_EQ(L"Part'C", c.productId);
    EXPECT_EQ(L"Cache\\It's C", c.productCacheName);
    WriteFile(L"c.dat", "seven!!");
    // The core part path of Part'C is empty, so its files are looked for beside the package in
    // C:\dist.
    CopyProductInstaller(c, KovoToolbox::StrictPath(L"C:\\ProgramData\\Cache", KovoToolbox::kStrictPathDirectory),
                         [] { return std::wstring(L"C:\\dist\\partc.msi"); });
    EXPECT_EQ("seven!!", Read(L"C:\\ProgramData\\Cache\\Cache\\It's C\\c.dat"));
    EXPECT_EQ(L"Part'C product={C0000000-0000-4000-8000-0000000000C1} path=C:\\ProgramData\\Cache\\Cache\\It's C "
              L"root=C:\\ProgramData\\Cache\\ delete=1\n",
              StoredCaches());

    // From C:\ProgramData\Cache this name would lead to C:\Windows.
    c.productCacheName = L"..\\..\\Windows";
    delete QVProductCacheList::Instance();
    QVProductCacheInfo* stored = QVProductCacheList::Instance()->Find(L"Part'C");
    ASSERT_NE(nullptr, stored);
    // An existing record's folder takes precedence over the cache name, so the record from the
    // first copy has to go before the new name is put to use.
    ASSERT_TRUE(QVProductCacheList::Instance()->Remove(&stored, false));
    const size_t start = LogLength();
    CopyProductInstaller(c, KovoToolbox::StrictPath(L"C:\\ProgramData\\Cache", KovoToolbox::kStrictPathDirectory),
                         [] { return std::wstring(L"C:\\dist\\partc.msi"); });
    // A cache name that leaves the root stops the whole copy before any file is tried, so this
    // line is the entire output.
    EXPECT_EQ("KovoInstaller: ERROR: Product installer cache of Part C: cache name ..\\..\\Windows leaves the cache "
              "folder; nothing cached\r\n",
              LogFrom(start));
    EXPECT_FALSE(Exists(L"C:\\Windows\\c.dat"));
    // Read anew from the machine, which shows both that the removal was stored and that the
    // refused copy added no record.
    EXPECT_EQ(L"", StoredCaches());
}

// Goes through the part's own method, which finds the package itself from the distribution's
// current volume, instead of being given a path.
TEST_F(ProductCache, ThePartCopiesFromItsPackageOnTheCurrentVolume)
{
    CPart& a = LoadCoreA();
    const KovoToolbox::StrictPath root(L"C:\\ProgramData\\Cache", KovoToolbox::kStrictPathDirectory);
    distribution_->SetCurrentVolume(2, L"C:\\dist\\");
    EXPECT_NO_THROW(a.CacheProductInstaller(KovoToolbox::StrictPath(KovoToolbox::kStrictPathDirectory)))
        << "without root and record the package is not looked for";
    // Part A belongs to the volume labelled DISK1. With volume 2 current and a root to copy to,
    // the package is needed, and the call reports the wrong volume before anything is recorded.
    EXPECT_THROW(a.CacheProductInstaller(root), IncorrectVolume);
    EXPECT_EQ(L"", StoredCaches());

    // The folder given for the volume is the one that holds the package, and the climb of two
    // levels leads from there to the files in C:\dist.
    distribution_->SetCurrentVolume(1, L"C:\\dist\\Parts\\Core\\");
    a.CacheProductInstaller(root);
    EXPECT_EQ("docs!", Read(L"C:\\ProgramData\\Cache\\Cache\\PartA\\doc\\a.txt"));
    EXPECT_EQ(L"PartA product={A0000000-0000-4000-8000-0000000000A1} path=C:\\ProgramData\\Cache\\Cache\\PartA "
              L"root=C:\\ProgramData\\Cache\\ delete=1\n",
              StoredCaches());
}

// Needs no fixture, because the paths are judged by their text alone. doc\..\a.txt returns to the
// folder and stays inside, while one more ".." leaves it. Both kinds of slash count as separators.
TEST(ProductCachePaths, WhichRelativePathsStayInside)
{
    // Names made of dots and spaces such as "..." and ".. " are refused because Windows drops
    // trailing dots and spaces, whereas dots within a name as in a..b are fine. Rooted paths,
    // anything with a colon and the empty path are refused as well.
    struct Case {
        const wchar_t* path;
        bool inside;
    } cases[] = {
        {L"a.txt", true},          {L".", true},              {L"doc\\a.txt", true},     {L"doc\\..\\a.txt", true},  {L".\\a", true},
        {L"doc/sub/a", true},      {L"a..b\\c", true},        {L"..\\a", false},           {L"doc\\..\\..\\a", false},
        {L"doc/../../a", false},   {L"...\\a", false},        {L".. \\a", false},          {L"\\a", false},
        {L"/a", false},            {L"C:\\a", false},         {L"C:a", false},             {L"a:stream", false},
        {L"\\\\server\\share", false}, {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, StaysInsideFolder(c.path)) << std::filesystem::path(c.path).string();
}

}  // namespace
