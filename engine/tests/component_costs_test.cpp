// Component costs on the part-model distribution with a cost table of its own: one component's costs per drive
// from the engine's table and from msi.dll's enumeration (also withheld, and with long drive names), the
// distribution's disk costs with a 3rd-party installer's temporary component and the parts' cached packages,
// feature costs and their cancel from another thread, and the disk-space check put to a page.
#include "engine/DiskCost.h"
#include "engine/FeatureTree.h"
#include "msi/QVDependentList.h"
#include "msi/QVProductCacheList.h"
#include "distribution_test_fixture.h"
#include "part_population_fixture.h"
#include "platform/installer/product_store.h"
#include "platform/win32/registry.h"
#include "platform/win32/builtin_modules.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/window_table.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace {

using kovo_testing::TabTable;
using distribution_tests::Described;
using part_population::PartPopulation;
using part_population::pm::kCodeA;
using part_population::pm::kCodeB;
using part_population::pm::kCodeC;

// Components of the merged package, all in INSTALLDIR (C:\): C_F1 is wixl's with a real file.
// Costs: {4 KiB units, registry bytes, files}.
const std::vector<std::string> kCostComponents = {"C_F1", "C_Core", "C_Docs", "C_Shared", "C_Huge"};

// Fixture for the cost tests: LoadCosted builds and costs the package, Choose sets feature states,
// SetFreeBytes changes the simulated drive, and LogText ends the run and reads its log.
class ComponentCosts : public PartPopulation {
protected:
    void TearDown() override
    {
        // Runs after each test, also one that stopped at a failed assertion, and before the base
        // class takes its own things down.
        win32::RestoreAllFunctions();
        PartPopulation::TearDown();
    }

    // Core (part A) holds C_F1, C_Core and C_Shared; Docs (part A, hidden under Core) holds C_Docs and C_Shared;
    // Huge (part A) holds C_Huge; Own (part B) runs B's own installer with a cost of 4097 bytes in INSTALLDIR.
    void LoadCosted(const std::wstring& arguments = L"/q /log C:\\cost.log")
    {
        // The app has to exist before its log is opened, and both come before Load so that loading
        // can already be logged.
        UseCountingApp(arguments);
        app_->OpenLog();
        const std::string a = kCodeA, b = kCodeB;
        // Both conditions of the Condition table are true because DISABLEDOCS is set, but only the
        // one for Docs names the marker. Own has no FeatureComponents row; its cost comes through
        // QVFakeFeature, R3 and I1. C_F1 leaves its registry cost null, and C_Huge has the largest
        // 32-bit number of units.
        Load(false, "", "", {{"QVXKBBUILTDIST", "1"}, {"DISABLEDOCS", "1"}},
             {TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                       "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                       {"Core\t\tCore\t\t2\t1\tINSTALLDIR\t0", "Docs\tCore\tDocs\t\t0\t1\t\t0",
                        "Huge\t\tHuge\t\t4\t1\t\t0", "Own\t\tOwn\t\t6\t1\t\t0", "Empty\t\tEmpty\t\t8\t1\t\t0"}),
              TabTable("Component", "Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath",
                       "s72\tS38\ts72\ti2\tS255\tS72", "Component",
                       {"C_F1\t{C0570000-0000-4000-8000-000000000001}\tINSTALLDIR\t0\t\tF1",
                        "C_Core\t{C0570000-0000-4000-8000-000000000002}\tINSTALLDIR\t0\t\t",
                        "C_Docs\t{C0570000-0000-4000-8000-000000000003}\tINSTALLDIR\t0\t\t",
                        "C_Shared\t{C0570000-0000-4000-8000-000000000004}\tINSTALLDIR\t0\t\t",
                        "C_Huge\t{C0570000-0000-4000-8000-000000000005}\tINSTALLDIR\t0\t\t"}),
              TabTable("FeatureComponents", "Feature_\tComponent_", "s38\ts72", "Feature_\tComponent_",
                       {"Core\tC_F1", "Core\tC_Core", "Core\tC_Shared", "Docs\tC_Docs", "Docs\tC_Shared",
                        "Huge\tC_Huge"}),
              TabTable("QVComponentCost", "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles", "s72\tI4\tI4\tI4",
                       "Component_",
                       {"C_F1\t1\t\t1", "C_Core\t10\t0\t3", "C_Docs\t1\t300\t1", "C_Shared\t1\t0\t1",
                        "C_Huge\t2147483647\t0\t0"}),
              TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                       {"Core\t" + a, "Docs\t" + a, "Huge\t" + a, "Own\t" + b, "Empty\t" + a}),
              TabTable("Condition", "Feature_\tLevel\tCondition", "s38\ti2\tS255", "Feature_\tLevel",
                       {"Docs\t7\tDISABLEDOCS AND QVXKB_DISABLED_THIS_FEATURE<>\"x\"", "Core\t7\tDISABLEDOCS"}),
              TabTable("QVFakeFeature", "Feature_\tType\tReference_", "s38\ti2\ts72", "Feature_", {"Own\t4\tR3"}),
              TabTable("QV3rdPartyInstallCostMap", "Reference_\tInstallCost_", "s72\ts72", "Reference_\tInstallCost_",
                       {"R3\tI1"}),
              TabTable("QV3rdPartyInstallCost", "InstallCost\tDirectory_\tCostLocal\tCostSource", "s72\ts72\tI4\tI4",
                       "InstallCost", {"I1\tINSTALLDIR\t4097\t100"}),
              TabTable("QV3rdPartyInstallFakeFeature",
                       "Reference\tLocalCondition\tSourceCondition\tAdvertiseCondition\tLocalCmd\tSourceCmd\t"
                       "AdvertiseCmd\tRemoveCmd",
                       "s72\tS255\tS255\tS255\tS255\tS255\tS255\tS255", "Reference",
                       {"R3\t\t\t\tsetup.exe /i\t\t\tsetup.exe /x"})});
        // A fatal assertion leaves only the function it stands in. That is why the tests repeat
        // this check after calling LoadCosted; without it they would go on with a distribution
        // that did not load.
        ASSERT_FALSE(HasFailure());
        try {
            distribution_->RunCostingActions();
        } catch (const std::exception& error) {
            FAIL() << Described(error);
        }
        ASSERT_NE(distribution_->GetFeatureTree(), nullptr);
        // The tests start from the engine's own cost table; those that want the installer's costs
        // switch over themselves.
        ASSERT_FALSE(distribution_->IsUsingInstallerCosting());
        // Equal installed and action states mean no change, so at the start no feature adds a
        // cost.
        for (CFeature* feature = Tree().GetNext(nullptr); feature != nullptr; feature = Tree().GetNext(feature)) {
            feature->installedState = 2;
            feature->actionState = 2;
        }
        // Only what the tests ask for changes; no part adds a package copy unless a test says so.
        for (size_t i = 0; i < distribution_->GetPartCount(); ++i)
            distribution_->GetPart(i)->packageSize = 0;
    }

    CFeatureTree& Tree() { return *distribution_->GetFeatureTree(); }
    CFeature* Feature(const wchar_t* key) { return Tree().FindFeature(key); }
    // The action comes before the installed state, which defaults to 2. Choose(L"Core", 3)
    // therefore plans a change from 2 to 3.
    void Choose(const wchar_t* key, int action, int installed = 2)
    {
        Feature(key)->actionState = action;
        Feature(key)->installedState = installed;
    }

    // A drive map whose volume C: the caller measured already: its cluster size and free space.
    static DriveCostMap MeasuredDrive(const wchar_t* root, uint32_t clusterSize, int64_t available)
    {
        // A record that already has a cluster size and free space is used as it is, which lets a
        // test choose both without touching the simulated machine.
        DriveCostMap costs;
        VolumeCost& record = costs[root];
        record.clusterSize = clusterSize;
        record.availableBytes = available;
        return costs;
    }

    void SetFreeBytes(int64_t bytes)
    {
        // The current settings are read, changed and saved as a whole, so other changes a test
        // made to the machine survive. Costings that start with an empty drive map see the new
        // value.
        auto settings = win32::MachineSettings::Current();
        settings.drives[L'C'].freeBytesOverride = bytes;
        settings.Save();
    }

    std::string LogText()
    {
        // The distribution, its configuration and the app are destroyed before the file is read,
        // so a test can call this only once and must not use any of them afterwards.
        distribution_.reset();
        config_.reset();
        app_.reset();
        return kovo_testing::Utf16FileAsLatin1(Host(L"C:\\cost.log"));
    }
};

// The engine's own costs of one component: its files scaled to the volume's clusters on the volume of its
// directory, its registry bytes on the system volume (both C: here), removal freeing the same.
TEST_F(ComponentCosts, OwnCostsOfOneComponent)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    struct Case {
        const char* what;
        const wchar_t* component;
        int action, installed;
        uint32_t cluster;
        int64_t available;
        // The files cost their 4 KiB units plus, for each file, the amount by which a cluster
        // exceeds 4 KiB. C_Core on 8 KiB clusters: 10 * 4096 + 3 * (8192 - 4096) = 53248. On 4 KiB
        // clusters the second term is 0, which leaves 40960.
        int64_t required;
        UINT result;
    };
    // The limit is exact: 53248 bytes needed fail with 53247 free and pass with 53248. Removing
    // passes even with 0 bytes free, since its requirement is negative.
    const Case cases[] = {
        {"10 units and 3 files on 8 KiB clusters", L"C_Core", 3, 2, 8192, 1 << 30, 53248, 0},
        {"the same on 4 KiB clusters", L"C_Core", 3, 2, 4096, 1 << 30, 40960, 0},
        {"registry bytes go to the system volume", L"C_Docs", 3, 2, 4096, 1 << 30, 4096 + 300, 0},
        {"removing what is installed frees it", L"C_Core", 2, 3, 8192, 0, -53248, 0},
        {"absent and not installed adds nothing", L"C_Core", 2, 2, 8192, 1 << 30, 0, 0},
        {"run from source adds nothing", L"C_Core", 4, 2, 8192, 1 << 30, 0, 0},
        {"a volume short of space", L"C_Core", 3, 2, 8192, 53247, 53248, ERROR_DISK_FULL},
        {"exactly enough space", L"C_Core", 3, 2, 8192, 53248, 53248, 0},
        {"unknown free space counts as enough", L"C_Core", 3, 2, 8192, -1, 53248, 0},
        {"a component without costs", L"C_Unknown", 3, 2, 8192, 1 << 30, 0, 0},
    };
    for (const Case& c : cases) {
        // "c:\" is the record of the "C:\" the directory lies on: nothing is measured again.
        DriveCostMap costs = MeasuredDrive(L"c:\\", c.cluster, c.available);
        // The counted marks outlive a call. Without clearing them, C_Core would add its cost in
        // the first case and nothing in those after it.
        distribution_->GetComponentCostTable().ClearCountedMarks();
        EXPECT_EQ(distribution_->AccumulateComponentCost(costs, c.component, c.action, c.installed, Feature(L"Core"),
                                                         true, nullptr),
                  c.result)
            << c.what;
        // Still one record after the call: the lookup of the drive ignores case, otherwise "C:\"
        // would stand beside "c:\".
        ASSERT_EQ(costs.size(), 1u) << c.what;
        EXPECT_EQ(costs.begin()->second.requiredBytes, c.required) << c.what;
        // Costs gather in requiredBytes alone; the free space is compared with them and not
        // reduced.
        EXPECT_EQ(costs.begin()->second.availableBytes, c.available) << c.what;
    }
}

TEST_F(ComponentCosts, AComponentCountsOncePerPass)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    // Free space of -1 counts as unknown, so the results below cannot turn into a full disk.
    DriveCostMap costs = MeasuredDrive(L"C:\\", 4096, -1);
    auto& table = distribution_->GetComponentCostTable();
    table.ClearCountedMarks();
    for (const wchar_t* owner : {L"Core", L"Docs"})
        EXPECT_EQ(distribution_->AccumulateComponentCost(costs, L"C_Shared", 3, 2, Feature(owner), true, nullptr), 0u);
    EXPECT_EQ(costs[L"C:\\"].requiredBytes, 4096) << "reached through two features, counted once";
    // Clearing the marks does not reset the drive map, so the second pass adds its 4096 bytes to
    // the 4096 already there.
    table.ClearCountedMarks();
    distribution_->AccumulateComponentCost(costs, L"C_Shared", 3, 2, Feature(L"Core"), true, nullptr);
    EXPECT_EQ(costs[L"C:\\"].requiredBytes, 8192) << "the next pass counts it again";
    table.ClearCountedMarks();
    // A null owner is no error: the call succeeds and leaves the total alone.
    EXPECT_EQ(distribution_->AccumulateComponentCost(costs, L"C_Shared", 3, 2, nullptr, true, nullptr), 0u);
    EXPECT_EQ(costs[L"C:\\"].requiredBytes, 8192) << "a component without owner costs nothing";
}

// The installer's costs reach the engine through msi.dll's export, which the machine can lack.
TEST_F(ComponentCosts, InstallerCostsThroughMsiDll)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    // From here on the costs come from the function passed as the last argument, not from
    // QVComponentCost.
    distribution_->SetUseInstallerCosting();
    const auto enumerate = CDistribution::BindEnumComponentCosts();
    ASSERT_NE(enumerate, nullptr);
    // The map starts empty, so the drive's record, with its cluster size, is made during the call.
    DriveCostMap costs;
    EXPECT_EQ(distribution_->AccumulateComponentCost(costs, L"C_F1", 3, 2, Feature(L"Core"), true, enumerate), 0u);
    ASSERT_EQ(costs.size(), 1u);
    EXPECT_EQ(costs.begin()->first, L"C:\\") << "the drive gets its backslash";
    EXPECT_EQ(costs.begin()->second.requiredBytes, 4096) << "one.txt in one cluster";

    auto settings = win32::MachineSettings::Current();
    // Takes the one export away from the simulated msi.dll, so binding it has to give null.
    settings.missingFunctions.insert("msi!MsiEnumComponentCostsW");
    settings.Save();
    EXPECT_EQ(CDistribution::BindEnumComponentCosts(), nullptr);
    DriveCostMap without;
    // A null function in installer costing means no costs. C_F1 has a row in the engine's own
    // table, so the empty map also shows that the engine does not fall back to that table.
    EXPECT_EQ(distribution_->AccumulateComponentCost(without, L"C_F1", 3, 2, Feature(L"Core"), true, nullptr), 0u);
    EXPECT_TRUE(without.empty());
}

// An enumeration that names a share longer than the first buffer: it answers 234 until the buffer holds it.
struct LongDriveEnumeration {
    // The buffer length of each call in order, which shows how the caller grew its buffer and when
    // it asked for the next item.
    static inline std::vector<DWORD> asked;
    // Any value but success is given back for the first item. Being static, it stays set across
    // tests until it is put back.
    static inline UINT firstAnswer = ERROR_SUCCESS;
    // A static member has a plain function address, so it can stand in for the msi.dll export.
    static UINT Enumerate(MSIHANDLE, LPCWSTR, DWORD index, INSTALLSTATE, LPWSTR drive, LPDWORD length, int* cost,
                          int* temporary)
    {
        static const std::wstring share = L"\\\\fileserver-of-the-plant\\installs";  // 34 characters
        // Recorded before any answer, so calls refused for a short buffer count too.
        asked.push_back(*length);
        if (index == 0 && firstAnswer != ERROR_SUCCESS)
            return firstAnswer;
        if (index > 0)
            return ERROR_NO_MORE_ITEMS;
        // A buffer of exactly 34 characters is still too short, because the terminating null needs
        // one more. The length handed back leaves the null out, as the installer's functions do.
        if (*length <= share.size()) {
            *length = static_cast<DWORD>(share.size());
            return ERROR_MORE_DATA;
        }
        std::copy(share.begin(), share.end(), drive);
        drive[share.size()] = L'\0';
        *cost = 3;
        *temporary = 5;
        return ERROR_SUCCESS;
    }
};

TEST_F(ComponentCosts, TheDriveBufferDoublesAndTemporaryCostsNeedAPlannedAction)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    distribution_->SetUseInstallerCosting();
    // Gives part A, which owns Core, something to do. Part B, which owns Own, stays without a
    // planned action, and the third case depends on that.
    Part(kCodeA).ForceInstall();
    struct Case {
        const char* what;
        bool include;
        const wchar_t* owner;
        int64_t required;
    };
    // The enumeration reports units of 512 bytes: 3 permanent and 5 temporary make 4096 bytes, the
    // 3 alone make 1536.
    for (const Case& c : {Case{"with temporary costs", true, L"Core", (3 + 5) * 512},
                          Case{"without them", false, L"Core", 3 * 512},
                          Case{"a part that does nothing", true, L"Own", 3 * 512}}) {
        // The list is static and would otherwise still hold the lengths of the case before.
        LongDriveEnumeration::asked.clear();
        DriveCostMap costs;
        EXPECT_EQ(distribution_->AccumulateComponentCost(costs, L"C_F1", 3, 2, Feature(c.owner), c.include,
                                                         &LongDriveEnumeration::Enumerate),
                  0u)
            << c.what;
        // 16 and 32 are too short for 34 characters and the null, and 64 holds them. The fourth
        // call, for the next item, keeps the grown buffer and is told there are no more.
        EXPECT_EQ(LongDriveEnumeration::asked, (std::vector<DWORD>{16, 32, 64, 64})) << c.what;
        ASSERT_EQ(costs.size(), 1u) << c.what;
        EXPECT_EQ(costs.begin()->first, L"\\\\fileserver-of-the-plant\\installs\\") << c.what;
        EXPECT_EQ(costs.begin()->second.requiredBytes, c.required) << c.what;
    }

    // An error on the first item reaches the caller unchanged and leaves no drive record behind.
    LongDriveEnumeration::firstAnswer = ERROR_UNKNOWN_COMPONENT;
    DriveCostMap costs;
    EXPECT_EQ(distribution_->AccumulateComponentCost(costs, L"C_F1", 3, 2, Feature(L"Core"), true,
                                                     &LongDriveEnumeration::Enumerate),
              static_cast<UINT>(ERROR_UNKNOWN_COMPONENT));
    EXPECT_TRUE(costs.empty());
    // Put back because the variable outlives this test.
    LongDriveEnumeration::firstAnswer = ERROR_SUCCESS;
}

// Every changed component once, the 3rd-party installer's temporary component with it, and the cached copy of
// each package that is new to the machine.
TEST_F(ComponentCosts, TheDistributionsDiskCosts)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    SetFreeBytes(int64_t(1) << 30);
    Choose(L"Core", 3);
    Choose(L"Docs", 3);
    Choose(L"Own", 3);
    CPart& c = Part(kCodeC);
    c.ForceInstall();
    // Marks part C as not on the machine, so its package is new to the cache. One byte of package
    // takes a whole 4096-byte cluster.
    c.installedState = -1;
    c.packageSize = 1;
    // 5000 bytes would add 8192 if part A's package counted, so the total below also shows that it
    // does not.
    Part(kCodeA).packageSize = 5000;
    Part(kCodeA).installedState = 5;  // installed already: its package is cached

    DriveCostMap costs;
    EXPECT_EQ(distribution_->CalculateDiskCost(costs), 0u);
    // The package has one target volume, so files, registry bytes, the temporary component and the
    // cached package all meet in a single record.
    ASSERT_EQ(costs.size(), 1u);
    // C_F1 4096, C_Core 40960, C_Docs 4096 + 300, C_Shared 4096 (once), Own's 4097 bytes as 8192, C's package 4096.
    EXPECT_EQ(costs[L"C:\\"].requiredBytes, 4096 + 40960 + 4096 + 300 + 4096 + 8192 + 4096);

    // The temporary component is the 3rd-party feature's own and counts in its feature cost as well.
    EXPECT_EQ(Feature(L"Own")->GetFeatureCost(false), 8192 / 512);

    // Takes away part C's 4096 bytes, which leaves 61740 bytes needed against the 60000 free set
    // next.
    c.packageSize = 0;
    SetFreeBytes(60000);
    // A fresh map is needed, because the first one keeps the free space it measured earlier.
    DriveCostMap shortOfSpace;
    EXPECT_EQ(distribution_->CalculateDiskCost(shortOfSpace), static_cast<UINT>(ERROR_DISK_FULL));
    // The total is complete although the disk is full: the shortage does not cut the sum short.
    EXPECT_EQ(shortOfSpace[L"C:\\"].requiredBytes, 4096 + 40960 + 4096 + 300 + 4096 + 8192);
}

TEST_F(ComponentCosts, PackagesOfPartsCostWholeClusters)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    SetFreeBytes(int64_t(1) << 30);
    struct Case {
        int size;
        int installedState;
        bool install;
        int64_t required;
    };
    // A package counts only when the part is to be installed and its state is -1. It is rounded up
    // to clusters: 1 byte gives 4096, 4097 give 8192, and a size of 0 adds nothing.
    for (const Case& k : {Case{1, -1, true, 4096}, Case{0, -1, true, 0}, Case{4097, -1, true, 8192},
                          Case{4097, 2, true, 0}, Case{4097, 5, false, 0}}) {
        CPart& c = Part(kCodeC);
        c.packageSize = k.size;
        c.installedState = k.installedState;
        c.plannedAction = k.install ? 4 : 2;
        DriveCostMap costs;
        EXPECT_EQ(distribution_->CalculateDiskCost(costs), 0u);
        // The features are all unchanged, so whatever is required comes from the package. Indexing
        // creates a missing record with zero bytes, so the zero cases do not tell whether the
        // drive was recorded.
        EXPECT_EQ(costs[L"C:\\"].requiredBytes, k.required) << k.size << " bytes, state " << k.installedState;
    }
}

// A core part that keeps a copy of its product installer needs its files' space on the shared folder's volume
// while it installs, and frees it when it is removed; so do the cached copies of the products it replaces, which
// its top feature's cost carries as well.
TEST_F(ComponentCosts, ProductInstallerCopiesCountOnTheSharedFoldersVolume)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    SetFreeBytes(int64_t(1) << 30);
    distribution_->SetProperty(L"QVSHAREDDIR", L"C:\\Program Files\\Common Files\\Kovo\\");
    distribution_->SetProductCachingMode(2);
    CPart& c = Part(kCodeC);
    // Owning part B makes C the core part whose installer copy is costed.
    c.ownedParts = {&Part(kCodeB)};
    // The same id is used for the cache list entry below, which ties the older copy to this part.
    c.productId = L"PartC";
    c.cacheAttributes[0] = c.cacheAttributes[1] = c.cacheAttributes[2] = false;
    // Only the first file enters the cost. With the 100 bytes of the second the total would be one
    // cluster more, 12288 instead of 8192.
    c.partFiles = {{L"core.bin", 5000, 0, {}}, {L"notes.txt", 100, 1, {}}};

    c.installedState = -1;
    c.ForceInstall();
    CFeature* huge = Feature(L"Huge");
    // Huge is moved to part C and becomes its only feature, so the copies of replaced products
    // show up in its cost.
    huge->part = &c;
    c.features = {huge};
    DriveCostMap installing;
    EXPECT_EQ(distribution_->CalculateDiskCost(installing), 0u);
    EXPECT_EQ(installing[L"C:\\"].requiredBytes, 8192) << "5000 bytes in 4 KiB clusters";
    EXPECT_EQ(huge->GetFeatureCost(false), 0) << "C_Huge is not on the machine and C replaces no cached product";

    // An older C is installed and the cache list holds its copy: files of 1, 4096 and 4097 bytes.
    msi_service::ProductEntry older;
    // Another product code under the same upgrade code makes this an earlier product that C can
    // replace.
    older.productCode = L"{C0000000-0000-4000-8000-0000000000C0}";
    older.upgradeCode = c.upgradeCode;
    older.packageCode = L"{C0000000-0000-4000-8000-0000000000CF}";
    older.version = L"0.5";
    older.name = L"Part C";
    msi_service::ProductStore::PutProduct(older);
    const std::wstring copy = L"C:\\ProgramData\\Cache\\Older C\\";
    std::filesystem::create_directories(Host(copy + L"cab"));
    // The sizes are chosen around the cluster limit: 1, 4096 and 4097 bytes take one, one and two
    // clusters.
    std::ofstream(Host(copy + L"c.msi"), std::ios::binary) << std::string(1, 'm');
    std::ofstream(Host(copy + L"cab\\1.cab"), std::ios::binary) << std::string(4096, 'c');
    std::ofstream(Host(copy + L"cab\\2.cab"), std::ios::binary) << std::string(4097, 'c');
    // The product code connects the copy on disk with the product in the store, and the folder
    // tells the costing which files to measure.
    QVProductCacheList::Instance()->AddOrReplace(
        QVProductCacheInfo(L"PartC", older.productCode.c_str(), copy.c_str(), L"C:\\ProgramData\\Cache\\", 1), false);
    CPart::UpgradeTable::Row upgrade;
    upgrade.ownUpgradeCode = true;
    upgrade.upgradeCode = c.upgradeCode;
    // The upper bound has 1 in its top sixteen bits, so version 0.5 lies below it.
    upgrade.versionRange = {0, uint64_t{1} << 48, true, false};
    // Has to come after PutProduct, since the related products are read from the store at the time
    // of the call.
    c.ReadRelatedParts(CPart::UpgradeTable(c, {upgrade}));
    DriveCostMap replacing;
    EXPECT_EQ(distribution_->CalculateDiskCost(replacing), 0u);
    EXPECT_EQ(replacing[L"C:\\"].requiredBytes, 8192 + 4096 + 4096 + 8192) << "its own copy and the older one's";
    // Feature costs use the files' plain bytes, not whole clusters: 8194 bytes in units of 512
    // give 16, with the remainder dropped.
    EXPECT_EQ(huge->GetFeatureCost(false), (1 + 4096 + 4097) / 512) << "the older copy's bytes, its own not";

    // Turns the plan round: C is installed, is not to be installed again, and its feature goes
    // from 3 to 2.
    c.plannedAction = 0;
    c.installedState = 5;
    Choose(L"Huge", 2, 3);
    DriveCostMap removing;
    EXPECT_EQ(distribution_->CalculateDiskCost(removing), 0u);
    // Exactly the sum needed for installing, now negative. C_Huge frees nothing because no product
    // put it on the machine.
    EXPECT_EQ(removing[L"C:\\"].requiredBytes, -(8192 + 4096 + 4096 + 8192));
    // The list is shared by the whole process, so it is dropped to keep this test's entry from
    // reaching later tests.
    delete QVProductCacheList::Instance();
}

TEST_F(ComponentCosts, ComponentsAreCountedOnceOnFirstUse)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    // Own has no row in FeatureComponents; its count of 1 is the temporary component made for its
    // own installer.
    for (const auto& [key, count] : std::vector<std::pair<const wchar_t*, int>>{
             {L"Core", 3}, {L"Docs", 2}, {L"Huge", 1}, {L"Own", 1}, {L"Empty", 0}}) {
        // A count of -1 means not counted yet and makes the next GetComponentCount read the table.
        Feature(key)->componentCount = -1;
        EXPECT_EQ(Feature(key)->GetComponentCount(), count) << testing::PrintToString(std::wstring(key));
    }
    // Changes the table behind the count: a new reading would give 4 for Core.
    distribution_->GetSession()->GetActiveDatabase()->ExecuteQuery(
        L"INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES ('Core', 'C_Huge') TEMPORARY");
    EXPECT_EQ(Feature(L"Core")->GetComponentCount(), 3) << "counted once and kept";
    // Without components the children decide; it has none to install locally or from source.
    EXPECT_TRUE(Feature(L"Empty")->IsLocalValid());
    EXPECT_FALSE(Feature(L"Empty")->IsSourceValid());
}

TEST_F(ComponentCosts, FeatureCosts)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    Choose(L"Core", 3);
    Choose(L"Docs", 3);
    // C_F1 4096 + C_Core 40960 + C_Shared 4096 bytes.
    EXPECT_EQ(Feature(L"Core")->GetFeatureCost(false), 49152 / 512);
    // Working out the cost has counted the components on the way.
    EXPECT_EQ(Feature(L"Core")->componentCount, 3);
    // Docs is hidden: C_Docs 4096 + 300 joins, C_Shared still once.
    EXPECT_EQ(Feature(L"Core")->GetChangedCost(false), (49152 + 4096 + 300) / 512);
    // 53548 bytes in units of 512 give 104, rounded down. A visible child would be shown with a
    // cost of its own; the hidden one is carried by its parent.
    EXPECT_EQ(Feature(L"Core")->GetSubtreeCost(false), (49152 + 4096 + 300) / 512);
    EXPECT_EQ(Feature(L"Huge")->GetChangedCost(false), 0) << "its state does not change";

    // 2147483647 units of 4 KiB are 8 times as many units of 512 bytes, far beyond the largest
    // int.
    Choose(L"Huge", 3);
    EXPECT_EQ(Feature(L"Huge")->GetFeatureCost(false), std::numeric_limits<int>::max())
        << "8 TiB do not fit 32 bits: the cost holds at the limit";
}

// Another thread cancels feature costing: the next costing that keeps the cancel stops with OperationAborted;
// one that starts afresh clears it.
TEST_F(ComponentCosts, FeatureCostingIsCancelledFromAnotherThread)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    Choose(L"Core", 3);
    std::thread canceller([] { CFeature::CancelFeatureCosting(); });
    // Joining first makes sure the cancel is in place before costing starts, so the test does not
    // depend on timing.
    canceller.join();
    // The three methods share one signature. Passing true keeps the cancel, and as each of them
    // throws, the exception does not use it up.
    for (auto cost : {&CFeature::GetFeatureCost, &CFeature::GetChangedCost, &CFeature::GetSubtreeCost}) {
        try {
            (Feature(L"Core")->*cost)(true);
            ADD_FAILURE() << "no error";
        } catch (const OperationAborted& error) {
            EXPECT_EQ(std::wstring(error.GetArgument<1>().value), L"Feature Costing");
        }
    }
    // Passing false clears the cancel, and the cost is the same 96 units as without one.
    EXPECT_EQ(Feature(L"Core")->GetFeatureCost(false), 49152 / 512);
}

TEST_F(ComponentCosts, ComponentActionsFromTheFeatureStates)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    MsiSmartPtr<MsiDatabase> database = distribution_->GetSession()->GetActiveDatabase();
    // The numbers are given as action and then installed, first for Core and then for Docs,
    // because C_Shared belongs to both features.
    struct Case {
        const char* what;
        int coreAction, coreInstalled, docsAction, docsInstalled;
        int action;
    };
    for (const Case& c : {Case{"local wins over absent", 3, 2, 2, 3, 3}, Case{"removing what the machine lacks does nothing", 2, 3, 2, 2, -1},
                          Case{"source", 2, 2, 4, 2, 4}, Case{"nothing changes", 3, 3, 2, 2, -1}}) {
        Choose(L"Core", c.coreAction, c.coreInstalled);
        Choose(L"Docs", c.docsAction, c.docsInstalled);
        int installed = 0, action = 0;
        CFeature* owner = nullptr;
        Feature(L"Core")->ComputeComponentActionByName(*database, L"C_Shared", installed, action, &owner, false);
        // The installed state is 2 in each case: no product has put C_Shared on the machine,
        // whatever the features say. That is why removing Core gives -1 and not 2.
        EXPECT_EQ(std::make_pair(installed, action), std::make_pair(2, c.action)) << c.what;
        EXPECT_NE(owner, nullptr) << c.what;
    }
    int installed = 0, action = 0;
    // Starts with a real feature so that the null expected below proves the call reset it.
    CFeature* owner = Feature(L"Core");
    Feature(L"Core")->ComputeComponentActionByName(*database, L"C_None", installed, action, &owner, false);
    // A component that no feature holds reads as absent with nothing to do, and it has no owner.
    EXPECT_EQ(std::make_tuple(installed, action, owner), std::make_tuple(2, 2, static_cast<CFeature*>(nullptr)));
}

// Part A put C_Core into today's target folder and C_Docs elsewhere: only the first counts as installed here.
TEST_F(ComponentCosts, InstalledStateComesFromWhereAProductPutTheComponent)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    std::wstring target;
    distribution_->GetTargetPath(L"INSTALLDIR", target);
    const std::wstring productA = part_population::Wide(kCodeA);
    // The key file is there: a key path that has gone reads as absent.
    std::filesystem::create_directories(Host(target));
    // The stored key path alone is not enough; the file itself must exist for C_Core to count as
    // installed.
    std::ofstream(Host(target + L"core.dll")) << "core";
    // The id is that of C_Core in the Component table, and the next call uses that of C_Docs. The
    // products are matched by these ids, not by component names.
    msi_service::ProductStore::PutComponent(productA, {L"{C0570000-0000-4000-8000-000000000002}", target + L"core.dll", 3});
    msi_service::ProductStore::PutComponent(productA, {L"{C0570000-0000-4000-8000-000000000003}", L"C:\\Elsewhere\\docs.txt", 3});
    MsiSmartPtr<MsiDatabase> database = distribution_->GetSession()->GetActiveDatabase();
    struct Case {
        const char* what;
        const wchar_t* component;
        const wchar_t* condition;
        int attributes;
        int installed, action;
    };
    // Core is unchanged at 2 in these cases, so an action of 2 can only come from the condition.
    // It takes all three: installed here, the 0x40 bit, and a condition that is not true.
    for (const Case& c : {Case{"installed here, nothing changes", L"C_Core", L"", 0x40, 3, -1},
                          Case{"a transitive component whose condition turned false goes", L"C_Core", L"1=0", 0x40, 3, 2},
                          Case{"the same without the transitive bit stays", L"C_Core", L"1=0", 0, 3, -1},
                          Case{"an unreadable condition counts as false", L"C_Core", L"((", 0x40, 3, 2},
                          Case{"installed in another folder counts as absent", L"C_Docs", L"1=0", 0x40, 2, -1}}) {
        int installed = 0, action = 0;
        Feature(L"Core")->ComputeComponentAction(*database, c.component, c.condition, c.attributes, installed, action,
                                                 nullptr, false);
        EXPECT_EQ(std::make_pair(installed, action), std::make_pair(c.installed, c.action)) << c.what;
    }

    // Removing Core frees what C_Core takes; C_F1 and C_Shared were never put there.
    Choose(L"Core", 2, 3);
    SetFreeBytes(int64_t(1) << 30);
    DriveCostMap costs;
    EXPECT_EQ(distribution_->CalculateDiskCost(costs), 0u);
    // Ten units of 4 KiB; on 4 KiB clusters the three files add no rounding.
    EXPECT_EQ(costs[L"C:\\"].requiredBytes, -40960);
}

// A page double on this thread: it records the wait cursor and answers the disk-usage check.
struct DiskUsagePage {
    // Messages and answer are static because a window procedure has no object to reach; each case
    // clears and sets them again.
    static inline std::vector<std::pair<UINT, WPARAM>> messages;
    static inline LRESULT answer = 0;
    static LRESULT Procedure(HWND, UINT message, WPARAM wParam, LPARAM)
    {
        messages.emplace_back(message, wParam);
        // Only message 1058 gets the prepared answer; the cursor messages get 0.
        return message == 1058 ? answer : 0;
    }
};

TEST_F(ComponentCosts, TheDiskSpaceCheckAsksThePageOnlyWhenADriveIsShort)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    Choose(L"Core", 3);
    // The page is a real window of this thread as far as the engine can tell, so its messages
    // arrive in Procedure during the check.
    HWND page = win32::RegisterWindow(&DiskUsagePage::Procedure);
    struct Case {
        const char* what;
        int64_t free;
        LRESULT answer;
        bool passed;
        std::vector<std::pair<UINT, WPARAM>> messages;
    };
    const std::vector<std::pair<UINT, WPARAM>> cursor = {{1059, 1}, {1059, 0}};
    // The question comes after the second 1059, so the wait cursor is gone before the user has to
    // decide.
    const std::vector<std::pair<UINT, WPARAM>> asked = {{1059, 1}, {1059, 0}, {1058, 0}};
    // Core needs 49152 bytes, so 1000 free are too few. The first case prepares the refusing
    // answer, 112, and passes all the same, since the page is not asked.
    for (const Case& c : {Case{"enough space", 1 << 30, 112, true, cursor},
                          Case{"short, the user goes on anyway", 1000, 0, true, asked},
                          Case{"short, the user goes back", 1000, 112, false, asked}}) {
        SetFreeBytes(c.free);
        DiskUsagePage::messages.clear();
        DiskUsagePage::answer = c.answer;
        // Preset to the opposite of what is expected, so a check that did not store its result
        // would be noticed.
        distribution_->SetDiskSpaceCheckResult(!c.passed);
        EXPECT_EQ(distribution_->CheckDiskSpace(page), c.passed) << c.what;
        EXPECT_EQ(distribution_->GetDiskSpaceCheckResult(), c.passed) << c.what;
        EXPECT_EQ(DiskUsagePage::messages, c.messages) << c.what;
    }
    win32::UnregisterWindow(page);
}

TEST_F(ComponentCosts, WithoutAPageAShortDriveStopsTheInstallWithALogLine)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    Choose(L"Core", 3);
    SetFreeBytes(1000);
    // Without a page nobody can agree to go on, so a shortage is a refusal.
    EXPECT_FALSE(distribution_->CheckDiskSpace(nullptr));
    EXPECT_FALSE(distribution_->GetDiskSpaceCheckResult());
    SetFreeBytes(1 << 30);
    EXPECT_TRUE(distribution_->CheckDiskSpace(nullptr));
    // Read only after both checks, because LogText destroys the distribution.
    const std::string log = LogText();
    const std::string line = "KovoInstaller: Disk space check: a volume lacks space for this installation and there is "
                             "no page to ask; the installation does not go on.\r\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // Comparing from the line to the end of the log proves two things at once: the line stands
    // there once, and the second check wrote nothing after it.
    EXPECT_EQ(log.substr(log.find(line)), line) << "the passing check logs nothing";
}

// Writing an answer file installs nothing, so nothing is costed and no drive is short.
TEST_F(ComponentCosts, GeneratingASpecFileCostsNothing)
{
    LoadCosted(L"/q /log C:\\cost.log /generatespecfile C:\\answers.ini");
    ASSERT_FALSE(HasFailure());
    Choose(L"Core", 3);
    // Would be far too little for Core's 49152 bytes if anything were costed.
    SetFreeBytes(1000);
    DriveCostMap costs;
    EXPECT_EQ(distribution_->CalculateDiskCost(costs), 0u);
    // Not even a drive record is made, so the volume was not measured either.
    EXPECT_TRUE(costs.empty());
    EXPECT_TRUE(distribution_->CheckDiskSpace(nullptr));
}

TEST_F(ComponentCosts, TheFrameworksMarkerSwitchesFeaturesOff)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    // A row the package could not have carried into costing: its condition cannot be read.
    distribution_->GetSession()->GetActiveDatabase()->ExecuteQuery(
        L"INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES ('Huge', 0, "
        L"'QVXKB_DISABLED_THIS_FEATURE AND ((') TEMPORARY");
    // DISABLEDOCS is 1, and the marker property has no value and so differs from "x", which makes
    // the condition true. A feature counts as disabled only when its condition both names the
    // marker and holds.
    EXPECT_TRUE(distribution_->IsFeatureDisabledByCondition(Feature(L"Docs"))) << "marker and a true condition";
    EXPECT_FALSE(distribution_->IsFeatureDisabledByCondition(Feature(L"Core"))) << "true, but no marker";
    EXPECT_FALSE(distribution_->IsFeatureDisabledByCondition(Feature(L"Huge"))) << "a condition that cannot be read";
    EXPECT_FALSE(distribution_->IsFeatureDisabledByCondition(Feature(L"Own"))) << "no Condition row";
}

// A newer Part A is installed, and a dependent of it needs its feature Main, which is installed locally.
TEST_F(ComponentCosts, ANewerVersionWithDependentsIsWarnedAbout)
{
    LoadCosted();
    ASSERT_FALSE(HasFailure());
    const std::wstring newer = L"{A0000000-0000-4000-8000-0000000000A9}";
    msi_service::ProductEntry product;
    product.productCode = newer;
    // Sharing part A's upgrade code with a higher version is what makes this product the newer
    // version.
    product.upgradeCode = part_population::Wide(part_population::pm::kUpgradeA);
    product.version = L"3.0.0.0";
    product.language = 1033;
    product.state = 5;
    product.packageCode = L"{A0000000-0000-4000-8000-00000000A090}";
    product.name = L"Part A 3.0";
    product.versionStringRegistered = true;
    msi_service::ProductStore::PutProduct(product);
    msi_service::ProductStore::PutFeature(newer, {L"Main", L"", 3});
    HKEY key = nullptr;
    // The dependent is registered under the newer product's code, not under part A's, with Runtime
    // as its own key.
    const std::wstring path = std::wstring(QVDependentList::KeyPath()) + newer + L"\\Runtime";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    const auto text = [&](const wchar_t* name, const std::wstring& value) {
        // The registry wants the size in bytes with the terminating null: "Main" is 4 + 1
        // characters of 2 bytes, so 10.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
    };
    text(L"Feature_", L"Main");
    text(L"Infocode", L"NEWER1");
    const DWORD resolved = 8;
    RegSetValueExW(key, L"Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&resolved), sizeof resolved);
    RegCloseKey(key);
    // Drops a list that may have been read before the key existed, so the next use reads the
    // registry again.
    delete QVDependentList::Instance();

    distribution_->WarnNewerVersionInstalled();
    // Dropped again so that the dependent written here does not stay in memory for later tests.
    delete QVDependentList::Instance();
    const std::string log = LogText();
    const size_t at = log.find("KovoInstaller: WARNING:");
    ASSERT_NE(at, std::string::npos) << log;
    // The comparison runs to the end of the log, so a second warning or any later line would fail
    // it. The info code in the text is the registry's Infocode value.
    EXPECT_EQ(log.substr(at),
              "KovoInstaller: WARNING: Part A cannot install because a newer version already exists on the system. "
              "The installed newer version has missing dependencies and may not function as expected. If any "
              "products depending on Part A are installed from this installer, they also may not function as "
              "expected. For more information, look up info code NEWER1 on the Quorvant information web page.\r\n")
        << "one warning, for the newer version only";
}

}  // namespace
