// The load's smaller readers over the part-model package: the executables' products and command lines, the
// per-product property flags taken from a part or its core part, the certificate texts with the machine's
// always-trust value, and the check of missing soft dependencies.
#include "distribution_test_fixture.h"
#include "engine/DependencyRows.h"
#include "engine/FeatureTree.h"
#include "feature/Feature.h"
#include "msi/MsiInstallerError.h"
#include "part_population_fixture.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/registry.h"
#include "platform/win32/win_app.h"

namespace {

using part_population::PartPopulation;
using kovo_testing::TabTable;
namespace pm = kovo_testing::part_model;

// Makes a std::string of a part code so that a table row can be built with +; two plain char
// pointers cannot be added.
std::string Code(const char* code)
{
    return code;
}

// Each test loads its own package through LoadWith and then calls the readers on distribution_. A
// test that checks the log ends with LogText, which tears that distribution down again.
class LoadReaders : public PartPopulation {
protected:
    // Can be called several times in one test: each call drops the old distribution before the
    // application under it is replaced. The tables come by value because two more are appended
    // here. The feature tree is not filled, so tests that need feature states call
    // FeatureTreePopulate themselves.
    void LoadWith(const std::wstring& arguments, std::vector<kovo_testing::IdtTable> tables,
                  const std::map<std::string, std::string>& properties = {})
    {
        distribution_.reset();
        UseCountingApp(arguments);
        // Only part A claims part B as its core part.
        tables.push_back(TabTable("QVProductPartProduct", "ProductCode\tPartProductCode_", "s38\ts38",
                                  "ProductCode\tPartProductCode_", {Code(pm::kCodeA) + "\t" + pm::kCodeB}));
        // Main belongs to part A, so Main's action state decides whether part A counts as being
        // installed in the soft dependency test.
        tables.push_back(TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_",
                                  {"Main\t" + Code(pm::kCodeA)}));
        Load(false, "", "", properties, tables);
        // A fatal assertion inside Load leaves only Load. This check stops the helper too, before
        // distribution_ is used.
        ASSERT_FALSE(HasFailure());
        // Sets the corePart pointers from the rows added above; the tests of the property flags
        // depend on them.
        distribution_->ResolveCoreParts();
    }

    // Destroys the distribution, the configuration and the application in that order, users before
    // what they use, and only then reads the file. It has to be the last step of a test, since all
    // three are gone afterwards.
    std::string LogText(const std::wstring& path)
    {
        distribution_.reset();
        config_.reset();
        app_.reset();
        return kovo_testing::Utf16FileAsLatin1(Host(path));
    }
};

TEST_F(LoadReaders, ExecutablesFindTheirProductAndTheirCommandLineByAKeyWithAQuote)
{
    // Tool's.exe has a row in both tables, Other.exe only a product, Off.exe and Bare.exe only a
    // command line. The apostrophe in the first key would end a quoted SQL literal early.
    LoadWith(L"/q", {TabTable("QVCustomExecuteProduct", "QVExecutable\tProductCode", "s72\ts38", "QVExecutable",
                              {"Tool's.exe\t" + Code(pm::kCodeA), "Other.exe\t" + Code(pm::kCodeB)}),
                     TabTable("QVKovoCustomExecute", "QVExecutable\tCondition\tCmdLineFormatted", "s72\tS255\tS255",
                              "QVExecutable",
                              {"Tool's.exe\tMERGEDPROP AND &Main=2\t--merged=[MERGEDPROP] \"[QVPROPTEST]\"",
                               "Off.exe\tNOT MERGEDPROP\t--never", "Bare.exe\t\tplain"})});
    MsiSmartPtr<MsiDatabase> database = distribution_->GetSession()->GetActiveDatabase();
    std::wstring product = L"stale";
    distribution_->GetCustomExecuteProduct(product, database, L"Tool's.exe");
    EXPECT_EQ(product, part_population::Wide(pm::kCodeA));
    // The variable still holds part A's code from the call before, so the empty result also shows
    // that a miss clears the output. Spliced into a query, this text would make the condition true
    // for every row and bring back a code.
    distribution_->GetCustomExecuteProduct(product, database, L"Tool' OR '1'='1");
    EXPECT_EQ(product, L"") << "the key is a value, not SQL";

    // The condition of Tool's.exe asks for the action state of Main, so the features must be known
    // before the command lines are read.
    distribution_->FeatureTreePopulate();
    // Set after the load, so the command line has to be formatted with the session's present
    // value. With MERGEDPROP at 1, the template --merged=[MERGEDPROP] "[QVPROPTEST]" becomes
    // --merged=1 "it's".
    distribution_->SetProperty(L"QVPROPTEST", L"it's");
    const struct {
        const wchar_t* executable;
        // False in two cases: a row whose condition fails, as for Off.exe, and an executable
        // without a row. An empty condition, as for Bare.exe, counts as true.
        bool found;
        const wchar_t* commandLine;
    } cases[] = {
        {L"Tool's.exe", true, L"--merged=1 \"it's\""},
        {L"Off.exe", false, L""},
        {L"Bare.exe", true, L"plain"},
        {L"Unknown.exe", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(distribution_tests::Narrow(c.executable));
        std::wstring commandLine;
        // Starts as the opposite of the expected answer, so a reader that never sets it fails the
        // test.
        bool found = !c.found;
        distribution_->ReadKovoCustomExecute(c.executable, commandLine, found);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(commandLine, c.commandLine);
    }
}

TEST_F(LoadReaders, AMissingCommandLineTableIsAnInstallerError)
{
    // No command line table is added, so ReadKovoCustomExecute throws. The product lookup for the
    // same executable below does not throw and just clears its output.
    LoadWith(L"/q", {});
    distribution_->FeatureTreePopulate();
    std::wstring commandLine;
    bool found = true;
    EXPECT_THROW(distribution_->ReadKovoCustomExecute(L"Tool.exe", commandLine, found), MsiInstallerError);
    std::wstring product = L"stale";
    distribution_->GetCustomExecuteProduct(product, distribution_->GetSession()->GetActiveDatabase(), L"Tool.exe");
    EXPECT_EQ(product, L"");
}

TEST_F(LoadReaders, PropertyFlagsComeFromThePartOrItsCorePart)
{
    // The property names carry a suffix after a dot, which the readers are not given.
    // QVPRODUCTORDERCATEGORY2 begins like the wanted name but has no dot, so a plain prefix match
    // could return Patch instead of msiengine.
    LoadWith(L"/q",
             {TabTable("QVPropertyProduct", "ProductCode\tProperty_", "s38\ts72", "ProductCode\tProperty_",
                       {Code(pm::kCodeA) + "\tQVPROD32BITOSEXC.A", Code(pm::kCodeA) + "\tQVPRODUCTORDERCATEGORY.A",
                        Code(pm::kCodeA) + "\tQVPRODUCTORDERCATEGORY2", Code(pm::kCodeB) + "\tQVHIDEFROMSUMMARYDIALOG.B",
                        Code(pm::kCodeB) + "\tQVPROD64BITOSEXC.B"})},
             {{"QVPROD32BITOSEXC.A", "1"},
              {"QVPRODUCTORDERCATEGORY.A", "msiengine"},
              {"QVPRODUCTORDERCATEGORY2", "Patch"},
              {"QVHIDEFROMSUMMARYDIALOG.B", "1"}});
    CPart& a = Part(pm::kCodeA);
    CPart& b = Part(pm::kCodeB);
    // The cases below need both links: part B leads to part A, and part A, which no other part
    // claims, leads to itself.
    ASSERT_EQ(b.corePart, &a);
    ASSERT_EQ(a.corePart, &a);
    const struct {
        CPart* part;
        // True reads the rows of the part itself, false those of its core part.
        bool usePart;
        // 2 where the 32-bit property of the part read has the value 1, as for part A; otherwise 1
        // in these cases. Part B lists only a 64-bit property without a value, so it gives 1
        // itself and 2 through its core part.
        int kind;
        bool hide;
    } cases[] = {
        {&a, true, 2, false},
        {&b, true, 1, true},  // QVPROD64BITOSEXC.B has no value
        {&b, false, 2, false},
        {&a, false, 2, false},  // a core part is its own product
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(distribution_tests::Narrow(c.part->productName + (c.usePart ? L" itself" : L" core")));
        // 0 is not an expected kind and hide starts inverted, so both outputs must really be
        // written.
        int kind = 0;
        bool hide = !c.hide;
        distribution_->ReadPropertyProductFlags(*c.part, c.usePart, kind, hide);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(hide, c.hide);
    }
    std::wstring value = L"kept";
    // The last argument works the other way round from usePart above: here true asks the core part
    // and false the part itself. Part B therefore gets part A's msiengine with true and nothing
    // with false.
    distribution_->GetPropertyProductValue(b, L"QVPRODUCTORDERCATEGORY", value, true);
    EXPECT_EQ(value, L"msiengine");
    value = L"kept";
    // A miss leaves the caller's value as it was, unlike GetCustomExecuteProduct, which clears it.
    // Callers can thus pass a default in.
    distribution_->GetPropertyProductValue(b, L"QVPRODUCTORDERCATEGORY", value, false);
    EXPECT_EQ(value, L"kept") << "part B has no value of its own";
    distribution_->GetPropertyProductValue(a, L"QVPRODUCTORDERCATEGORY", value, true);
    EXPECT_EQ(value, L"msiengine");
}

TEST_F(LoadReaders, CertificateTextsFollowTheIncludedCertificatesCompany)
{
    const struct {
        std::map<std::string, std::string> properties;
        // 0 without a certificate, 198 for the maker's own and 5014 for one named by
        // OEMCERTIFICATEINCLUDED. With both properties set, the maker's own wins.
        int textId;
        // Indexed by kind; an empty list means that the call returns false for each kind. Kind 0
        // is built from OEMCERTIFICATEINCLUDED, while kind 3 prefers OEMCOMPANYNAME and falls back
        // to the former: Acme's Tools in one case, ACME in the next.
        std::vector<std::wstring> texts;  // kinds 0 to 3
    } cases[] = {
        {{}, 0, {}},
        {{{"QVCERTIFICATEINCLUDED", "1"}, {"OEMCERTIFICATEINCLUDED", "ACME"}},
         198,
         {L"QVAlwaysTrust", L"QVINSTALLCERTIFICATE", L"QVCERTIFICATEINCLUDED", L""}},
        {{{"OEMCERTIFICATEINCLUDED", "ACME"}, {"OEMCOMPANYNAME", "Acme's Tools"}},
         5014,
         {L"ACMEAlwaysTrust", L"OEMINSTALLCERTIFICATE", L"OEMCERTIFICATEINCLUDED",
          L"Always trust software from Acme's Tools."}},
        {{{"OEMCERTIFICATEINCLUDED", "ACME"}},
         5014,
         {L"ACMEAlwaysTrust", L"OEMINSTALLCERTIFICATE", L"OEMCERTIFICATEINCLUDED",
          L"Always trust software from ACME."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textId);
        LoadWith(L"/q", {}, c.properties);
        EXPECT_EQ(distribution_->GetCertificateTextId(), c.textId);
        for (int kind = 0; kind < 4; ++kind) {
            std::wstring text = L"untouched";
            // Only the return value tells whether there is a certificate: kind 3 of the maker's
            // own is included and yet empty, and without a certificate the text is left alone.
            const bool included = distribution_->GetCertificateString(kind, text);
            EXPECT_EQ(included, !c.texts.empty()) << kind;
            EXPECT_EQ(text, included ? c.texts[kind] : L"untouched") << kind;
        }
    }
    std::wstring page;
    // The distribution of the last case is still loaded, which is why the page names ACME. A case
    // added at the end of the table would change this text.
    ASSERT_TRUE(distribution_->GetCertificateString(4, page));
    EXPECT_EQ(page, L"This installer includes driver software signed by ACME. Leave the box below checked for an "
                    L"uninterrupted installation. If you uncheck the box, your installation may be interrupted by "
                    L"one or more Microsoft Windows security dialogs.");
    // The maker's own certificate: the page text is string 199, its subtitle string 198.
    LoadWith(L"/q", {}, {{"QVCERTIFICATEINCLUDED", "1"}});
    ASSERT_TRUE(distribution_->GetCertificateString(4, page));
    EXPECT_EQ(page, L"This installer includes driver software signed by Quorvant. Leave the box below checked for an "
                    L"uninterrupted installation. If you uncheck the box, your installation may be interrupted by "
                    L"one or more Microsoft Windows security dialogs.");
    wchar_t subtitle[256] = {};
    // LoadStringW returns the number of characters copied, and 0 when the resource has no such
    // string, so this also proves that the id exists.
    ASSERT_GT(LoadStringW(AfxGetResourceHandle(), static_cast<UINT>(distribution_->GetCertificateTextId()), subtitle, 256), 0);
    EXPECT_STREQ(subtitle, L"Always trust software from Quorvant");
}

TEST_F(LoadReaders, TheAlwaysTrustValueIsReadWrittenAndDeletedInTheInstallerKey)
{
    // Without a certificate there is no value to write: the key's default value is not touched.
    LoadWith(L"/q", {});
    std::wstring none = L"1";
    // The first argument gives the direction: false writes the text to the registry, true reads
    // the value into it.
    distribution_->AccessAlwaysTrustSetting(false, none);
    distribution_->AccessAlwaysTrustSetting(true, none);
    EXPECT_EQ(none, L"");
    HKEY installer = nullptr;
    // The write above must not even have created the key. As the open fails, there is no handle to
    // close.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer", 0, KEY_READ, &installer),
              ERROR_FILE_NOT_FOUND);

    LoadWith(L"/q /log C:\\trust.log", {}, {{"OEMCERTIFICATEINCLUDED", "ACME"}});
    // Opened before the first access, so that the log compared at the end covers every read and
    // write of this distribution.
    app_->OpenLog();
    std::wstring name;
    // Kind 0 is the name of the registry value, here ACMEAlwaysTrust; it is needed below to store
    // a value past the distribution.
    ASSERT_TRUE(distribution_->GetCertificateString(0, name));
    std::wstring text = L"stale";
    distribution_->AccessAlwaysTrustSetting(true, text);
    EXPECT_EQ(text, L"") << "no key yet: nothing, and no error";

    text = L"1";
    // This write creates the key that was missing a moment ago. The text is cleared before the
    // read, so the 1 can only come from the registry.
    distribution_->AccessAlwaysTrustSetting(false, text);
    text.clear();
    distribution_->AccessAlwaysTrustSetting(true, text);
    EXPECT_EQ(text, L"1");

    // 1024 characters and the terminator do not fit in 2048 bytes: the read fails and says so.
    HKEY key = nullptr;
    // Opening without creating works only because the write above has made the key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvant\\Common\\Installer", 0, KEY_WRITE, &key),
              ERROR_SUCCESS);
    // (1024 + 1) * 2 = 2050 bytes, two more than the read has room for, which gives error 234,
    // ERROR_MORE_DATA.
    const std::wstring huge(1024, L'7');
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(huge.c_str()),
                             static_cast<DWORD>((huge.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The text still holds 1 from the last good read; a failed read must empty it instead of
    // leaving an old answer.
    distribution_->AccessAlwaysTrustSetting(true, text);
    EXPECT_EQ(text, L"");

    text.clear();
    distribution_->AccessAlwaysTrustSetting(false, text);
    distribution_->AccessAlwaysTrustSetting(true, text);
    EXPECT_EQ(text, L"") << "an empty text deletes the value";
    // The whole log is compared, so the single line also shows that a missing key and a deleted
    // value are read without any message.
    EXPECT_EQ(LogText(L"C:\\trust.log"), "KovoInstaller: Error: the value ACMEAlwaysTrust of "
                                         "HKLM\\SOFTWARE\\Quorvant\\Common\\Installer cannot be read (error 234).\r\n");
}

TEST_F(LoadReaders, OnlyTheFirstUnmetSoftDependencyOfAFeatureToInstallIsLogged)
{
    const std::string viewer = "{90000000-0000-4000-8000-000000000009}";
    const std::string driver = "{90000000-0000-4000-8000-000000000010}";
    // The viewer's row, with attributes 260, is reported as optional and the driver's, with 0, as
    // required. The third row belongs to part C and must stay out of the log throughout.
    LoadWith(L"/q /log C:\\soft.log",
             {TabTable("QVMissingSoftDependency",
                       "ProductCode\tDependencyUpgradeCode\tDependencyProductCode\tDependencyName\t"
                       "DependencyVersionMin\tDependencyversionMax\tInfocode\tAttributes",
                       "s38\ts38\tS38\tS255\tS20\tS20\tS255\tI4", "ProductCode\tDependencyUpgradeCode",
                       {Code(pm::kCodeA) + "\t" + viewer + "\t\tViewer\t1.0\t\tSee the viewer's manual\t260",
                        Code(pm::kCodeA) + "\t" + driver + "\t\tDriver\t\t\tInstall the driver\t0",
                        Code(pm::kCodeC) + "\t" + driver + "\t\tDriver for C\t\t\tNot logged\t0"})});
    distribution_->FeatureTreePopulate();
    distribution_->PopulateQvMissingSoftDependencyInfo();
    // Loading keeps the rows of every part; which of them matter is decided at the check.
    ASSERT_EQ(distribution_->GetMissingSoftDependencies().size(), 3u);
    app_->OpenLog();
    CFeature* main = distribution_->FindFeature(L"Main");

    bool required = true;
    // With Main at 2 part A's rows are skipped and the result is 1, nothing unmet. With 3 below
    // they count and the result is 0. The flag starts as true, so the check has to reset it.
    main->actionState = 2;
    EXPECT_EQ(distribution_->CheckMissingSoftDependencies(required), 1) << "nothing of part A is to be installed";
    EXPECT_FALSE(required);

    main->actionState = 3;
    EXPECT_EQ(distribution_->CheckMissingSoftDependencies(required), 0);
    EXPECT_FALSE(required) << "the first unmet one is optional";

    // With the viewer installed, the required driver is the first unmet one.
    QVPartList::Instance()->AddFromValues(L"{90000000-0000-4000-8000-0000000000A9}", L"", L"1033", L"Viewer",
                                          L"1.5.0.0", part_population::Wide(viewer.c_str()).c_str());
    for (CQvMissingSoftDependencyRow& row : distribution_->GetMissingSoftDependencies())
        row.known = false;
    EXPECT_EQ(distribution_->CheckMissingSoftDependencies(required), 0);
    EXPECT_TRUE(required);
    // The second check logged only the viewer although the driver was unmet too, and the first
    // check logged nothing. Each failed check adds one group: heading, name and information text.
    EXPECT_EQ(LogText(L"C:\\soft.log"), "KovoInstaller: Warning: Unsatisfied Optional Dependency: \r\n"
                                        "KovoInstaller: Viewer\r\n"
                                        "KovoInstaller: See the viewer's manual\r\n"
                                        "KovoInstaller: Error: Unsatisfied Required Dependency: \r\n"
                                        "KovoInstaller: Driver\r\n"
                                        "KovoInstaller: Install the driver\r\n");
}

}  // namespace
