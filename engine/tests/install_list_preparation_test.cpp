// The install list of a run: planned parts, the baseline providers the core part needs (as the versions list and
// the version limits decide, with the driver read cut where it is), and the pass-through values.
#include "engine/InstallListPreparation.h"

#include "engine/tests/part_population_fixture.h"
#include "msi/MsiSession.h"

#include <gtest/gtest.h>

namespace {

using namespace part_population;

// Packs four 16-bit fields into one number, the first in the highest bits, so that plain integer
// comparison orders versions: V(2, 0, 0, 0) is greater than V(1, 9, 9, 9). The casts come before
// the shifts because a uint16_t is promoted to int, which is too narrow for a shift by 48.
uint64_t V(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    return (uint64_t(a) << 48) | (uint64_t(b) << 32) | (uint64_t(c) << 16) | d;
}

// One row of the decision table. The name is printed when the row fails.
struct ProviderCase {
    const char* name;
    BaselineProviderDrivers drivers;
    std::wstring driver;
    std::wstring secondary;
    bool needed;
};

// The drivers hold the versions list, then minimum and maximum for the driver value, then the same
// pair for the secondary value. A limit of 0 means that there is none on that side, but with no
// list and no limit at all the provider is not needed.
TEST(BaselineProviderNeed, VersionsListAndLimitsDecide)
{
    // The list is searched as text: "2" is found inside "v2.5" and counts as a match, while "3" is
    // not found. An empty driver is refused, although an empty text could be found anywhere.
    const BaselineProviderDrivers listed{L"v1.0;v2.5", 0, 0, 0, 0};
    const BaselineProviderDrivers range{L"", V(1, 0, 0, 0), V(2, 0, 0, 0), 0, 0};
    const BaselineProviderDrivers minimumOnly{L"", V(8, 0, 0, 0), 0, 0, 0};
    const BaselineProviderDrivers maximumOnly{L"", 0, V(3, 0, 0, 0), 0, 0};
    // Each value is held against its own pair only. A driver of 5.5 lies between these limits and
    // still does not count, because they are the secondary ones.
    const BaselineProviderDrivers secondary{L"", 0, 0, V(5, 0, 0, 0), V(6, 0, 0, 0)};
    const ProviderCase cases[] = {
        {"listed version", listed, L"2.5", L"", true},
        {"version not listed", listed, L"3", L"", false},
        {"text found inside a listed version", listed, L"2", L"", true},
        {"empty driver never matches the list", listed, L"", L"", false},
        {"no list, no limits", {L"", 0, 0, 0, 0}, L"2.5", L"", false},
        {"maximum is exclusive", range, L"2.0.0.0", L"", false},
        {"minimum is inclusive", range, L"1.0.0.0", L"", true},
        {"inside the range", range, L"1.5", L"", true},
        {"below the range", range, L"0.9.9.9", L"", false},
        {"minimum only", minimumOnly, L"9.1", L"", true},
        {"maximum only", maximumOnly, L"2.9", L"", true},
        {"secondary inside", secondary, L"", L"5.5", true},
        {"secondary at its maximum", secondary, L"", L"6.0", false},
        {"driver limits do not judge the secondary value", range, L"", L"1.5", false},
        {"secondary limits do not judge the driver value", secondary, L"5.5", L"", false},
    };
    for (const ProviderCase& c : cases)
        EXPECT_EQ(c.needed, IsBaselineProviderNeeded(c.drivers, c.driver, c.secondary)) << c.name;
}

// Builds the part-model distribution with baseline keys and package properties chosen by the test.
// The tests then plan parts with ForceInstall and let the distribution collect its install list.
class InstallList : public PartPopulation {
protected:
    // The part-model distribution with part A as the configuration explorer's core part; `sections` follow.
    void LoadWithCore(const std::string& baselineKeys, const std::map<std::string, std::string>& properties,
                      const std::vector<kovo_testing::IdtTable>& tables = {})
    {
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        built_ = kovo_testing::BuildPartModelDistribution(folder_, Host(L"C:\\dist"), true);
        // Properties and tables go into the package before the distribution is populated from it
        // below.
        kovo_testing::AddProperties(built_.merged, properties);
        if (!tables.empty())
            kovo_testing::ImportTables(built_.merged, tables);
        kovo_testing::SeedPartModelProducts();
        std::string ini = built_.setupIni;
        const std::string baseline = "[Baseline]\r\n";
        // The keys have to land directly below the section's header, or they would belong to
        // another section.
        ini.insert(ini.find(baseline) + baseline.size(), baselineKeys);
        ini += "[UpgradeCodes]\r\nZEBCORE=" + std::string(pm::kUpgradeA) + "\r\n";
        WriteIni(std::string(kMinimalIni) + ini);
        EarlyPhases();
        config_->Populate();
        distribution_ = std::make_unique<CDistribution>(*config_);
        config_->AttachDistribution(distribution_.get());
        distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
    }

    // Section names of the list, in order.
    static std::vector<std::wstring> Sections(const std::vector<CPart*>& list)
    {
        std::vector<std::wstring> names;
        for (const CPart* part : list)
            names.push_back(part->configuration->GetSectionName());
        return names;
    }
};

// The driver value "2" is found inside "v2.5", so the provider is needed. It comes after the
// planned parts A and C, which makes three parts to install.
TEST_F(InstallList, PlannedPartsThenTheNeededProviderForced)
{
    LoadWithCore("Versions=v1.0 v2.5\r\nDriverProperty=BASEDRIVER\r\n", {{"BASEDRIVER", "2"}});
    Part(pm::kCodeA).ForceInstall();
    Part(pm::kCodeC).ForceInstall();
    std::vector<CPart*> list;
    distribution_->CollectInstallList(list);
    ASSERT_EQ((std::vector<std::wstring>{L"Part A", L"Part C", L"Baseline"}), Sections(list));
    EXPECT_EQ(4, list[2]->plannedAction);
    EXPECT_EQ(L"Baseline 8", list[2]->productName);
    EXPECT_EQ(3, distribution_->GetPartsToInstall());
    // The provider was not among the parts before; collecting the list appended it as the
    // distribution's last part.
    EXPECT_EQ(list[2], distribution_->GetPart(distribution_->GetPartCount() - 1)) << "the distribution owns it";
}

// The driver value 2.5 is listed, so the version alone would call for the provider. It stays out
// because part A, the core, has nothing planned, and no part is added to the distribution either.
TEST_F(InstallList, CoreWithoutPlannedActionAddsNoProvider)
{
    LoadWithCore("Versions=v2.5\r\nDriverProperty=BASEDRIVER\r\n", {{"BASEDRIVER", "2.5"}});
    Part(pm::kCodeB).ForceInstall();
    const size_t parts = distribution_->GetPartCount();
    std::vector<CPart*> list;
    distribution_->CollectInstallList(list);
    EXPECT_EQ(std::vector<std::wstring>{L"Part B"}, Sections(list));
    EXPECT_EQ(parts, distribution_->GetPartCount());
    EXPECT_EQ(1, distribution_->GetPartsToInstall());
}

TEST_F(InstallList, NothingPlannedGivesAnEmptyList)
{
    LoadWithCore("", {});
    std::vector<CPart*> list;
    distribution_->CollectInstallList(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0, distribution_->GetPartsToInstall());
}

// Changes one thing at a time: the provider is covered only once part B has both a matching code
// and a planned action.
TEST_F(InstallList, ProviderCoveredByAPartOverTheCoreCodesLength)
{
    // The provider's code is part B's with text after it: only the core code's 38 characters are compared.
    LoadWithCore("Versions=v2.5\r\nDriverProperty=BASEDRIVER\r\n", {{"BASEDRIVER", "2.5"}});
    CConfigInfo::ZebBaselinePartInfo* provider = Provider(L"Baseline");
    ASSERT_NE(nullptr, provider);
    Part(pm::kCodeA).ForceInstall();
    EXPECT_FALSE(distribution_->IsBaselineProviderCovered(*provider)) << "no part has its code";

    CPart& b = Part(pm::kCodeB);
    const std::wstring ownCode = b.upgradeCode;
    // The suffix makes the code longer than 38 characters, so a comparison of the whole text would
    // find it different.
    b.upgradeCode = Wide(pm::kUpgradeBaseline) + L"-more";
    EXPECT_FALSE(distribution_->IsBaselineProviderCovered(*provider)) << "part B has nothing to do";
    b.ForceInstall();
    EXPECT_TRUE(distribution_->IsBaselineProviderCovered(*provider));
    b.upgradeCode = L"{f0000000-0000-4000-8000-00000000ffff}";
    EXPECT_FALSE(distribution_->IsBaselineProviderCovered(*provider)) << "compared case-sensitively";
    // Gives the part its own code back, as b refers to the distribution's part and not to a copy.
    b.upgradeCode = ownCode;
}

// The value has 28 characters. A buffer of 24 keeps 23 of them and the terminator, while the
// secondary capacity holds the value whole.
TEST_F(InstallList, DriverValueIsReadIntoTwentyFourCharacters)
{
    // The list names only the value's first 23 characters followed by another one: the whole value is not in
    // it, the value as the 24-character buffer holds it is.
    const std::string longValue = "1234567890123456789012345678";
    // After the 23 shared characters the list has X where the value goes on with 4, so only the
    // shortened value can be found in it.
    LoadWithCore("Versions=v12345678901234567890123X\r\nDriverProperty=BASEDRIVER\r\n", {{"BASEDRIVER", longValue}});
    MsiSmartPtr<MsiSession> session = distribution_->GetSession();
    EXPECT_EQ(L"12345678901234567890123",
              ReadPropertyInto(session->GetHandle(), L"BASEDRIVER", kDriverPropertyCapacity));
    EXPECT_EQ(Wide(longValue.c_str()),
              ReadPropertyInto(session->GetHandle(), L"BASEDRIVER", kSecondaryDriverPropertyCapacity));
    Part(pm::kCodeA).ForceInstall();
    std::vector<CPart*> list;
    distribution_->CollectInstallList(list);
    // The provider in the list shows that the collection itself reads the driver value through the
    // short buffer.
    EXPECT_EQ((std::vector<std::wstring>{L"Part A", L"Baseline"}), Sections(list));
}

// Of the directories, DOCS_2, INSTALLDIR and TARGETDIR pass. ProgramFilesFolder and Docs, with
// lower-case letters, and the name with a dot and a GUID do not.
TEST_F(InstallList, PassThroughDirectoriesAndProperties)
{
    const kovo_testing::IdtTable directories{
        "Directory",
        {"Directory", "Directory_Parent", "DefaultDir"},
        {"s72", "S72", "l255"},
        {"Directory"},
        {{"TARGETDIR", "", "SourceDir"},
         {"ProgramFilesFolder", "TARGETDIR", "."},
         {"INSTALLDIR", "ProgramFilesFolder", "Fixture"},
         {"DOCS_2", "INSTALLDIR", "Docs"},
         {"DOCS.0A1B2C3D_4E5F_6A7B_8C9D_0E1F2A3B4C5D", "INSTALLDIR", "Packed"},
         {"Docs", "INSTALLDIR", "Lower"}}};
    // The word has to end the property's name: PARTDETECTED and XINCLUDED pass, DETECTEDNOT and
    // INCLUDEDX do not.
    LoadWithCore("", {{"PARTDETECTED", "yes"}, {"XINCLUDED", "1"}, {"DETECTEDNOT", "no"}, {"INCLUDEDX", "no"}},
                 {directories});
    MsiSmartPtr<MsiSession> session = distribution_->GetSession();
    // Directory paths are resolved by costing, CostInitialize first and CostFinalize second;
    // before that the directories have no target path to pass on.
    session->DoAction(L"CostInitialize");
    session->DoAction(L"CostFinalize");
    std::map<std::wstring, std::wstring> directoryMap, propertyMap;
    distribution_->CollectPassThroughValues(directoryMap, propertyMap);
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"DOCS_2", L"C:\\Program Files (x86)\\Fixture\\Docs\\"},
                                                    {L"INSTALLDIR", L"C:\\Program Files (x86)\\Fixture\\"},
                                                    {L"TARGETDIR", L"C:\\"}}),
              directoryMap);
    EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"PARTDETECTED", L"yes"}, {L"XINCLUDED", L"1"}}), propertyMap);
}

}  // namespace
