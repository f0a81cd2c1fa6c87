// Installed parts and products: the Parts and Products records of the registry, the product catalogue, and what
// the installer's product store and the cached packages (real wixl packages) tell about a part.
#include "msi/QVDependentList.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "msi/tests/records_fixture.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using msi_service::ProductEntry;
using msi_service::ProductStore;
using records_testing::kDependencies;
using records_testing::kInstaller;
using records_testing::RecordsTest;

// Both prefixes end in a backslash because the tests append a product code straight to them.
const std::wstring kParts = kInstaller + L"Parts\\";
const std::wstring kProducts = kInstaller + L"Products\\";

// The three parts and their upgrade codes differ in the first digit, and an upgrade code ends in
// two letters where its part's code ends in one, so a mixed-up pair shows in a failure message.
const wchar_t* const kPartA = L"{A0000000-0000-0000-0000-00000000000A}";
const wchar_t* const kPartB = L"{B0000000-0000-0000-0000-00000000000B}";
const wchar_t* const kPartC = L"{C0000000-0000-0000-0000-00000000000C}";
const wchar_t* const kUpgradeA = L"{A0000000-0000-0000-0000-0000000000AA}";
const wchar_t* const kUpgradeB = L"{B0000000-0000-0000-0000-0000000000BB}";
const wchar_t* const kUpgradeC = L"{C0000000-0000-0000-0000-0000000000CC}";

// Runs the call and hands back the message of the std::out_of_range it raises, so a test can
// compare the exact wording. Without an exception the text in brackets is returned and the
// comparison fails readably; an exception of another type passes through and fails the test.
template <class Call>
std::string OutOfRangeText(Call call)
{
    try {
        call();
    } catch (const std::out_of_range& error) {
        return error.what();
    }
    return "(nothing raised)";
}

// Helpers that lay down the state the lists are read from: WritePart, WriteProduct and
// WriteDependent fill the registry, Register fills the installer's product store. The two sources
// are independent, so a test can make a part known to one and not to the other. Tests write their
// records before they first ask a list for its Instance, and call DropLists when they want changed
// records read again.
class InstalledParts : public RecordsTest {
protected:
    // Name and package code follow a fixed pattern, "Part " plus the code and {PACKAGE}, which
    // Register repeats. Tests rely on this when they look for a part by all its values.
    static void WritePart(const wchar_t* code, const wchar_t* upgradeCode, const wchar_t* version,
                          const wchar_t* language = L"1033")
    {
        const std::wstring key = kParts + code;
        SetText(key, L"UpgradeCode", upgradeCode);
        SetText(key, L"ProductVersion", version);
        SetText(key, L"ProductLanguage", language);
        SetText(key, L"ProductName", std::wstring(L"Part ") + code);
        SetText(key, L"PackageCode", L"{PACKAGE}");
    }
    // A product that lists the parts as its subkeys.
    static void WriteProduct(const wchar_t* code, int visible, const std::vector<const wchar_t*>& parts)
    {
        const std::wstring key = kProducts + code;
        SetText(key, L"Name", std::wstring(L"Product ") + code);
        SetNumber(key, L"Visible", static_cast<DWORD>(visible));
        // The part codes are key names, not values, so an empty key is enough to list a part.
        for (const wchar_t* part : parts)
            CreateKey(key + L"\\" + part);
    }
    // Dependent `code` needs any version of the product with this upgrade code.
    static void WriteDependent(const wchar_t* code, const wchar_t* target, const wchar_t* upgradeCode,
                               const wchar_t* subset = L"")
    {
        // The target's key name is free text; tests use it to tell several targets of one
        // dependent apart.
        const std::wstring key = kDependencies + code + L"\\" + target;
        SetText(key, L"UpgradeCode", upgradeCode);
        // The default empty subset asks for nothing, since HasFeatureSubset accepts an empty name
        // even for a part whose package has no subsets. Such targets therefore work with parts
        // that have no cached package.
        SetText(key, L"QVFeatureSubset", subset);
        SetNumber(key, L"Attributes", 0x100);
    }
    // Makes the product known to the installer without a Parts record in the registry. The version
    // is fixed at 2.0.0, so it differs from the versions the tests write with WritePart and shows
    // which source a value came from.
    static void Register(const wchar_t* code, const wchar_t* upgradeCode, const std::wstring& localPackage = L"",
                         int state = INSTALLSTATE_DEFAULT)
    {
        ProductEntry product;
        product.productCode = code;
        product.upgradeCode = upgradeCode;
        product.packageCode = L"{PACKAGE}";
        product.version = L"2.0.0";
        product.name = std::wstring(L"Part ") + code;
        product.localPackage = localPackage;
        product.state = state;
        ProductStore::PutProduct(product);
    }
};

TEST_F(InstalledParts, PartsFromTheRegistry)
{
    const std::wstring full = kParts + kPartA;
    SetText(full, L"ProductName", L"Runtime");
    SetText(full, L"PackageCode", L"{PKG-A}");
    SetText(full, L"ProductLanguage", L"1031");
    SetText(full, L"ProductVersion", L"3.1.4");
    SetText(full, L"UpgradeCode", kUpgradeA);
    // A value whose name merely begins with a field's name must not disturb that field:
    // ProductName is still expected to read Runtime.
    SetNumber(full, L"ProductName2", 7);
    // Values of another type than text are not read as the field.
    const std::wstring sparse = kParts + kPartB;
    // The number 5 is expected to come back as an empty version, not as the text "5" and not as an
    // error.
    SetNumber(sparse, L"ProductVersion", 5);
    SetText(sparse, L"ProductName", L"Sparse");

    QVPartList* parts = QVPartList::Instance();
    ASSERT_EQ(parts->GetCount(), 2);
    const QVPartInfo* a = parts->Find(kPartA);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->GetProductName(), L"Runtime");
    EXPECT_STREQ(a->GetPackageCode(), L"{PKG-A}");
    EXPECT_STREQ(a->GetProductLanguage(), L"1031");
    EXPECT_STREQ(a->GetProductVersion(), L"3.1.4");
    EXPECT_STREQ(a->GetUpgradeCode(), kUpgradeA);
    const QVPartInfo* b = parts->Find(kPartB);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetProductName(), L"Sparse");
    EXPECT_STREQ(b->GetProductVersion(), L"");
    // The language was not written at all; a missing value reads as an empty string, the same as
    // one of the wrong type, and not as null.
    EXPECT_STREQ(b->GetProductLanguage(), L"");

    // Product codes are found exactly as written.
    EXPECT_EQ(parts->Find(L"{a0000000-0000-0000-0000-00000000000a}"), nullptr);
    // With two parts the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(OutOfRangeText([&] { parts->GetAt(2); }), "Invalid index");
    EXPECT_EQ(OutOfRangeText([&] { parts->GetAt(-1); }), "Invalid index");
}

// Missing registry keys are an ordinary state: the lists come up empty instead of raising.
TEST_F(InstalledParts, NoPartsOrProductsKeyGivesEmptyLists)
{
    EXPECT_EQ(QVPartList::Instance()->GetCount(), 0);
    EXPECT_EQ(QVProductList::Instance()->GetCount(), 0);
}

TEST_F(InstalledParts, ProductsFromTheRegistry)
{
    struct Case {
        const wchar_t* code;
        std::optional<int> stored;
        int visible;
    };
    // Visible keeps the stored values 0 and 2; a missing value and the out-of-range 3 and -1 all
    // become 1.
    const Case cases[] = {
        {L"{P1}", std::nullopt, 1}, {L"{P2}", 0, 0}, {L"{P3}", 2, 2}, {L"{P4}", 3, 1}, {L"{P5}", -1, 1},
    };
    for (const Case& c : cases) {
        SetText(kProducts + c.code, L"Name", c.code);
        // The value is left out for {P1} to test the default. For {P5} the cast turns -1 into the
        // DWORD 0xFFFFFFFF, which must still end up as 1.
        if (c.stored)
            SetNumber(kProducts + c.code, L"Visible", static_cast<DWORD>(*c.stored));
    }
    const std::wstring p1 = kProducts + L"{P1}";
    SetText(p1, L"Version", L"7.2");
    SetText(p1, L"QVUpdateProductCode", L"{UPDATE}");
    SetText(p1, L"QVUpdateProductVersion", L"7.3");
    SetText(p1, L"CompanyEnum", L"Quorvant");
    SetText(p1, L"ProductOrderCategory", L"Tools");
    // The parts are created with B before A, and the test does not depend on the order in which
    // the product lists them.
    CreateKey(p1 + L"\\" + kPartB);
    CreateKey(p1 + L"\\" + kPartA);
    // A second product that lists part A, so that the lookup by part code below has a choice to
    // make: {P1} must win over {P3}.
    CreateKey(kProducts + L"{P3}\\" + kPartA);
    // Part A gets a Parts record and part B does not, which is what separates a resolved part from
    // a null one further down.
    WritePart(kPartA, kUpgradeA, L"1.0");

    QVProductList* products = QVProductList::Instance();
    ASSERT_EQ(products->GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(products->GetAt(i)->GetProductCode(), cases[i].code);
        EXPECT_EQ(products->GetAt(i)->GetVisible(), cases[i].visible);
    }
    QVProductInfo* first = products->GetAt(0);
    EXPECT_EQ(first->GetKind(), 0);
    EXPECT_STREQ(first->GetName(), L"{P1}");
    EXPECT_STREQ(first->GetVersion(), L"7.2");
    EXPECT_STREQ(first->GetUpdateProductCode(), L"{UPDATE}");
    EXPECT_STREQ(first->GetUpdateProductVersion(), L"7.3");
    EXPECT_STREQ(first->GetCompany(), L"Quorvant");
    EXPECT_STREQ(first->GetOrderCategory(), L"Tools");
    // A product from the registry answers null for upgrade code and language, not an empty string,
    // so callers must check before using the text.
    EXPECT_EQ(first->GetUpgradeCode(), nullptr);
    EXPECT_EQ(first->GetLanguage(), nullptr);
    ASSERT_EQ(first->GetPartCount(), 2);
    EXPECT_EQ(OutOfRangeText([&] { first->GetPartCode(2); }), "Invalid part index");

    // Part codes resolve through the part list; a code without a Parts record stays null.
    QVPartInfo* partA = QVPartList::Instance()->Find(kPartA);
    // Finds where part A landed among the two codes; the other index, 1 minus this one, is then
    // part B.
    const int indexOfA = std::wstring(first->GetPartCode(0)) == kPartA ? 0 : 1;
    EXPECT_EQ(first->GetPart(indexOfA), partA);
    EXPECT_EQ(first->GetPart(1 - indexOfA), nullptr);
    EXPECT_EQ(OutOfRangeText([&] { first->GetPart(2); }), "Invalid part index");

    // The first product in list order that lists the part is its product.
    EXPECT_EQ(products->FindByPartCode(kPartA), first);
    EXPECT_EQ(partA->GetProduct(), first);
    EXPECT_EQ(products->FindByPartCode(kPartC), nullptr);
    EXPECT_EQ(OutOfRangeText([&] { products->GetAt(5); }), "Invalid product index");
}

// A catalogue row is listed when the installer knows its product in a state other than absent. The
// five codes cover broken, advertised, absent and local, and the fifth is never registered.
TEST_F(InstalledParts, CatalogueRowsOfProductsTheInstallerKnows)
{
    const wchar_t* codes[] = {L"{E0000000-0000-0000-0000-000000000000}", L"{E0000000-0000-0000-0000-000000000001}",
                              L"{E0000000-0000-0000-0000-000000000002}", L"{E0000000-0000-0000-0000-000000000003}",
                              L"{E0000000-0000-0000-0000-000000000004}"};
    const int states[] = {INSTALLSTATE_BROKEN, INSTALLSTATE_ADVERTISED, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
    // Stops at four on purpose, leaving the last code unknown to the installer. The products get
    // upgrade code A while the rows carry B, so the test can tell which one is reported.
    for (int i = 0; i < 4; ++i)
        Register(codes[i], kUpgradeA, L"", states[i]);
    // The array of part codes ends at an empty string. Part C stands behind that end and must not
    // be read.
    const wchar_t* const partCodes[] = {kPartA, kPartB, L"", kPartC};
    std::vector<QVProductCatalogueRow> rows;
    for (const wchar_t* code : codes)
        rows.push_back({code, kUpgradeB, L"9.0", L"Catalogued", 2, L"1031", partCodes, 2});
    // The pointers are collected in a second loop, once rows has its final size: push_back may
    // move the elements, and pointers taken earlier would dangle.
    std::vector<const QVProductCatalogueRow*> table;
    for (const auto& row : rows)
        table.push_back(&row);
    // The table carries no length; a null pointer marks its end.
    table.push_back(nullptr);
    QVProductList::SetCatalogue(table.data());
    // A registry record of a catalogue product does not hide the catalogue row.
    SetText(kProducts + codes[0], L"Name", L"From the registry");

    QVProductList* products = QVProductList::Instance();
    std::vector<std::wstring> listed;
    for (int i = 0; i < products->GetCount(); ++i)
        listed.push_back(products->GetAt(i)->GetProductCode());
    // Registry products come first, then the catalogue rows in table order. codes[0] is there
    // twice, once from each source, while codes[2] is absent and codes[4] unknown, so both are
    // missing.
    EXPECT_EQ(listed, (std::vector<std::wstring>{codes[0], codes[0], codes[1], codes[3]}));
    const QVProductInfo* row = products->GetAt(1);
    EXPECT_EQ(row->GetKind(), 2);
    EXPECT_STREQ(row->GetName(), L"Catalogued");
    // The upgrade code is the row's own, not the one registered with the installer.
    EXPECT_STREQ(row->GetUpgradeCode(), kUpgradeB);
    EXPECT_STREQ(row->GetLanguage(), L"1031");
    // The row has no company and no update product; these read as empty strings.
    EXPECT_STREQ(row->GetCompany(), L"");
    EXPECT_STREQ(row->GetUpdateProductCode(), L"");
    EXPECT_EQ(row->GetVisible(), 2);
    // The part codes end at the empty entry.
    ASSERT_EQ(row->GetPartCount(), 2);
    EXPECT_STREQ(row->GetPartCode(1), kPartB);
}

TEST_F(InstalledParts, PartsLearntFromTheInstallerAreListedOnce)
{
    WritePart(kPartA, kUpgradeA, L"1.0");
    Register(kPartB, kUpgradeB, L"C:\\Windows\\Installer\\b.msi");
    QVPartList* parts = QVPartList::Instance();

    // Looks the product up in the installer's store, makes a part of it and adds that to the list,
    // which grows from one to two.
    QVPartInfo* b = parts->AddFromInstaller(kPartB, kUpgradeB);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetPackageCode(), L"{PACKAGE}");
    EXPECT_STREQ(b->GetProductVersion(), L"2.0.0");
    EXPECT_STREQ(b->GetProductLanguage(), L"1033");
    // The package name is the last component of the registered path. No such file was created
    // here, so the name must not depend on opening the package.
    EXPECT_STREQ(b->GetPackageName(), L"b.msi");
    EXPECT_EQ(parts->GetCount(), 2);
    // Asking again gives the same record, and the count stays at two.
    EXPECT_EQ(parts->AddFromInstaller(kPartB, kUpgradeB), b);
    // A product the installer does not know gives null and adds nothing.
    EXPECT_EQ(parts->AddFromInstaller(kPartC, kUpgradeC), nullptr);
    EXPECT_EQ(parts->GetCount(), 2);

    // The same values give the listed record; any differing value gives a record of its own.
    QVPartInfo* a = parts->Find(kPartA);
    // These are exactly the values WritePart stored for part A, so the existing record is
    // returned.
    EXPECT_EQ(parts->AddFromValues(kPartA, L"{PACKAGE}", L"1033", a->GetProductName(), L"1.0", kUpgradeA), a);
    EXPECT_EQ(parts->GetCount(), 2);
    // Only the version differs, 1.1 against 1.0, and that is enough for a new record with the same
    // product code.
    QVPartInfo* other = parts->AddFromValues(kPartA, L"{PACKAGE}", L"1033", a->GetProductName(), L"1.1", kUpgradeA);
    EXPECT_NE(other, a);
    EXPECT_EQ(parts->GetCount(), 3);
    // With two records of one product code in the list, Find returns the one listed first.
    EXPECT_EQ(parts->Find(kPartA), a);
}

// Real packages as the installer's cached copies: a package without subset tables, one with the subset table
// alone, and one whose subset names come from the product table.
class CachedPackages : public InstalledParts {
protected:
    // The packages are built once for the whole suite because that means running external tools.
    // Tests must treat them as read-only and work on the copies that Cache makes, or they would
    // disturb each other.
    static void SetUpTestSuite()
    {
        folder_ = std::make_unique<kovo_testing::ScratchFolder>("parts");
        kovo_testing::PackageSpec spec;
        spec.properties["Uniquified"] = "Runtime-7F3A";
        plain_ = kovo_testing::BuildPackage(*folder_, "plain.msi", spec);
        // From here on the packages lack the Uniquified property, so plain.msi is the one package
        // that has it.
        spec.properties.clear();
        single_ = kovo_testing::BuildPackage(*folder_, "single.msi", spec);
        joined_ = kovo_testing::BuildPackage(*folder_, "joined.msi", spec);
        AddTables(single_, false);
        AddTables(joined_, true);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // Adds the subset tables to a finished package with msibuild. The first table holds the keys
    // Base and Extras; the optional second one gives each key a display name.
    static void AddTables(const std::filesystem::path& package, bool withProductTable)
    {
        // The quoting differs by statement. CREATE TABLE stands in single quotes, where the shell
        // leaves backticks alone. INSERT needs single quotes for its own values, so it stands in
        // double quotes and each backtick is escaped; otherwise the shell would run the text
        // between them as a command.
        std::string command = "msibuild " + kovo_testing::ShellQuote(package.string()) +
                              " -q 'CREATE TABLE `QVFeatureSubset` (`FeatureSubset` CHAR(72) NOT NULL PRIMARY KEY "
                              "`FeatureSubset`)'"
                              " -q \"INSERT INTO \\`QVFeatureSubset\\` (\\`FeatureSubset\\`) VALUES ('Base')\""
                              " -q \"INSERT INTO \\`QVFeatureSubset\\` (\\`FeatureSubset\\`) VALUES ('Extras')\"";
        if (withProductTable)
            command += " -q 'CREATE TABLE `QVFeatureSubsetProduct` (`FeatureSubset` CHAR(72) NOT NULL, `SubsetName` "
                       "CHAR(72) NOT NULL PRIMARY KEY `FeatureSubset`)'"
                       " -q \"INSERT INTO \\`QVFeatureSubsetProduct\\` (\\`FeatureSubset\\`, \\`SubsetName\\`) "
                       "VALUES ('Base', 'Base Tools')\""
                       " -q \"INSERT INTO \\`QVFeatureSubsetProduct\\` (\\`FeatureSubset\\`, \\`SubsetName\\`) "
                       "VALUES ('Extras', 'Extras Pack')\"";
        // Starts as a failure, so the check below cannot pass on a status that was never set.
        int status = -1;
        kovo_testing::RunTool(command + " 2>&1", &status);
        // A fatal assertion leaves this helper but not its caller, so SetUpTestSuite carries on;
        // the message shows the full command to run by hand.
        ASSERT_EQ(status, 0) << command;
    }

    // Copies a package into the machine's installer cache and registers the part with that copy.
    std::wstring Cache(const wchar_t* code, const std::filesystem::path& package)
    {
        // The registered path is the Windows one, while the file work goes through Host, which
        // turns it into the path on the host. The file is named after the product code.
        const std::wstring cached = std::wstring(L"C:\\Windows\\Installer\\") + code + L".msi";
        std::filesystem::create_directories(Host(L"C:\\Windows\\Installer"));
        // copy_file throws if the target exists, so a test can cache a package for a given code
        // only once.
        std::filesystem::copy_file(package, Host(cached.c_str()));
        // The installer's entry has upgrade code A whatever the part's own record says; the tests
        // here cache packages for parts of that upgrade code.
        Register(code, kUpgradeA, cached);
        return cached;
    }

    // Keeps the part's own order, so comparing the result also checks the order of the subsets.
    static std::vector<std::wstring> Subsets(QVPartInfo* part)
    {
        std::vector<std::wstring> names;
        for (int i = 0; i < part->GetFeatureSubsetCount(); ++i)
            names.push_back(part->GetFeatureSubset(i));
        return names;
    }

    static inline std::unique_ptr<kovo_testing::ScratchFolder> folder_;
    static inline std::filesystem::path plain_, single_, joined_;
};

TEST_F(CachedPackages, FeatureSubsetsOfTheCachedPackage)
{
    struct Case {
        const wchar_t* code;
        const std::filesystem::path* package;
        std::vector<std::wstring> subsets;
    };
    // Without a subset table there are no subsets; with that table alone the keys serve as names;
    // with the product table its names replace the keys, so Base is reported as Base Tools.
    const Case cases[] = {
        {kPartA, &plain_, {}},
        {kPartB, &single_, {L"Base", L"Extras"}},
        {kPartC, &joined_, {L"Base Tools", L"Extras Pack"}},
    };
    for (const Case& c : cases) {
        WritePart(c.code, kUpgradeA, L"1.0");
        Cache(c.code, *c.package);
    }
    QVPartList* parts = QVPartList::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.code)));
        QVPartInfo* part = parts->Find(c.code);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(Subsets(part), c.subsets);
        // An empty or null name means that no subset is asked for, which holds even for the part
        // that has none.
        EXPECT_TRUE(part->HasFeatureSubset(L""));
        EXPECT_TRUE(part->HasFeatureSubset(nullptr));
        for (const std::wstring& subset : c.subsets)
            EXPECT_TRUE(part->HasFeatureSubset(subset.c_str()));
        // The comparison is case-sensitive: base does not match Base.
        EXPECT_FALSE(part->HasFeatureSubset(L"base"));
    }
    EXPECT_EQ(OutOfRangeText([&] { parts->Find(kPartB)->GetFeatureSubset(2); }), "Invalid feature subset index");
}

// Covers three failures: a product the installer does not know, a cached file that is gone and a
// file cut short. Each must look like a package without subsets and must not raise.
TEST_F(CachedPackages, APackageThatCannotBeReadHasNoSubsetsAndNoError)
{
    WritePart(kPartA, kUpgradeA, L"1.0");  // not known to the installer
    WritePart(kPartB, kUpgradeA, L"1.0");
    const std::wstring cached = Cache(kPartB, single_);
    std::filesystem::remove(Host(cached.c_str()));  // the cache was cleaned behind the installer's back
    WritePart(kPartC, kUpgradeA, L"1.0");
    const std::wstring damaged = Cache(kPartC, joined_);
    // Cutting the copy to 1000 bytes leaves a file that exists but is no longer a readable
    // package. The shared original stays whole for the other tests.
    std::filesystem::resize_file(Host(damaged.c_str()), 1000);

    for (const wchar_t* code : {kPartA, kPartB, kPartC}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(code)));
        QVPartInfo* part = QVPartList::Instance()->Find(code);
        EXPECT_EQ(part->GetFeatureSubsetCount(), 0);
        EXPECT_TRUE(part->HasFeatureSubset(L""));
        EXPECT_FALSE(part->HasFeatureSubset(L"Base"));
        EXPECT_STREQ(part->GetUniquified(), L"");
    }
    // A failed load is not repeated: the package put back later is not read.
    Cache(kPartA, single_);
    // Both the installer's entry and a package with two subsets are in place by now. The count is
    // still 0 because the part remembers that it has already tried; new lists would be needed to
    // read the package.
    EXPECT_EQ(QVPartList::Instance()->Find(kPartA)->GetFeatureSubsetCount(), 0);
}

TEST_F(CachedPackages, UniquifiedValueOfTheCachedPackage)
{
    WritePart(kPartA, kUpgradeA, L"1.0");
    const std::wstring cached = Cache(kPartA, plain_);
    WritePart(kPartB, kUpgradeA, L"1.0");
    Cache(kPartB, single_);
    QVPartInfo* a = QVPartList::Instance()->Find(kPartA);
    EXPECT_STREQ(a->GetUniquified(), L"Runtime-7F3A");
    // A package that can be read but lacks the property gives the same empty string as one that
    // cannot be read.
    EXPECT_STREQ(QVPartList::Instance()->Find(kPartB)->GetUniquified(), L"");
    // Read once: the answer stays when the package goes.
    std::filesystem::remove(Host(cached.c_str()));
    EXPECT_STREQ(a->GetUniquified(), L"Runtime-7F3A");
    // The name comes from the registered path, so it is still known after the file has been
    // removed.
    EXPECT_STREQ(a->GetPackageName(), (std::wstring(kPartA) + L".msi").c_str());
}

// A dependent is counted once for each of its targets that this part satisfies, and it must itself
// resolve to a part, from the part list or from the installer.
TEST_F(CachedPackages, DependentsAreThePartsWhoseTargetsThisPartSatisfies)
{
    WritePart(kPartA, kUpgradeA, L"2.0");
    // This package offers Base and Extras. Base Tools exists only in the joined package, so the
    // target that asks for it below stays unsatisfied.
    Cache(kPartA, single_);
    // B needs A twice (any version; and with subset Base); C needs A's subset it lacks; D is a part only the
    // installer knows; E is known to nobody.
    WritePart(kPartB, kUpgradeB, L"1.0");
    WriteDependent(kPartB, L"Any", kUpgradeA);
    WriteDependent(kPartB, L"Base", kUpgradeA, L"Base");
    WritePart(kPartC, kUpgradeC, L"1.0");
    WriteDependent(kPartC, L"Missing", kUpgradeA, L"Base Tools");
    const wchar_t* const partD = L"{D0000000-0000-0000-0000-00000000000D}";
    // D gets no Parts record, so it can be found only through the installer's store.
    Register(partD, kUpgradeC);
    WriteDependent(partD, L"Any", kUpgradeA);
    // Written on the dependent's own key, one level above its targets. D has no Parts record that
    // could supply its upgrade code.
    SetText(kDependencies + partD, L"UpgradeCode", kUpgradeC);
    WriteDependent(L"{F0000000-0000-0000-0000-00000000000F}", L"Any", kUpgradeA);

    QVPartInfo* a = QVPartList::Instance()->Find(kPartA);
    // The three are B through Any, B through Base, and D. C falls out because of the missing
    // subset, and the last dependent because no part can be found for it.
    ASSERT_EQ(a->GetDependentCount(), 3);
    QVPartInfo* b = QVPartList::Instance()->Find(kPartB);
    EXPECT_EQ(a->GetDependentPart(0), b);
    EXPECT_STREQ(a->GetDependentTarget(0)->GetKeyName(), L"Any");
    EXPECT_EQ(a->GetDependentPart(1), b);
    EXPECT_STREQ(a->GetDependentTarget(1)->GetKeyName(), L"Base");
    QVPartInfo* d = a->GetDependentPart(2);
    EXPECT_STREQ(d->GetProductCode(), partD);
    EXPECT_STREQ(d->GetUpgradeCode(), kUpgradeC);
    // Resolving the dependents has added D to the shared part list, so Find now returns the same
    // record. Before the dependents were asked for, D was not in the registry's Parts.
    EXPECT_EQ(QVPartList::Instance()->Find(partD), d);
    EXPECT_EQ(OutOfRangeText([&] { a->GetDependentTarget(3); }), "Invalid dependent part index");

    // The dependent record of a part is the one of its own product code, exactly.
    EXPECT_EQ(b->GetDependentRecord(), QVDependentList::Instance()->GetAt(0));
    // Part A is needed by others but has no Dependencies key of its own, so it has no record.
    EXPECT_EQ(a->GetDependentRecord(), nullptr);
}

// The walk goes from a part to its dependents and on through those without a visible product. It
// must remember where it has been, or the cycle would never end.
TEST_F(InstalledParts, DependentProductsWalkHiddenProductsAndEndOnCycles)
{
    // A <- B <- C, and C <- A: a cycle. B's product is hidden, C's product is visible.
    WritePart(kPartA, kUpgradeA, L"1.0");
    WritePart(kPartB, kUpgradeB, L"1.0");
    WritePart(kPartC, kUpgradeC, L"1.0");
    WriteDependent(kPartB, L"A", kUpgradeA);
    WriteDependent(kPartC, L"B", kUpgradeB);
    WriteDependent(kPartA, L"C", kUpgradeC);
    WriteProduct(L"{HIDDEN}", 0, {kPartB});
    WriteProduct(L"{SHOWN}", 2, {kPartC});

    // Starts with a stale entry to show that the call replaces the contents of the vector instead
    // of appending to them.
    std::vector<QVProductInfo*> found{nullptr};
    QVPartInfo* a = QVPartList::Instance()->Find(kPartA);
    // From A the walk reaches B, whose product has Visible 0, and continues to C, whose product
    // has Visible 2 and is collected.
    EXPECT_EQ(a->CollectDependentProducts(found), 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0]->GetProductCode(), L"{SHOWN}");

    // Without any visible product the walk goes round the cycle once and finds nothing.
    DropLists();
    // The change is written after the lists are dropped and before they are built again. The part
    // is fetched anew below, since the earlier pointers belong to the dropped lists.
    SetNumber(kProducts + L"{SHOWN}", L"Visible", 0);
    EXPECT_EQ(QVPartList::Instance()->Find(kPartA)->CollectDependentProducts(found), 0);
    // The vector still held one product from the first walk, so an empty result also has to clear
    // it.
    EXPECT_TRUE(found.empty());
}

// The result has one entry per dependent part, not per product. Callers that want distinct
// products must remove the duplicates themselves.
TEST_F(InstalledParts, AProductReachedThroughTwoPartsIsListedForEach)
{
    WritePart(kPartA, kUpgradeA, L"1.0");
    WritePart(kPartB, kUpgradeB, L"1.0");
    WritePart(kPartC, kUpgradeC, L"1.0");
    WriteDependent(kPartB, L"A", kUpgradeA);
    WriteDependent(kPartC, L"A", kUpgradeA);
    WriteProduct(L"{SUITE}", 1, {kPartB, kPartC});

    std::vector<QVProductInfo*> found;
    EXPECT_EQ(QVPartList::Instance()->Find(kPartA)->CollectDependentProducts(found), 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], found[1]);
}

TEST_F(InstalledParts, RelatedPartsAndLocalFeaturesOfResolvedTargets)
{
    const wchar_t* const dependent = L"{D0000000-0000-0000-0000-00000000000D}";
    Register(dependent, kUpgradeC);
    // One feature is installed locally and the other is absent; the cases below use both to tell
    // an installed feature from one that is merely known.
    ProductStore::PutFeature(dependent, {L"Core", L"", INSTALLSTATE_LOCAL});
    ProductStore::PutFeature(dependent, {L"Docs", L"", INSTALLSTATE_ABSENT});
    // Two installed products of upgrade code A; only the one with a part record that satisfies counts.
    Register(kPartA, kUpgradeA);
    Register(kPartB, kUpgradeA);
    WritePart(kPartA, kUpgradeA, L"1.5");
    WritePart(kPartB, kUpgradeA, L"3.0");
    const std::wstring target = kDependencies + dependent + L"\\Runtime";
    // The range from 1.0 to 2.0 admits part A with 1.5 and rejects part B with 3.0, although both
    // are installed under the wanted upgrade code.
    SetText(target, L"UpgradeCode", kUpgradeA);
    SetText(target, L"VersionMin", L"1.0");
    SetText(target, L"VersionMax", L"2.0");
    SetText(target, L"Feature_", L"Core");
    SetNumber(target, L"Attributes", 0x100 | 0x8);

    QVDependentInfo* record = QVDependentList::Instance()->GetAt(0);
    QVDependencyTargetInfo* runtime = record->GetTarget(0);
    ASSERT_EQ(runtime->GetRelatedPartCount(), 1);
    EXPECT_STREQ(runtime->GetRelatedPart(0)->GetProductCode(), kPartA);
    EXPECT_EQ(OutOfRangeText([&] { runtime->GetRelatedPart(1); }), "Invalid related part index");
    // The target is resolved and its feature Core is local, but part A still satisfies it, so the
    // answer is no.
    EXPECT_FALSE(record->HasLocalTargetFeature());

    struct Case {
        const wchar_t* feature;
        DWORD attributes;
        bool local;
    };
    // A target counts when bit 0x8 is set, its feature is installed locally and no installed part
    // satisfies it. The first case meets all of this; each of the others breaks one condition.
    const Case cases[] = {
        {L"Core", 0x100 | 0x8, true},  // resolved, installed locally, nothing satisfies it any more
        {L"Core", 0x100, false},       // not resolved
        {L"Docs", 0x100 | 0x8, false}, // the feature is not installed
        {L"Gone", 0x100 | 0x8, false}, // the product has no such feature
    };
    // Part A keeps its Parts record but is no longer installed, so it does not count as a related
    // part. Part B is still installed, yet its 3.0 lies outside the range.
    ProductStore::RemoveProduct(kPartA);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.feature)) + " " + std::to_string(c.attributes));
        // The dependent record was read from the registry earlier; without dropping the lists the
        // new feature and attributes would not be seen.
        DropLists();
        SetText(target, L"Feature_", c.feature);
        SetNumber(target, L"Attributes", c.attributes);
        EXPECT_EQ(QVDependentList::Instance()->GetAt(0)->HasLocalTargetFeature(), c.local);
    }
}

// A dependent that found no part asks again on the next call, unlike a failed package load, which
// is remembered. A part added later is therefore picked up by the same record.
TEST_F(InstalledParts, ADependentFindsItsPartOnceItIsListed)
{
    const std::wstring code = L"{D0000000-0000-0000-0000-00000000000D}";
    CreateKey(kDependencies + code);
    QVDependentInfo* record = QVDependentList::Instance()->GetAt(0);
    EXPECT_EQ(record->GetPart(), nullptr);
    QVPartInfo* part = QVPartList::Instance()->AddFromValues(code.c_str(), L"{PKG}", L"1033", L"D", L"1.0", kUpgradeC);
    EXPECT_EQ(record->GetPart(), part);
}

// Needs no registry or installer: the target and the parts are built directly from values.
TEST(PartSatisfaction, LanguageAndSubsetOfAPart)
{
    // The minimum version is 1.0 and the maximum is empty, which sets no limit for the versions
    // tried here. The language list has a space after the comma, and the entry behind it must
    // still match.
    QVDependencyTargetInfo target(kUpgradeA, L"1.0", L"", L"1033, 1031", L"Main", L"", 0x100, L"");
    struct Case {
        const wchar_t* upgradeCode;
        const wchar_t* version;
        const wchar_t* language;
        bool satisfied;
    };
    // The first case sits exactly on the minimum, so with these attributes 1.0 itself is accepted.
    // Each later case spoils one thing: a language not listed, a version too low, no language at
    // all, another upgrade code.
    const Case cases[] = {
        {kUpgradeA, L"1.0", L"1031", true},
        {kUpgradeA, L"1.0", L"1041", false},
        {kUpgradeA, L"0.9", L"1033", false},
        {kUpgradeA, L"1.0", L"", false},  // no language read as 0
        {kUpgradeB, L"1.0", L"1033", false},
    };
    for (const Case& c : cases) {
        QVPartInfo part(kPartA, L"", c.language, L"", c.version, c.upgradeCode);
        EXPECT_EQ(target.IsSatisfiedByPart(part), c.satisfied)
            << testing::PrintToString(std::wstring(c.version)) << testing::PrintToString(std::wstring(c.language));
    }
}

}  // namespace
