// The engine's own cost records on a real merged package and the machine's drives: the component cost table counted
// once per pass, the volume records, and the Feature table's parent check.
#include "app/InstallerErrors.h"
#include "distribution_test_fixture.h"
#include "engine/DiskCost.h"
#include "platform/win32/machine_settings.h"

namespace {

using namespace distribution_tests;

// Works on a small distribution of one volume and one part. The tests then change the package's
// tables through the open session, or the machine's drives through its settings, before they ask
// for costs.
class DiskCost : public DistributionLoad {
protected:
    // Each pair is a table's name and its whole text in tab-separated form: column names, column
    // types, then the table name with its key, then the rows.
    void ConfigureWith(const std::vector<std::pair<std::string, std::string>>& tables)
    {
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n", tables);
    }
};

TEST_F(DiskCost, ComponentCostsAreTakenOncePerPass)
{
    // The log has to be open and the clock fixed before LoadTable runs, since the expected lines
    // at the end carry the fixed time.
    StartApp(L"/q /log C:\\setup.log");
    app_->OpenLog();
    win32::SetClock(FixedClock());
    ConfigureWith({});
    ASSERT_FALSE(HasFailure());
    // The small distribution's package has a cost table without cost columns: this one replaces it.
    MsiSmartPtr<MsiDatabase> database = distribution_->GetSession()->GetActiveDatabase();
    // The change is made in the database of the distribution's own session, so LoadTable reads the
    // new table.
    database->ExecuteQuery(L"DROP TABLE `QVComponentCost`");
    database->ExecuteQuery(L"CREATE TABLE `QVComponentCost` (`Component_` CHAR(72) NOT NULL, `FileCostsIn4KB` LONG, "
                           L"`RegCosts` LONG, `NumFiles` LONG PRIMARY KEY `Component_`)");
    database->ExecuteQuery(L"INSERT INTO `QVComponentCost` (`Component_`, `FileCostsIn4KB`, `RegCosts`, `NumFiles`) "
                           L"VALUES ('C_F1', 10, 300, 3)");
    database->ExecuteQuery(L"INSERT INTO `QVComponentCost` (`Component_`, `FileCostsIn4KB`, `RegCosts`, `NumFiles`) "
                           L"VALUES ('C_Unknown', 5, 5, 5)");
    CDistribution::QVComponentCostTable& table = distribution_->GetComponentCostTable();
    try {
        table.LoadTable();
        // A second call must add nothing: the count below stays at 1.
        table.LoadTable();
    } catch (const std::exception& error) {
        FAIL() << Described(error);
    }
    EXPECT_EQ(table.GetCount(), 1u) << "only rows of the Component table count";
    EXPECT_FALSE(distribution_->IsUsingInstallerCosting());

    // Values that neither a found nor an unknown component gives, so that the clearing of all four
    // outputs can be seen.
    uint64_t fileCost = 7;
    uint32_t registryCost = 7, files = 7;
    std::wstring directory = L"x";
    // A component without a loaded cost gives false and sets the outputs to zero and empty.
    EXPECT_FALSE(table.TakeComponentCost(L"C_Unknown", fileCost, registryCost, files, directory));
    EXPECT_EQ(std::make_tuple(fileCost, registryCost, files, directory), std::make_tuple(0ull, 0u, 0u, std::wstring()));
    // The file cost comes back as the table holds it, 10 and not 40960 bytes. The directory is no
    // column of the cost table; it belongs to the component in the package.
    ASSERT_TRUE(table.TakeComponentCost(L"C_F1", fileCost, registryCost, files, directory));
    EXPECT_EQ(std::make_tuple(fileCost, registryCost, files, directory),
              std::make_tuple(10ull, 300u, 3u, std::wstring(L"INSTALLDIR")));
    // 1 is neither the 0 of an unknown component nor the 10 of a fresh count, so it shows that a
    // repeated request writes nothing. Both refusals return false and differ only in the outputs.
    fileCost = 1;
    EXPECT_FALSE(table.TakeComponentCost(L"C_F1", fileCost, registryCost, files, directory));
    EXPECT_EQ(fileCost, 1u) << "a counted component leaves the outputs alone";
    // Clearing the marks starts a new pass over costs that stay loaded, so the same component can
    // be taken again without another LoadTable.
    table.ClearCountedMarks();
    EXPECT_TRUE(table.TakeComponentCost(L"C_F1", fileCost, registryCost, files, directory));

    const std::string expected =
        "KovoInstaller: ***Progress Info*** Start: CDistribution::QVComponentCostTable::LoadTable. Thu Mar 05 "
        "09:03:07 2026\r\nKovoInstaller: ***Progress Info*** End: CDistribution::QVComponentCostTable::LoadTable. "
        "Thu Mar 05 09:03:07 2026\r\n";
    const std::string log = LogText();
    // Without this check a shorter log would make the subtraction below wrap around, and substr
    // would throw instead of reporting a difference.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected) << "one load, logged once";
}

TEST_F(DiskCost, WithoutTheCostTableTheInstallerCosts)
{
    ConfigureWith({});
    ASSERT_FALSE(HasFailure());
    // The small distribution's package carries a cost table without cost columns: drop it.
    distribution_->GetSession()->GetActiveDatabase()->ExecuteQuery(L"DROP TABLE QVComponentCost");
    // A missing table is no error: LoadTable returns normally, loads nothing and switches the
    // distribution to the installer's own costing.
    distribution_->GetComponentCostTable().LoadTable();
    EXPECT_TRUE(distribution_->IsUsingInstallerCosting());
    EXPECT_EQ(distribution_->GetComponentCostTable().GetCount(), 0u);
}

TEST_F(DiskCost, VolumeRecordsAreMeasuredOnceWhateverTheCase)
{
    // A local copy of the settings; Save puts its changes in force for the calls that follow.
    auto settings = win32::MachineSettings::Current();
    settings.drives[L'C'].freeBytesOverride = 1000000;
    settings.drives[L'D'].mediaPresent = false;
    settings.Save();

    DriveCostMap costs;
    VolumeCost* record = nullptr;
    // 0 means success, and record then points at the entry that the map holds for the drive.
    EXPECT_EQ(DriveCostMap::GetVolume(costs, L"C:\\", record), 0u);
    EXPECT_EQ(record->availableBytes, 1000000);
    EXPECT_EQ(record->clusterSize, 4096u);
    // One byte more than the 1000000 available, the smallest requirement that does not fit.
    record->requiredBytes = 1000001;
    EXPECT_FALSE(record->HasEnoughSpace());

    // If the drive were measured again, the record would now show 5 free bytes and not 1000000.
    settings.drives[L'C'].freeBytesOverride = 5;
    settings.Save();
    VolumeCost* again = nullptr;
    EXPECT_EQ(DriveCostMap::GetVolume(costs, L"c:\\", again), 0u);
    EXPECT_EQ(again, record) << "\"c:\\\" is the record of \"C:\\\", not measured again";
    EXPECT_EQ(again->availableBytes, 1000000);

    VolumeCost* unreadable = nullptr;
    // The call fails for a drive without a medium but still leaves a usable record: -1 for the
    // unknown free space and a cluster size of 4096.
    EXPECT_NE(DriveCostMap::GetVolume(costs, L"D:\\", unreadable), 0u);
    EXPECT_EQ(unreadable->availableBytes, -1);
    EXPECT_EQ(unreadable->clusterSize, 4096u);
    unreadable->requiredBytes = INT64_MAX;
    EXPECT_TRUE(unreadable->HasEnoughSpace()) << "unknown free space counts as enough";
    // One record serves both spellings of C, and the unreadable D keeps one as well.
    EXPECT_EQ(costs.size(), 2u);
}

TEST_F(DiskCost, FeatureParentsMustExist)
{
    // X and Y' are no features, so A and B are at fault. Self names itself, a key that exists, and
    // passes. The apostrophes must survive the lookup: It's is not reported, and Y' appears in the
    // message as it stands.
    ConfigureWith({{"Feature",
                    "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\n"
                    "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\nFeature\tFeature\n"
                    "Main\t\tMain\t\t1\t1\t\t0\n"
                    "A\tX\tA\t\t2\t1\t\t0\n"
                    "Self\tSelf\tSelf\t\t3\t1\t\t0\n"
                    "It's\tMain\tQuote\t\t4\t1\t\t0\n"
                    "B\tY'\tB\t\t5\t1\t\t0\n"}});
    ASSERT_FALSE(HasFailure());
    try {
        // The check goes through the whole table before it raises one error, whose argument lists
        // the faults numbered from 1.
        distribution_->ValidateFeatureTree();
        FAIL() << "no error";
    } catch (const InvalidFeatureTree& error) {
        EXPECT_EQ(error.GetArgument<1>().value,
                  (std::vector<std::wstring>{L"1. Feature 'A' has invalid parent 'X'",
                                             L"2. Feature 'B' has invalid parent 'Y''"}));
    }
}

TEST_F(DiskCost, AValidFeatureTablePasses)
{
    ConfigureWith({});
    ASSERT_FALSE(HasFailure());
    EXPECT_NO_THROW(distribution_->ValidateFeatureTree());
}

}  // namespace
