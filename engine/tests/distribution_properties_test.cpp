// The properties the load hands the merged session: configuration and command-line values, the requested-path rows,
// what the installed versions of this distribution say, and the development-environment test.
#include "distribution_test_fixture.h"
#include "engine/Part.h"
#include "msi/MsiRecord.h"
#include "msi/MsiView.h"
#include "msi/QVDistributionInfo.h"
#include "msi/QVDistributionList.h"
#include "platform/win32/registry.h"

namespace {

using namespace distribution_tests;

// Builds a distribution, runs one engine step on it and reads the resulting properties back from
// distribution_. The QVDistributionList singleton is the state shared with the engine, so it is
// dropped on both sides of a test and records put in by AddInstalled do not reach the next one.
// Tests that depend on a command line call StartApp before they configure, because the
// configuration and the distribution object are built on top of it. Property values are then
// compared as text, whether they came from setup.ini, the command line, the installed records or
// the engine.
class DistributionProperties : public DistributionLoad {
protected:
    void SetUp() override
    {
        DistributionLoad::SetUp();
        delete QVDistributionList::Instance();  // read afresh from this machine
    }
    void TearDown() override
    {
        delete QVDistributionList::Instance();
        DistributionLoad::TearDown();
    }

    // The result of GetProperty is dropped and value starts empty, so a comparison with L"" cannot
    // tell a property that was not set from one set to empty text.
    std::wstring Property(const wchar_t* name)
    {
        std::wstring value;
        distribution_->GetProperty(name, value);
        return value;
    }

    // Goes through the list singleton, so it has to run after SetUp and before
    // SetDistributionProperties looks for installed versions. The same GUID may be added more than
    // once, with different versions.
    static void AddInstalled(const wchar_t* guid, const wchar_t* version, const wchar_t* title)
    {
        QVDistributionInfo record;
        record.SetDistributionGUID(guid);
        record.SetDistributionVersion(version);
        record.SetTitle(title);
        record.SetDistributionLanguage(L"1033");
        QVDistributionList::Instance()->Add(record);
    }
};

TEST_F(DistributionProperties, CommandLineWinsOverMergedPropertiesAndPartPropertiesStayWithTheirPart)
{
    StartApp(L"/q /prop REBOOT=Force,EXTRA=yes");
    Configure();
    Load();
    ASSERT_FALSE(HasFailure());
    distribution_->SetPropertyValues();
    EXPECT_EQ(Property(L"ALLUSERS"), L"1");
    EXPECT_EQ(Property(L"REBOOT"), L"Force");
    EXPECT_EQ(Property(L"EXTRA"), L"yes");
    EXPECT_EQ(Property(L"PARTA_MODE"), L"") << "a part's own property stays out of the session";
    CPart* partA = distribution_->FindPartByProductCode(L"{D0000000-0000-0000-0000-0000000000A1}");
    EXPECT_EQ(partA->ownProperties, (std::map<std::wstring, std::wstring>{{L"PARTA_MODE", L"full"}}));
}

TEST_F(DistributionProperties, EngineRequestedPathsAreAddedOnceWhenThePackageHasThePathTables)
{
    // The package brings two rows of its own, VNDETECTED and OWNDIR. Five more are expected from
    // the engine, which makes seven.
    ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n",
                   {{"QVPathsRequested", "Property_\ns72\nQVPathsRequested\tProperty_\nVNDETECTED\nOWNDIR\n"},
                    {"QVPathsDir", "Property_\tValueExclusive\ns72\tS72\nQVPathsDir\tProperty_\n"}});
    ASSERT_FALSE(HasFailure());
    distribution_->SetPropertyValues();
    // The second call must add nothing: the rows are there by now, and a repeated insert would
    // show up as a duplicate or an error.
    distribution_->SetPropertyValues();
    MsiSmartPtr<MsiView> view = distribution_->GetSession()->GetActiveDatabase()->ExecuteQuery(
        L"SELECT Property_ FROM QVPathsRequested ORDER BY Property_");
    std::vector<std::wstring> rows;
    for (MsiSmartPtr<MsiRecord> row = view->Fetch(); row; row = view->Fetch())
        rows.push_back(row->GetString(1).GetString());
    // Sorted again here so that the comparison does not rest on how the database orders text.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"OWNDIR", L"QVPRODUCTCACHEDIR", L"QVPUBAPPDATADIR", L"SEQUORADETECTED",
                                               L"TPXDETECTED", L"VNDETECTED", L"VNDETECTED64"}));
}

TEST_F(DistributionProperties, InstalledVersionsOfThisDistributionAreReportedWhateverTheirOrder)
{
    struct Case {
        std::vector<std::pair<const wchar_t*, const wchar_t*>> installed;  // {GUID, version}
        const wchar_t* detected;
        const wchar_t* version;
        const wchar_t* same;
    };
    const wchar_t* own = L"{11111111-2222-3333-4444-555555555555}";
    const Case cases[] = {
        {{}, L"NO", L"", L"NO"},
        {{{own, L"1.0.0.0"}, {own, L"2.0.0.0"}}, L"YES", L"2.0.0.0", L"NO"},
        {{{own, L"2.0.0.0"}, {own, L"1.0.0.0"}}, L"YES", L"2.0.0.0", L"NO"},
        {{{L"{99999999-2222-3333-4444-555555555555}", L"9.0.0.0"}, {own, L"1.2.3.4"}}, L"YES", L"1.2.3.4", L"YES"},
        // The same version written otherwise is another text: not the same version.
        {{{own, L"01.02.03.04"}}, L"YES", L"01.02.03.04", L"NO"},
        {{{own, L"01.02.03.04"}, {own, L"1.2.3.4"}}, L"YES", L"01.02.03.04", L"YES"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh machine and an empty list. TearDown comes first because the
        // framework has already run SetUp, and the framework's own TearDown later closes the last
        // case.
        TearDown();
        SetUp();
        StartApp(L"/qb /tree");
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
        ASSERT_FALSE(HasFailure());
        for (const auto& [guid, version] : c.installed)
            AddInstalled(guid, version, (std::wstring(L"Title ") + version).c_str());
        distribution_->SetDistributionProperties();
        EXPECT_EQ(Property(L"QVTHISDISTRIBUTIONDETECTED"), c.detected);
        EXPECT_EQ(Property(L"QVTHISDISTRIBUTIONINSTALLEDVERSION"), c.version);
        // The title must come from the same record as the reported version, which is why each
        // title is built from its version.
        EXPECT_EQ(Property(L"QVTHISDISTRIBUTIONINSTALLEDTITLE"), *c.version ? L"Title " + std::wstring(c.version) : L"");
        EXPECT_EQ(Property(L"QVTHISDISTRIBUTIONSAMEVERSIONDETECTED"), c.same);
    }
    // The loop leaves the last case loaded, and these checks read its session. It was started with
    // /qb, so a basic run counts as silent too.
    EXPECT_EQ(Property(L"INSTALLLEVEL"), L"32767");
    EXPECT_EQ(Property(L"QVRUNNINGINMAINTENANCEMODE"), L"1");
    EXPECT_EQ(Property(L"QVRUNNINGINSILENTMODE"), L"1");
    EXPECT_EQ(Property(L"QVRUNNINGINMERGED"), L"1");
    EXPECT_EQ(Property(L"QVKOVOLANGID"), L"1033");
    EXPECT_EQ(Property(L"QVKOVODISTROOT"), L"C:\\dist\\");
    EXPECT_EQ(Property(L"QVPATHSVALIDATEDIRTABLE"), L"");
    EXPECT_EQ(Property(L"QVKOVOINSTALLERVERSIONNUMERIC"), distribution_->GetInstallerVersionText());
}

TEST_F(DistributionProperties, DevelopmentEnvironmentFromPropertiesOrTheRegisteredClientAde)
{
    ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
    ASSERT_FALSE(HasFailure());
    EXPECT_FALSE(distribution_->IsDevelopmentEnvironmentDetected());
    distribution_->SetProperty(L"QVXkbClientADE", L"0");
    EXPECT_FALSE(distribution_->IsDevelopmentEnvironmentDetected()) << "\"0\" is no development environment";
    distribution_->SetProperty(L"TPXDETECTED", L"no");
    EXPECT_FALSE(distribution_->IsDevelopmentEnvironmentDetected());
    distribution_->SetProperty(L"TPXDETECTED", L"yes");
    EXPECT_TRUE(distribution_->IsDevelopmentEnvironmentDetected());
    // Cleared so that from here on the registry alone can turn the answer to true.
    distribution_->SetProperty(L"TPXDETECTED", L"");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer\\XKB\\ClientADEs\\One", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_FALSE(distribution_->IsDevelopmentEnvironmentDetected()) << "a subkey without ProductCode";
    const wchar_t code[] = L"{A}";
    // Three characters and the terminator make 4 * 2 = 8 bytes. sizeof would give 16 where wchar_t
    // takes four bytes.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(code) + 1) * 2);  // UTF-16 bytes, as Windows counts them
    ASSERT_EQ(RegSetValueExW(key, L"ProductCode", 0, REG_SZ, reinterpret_cast<const BYTE*>(code), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The earlier false answers must not be remembered: the same object has to see the new value.
    EXPECT_TRUE(distribution_->IsDevelopmentEnvironmentDetected());
}

TEST_F(DistributionProperties, ProductCachingFollowsTheCommandLineTheSavedSettingAndTheDevelopmentEnvironment)
{
    struct Case {
        const wchar_t* arguments;
        bool developmentEnvironment;
        int mode;
    };
    // In order: each case sees the setting the earlier ones saved.
    const Case cases[] = {
        {L"/q", false, 0},
        {L"/q", true, 1},
        {L"/q /installCache:enable", false, 2},
        {L"/q", false, 2},
        {L"/q /installCache:disable", true, 1},
        {L"/q", false, 0},
        {L"/q /installCache:once", false, 2},
        {L"/q", false, 0},
        {L"/q /installCache:enable /cacheProductInstallers no", false, 0},
        {L"/q /cacheProductInstallers yes", false, 2},
    };
    // No TearDown between the cases, unlike the installed-versions test: the saved setting has to
    // survive from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        StartApp(c.arguments);
        ConfigureSmall("[Volume Labels]\n1=ONE\n[Parts]\nA=1\n[A]\nPath=merged.msi\n");
        ASSERT_FALSE(HasFailure());
        distribution_->SetProperty(L"QVPUBAPPDATADIR", L"C:\\ProgramData\\");
        if (c.developmentEnvironment)
            distribution_->SetProperty(L"VNDETECTED64", L"Yes");
        distribution_->DecideProductCaching();
        EXPECT_EQ(distribution_->GetProductCachingMode(), c.mode);
    }
}

TEST_F(DistributionProperties, MergedPropertiesAreCapturedWithTheValuesTheSessionHoldsNow)
{
    StartApp(L"/q /prop REBOOT=Force,EXTRA=yes");
    Configure();
    ASSERT_FALSE(HasFailure());
    distribution_->SetPropertyValues();
    // Changed after SetPropertyValues, so a capture that went back to the configured value would
    // give 1 instead of 2.
    distribution_->SetProperty(L"ALLUSERS", L"2");
    // EXTRA is "yes" in the session but was given on the command line alone. It is no merged
    // property, so the capture leaves the caller's entry as it is.
    std::map<std::wstring, std::wstring> captured{{L"EXTRA", L"kept"}};
    distribution_->AddMergedProperties(captured);
    EXPECT_EQ(captured, (std::map<std::wstring, std::wstring>{
                            {L"ALLUSERS", L"2"}, {L"REBOOT", L"Force"}, {L"EXTRA", L"kept"}}));
}

}  // namespace
