// Costing on a real package: folders resolved after CostFinalize and moved by the caller, feature and
// component states from the install level and Condition rows, valid states, per-drive costs.
#include "platform/installer/tests/msi_test_support.h"
#include "platform/installer/tests/session_test_support.h"

#include "platform/win32/volume.h"

namespace {

using msi_test::Handle;
using session_test::TargetPath;

// Each test opens its own session on a freshly built package, moves it through costing with
// RunCosting or with single MsiDoActionW calls, and then reads back folders, states or costs. How
// far costing has come decides the answers, so several tests first ask too early and expect an
// error. The helpers wrap the calls with output parameters so that an expectation can compare one
// value. The folder is declared before the session, so the session is destroyed first and its
// package is still there.
class Costing : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_test::BuildCostingPackage(folder_);
        ASSERT_EQ(MsiOpenPackageW(folder_.WindowsPath("costing.msi").c_str(), session_.out()), ERROR_SUCCESS);
    }

    INSTALLSTATE Action(const wchar_t* feature)
    {
        // INSTALLSTATE_UNKNOWN is also a valid answer, so the value returned cannot show that a
        // call failed; the EXPECT on the return code does that.
        INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
        EXPECT_EQ(MsiGetFeatureStateW(session_, feature, &installed, &action), ERROR_SUCCESS);
        return action;
    }
    INSTALLSTATE ComponentAction(const wchar_t* component)
    {
        INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
        EXPECT_EQ(MsiGetComponentStateW(session_, component, &installed, &action), ERROR_SUCCESS);
        return action;
    }
    // Gives the space a file takes on C: in units of 512 bytes, rounded up to whole clusters. With
    // clusters of 4096 bytes, 5000 bytes take 2 clusters, or 8192 bytes, which is 16 units; 4
    // bytes take 8 units. The cluster size is read from the drive, so the expected costs follow
    // the machine the test runs on.
    static int ClusterUnits(int64_t bytes)
    {
        DWORD sectors = 0, bytesPerSector = 0, freeClusters = 0, total = 0;
        EXPECT_TRUE(GetDiskFreeSpaceW(L"C:\\", &sectors, &bytesPerSector, &freeClusters, &total));
        int64_t cluster = static_cast<int64_t>(sectors) * bytesPerSector;
        return static_cast<int>((bytes + cluster - 1) / cluster * cluster / 512);
    }
    // Every (drive, cost) the enumeration gives for a component, growing the drive buffer from 1.
    std::vector<std::pair<std::wstring, int>> Costs(const wchar_t* component, INSTALLSTATE state)
    {
        std::vector<std::pair<std::wstring, int>> costs;
        for (DWORD index = 0;; ++index) {
            std::wstring drive(1, L'\0');
            // The length passed in counts the terminator, the length handed back does not. For
            // "C:" a buffer of 1 gives ERROR_MORE_DATA and length 2, so the second try passes 3
            // characters.
            DWORD length = 1;
            // An output the call leaves unwritten stays at -99 and fails the comparison with 0 or
            // with the expected cost.
            int cost = -99, temporary = -99;
            UINT answer = MsiEnumComponentCostsW(session_, component, index, state, drive.data(), &length, &cost, &temporary);
            if (answer == ERROR_MORE_DATA) {
                drive.resize(length + 1);
                ++length;
                answer = MsiEnumComponentCostsW(session_, component, index, state, drive.data(), &length, &cost, &temporary);
            }
            if (answer == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(answer, ERROR_SUCCESS);
            // The EXPECT above does not end the loop, so a call that kept failing with some other
            // error would be repeated without end.
            if (answer != ERROR_SUCCESS)
                break;
            // Cuts the terminator off, which would otherwise make the text differ from L"C:".
            drive.resize(length);
            // The whole install's use (no component named) is given as temporary space, a component's as its cost.
            bool whole = component == nullptr || *component == L'\0';
            EXPECT_EQ(whole ? cost : temporary, 0);
            costs.emplace_back(drive, whole ? temporary : cost);
        }
        return costs;
    }

    kovo_testing::ScratchFolder folder_{"costing"};
    Handle session_;
};

TEST_F(Costing, FoldersResolveAfterCostFinalizeAndChildrenFollowAMove)
{
    EXPECT_EQ(TargetPath(session_, L"INSTALLDIR"), L"<error 267>");  // nothing is known before CostInitialize
    ASSERT_EQ(MsiDoActionW(session_, L"CostInitialize"), ERROR_SUCCESS);
    // Between CostInitialize and CostFinalize the error changes from 267 to 1609: the folder is
    // now known but has no path yet. A name the package does not have still gives 267 after
    // CostFinalize, as checked below.
    EXPECT_EQ(TargetPath(session_, L"INSTALLDIR"), L"<error 1609>");
    ASSERT_EQ(MsiDoActionW(session_, L"FileCost"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDoActionW(session_, L"CostFinalize"), ERROR_SUCCESS);

    EXPECT_EQ(TargetPath(session_, L"TARGETDIR"), L"C:\\");
    EXPECT_EQ(TargetPath(session_, L"INSTALLDIR"), L"C:\\Program Files (x86)\\Costing\\");
    EXPECT_EQ(TargetPath(session_, L"BINDIR"), L"C:\\Program Files (x86)\\Costing\\bin\\");
    EXPECT_EQ(TargetPath(session_, L"DATADIR"), L"C:\\ProgramData\\CostingData\\");
    EXPECT_EQ(session_test::Property(session_, L"BINDIR"), L"C:\\Program Files (x86)\\Costing\\bin\\");
    EXPECT_EQ(TargetPath(session_, L"NoSuchFolder"), L"<error 267>");

    // The path is given without a closing backslash and comes back with one. BINDIR lies under
    // INSTALLDIR and moves with it, in its property too, while DATADIR lies elsewhere and stays.
    ASSERT_EQ(MsiSetTargetPathW(session_, L"INSTALLDIR", L"D:\\Apps\\Moved"), ERROR_SUCCESS);
    EXPECT_EQ(TargetPath(session_, L"INSTALLDIR"), L"D:\\Apps\\Moved\\");
    EXPECT_EQ(TargetPath(session_, L"BINDIR"), L"D:\\Apps\\Moved\\bin\\");
    EXPECT_EQ(TargetPath(session_, L"DATADIR"), L"C:\\ProgramData\\CostingData\\");
    EXPECT_EQ(session_test::Property(session_, L"BINDIR"), L"D:\\Apps\\Moved\\bin\\");
    EXPECT_EQ(MsiSetTargetPathW(session_, L"NoSuchFolder", L"C:\\x"), ERROR_DIRECTORY);
    EXPECT_EQ(MsiSetTargetPathW(session_, L"INSTALLDIR", L"relative\\path"), ERROR_DIRECTORY);

    // The buffer protocol: a short buffer gets the part that fits and the full length.
    wchar_t small[6] = {};
    // Six characters leave room for five and the terminator, hence "D:\Ap". The length handed back
    // is that of the whole path "D:\Apps\Moved\bin\", 18 characters without the terminator.
    DWORD length = 6;
    EXPECT_EQ(MsiGetTargetPathW(session_, L"BINDIR", small, &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(std::wstring(small), L"D:\\Ap");
}

TEST_F(Costing, AFolderPropertySetBeforeCostFinalizeWins)
{
    // The property has to be set before costing starts, because CostFinalize takes it as the
    // folder's path, adds the closing backslash and resolves the child folders from it.
    ASSERT_EQ(MsiSetPropertyW(session_, L"INSTALLDIR", L"E:\\Chosen"), ERROR_SUCCESS);
    session_test::RunCosting(session_);
    EXPECT_EQ(TargetPath(session_, L"INSTALLDIR"), L"E:\\Chosen\\");
    EXPECT_EQ(TargetPath(session_, L"BINDIR"), L"E:\\Chosen\\bin\\");
}

TEST_F(Costing, FeatureStatesFollowInstallLevelConditionRowsAndRequests)
{
    session_test::RunCosting(session_);
    EXPECT_EQ(Action(L"Main"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(Action(L"Tools"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(Action(L"Extras"), INSTALLSTATE_UNKNOWN);  // level 200 > INSTALLLEVEL 1
    EXPECT_EQ(Action(L"Hidden"), INSTALLSTATE_LOCAL);    // Condition row NUM = 42 gives level 1
    EXPECT_EQ(Action(L"Never"), INSTALLSTATE_UNKNOWN);   // Condition row MYPROP gives level 0
    EXPECT_EQ(ComponentAction(L"CompA"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(ComponentAction(L"CompC"), INSTALLSTATE_UNKNOWN);

    // Raising the level after costing works the states out again: Extras, at level 200, is now
    // within the limit and turns local together with its component CompC.
    ASSERT_EQ(MsiSetInstallLevel(session_, 200), ERROR_SUCCESS);
    EXPECT_EQ(session_test::Property(session_, L"INSTALLLEVEL"), L"200");
    EXPECT_EQ(Action(L"Extras"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(ComponentAction(L"CompC"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(Action(L"Never"), INSTALLSTATE_UNKNOWN);   // level 0 stays off at any install level

    // Main is the parent of Tools. The feature asked for reports the request itself, while its
    // child and CompB report unknown, since they are not installed and have nothing to remove.
    ASSERT_EQ(MsiSetFeatureStateW(session_, L"Main", INSTALLSTATE_ABSENT), ERROR_SUCCESS);
    EXPECT_EQ(Action(L"Main"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(Action(L"Tools"), INSTALLSTATE_UNKNOWN);   // nothing stays under an absent parent
    EXPECT_EQ(ComponentAction(L"CompB"), INSTALLSTATE_UNKNOWN);

    ASSERT_EQ(MsiSetFeatureStateW(session_, L"Tools", INSTALLSTATE_LOCAL), ERROR_SUCCESS);
    EXPECT_EQ(Action(L"Tools"), INSTALLSTATE_LOCAL);
    EXPECT_EQ(Action(L"Main"), INSTALLSTATE_LOCAL);      // brought back with its child

    EXPECT_EQ(MsiSetFeatureStateW(session_, L"NoSuch", INSTALLSTATE_LOCAL), ERROR_UNKNOWN_FEATURE);
    EXPECT_EQ(MsiSetFeatureStateW(session_, L"Main", INSTALLSTATE_BROKEN), ERROR_INVALID_PARAMETER);
    // Both outputs may be null here; the name is still checked.
    EXPECT_EQ(MsiGetFeatureStateW(session_, L"NoSuch", nullptr, nullptr), ERROR_UNKNOWN_FEATURE);
    EXPECT_EQ(MsiGetComponentStateW(session_, L"NoSuch", nullptr, nullptr), ERROR_UNKNOWN_COMPONENT);

    // The request is made on the component itself, not on a feature. Unlike Main above, which
    // reported absent, a component that is not installed reports unknown for the same request.
    ASSERT_EQ(MsiSetComponentStateW(session_, L"CompA", INSTALLSTATE_ABSENT), ERROR_SUCCESS);
    EXPECT_EQ(ComponentAction(L"CompA"), INSTALLSTATE_UNKNOWN);  // absent and not installed: nothing to do
}

TEST_F(Costing, ValidStatesNeedCostFinalize)
{
    ASSERT_EQ(MsiDoActionW(session_, L"CostInitialize"), ERROR_SUCCESS);
    DWORD states = 0;
    EXPECT_EQ(MsiGetFeatureValidStatesW(session_, L"Main", &states), ERROR_INVALID_HANDLE_STATE);
    // The number belongs to the failed call just above, so it is read before the next call can
    // replace it.
    EXPECT_EQ(msi_test::LastErrorNumber(), 2731);
    ASSERT_EQ(MsiDoActionW(session_, L"FileCost"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDoActionW(session_, L"CostFinalize"), ERROR_SUCCESS);
    ASSERT_EQ(MsiGetFeatureValidStatesW(session_, L"Main", &states), ERROR_SUCCESS);
    // The whole mask is compared, so an additional state, such as running from source, would fail
    // the test as much as a missing one.
    EXPECT_EQ(states, INSTALLSTATE_BIT(INSTALLSTATE_ADVERTISED) | INSTALLSTATE_BIT(INSTALLSTATE_ABSENT) |
                          INSTALLSTATE_BIT(INSTALLSTATE_LOCAL));
    EXPECT_EQ(MsiGetFeatureValidStatesW(session_, L"NoSuch", &states), ERROR_UNKNOWN_FEATURE);
}

TEST_F(Costing, CostsPerDriveAddUpToTheFilesInClusters)
{
    int cost = 0;
    // Before costing, even a feature the package has is answered as unknown.
    EXPECT_EQ(MsiGetFeatureCostW(session_, L"Main", MSICOSTTREE_SELFONLY, INSTALLSTATE_LOCAL, &cost), ERROR_UNKNOWN_FEATURE);
    session_test::RunCosting(session_);

    using DriveCosts = std::vector<std::pair<std::wstring, int>>;
    EXPECT_EQ(Costs(L"CompB", INSTALLSTATE_LOCAL), (DriveCosts{{L"C:", ClusterUnits(5000)}}));
    // A component run from source takes no space, yet its drive is still listed with a cost of 0.
    EXPECT_EQ(Costs(L"CompB", INSTALLSTATE_SOURCE), (DriveCosts{{L"C:", 0}}));
    // An empty name and a null name both ask for the whole install. Files are rounded up one by
    // one: with clusters of 4096 bytes, 4 and 5000 bytes give 8 + 16 = 24 units, where rounding
    // their sum would give only 16.
    EXPECT_EQ(Costs(L"", INSTALLSTATE_UNKNOWN), (DriveCosts{{L"C:", ClusterUnits(4) + ClusterUnits(5000)}}));
    EXPECT_EQ(Costs(nullptr, INSTALLSTATE_UNKNOWN), (DriveCosts{{L"C:", ClusterUnits(4) + ClusterUnits(5000)}}));

    ASSERT_EQ(MsiGetFeatureCostW(session_, L"Main", MSICOSTTREE_SELFONLY, INSTALLSTATE_LOCAL, &cost), ERROR_SUCCESS);
    EXPECT_EQ(cost, ClusterUnits(5000));
    // The children are counted whether they are selected or not: the 10000 bytes appear here,
    // though the cost of the whole install above leaves them out.
    ASSERT_EQ(MsiGetFeatureCostW(session_, L"Main", MSICOSTTREE_CHILDREN, INSTALLSTATE_LOCAL, &cost), ERROR_SUCCESS);
    EXPECT_EQ(cost, ClusterUnits(4) + ClusterUnits(5000) + ClusterUnits(10000));
    // Counts Tools and its parent Main, but not the other children of Main.
    ASSERT_EQ(MsiGetFeatureCostW(session_, L"Tools", MSICOSTTREE_PARENTS, INSTALLSTATE_LOCAL, &cost), ERROR_SUCCESS);
    EXPECT_EQ(cost, ClusterUnits(4) + ClusterUnits(5000));

    // A temporary ReserveCost row on another drive, added after costing, is counted there.
    ASSERT_EQ(MsiSetPropertyW(session_, L"OTHERDIR", L"D:\\Data\\"), ERROR_SUCCESS);
    Handle database(MsiGetActiveDatabase(session_));
    ASSERT_NE(static_cast<MSIHANDLE>(database), 0u);
    // The fields follow the order of the question marks in the INSERT: key, component, folder,
    // local cost and source cost.
    Handle row(MsiCreateRecord(5));
    MsiRecordSetStringW(row, 1, L"Reserve1");
    MsiRecordSetStringW(row, 2, L"CompB");
    MsiRecordSetStringW(row, 3, L"OTHERDIR");
    MsiRecordSetInteger(row, 4, 100000);
    MsiRecordSetInteger(row, 5, 0);
    ASSERT_EQ(msi_test::Run(database, L"INSERT INTO `ReserveCost` (`ReserveKey`, `Component_`, `ReserveFolder`, `ReserveLocal`, "
                                      L"`ReserveSource`) VALUES (?, ?, ?, ?, ?) TEMPORARY", row), ERROR_SUCCESS);
    // D: is not a drive of this machine: its clusters are taken as 4096 bytes.
    EXPECT_EQ(Costs(L"CompB", INSTALLSTATE_LOCAL), (DriveCosts{{L"C:", ClusterUnits(5000)}, {L"D:", (100000 + 4095) / 4096 * 8}}));

    std::wstring drive(4, L'\0');
    DWORD length = 4;
    int temporary = 0;
    EXPECT_EQ(MsiEnumComponentCostsW(session_, L"NoSuch", 0, INSTALLSTATE_LOCAL, drive.data(), &length, &cost, &temporary),
              ERROR_UNKNOWN_COMPONENT);
}

TEST_F(Costing, CostsBeforeCostingAndActionsOutOfOrder)
{
    std::wstring drive(4, L'\0');
    DWORD length = 4;
    int cost = 0, temporary = 0;
    EXPECT_EQ(MsiEnumComponentCostsW(session_, L"CompA", 0, INSTALLSTATE_LOCAL, drive.data(), &length, &cost, &temporary),
              ERROR_FUNCTION_NOT_CALLED);
    // Known actions run too early fail with ERROR_FUNCTION_FAILED, whereas a name that is no
    // action gives ERROR_FUNCTION_NOT_CALLED. None of these failures spoils the session: the same
    // one completes its costing below.
    EXPECT_EQ(MsiDoActionW(session_, L"CostFinalize"), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(MsiDoActionW(session_, L"InstallValidate"), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(MsiDoActionW(session_, L"NoSuchAction"), ERROR_FUNCTION_NOT_CALLED);
    EXPECT_EQ(MsiDoActionW(0, L"CostInitialize"), ERROR_INVALID_HANDLE);
    // CostFinalize straight after CostInitialize does the file costing itself.
    ASSERT_EQ(MsiDoActionW(session_, L"CostInitialize"), ERROR_SUCCESS);
    ASSERT_EQ(MsiDoActionW(session_, L"CostFinalize"), ERROR_SUCCESS);
    EXPECT_EQ(MsiDoActionW(session_, L"InstallValidate"), ERROR_SUCCESS);
    EXPECT_EQ(session_test::Property(session_, L"OutOfDiskSpace"), L"0");
}

TEST_F(Costing, SequenceRunsTheCostingActionsInOrder)
{
    EXPECT_EQ(MsiSequenceW(session_, L"NoSuchSequence", 0), ERROR_INVALID_TABLE);
    // A name that holds a backtick and query text is answered just like the name of a missing
    // table.
    EXPECT_EQ(MsiSequenceW(session_, L"InstallExecuteSequence` WHERE 1=1 --", 0), ERROR_INVALID_TABLE);
    // The package's sequence reaches InstallInitialize, which a costing session cannot run.
    EXPECT_EQ(MsiSequenceW(session_, L"InstallExecuteSequence", 0), ERROR_FUNCTION_NOT_CALLED);
    // The sequence ended with an error, but what the costing actions before that point worked out
    // stays in the session.
    EXPECT_EQ(TargetPath(session_, L"BINDIR"), L"C:\\Program Files (x86)\\Costing\\bin\\");
    EXPECT_EQ(session_test::Property(session_, L"CostingComplete"), L"1");
}

} // namespace
