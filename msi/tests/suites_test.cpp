// Suites: reading volumes and distributions with gaps and damage, writing a suite whole or not at all, and
// dropping the suites whose distributions are gone.
#include "msi/KovoUnistErrors.h"
#include "msi/QVDistributionList.h"
#include "msi/QVSuiteList.h"
#include "msi/tests/records_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using records_testing::kInstaller;
using records_testing::RecordsTest;

// Checks how suites are read from the registry, written back as a whole, and removed once none of
// their distributions is registered. Most tests build suites with the two helpers of the fixture,
// write them, and compare the resulting keys and values; others plant raw keys first to see how
// gaps and odd values are read. The keys are written before the suite list is first used, because
// the tests expect it to hold what is stored by then. Removal asks a lookup about each package
// GUID, which is either the test function below, backed by a global set, or the default.
const std::wstring kSuites = kInstaller + L"Suites";

// Global because the lookup is handed over as a plain function pointer and cannot carry state of
// its own. SetUp empties it, so each test starts with nothing registered.
std::set<std::wstring> g_registered;
bool IsRegistered(const wchar_t* packageGuid) { return g_registered.count(packageGuid) != 0; }

class Suites : public RecordsTest {
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        g_registered.clear();
    }
    // Fills every text field but sets no volumes; a test that needs volumes adds them to the
    // returned copy.
    static QVSuiteDistributionInfo Distribution(const wchar_t* key, const wchar_t* packageGuid)
    {
        QVSuiteDistributionInfo distribution;
        distribution.SetKey(key);
        distribution.SetGUID(L"{DG}");
        distribution.SetPackageGUID(packageGuid);
        distribution.SetLanguage(L"1033");
        distribution.SetVersion(L"2.0");
        return distribution;
    }
    // The package GUID matters most here: it becomes the name of the suite's key, so two suites
    // with the same one write to the same place.
    static QVSuiteInfo Suite(const wchar_t* packageGuid)
    {
        QVSuiteInfo suite;
        suite.SetSuitePackageGUID(packageGuid);
        suite.SetSuiteGUID(L"{SG}");
        suite.SetSuiteVersion(L"1.0");
        return suite;
    }
};

TEST_F(Suites, VolumesAndDistributionVolumesReadWithGaps)
{
    const std::wstring suite = kSuites + L"\\{S1}";
    SetText(suite, L"SuiteGUID", L"{SG}");
    SetText(suite, L"SuitePackageGUID", L"{S1}");
    SetText(suite, L"SuiteVersion", L"1.0");
    SetNumber(suite + L"\\Volumes\\Volume1", L"Index", 1);
    SetText(suite + L"\\Volumes\\Volume1", L"Label", L"DISK1");
    // The place of a volume comes from its Index value and not from the key name, so the key Third
    // becomes volume 3.
    SetNumber(suite + L"\\Volumes\\Third", L"Index", 3);
    SetText(suite + L"\\Volumes\\Third", L"DiskPrompt", L"Insert disk 3");
    SetNumber(suite + L"\\Volumes\\Third", L"Type", 5);
    // This volume and the next two must be dropped: one has no index, 0 is below the first volume,
    // and 0x7FFFFFFF would otherwise stretch the list to over two billion entries.
    SetText(suite + L"\\Volumes\\NoIndex", L"Label", L"dropped");
    SetNumber(suite + L"\\Volumes\\Zero", L"Index", 0);
    SetNumber(suite + L"\\Volumes\\Huge", L"Index", 0x7FFFFFFF);
    const std::wstring distribution = suite + L"\\Distributions\\Main";
    SetText(distribution, L"PackageGUID", L"{P1}");
    SetNumber(distribution, L"Language", 1033);  // another type: ignored
    // This says that volume 2 of the distribution lies on suite volume 3. Volume 1 is never
    // described, so it must be filled in with 0 and an empty path.
    SetNumber(distribution + L"\\Anything", L"DistVolume", 2);
    SetNumber(distribution + L"\\Anything", L"SuiteVolume", 3);
    SetText(distribution + L"\\Anything", L"RelPath", L"main\\disk2");
    SetText(distribution + L"\\NoNumber", L"RelPath", L"ignored");

    QVSuiteList* list = QVSuiteList::Instance();
    ASSERT_EQ(list->GetCount(), 1);
    const QVSuiteInfo* read = list->GetAt(0);
    EXPECT_STREQ(read->GetSuitePackageGUID(), L"{S1}");
    // The count is the highest index accepted, not the number of volume keys: volumes 1 and 3 give
    // 3, with a blank entry at 2.
    ASSERT_EQ(read->GetVolumeCount(), 3);
    EXPECT_STREQ(read->GetVolume(1).GetLabel(), L"DISK1");
    EXPECT_EQ(read->GetVolume(2).GetIndex(), 0u);
    EXPECT_STREQ(read->GetVolume(2).GetLabel(), L"");
    EXPECT_EQ(read->GetVolume(3).GetIndex(), 3u);
    EXPECT_STREQ(read->GetVolume(3).GetDiskPrompt(), L"Insert disk 3");
    EXPECT_EQ(read->GetVolume(3).GetType(), 5u);
    // Volume numbers run from 1 to 3 here, so 0 and 4 are the nearest wrong ones on either side.
    for (int number : {0, 4}) {
        try {
            read->GetVolume(number);
            ADD_FAILURE() << number;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Invalid index");
        }
    }
    ASSERT_EQ(read->GetDistributionCount(), 1);
    const QVSuiteDistributionInfo& main = read->GetDistribution(0);
    EXPECT_STREQ(main.GetKey(), L"Main");
    EXPECT_STREQ(main.GetPackageGUID(), L"{P1}");
    // The Language value was stored as a number, so it reads as empty instead of being converted
    // to text.
    EXPECT_STREQ(main.GetLanguage(), L"");
    EXPECT_EQ(main.GetSuiteVolumes(), (std::vector<DWORD>{0, 3}));
    EXPECT_EQ(main.GetRelPaths(), (std::vector<std::wstring>{L"", L"main\\disk2"}));
    // Distributions and suites count from 0, unlike volumes, so with one entry index 1 is already
    // past the end.
    EXPECT_THROW(read->GetDistribution(1), std::out_of_range);
    EXPECT_THROW(list->GetAt(1), std::out_of_range);
}

TEST_F(Suites, WritingReplacesTheWholeSuite)
{
    // An earlier write with more volumes and another distribution.
    QVSuiteInfo earlier = Suite(L"{S1}");
    // The second volume and the distribution Old exist only in this first write, so anything left
    // of them later would show that the new suite was merged instead of replacing the old one.
    earlier.SetVolume(1, QVSuiteVolumeInfo(1, L"\\", L"{V1}", L"DISK1", L"Disk 1", 0));
    earlier.SetVolume(2, QVSuiteVolumeInfo(2, L"\\", L"{V2}", L"DISK2", L"Disk 2", 0));
    earlier.AddDistribution(Distribution(L"Old", L"{P0}"));
    earlier.WriteToRegistry();

    QVSuiteInfo suite = Suite(L"{S1}");
    suite.SetVolume(1, QVSuiteVolumeInfo(1, L"\\", L"{V1}", L"DISK1", L"Disk 1", 2));
    QVSuiteDistributionInfo main = Distribution(L"Main", L"{P1}");
    main.SetSuiteVolume(1, 1);
    main.SetRelPath(1, L"main");
    suite.AddDistribution(main);
    suite.WriteToRegistry();

    const std::wstring s = kSuites + L"\\{S1}";
    // Each entry is a key, or a key with the name, type and data of a value. Type 1 is text
    // (REG_SZ) and 4 a number (REG_DWORD). Neither Volume2 nor Old may appear.
    EXPECT_EQ(Tree(kSuites), (std::vector<std::wstring>{
                                 s,
                                 s + L"|SuiteGUID|1|{SG}",
                                 s + L"|SuitePackageGUID|1|{S1}",
                                 s + L"|SuiteVersion|1|1.0",
                                 s + L"\\Distributions",
                                 s + L"\\Distributions\\Main",
                                 s + L"\\Distributions\\Main|GUID|1|{DG}",
                                 s + L"\\Distributions\\Main|PackageGUID|1|{P1}",
                                 s + L"\\Distributions\\Main|Language|1|1033",
                                 s + L"\\Distributions\\Main|Version|1|2.0",
                                 s + L"\\Distributions\\Main\\DistVolume1",
                                 s + L"\\Distributions\\Main\\DistVolume1|DistVolume|4|1",
                                 s + L"\\Distributions\\Main\\DistVolume1|SuiteVolume|4|1",
                                 s + L"\\Distributions\\Main\\DistVolume1|RelPath|1|main",
                                 s + L"\\Volumes",
                                 s + L"\\Volumes\\Volume1",
                                 s + L"\\Volumes\\Volume1|Index|4|1",
                                 s + L"\\Volumes\\Volume1|Path|1|\\",
                                 s + L"\\Volumes\\Volume1|GUID|1|{V1}",
                                 s + L"\\Volumes\\Volume1|Label|1|DISK1",
                                 s + L"\\Volumes\\Volume1|DiskPrompt|1|Disk 1",
                                 s + L"\\Volumes\\Volume1|Type|4|2",
                             }));
    // The new tree is first built under Staging, and nothing of that may stay behind after a
    // successful write.
    EXPECT_FALSE(KeyExists(kInstaller + L"Staging"));

    // No volumes and no distributions still give both subkeys; an empty package GUID writes nothing.
    Suite(L"{S2}").WriteToRegistry();
    EXPECT_EQ(Subkeys(kSuites + L"\\{S2}"), (std::vector<std::wstring>{L"Distributions", L"Volumes"}));
    Suite(L"").WriteToRegistry();
    EXPECT_EQ(Subkeys(kSuites), (std::vector<std::wstring>{L"{S1}", L"{S2}"}));
}

TEST_F(Suites, AFailedWriteLeavesTheStoredSuiteAsItWas)
{
    QVSuiteInfo stored = Suite(L"{S1}");
    stored.AddDistribution(Distribution(L"Main", L"{P1}"));
    stored.WriteToRegistry();
    // Every failing write below is compared with this snapshot of the keys and values, so even a
    // partial change would be noticed.
    const std::vector<std::wstring> before = Tree(kSuites);

    // A distribution without a key is refused before anything is written.
    QVSuiteInfo unnamed = Suite(L"{S1}");
    unnamed.AddDistribution(Distribution(L"", L"{P2}"));
    EXPECT_THROW(unnamed.WriteToRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_EQ(Tree(kSuites), before);
    // Names must be one key each, never a path into other keys.
    QVSuiteInfo nested = Suite(L"{S1}\\Distributions");
    EXPECT_THROW(nested.WriteToRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    QVSuiteInfo pathKey = Suite(L"{S1}");
    // The backslash would make this key a path to the volume key below Main, so it is refused like
    // an empty one.
    pathKey.AddDistribution(Distribution(L"Main\\DistVolume1", L"{P2}"));
    EXPECT_THROW(pathKey.WriteToRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_EQ(Tree(kSuites), before);

    // A key name the registry refuses fails while the new tree is written aside.
    QVSuiteInfo refused = Suite(L"{S1}");
    refused.AddDistribution(Distribution(L"Main", L"{P1}"));
    // Registry key names end at 255 characters, so 300 cannot be created. The valid distribution
    // before it makes sure that the write has more than one entry to deal with when it fails.
    refused.AddDistribution(Distribution(std::wstring(300, L'k').c_str(), L"{P3}"));
    try {
        refused.WriteToRegistry();
        ADD_FAILURE() << "a 300-character key was written";
    } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
        // The error names the key at its final place under Suites, although the failure happened
        // while writing to Staging.
        EXPECT_EQ(std::wstring(error.GetKeyText()),
                  L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\Common\\Installer\\Suites\\{S1}\\Distributions\\" +
                      std::wstring(300, L'k'));
    }
    EXPECT_EQ(Tree(kSuites), before);
    EXPECT_FALSE(KeyExists(kInstaller + L"Staging"));

    // Without rights nothing changes either.
    SetElevated(false);
    EXPECT_THROW(Suite(L"{S1}").WriteToRegistry(), CKOVOUNIST_CANNOT_ACCESS_REGISTRY);
    EXPECT_EQ(Tree(kSuites), before);
}

TEST_F(Suites, UnusedSuitesAreRemoved)
{
    // One registered distribution is enough to keep a suite: {GONE} is not in the set, {HERE} is.
    QVSuiteInfo used = Suite(L"{USED}");
    used.AddDistribution(Distribution(L"A", L"{GONE}"));
    used.AddDistribution(Distribution(L"B", L"{HERE}"));
    used.WriteToRegistry();
    QVSuiteInfo gone = Suite(L"{GONE-SUITE}");
    gone.AddDistribution(Distribution(L"A", L"{GONE}"));
    gone.WriteToRegistry();
    // A suite without distributions has nothing that could keep it, so it counts as unused.
    Suite(L"{EMPTY}").WriteToRegistry();
    // A suite key without its package GUID value still goes with its record.
    SetText(kSuites + L"\\{NAMELESS}", L"SuiteGUID", L"{SG}");
    SetText(kSuites + L"\\{NAMELESS}\\Distributions\\A", L"PackageGUID", L"{GONE}");
    g_registered = {L"{HERE}"};

    QVSuiteList* list = QVSuiteList::Instance();
    // All four are loaded, the nameless one included; only {USED} may be left after the removal.
    ASSERT_EQ(list->GetCount(), 4);
    list->RemoveUnused(&IsRegistered);
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_STREQ(list->GetAt(0)->GetSuitePackageGUID(), L"{USED}");
    EXPECT_EQ(Subkeys(kSuites), std::vector<std::wstring>{L"{USED}"});

    // When the last one goes, the Suites key goes with it.
    g_registered.clear();
    // With the set emptied, {HERE} is no longer registered either, so the suite that was kept
    // before now goes.
    list->RemoveUnused(&IsRegistered);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_FALSE(KeyExists(kSuites));
}

TEST_F(Suites, SuitesThatCannotBeDeletedAreKept)
{
    QVSuiteInfo suite = Suite(L"{S1}");
    suite.AddDistribution(Distribution(L"A", L"{GONE}"));
    suite.WriteToRegistry();
    QVSuiteList* list = QVSuiteList::Instance();

    SetElevated(false);
    // The suite is unused, but without rights its key cannot be deleted, so the answer is false
    // and the record stays in the list. List and registry go on agreeing.
    EXPECT_FALSE(list->GetAt(0)->RemoveIfUnused(&IsRegistered));
    list->RemoveUnused(&IsRegistered);
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_TRUE(KeyExists(kSuites + L"\\{S1}"));

    SetElevated(true);
    // The lookup set here is used by RemoveUnused when it is called without an argument.
    QVSuiteList::SetDistributionLookup(&IsRegistered);
    list->RemoveUnused();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_FALSE(KeyExists(kSuites));
    // The lookup is static and would outlive this test; null brings back the default that the next
    // test relies on.
    QVSuiteList::SetDistributionLookup(nullptr);
}

TEST_F(Suites, ByDefaultASuiteStaysWhileOneOfItsDistributionsIsInstalled)
{
    QVDistributionInfo installed;
    installed.SetDistributionGUID(L"{D1}");
    // The default lookup matches this package GUID with the one in the suite's distribution,
    // {HERE}; the distribution's own GUID {D1} appears in no suite.
    installed.SetDistPackageGUID(L"{HERE}");
    installed.SetDistributionVersion(L"1.0.0");
    installed.SetDistributionLanguage(L"1033");
    installed.WriteToRegistry();

    QVSuiteInfo used = Suite(L"{USED}");
    used.AddDistribution(Distribution(L"A", L"{GONE}"));
    used.AddDistribution(Distribution(L"B", L"{HERE}"));
    used.WriteToRegistry();
    QVSuiteInfo unused = Suite(L"{UNUSED}");
    unused.AddDistribution(Distribution(L"A", L"{GONE}"));
    unused.WriteToRegistry();

    QVSuiteList* list = QVSuiteList::Instance();
    // No lookup is given or set, so the installed distributions decide: {USED} stays for {HERE},
    // while {UNUSED} has only {GONE} and is removed.
    list->RemoveUnused();
    delete QVDistributionList::Instance();
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_STREQ(list->GetAt(0)->GetSuitePackageGUID(), L"{USED}");
    EXPECT_EQ(Subkeys(kSuites), std::vector<std::wstring>{L"{USED}"});
}

}  // namespace
