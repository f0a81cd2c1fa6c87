// Installed distributions: the registry layout written, records read back (also by a fresh process), and the
// removal of distributions nothing needs any more, judged against the machine's installed products.
#include "msi/KovoUnistErrors.h"
#include "msi/QVDistCacheList.h"
#include "msi/QVDistributionList.h"
#include "msi/tests/records_fixture.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "platform/win32/write_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using msi_service::ProductStore;
using records_testing::kInstaller;
using records_testing::RecordsTest;

const std::wstring kDists = kInstaller + L"Distributions";
// The parent test passes the action and the output file to its child process through these two
// environment variables.
constexpr const char* kActionVariable = "KOVO_DISTRIBUTIONS_ACTION";
constexpr const char* kDistributionsOutput = "KOVO_DISTRIBUTIONS_OUTPUT";

// Turns a record into text so that whole records, including ones read by another process, compare
// as strings. It relies on the text getters answering an empty string for an unset field, since a
// null pointer may not be streamed. A field left out here goes unchecked in the tests that compare
// this text.
std::wstring Describe(const QVDistributionInfo& d)
{
    std::wostringstream out;
    out << L"dist " << d.GetDistributionGUID() << L" package=" << d.GetDistPackageGUID() << L" language="
        << d.GetDistributionLanguage() << L" version=" << d.GetDistributionVersion() << L" exe=" << d.GetExePath()
        << L" title=" << d.GetTitle() << L" xkb=" << d.GetBuiltByXKB() << L" oem=" << d.GetBuiltByOEM()
        << L" removed=" << d.GetPatchesRemoved() << L"\n";
    // Roots come out ordered by volume number, not in the order they were set.
    for (const auto& [volume, root] : d.GetVolumeRoots())
        out << L" root " << volume << L"=" << root << L"\n";
    for (int i = 0; i < d.GetPartCount(); ++i) {
        const QVDistributionPartInfo* p = d.GetPart(i);
        out << L" part " << p->GetProductCode() << L" package=" << p->GetPackageCode() << L" visible="
            << p->GetPartOfVisibleProduct() << L" path=" << p->GetPartRelativePath() << L" language="
            << p->GetProductLanguage() << L" version=" << p->GetProductVersion() << L" volume=" << p->GetVolume()
            << L"\n";
    }
    for (int i = 0; i < d.GetPatchCount(); ++i) {
        const QVPatchInfo* p = d.GetPatch(i);
        out << L" patch " << p->GetKey() << L" id=" << p->GetProductId() << L" product=" << p->GetProductCode()
            << L" version=" << p->GetPatchVersion() << L" code=" << p->GetPatchCode() << L" type=" << p->GetType()
            << L" path=" << p->GetPatchRelativePath() << L" volume=" << p->GetVolume() << L" targets=[";
        for (int t = 0; t < p->GetTargetCount(); ++t)
            out << (t ? L"," : L"") << p->GetTarget(t);
        out << L"]\n";
    }
    return out.str();
}

// Joins the records in list order, so comparisons also check the order in which the registry keys
// were read.
std::wstring DescribeDistributions()
{
    std::wstring text;
    const QVDistributionList* list = QVDistributionList::Instance();
    for (int i = 0; i < list->GetCount(); ++i)
        text += Describe(*list->GetAt(i));
    return text;
}

// Runs only as the fresh process of the tests below: "dump" writes the list it reads, "remove" cleans up as the
// engine does at the end of a run and writes what stays.
TEST(DistributionsFreshProcess, Run)
{
    const char* action = std::getenv(kActionVariable);
    const char* output = std::getenv(kDistributionsOutput);
    // In an ordinary run of the suite neither variable is set and the test skips itself, so it
    // touches nothing.
    if (!action || !output)
        GTEST_SKIP() << "only run by the distribution tests";
    // Any other action, such as "dump", falls through and only writes the list.
    if (std::string(action) == "remove")
        QVDistributionList::Instance()->RemoveUnused();
    // Written as UTF-8 in binary mode; InFreshProcess decodes it the same way.
    std::ofstream(output, std::ios::binary) << win32::ToUtf8(DescribeDistributions());
}

class Distributions : public RecordsTest {
protected:
    // The list outlives a single test, so it is deleted here and the next test's Instance() builds
    // one from its own registry. This happens before the base class tears down what the list was
    // read from.
    void TearDown() override
    {
        delete QVDistributionList::Instance();
        RecordsTest::TearDown();
    }

    // The list as a fresh process of program reads it after action.
    std::wstring InFreshProcess(const char* action, const fs::path& program = "/proc/self/exe")
    {
        const fs::path file = root_ / "output.txt";
        // Removes the output of an earlier call, so that a child that writes nothing cannot pass
        // with old text.
        fs::remove(file);
        ::setenv(kActionVariable, action, 1);
        ::setenv(kDistributionsOutput, file.c_str(), 1);
        // The link is resolved here because std::system starts a shell, in which /proc/self/exe
        // would no longer mean this program.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // A caller may name a copy of the program elsewhere, which changes where the child
        // believes it runs from.
        const std::string binary = program == "/proc/self/exe" ? self : program.string();
        const int status =
            std::system(("'" + binary + "' --gtest_filter=DistributionsFreshProcess.Run > /dev/null 2>&1").c_str());
        ::unsetenv(kActionVariable);
        ::unsetenv(kDistributionsOutput);
        // A non-fatal check, because googletest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(status, 0);
        std::ifstream in(file, std::ios::binary);
        return win32::FromUtf8(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    // Builds a record with only its identity. The defaults give key names ending in "_1.0.0_1033";
    // a null or empty argument stands for an identity field that is not set.
    static QVDistributionInfo Record(const wchar_t* guid, const wchar_t* package, const wchar_t* version = L"1.0.0",
                                     const wchar_t* language = L"1033")
    {
        QVDistributionInfo d;
        d.SetDistributionGUID(guid);
        d.SetDistPackageGUID(package);
        d.SetDistributionVersion(version);
        d.SetDistributionLanguage(language);
        return d;
    }

    // Puts a product in the store in the given state, which is what RemoveUnused later judges
    // parts and patches by.
    static void Installed(const wchar_t* productCode, int state)
    {
        msi_service::ProductEntry product;
        product.productCode = productCode;
        product.state = state;
        ProductStore::PutProduct(product);
    }
};

// The expected listing fixes the exact layout: values in the order they are written, with their
// types, and subkeys by name. Changing a value's name, type or order breaks this test.
TEST_F(Distributions, WriteLaysOutKeysAndValues)
{
    // With a package GUID present the key is named after it, so the record lands in {P}_1.0.0_1033
    // and not under {G}.
    QVDistributionInfo d = Record(L"{G}", L"{P}");
    d.SetExePath(L"D:\\setup.exe");
    d.SetTitle(L"Spreadsheet Suite");
    d.SetBuiltByXKB(true);
    d.SetPatchesRemoved(true);
    // Volume 3 is set before volume 1, yet the listing has volume 1 first. Volume 1 is stored as
    // plain DistRoot; volume 3 carries its number, as DistRootVol3.
    d.SetVolumeRoot(3, L"E:\\");
    d.SetVolumeRoot(1, L"D:\\");
    EXPECT_FALSE(d.SetVolumeRoot(1, L"F:\\"));  // the first root of a volume stays
    d.AddPart(QVDistributionPartInfo(L"{PART-1}", L"{PKG-1}", L"parts\\one.msi", L"1033", L"2.1", 1, 1));
    // A part's null package code is still written, as an empty PackageCode value.
    QVDistributionPartInfo second(L"{PART-2}", nullptr, L"two.msi", L"1031", L"2.2", 0, 3);
    d.AddPart(second);
    // Targets are stored as one text without separators, {A}{B}; the braces alone mark where each
    // code ends.
    const wchar_t* targets[] = {L"{A}", L"{B}"};
    d.AddPatch(QVPatchInfo(L"Fix1", L"ID1", L"{PART-1}", L"2.1.1", L"{PATCH-1}", L"QFE", L"fix1.msp", 2, targets, 3));
    // Unlike a part's package code, a null patch code leaves out the PatchCode value altogether.
    // PatchTargets is written even with no targets, as empty text.
    d.AddPatch(QVPatchInfo(L"Fix2", L"ID2", L"{PART-2}", L"2.2.1", nullptr, L"SP", L"fix2.msp", 0, nullptr, 1));
    d.WriteToRegistry();

    const std::wstring k = kDists + L"\\{P}_1.0.0_1033";
    // Subkeys sort by name, so Patches comes before {PART-1} although the parts were added first:
    // 'P' sorts before '{'.
    EXPECT_EQ(Tree(kDists),
              (std::vector<std::wstring>{
                  k, k + L"|DistributionGUID|1|{G}", k + L"|DistPackageGUID|1|{P}", k + L"|DistributionLanguage|1|1033",
                  k + L"|DistributionVersion|1|1.0.0", k + L"|ExePath|1|D:\\setup.exe", k + L"|DistRoot|1|D:\\",
                  k + L"|DistRootVol3|1|E:\\", k + L"|Title|1|Spreadsheet Suite", k + L"|BuiltByXKB|4|1",
                  k + L"|BuiltByOEM|4|0", k + L"|PatchesRemoved|4|1", k + L"\\Patches",
                  k + L"\\Patches\\Fix1", k + L"\\Patches\\Fix1|ProductId|1|ID1",
                  k + L"\\Patches\\Fix1|ProductCode|1|{PART-1}", k + L"\\Patches\\Fix1|PatchVersion|1|2.1.1",
                  k + L"\\Patches\\Fix1|PatchCode|1|{PATCH-1}", k + L"\\Patches\\Fix1|Type|1|QFE",
                  k + L"\\Patches\\Fix1|PatchRelativePath|1|fix1.msp", k + L"\\Patches\\Fix1|Volume|4|3",
                  k + L"\\Patches\\Fix1|PatchTargets|1|{A}{B}", k + L"\\Patches\\Fix2",
                  k + L"\\Patches\\Fix2|ProductId|1|ID2", k + L"\\Patches\\Fix2|ProductCode|1|{PART-2}",
                  k + L"\\Patches\\Fix2|PatchVersion|1|2.2.1", k + L"\\Patches\\Fix2|Type|1|SP",
                  k + L"\\Patches\\Fix2|PatchRelativePath|1|fix2.msp", k + L"\\Patches\\Fix2|Volume|4|1",
                  k + L"\\Patches\\Fix2|PatchTargets|1|",
                  k + L"\\{PART-1}",
                  k + L"\\{PART-1}|PartOfVisibleProduct|4|1", k + L"\\{PART-1}|PartRelativePath|1|parts\\one.msi",
                  k + L"\\{PART-1}|ProductLanguage|1|1033", k + L"\\{PART-1}|ProductVersion|1|2.1",
                  k + L"\\{PART-1}|Volume|4|1", k + L"\\{PART-1}|PackageCode|1|{PKG-1}", k + L"\\{PART-2}",
                  k + L"\\{PART-2}|PartOfVisibleProduct|4|0", k + L"\\{PART-2}|PartRelativePath|1|two.msi",
                  k + L"\\{PART-2}|ProductLanguage|1|1031", k + L"\\{PART-2}|ProductVersion|1|2.2",
                  k + L"\\{PART-2}|Volume|4|3", k + L"\\{PART-2}|PackageCode|1|"}));

    // Clearing the flag deletes its value, in a full write as in the flag's own write.
    d.SetPatchesRemoved(false);
    // This flag is stored only while it is set, whereas a false BuiltByOEM is written as 0. A full
    // write therefore has to delete a value left by an earlier one.
    d.WriteToRegistry();
    std::vector<std::wstring> tree = Tree(kDists);
    EXPECT_EQ(std::count(tree.begin(), tree.end(), k + L"|PatchesRemoved|4|1"), 0);
    d.SetPatchesRemoved(true);
    // Writes the flag without rewriting the rest of the record; the count of one shows that it is
    // back.
    d.WritePatchesRemoved();
    tree = Tree(kDists);
    EXPECT_EQ(std::count(tree.begin(), tree.end(), k + L"|PatchesRemoved|4|1"), 1);
}

// A key name is built from the package GUID, or the distribution GUID if there is none, followed
// by version and language. The distribution GUID, version and language are required even when the
// package GUID supplies the name.
TEST_F(Distributions, KeyNamesAndRefusedIdentities)
{
    struct Case {
        const wchar_t* guid;
        const wchar_t* package;
        const wchar_t* version;
        const wchar_t* language;
        const wchar_t* keyName;  // null: refused
        bool deleteRaises;       // a refused record without its identity; one whose name is a path was never stored
    } cases[] = {
        {L"{G}", L"", L"1.0.0", L"1033", L"{G}_1.0.0_1033", false},
        {L"{G}", L"{P}", L"1.0.0", L"1033", L"{P}_1.0.0_1033", false},
        {L"{g}", nullptr, L"2.0", L"1031", L"{g}_2.0_1031", false},  // names keep the case given
        {L"", L"{P}", L"1.0.0", L"1033", nullptr, true},
        {L"{G}", L"{P}", L"", L"1033", nullptr, true},
        {L"{G}", L"{P}", L"1.0.0", nullptr, nullptr, true},
        {L"{G}", L"..\\..\\Other", L"1.0.0", L"1033", nullptr, false},  // a name must not reach into other keys
    };
    // A bystander key outside Distributions, which must still be there after all the refused
    // writes and deletes.
    CreateKey(kInstaller + L"Other_1.0.0_1033");
    for (const Case& c : cases) {
        const QVDistributionInfo d = Record(c.guid, c.package, c.version, c.language);
        if (c.keyName) {
            d.WriteToRegistry();
            // Each accepted case deletes its own key again, so the last subkey is the one just
            // written.
            EXPECT_EQ(Subkeys(kDists).back(), c.keyName);
            EXPECT_TRUE(d.DeleteFromRegistry());
            EXPECT_FALSE(KeyExists(kDists + L"\\" + c.keyName));
        } else {
            // Both ways of writing refuse the record, so the flag's own write cannot create a key
            // under a bad name either.
            EXPECT_THROW(d.WriteToRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
            EXPECT_THROW(d.WritePatchesRemoved(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
            if (c.deleteRaises)
                EXPECT_THROW(d.DeleteFromRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
            else
                EXPECT_TRUE(d.DeleteFromRegistry());
        }
    }
    EXPECT_TRUE(KeyExists(kInstaller + L"Other_1.0.0_1033"));
    EXPECT_EQ(Subkeys(kDists), std::vector<std::wstring>{});

    // A part without its product code stops the write, a patch without its key too: the record is written whole or
    // not at all, and a record already there stays as it was.
    QVDistributionInfo before = Record(L"{G}", nullptr);
    before.SetTitle(L"Before");
    before.WriteToRegistry();
    // Snapshot of the stored record. The next one has the same identity and so the same key, which
    // means a partial write would show up as a changed Title or an extra subkey.
    const std::vector<std::wstring> written = Tree(kDists);
    QVDistributionInfo d = Record(L"{G}", nullptr);
    d.SetTitle(L"After");
    // The valid part comes before the one without a product code, so a write that stored parts as
    // it reached them would leave {PART-1} behind.
    d.AddPart(QVDistributionPartInfo(L"{PART-1}", L"", L"", L"", L"", 0, 1));
    d.AddPart(QVDistributionPartInfo());
    EXPECT_THROW(d.WriteToRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_EQ(Tree(kDists), written);
    // A different GUID gives a key that does not exist yet, so this checks that a refused new
    // record leaves no key at all.
    QVDistributionInfo withPatch = Record(L"{H}", nullptr);
    withPatch.AddPatch(QVPatchInfo());
    EXPECT_THROW(withPatch.WriteToRegistry(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
    EXPECT_EQ(Tree(kDists), written);
    EXPECT_TRUE(before.DeleteFromRegistry());

    // A key that may not be written raises with the key's text.
    SetElevated(false);
    try {
        Record(L"{J}", nullptr).WriteToRegistry();
        ADD_FAILURE() << "written without rights";
    } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
        // Without rights the error names the Distributions key above the record. When the commit
        // fails, as below, it names the record's own key with a trailing backslash.
        EXPECT_STREQ(error.GetKeyText(), L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\Common\\Installer\\Distributions");
    }
    SetElevated(true);

    // A record whose commit finds the disk full raises with the record's key, and none of it stays.
    QVDistributionInfo full = Record(L"{K}", nullptr);
    full.AddPart(QVDistributionPartInfo(L"{PART-1}", L"", L"p.msi", L"", L"", 0, 1));
    // Makes the commit fail as if the disk were full, until the call with 0 lifts it.
    win32::InjectDiskFull(1);
    try {
        full.WriteToRegistry();
        ADD_FAILURE() << "written on a full disk";
    } catch (const CKOVOUNIST_CANNOT_ACCESS_REGISTRY& error) {
        EXPECT_STREQ(error.GetKeyText(),
                     L"HKEY_LOCAL_MACHINE\\Software\\Quorvant\\Common\\Installer\\Distributions\\{K}_1.0.0_1033\\");
    }
    win32::InjectDiskFull(0);
    EXPECT_FALSE(KeyExists(kDists + L"\\{K}_1.0.0_1033"));
    // The same object writes without trouble afterwards, so a failed commit does not spoil the
    // record in memory.
    full.WriteToRegistry();
    EXPECT_EQ(Subkeys(kDists + L"\\{K}_1.0.0_1033"), std::vector<std::wstring>{L"{PART-1}"});
}

// Reading is lenient: a value of the wrong type or a missing optional one leaves the field at its
// default. Only a record lacking part of its identity is left out of the list.
TEST_F(Distributions, RecordsReadAsOtherInstallersWroteThem)
{
    const std::wstring k = kDists + L"\\{G}_1.0_1033";
    SetText(k, L"DistributionGUID", L"{G}");
    SetText(k, L"DistributionVersion", L"1.0");
    SetText(k, L"DistributionLanguage", L"1033");
    // The plain name means volume 1, which is why DistRootVol1 below comes too late.
    SetText(k, L"DistRoot", L"D:\\");
    SetText(k, L"DistRootVol1", L"X:\\");   // volume 1 again: the first seen stays
    SetText(k, L"DistRootVol12", L"L:\\");
    SetText(k, L"DistRootXYZ", L"Z:\\");    // no number: volume 0
    SetText(k, L"MyDistRoot", L"Q:\\");     // too short for a number: volume 0 as well, already taken
    SetNumber(k, L"Title", 5);              // wrong types are ignored
    SetText(k, L"BuiltByOEM", L"1");
    // Any non-zero number counts as set, so 7 reads as 1 in the description.
    SetNumber(k, L"BuiltByXKB", 7);
    SetNumber(k, L"PatchesRemoved", 0);
    SetText(k + L"\\{PART}", L"PartRelativePath", L"p.msi");
    // The stored DWORD is read as a signed volume, so 0xFFFFFFFF becomes -1.
    SetNumber(k + L"\\{PART}", L"Volume", 0xFFFFFFFF);
    // No ProductId is written, so the patch takes its product code as id; the expected text shows
    // {PART} for both.
    SetText(k + L"\\Patches\\Fix", L"ProductCode", L"{PART}");
    // Only the braced codes become targets; the trailing x is dropped.
    SetText(k + L"\\Patches\\Fix", L"PatchTargets", L"{A}{B}x");
    SetText(k + L"\\Patches\\Bare", L"PatchTargets", L"");
    // Records without their identity are not listed.
    SetText(kDists + L"\\NoLanguage", L"DistributionGUID", L"{N}");
    SetText(kDists + L"\\NoLanguage", L"DistributionVersion", L"1.0");
    CreateKey(kDists + L"\\Empty");

    // Patches follow key order, so Bare precedes Fix. Title is empty because a number was stored,
    // and oem is 0 because its "1" is a text.
    EXPECT_EQ(DescribeDistributions(),
              L"dist {G} package= language=1033 version=1.0 exe= title= xkb=1 oem=0 removed=0\n"
              L" root 0=Z:\\\n"
              L" root 1=D:\\\n"
              L" root 12=L:\\\n"
              L" part {PART} package= visible=0 path=p.msi language= version= volume=-1\n"
              L" patch Bare id= product= version= code= type= path= volume=0 targets=[]\n"
              L" patch Fix id={PART} product={PART} version= code= type= path= volume=0 targets=[{A},{B}]\n");

    QVDistributionList* list = QVDistributionList::Instance();
    QVDistributionInfo* d = list->GetAt(0);
    EXPECT_EQ(d->FindPart(L"{PART}"), d->GetPart(0));
    // Product codes of parts match exactly, including letter case, and a miss answers null.
    EXPECT_EQ(d->FindPart(L"{part}"), nullptr);
    // Found through the id that fell back to the product code. Both arguments have to match, so an
    // empty second one finds nothing.
    EXPECT_EQ(d->FindPatch(L"{PART}", L"{PART}"), d->GetPatch(1));
    EXPECT_EQ(d->FindPatch(L"{PART}", L""), nullptr);
    EXPECT_EQ(d->GetVolumeRoot(2), nullptr);
    // An empty package GUID finds the record that has none. The distribution GUID is not searched,
    // hence the null for {G}.
    EXPECT_EQ(list->FindByPackageGUID(L""), d);
    EXPECT_EQ(list->FindByPackageGUID(L"{G}"), nullptr);
    // The unary plus turns each lambda into a plain function pointer; without it the lambdas would
    // have different types and the braced list could not be deduced. With one part, two patches
    // and one record, the indexes 1, 2 and 1 are each the first past the end.
    for (auto call : {+[](QVDistributionInfo* r) { r->GetPart(1); }, +[](QVDistributionInfo* r) { r->GetPatch(2); },
                      +[](QVDistributionInfo* r) { r->GetPart(-1); },
                      +[](QVDistributionInfo*) { QVDistributionList::Instance()->GetAt(1); }}) {
        try {
            call(d);
            ADD_FAILURE() << "no index error";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Invalid index");
        }
    }
    // A root longer than a record keeps is refused, not cut.
    EXPECT_FALSE(d->SetVolumeRoot(4, std::wstring(400, L'r').c_str()));
    // The limit is 399 characters: one more is refused, and the refusal above left volume 4 free
    // for this root.
    EXPECT_TRUE(d->SetVolumeRoot(4, std::wstring(399, L'r').c_str()));
}

// Writes one record with every kind of content and one with bare identity, then compares what
// another process reads. That process shares no memory with this one, so its text can only come
// from the stored registry.
TEST_F(Distributions, EveryRecordShapeReadsBackInAFreshProcess)
{
    QVDistributionInfo full = Record(L"{G1}", L"{P1}", L"3.1", L"1031");
    full.SetExePath(L"E:\\Setup\\setup.exe");
    // The non-ASCII letter has to survive both the registry and the UTF-8 output file.
    full.SetTitle(L"Suite Ü");
    full.SetBuiltByOEM(true);
    full.SetPatchesRemoved(true);
    full.SetVolumeRoot(1, L"E:\\");
    full.SetVolumeRoot(2, L"F:\\Disk 2");
    // A negative volume has to read back as the same number, sign included.
    full.SetVolumeRoot(-1, L"G:\\");
    full.AddPart(QVDistributionPartInfo(L"{PA}", L"{KA}", L"a\\a.msi", L"1031", L"3.1.0", 1, 2));
    QVPatchInfo patch(L"P1", L"ID", L"{PA}", L"3.1.1", L"{PC}", L"QFE", L"p.msp", 0, nullptr, 2);
    // SetTargets fills in the list the constructor was given as null, and AddTarget appends to it,
    // giving {T1},{T2},{T3}. The patch is added to the record only after that.
    patch.SetTargets({L"{T1}", L"{T2}"});
    patch.AddTarget(L"{T3}");
    full.AddPatch(patch);
    QVDistributionList* list = QVDistributionList::Instance();
    list->Add(full);
    list->Add(Record(L"{G2}", nullptr, L"1.0", L"1033"));  // no package GUID, roots, parts or patches
    list->WriteAll();

    // The registry lists keys by name: {G2}_... before {P1}_...
    const std::wstring expected = Describe(Record(L"{G2}", nullptr, L"1.0", L"1033")) + Describe(full);
        // The child's list is in key order, the reverse of the order in which the two records were
        // added.
        EXPECT_EQ(InFreshProcess("dump"), expected);
}

// Removal depends on the product store: a distribution stays while one of its parts, or a product
// one of its patches applies to, is installed.
class DistributionRemoval : public Distributions {
protected:
    // Two distributions: one part each, and a patch for the second's product.
    void WriteTwo()
    {
        QVDistributionInfo one = Record(L"{G1}", L"{P1}");
        one.AddPart(QVDistributionPartInfo(L"{11111111-1111-1111-1111-111111111111}", L"", L"", L"", L"", 1, 1));
        one.WriteToRegistry();
        QVDistributionInfo two = Record(L"{G2}", L"{P2}");
        two.AddPart(QVDistributionPartInfo(L"{22222222-2222-2222-2222-222222222222}", L"", L"", L"", L"", 1, 1));
        // The patch names a third product that is not a part of either distribution, so the tests
        // can tell whether a patch alone keeps its distribution.
        two.AddPatch(QVPatchInfo(L"Fix", L"ID", L"{33333333-3333-3333-3333-333333333333}", L"", L"", L"", L"", 0, nullptr, 1));
        two.WriteToRegistry();
    }
};

// Each row sets the states of the first part, the second part and the patched product, then checks
// which keys survive. In the second row no part is installed, yet {P2} stays because of its patch.
TEST_F(DistributionRemoval, InstalledPartsAndPatchedProductsKeepTheirDistribution)
{
    struct Case {
        int state1, state2, state3;  // 0: not registered
        std::vector<std::wstring> left;
    } cases[] = {
        {5, 5, 0, {L"{P1}_1.0.0_1033", L"{P2}_1.0.0_1033"}},
        {0, 0, 5, {L"{P2}_1.0.0_1033"}},  // only the patched product is installed
        {1, 2, 0, {}},                    // advertised or absent counts as not installed
        {0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        // The store keeps its products from one row to the next, so all three are taken out before
        // this row's states are set.
        ProductStore::RemoveProduct(L"{11111111-1111-1111-1111-111111111111}");
        ProductStore::RemoveProduct(L"{22222222-2222-2222-2222-222222222222}");
        ProductStore::RemoveProduct(L"{33333333-3333-3333-3333-333333333333}");
        for (const auto& [code, state] : {std::pair{L"{11111111-1111-1111-1111-111111111111}", c.state1}, {L"{22222222-2222-2222-2222-222222222222}", c.state2},
                                          {L"{33333333-3333-3333-3333-333333333333}", c.state3}})
            if (state)
                Installed(code, state);
        WriteTwo();
        CreateKey(kDists + L"\\Stray");  // no identity: goes only with the whole key
        // The keys were written behind the list's back; deleting it makes the next Instance() read
        // them.
        delete QVDistributionList::Instance();
        QVDistributionList::Instance()->RemoveUnused();
        // Stray is never counted, since a key without identity is not a record.
        EXPECT_EQ(QVDistributionList::Instance()->GetCount(), static_cast<int>(c.left.size()));
        // With no record kept, the whole Distributions key is deleted and Stray goes with it. With
        // one kept, Stray stays as well.
        if (c.left.empty()) {
            EXPECT_FALSE(KeyExists(kDists));
        } else {
            std::vector<std::wstring> expected = c.left;
            expected.insert(expected.begin(), L"Stray");  // keys are listed by name
            EXPECT_EQ(Subkeys(kDists), expected);
        }
    }
}

// Removal rebuilds the key name from the record's values instead of remembering the key it was
// read from. The record under Renamed makes {G}_1_9, so it leaves the list while the key Renamed
// stays.
TEST_F(DistributionRemoval, RecordsGoUnderTheNameTheirValuesMake)
{
    SetText(kDists + L"\\Renamed", L"DistributionGUID", L"{G}");
    SetText(kDists + L"\\Renamed", L"DistributionVersion", L"1");
    SetText(kDists + L"\\Renamed", L"DistributionLanguage", L"9");
    Record(L"{K}", nullptr).WriteToRegistry();
    Installed(L"{44444444-4444-4444-4444-444444444444}", 5);
    QVDistributionInfo kept = Record(L"{KEPT}", nullptr);
    // The installed part keeps this record, so the Distributions key is not deleted as a whole and
    // the fate of Renamed can be seen.
    kept.AddPart(QVDistributionPartInfo(L"{44444444-4444-4444-4444-444444444444}", L"", L"", L"", L"", 0, 1));
    kept.WriteToRegistry();

    QVDistributionList::Instance()->RemoveUnused();
    EXPECT_EQ(Subkeys(kDists), (std::vector<std::wstring>{L"Renamed", L"{KEPT}_1.0.0_1033"}));
    ASSERT_EQ(QVDistributionList::Instance()->GetCount(), 1);

    // Without the right to delete, the record is kept and answered so.
    SetElevated(false);
    // A record built without parts or patches counts as unused whatever is installed, so only the
    // missing right stops the deletion.
    EXPECT_FALSE(Record(L"{KEPT}", nullptr).RemoveIfUnused());
    EXPECT_TRUE(KeyExists(kDists + L"\\{KEPT}_1.0.0_1033"));
}

TEST_F(DistributionRemoval, KeysWithoutARecordGoWhenNothingIsKept)
{
    // The list discards a key without its identity; with no record kept the whole key goes.
    SetText(kDists + L"\\Partial", L"DistributionGUID", L"{G}");
    // Removal still has work to do with an empty list: keeping no record is what triggers deletion
    // of the whole key.
    ASSERT_EQ(QVDistributionList::Instance()->GetCount(), 0);
    QVDistributionList::Instance()->RemoveUnused();
    EXPECT_FALSE(KeyExists(kDists));
}

// A cache belongs to the distribution whose package GUID equals its id. Its folder and its record
// are deleted only if its delete flag is set; otherwise both stay.
TEST_F(DistributionRemoval, CachesToDeleteGoWithTheirDistribution)
{
    // The folder drive_c under the test root is what paths on C: refer to.
    const fs::path cache = root_ / "drive_c" / "Cache";
    fs::create_directories(cache / "P1" / "files");
    fs::create_directories(cache / "P2");
    fs::create_directories(cache / "Sibling");
    std::ofstream(cache / "P1" / "files" / "setup.exe") << "MZ";
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{p1}", L"C:\\Cache\\P1", 1));  // ids match in any case
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{P2}", L"C:\\Cache\\P2", 0));
    WriteTwo();

    QVDistributionList::Instance()->RemoveUnused();
    EXPECT_FALSE(fs::exists(cache / "P1"));
    EXPECT_TRUE(fs::exists(cache / "P2"));  // kept on uninstall
    EXPECT_TRUE(fs::exists(cache / "Sibling"));
    EXPECT_EQ(Subkeys(kInstaller + L"DistributionCache"), std::vector<std::wstring>{L"{P2}"});
    EXPECT_FALSE(KeyExists(kDists));

    // A cache that cannot be deleted keeps its record; the distribution is gone all the same.
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{P4}", L"C:\\", 1));
    const QVDistributionInfo four = Record(L"{G4}", L"{P4}");
    four.WriteToRegistry();
    // The answer speaks for the distribution's own key, so it is true even though the cache at the
    // drive's root could not be deleted.
    EXPECT_TRUE(four.RemoveIfUnused());
    EXPECT_FALSE(KeyExists(kDists + L"\\{P4}_1.0.0_1033"));
    EXPECT_TRUE(KeyExists(kInstaller + L"DistributionCache\\{P4}"));
    EXPECT_TRUE(fs::exists(root_ / "drive_c" / "Cache"));

    // A cache whose folder is already gone takes its record along.
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{P5}", L"C:\\Cache\\Gone", 1));
    const QVDistributionInfo five = Record(L"{G5}", L"{P5}");
    five.WriteToRegistry();
    EXPECT_TRUE(five.RemoveIfUnused());
    EXPECT_FALSE(KeyExists(kInstaller + L"DistributionCache\\{P5}"));

    // A cache record without its folder raises once the distribution's key is gone.
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{P3}", L"", 1));
    const QVDistributionInfo three = Record(L"{G3}", L"{P3}");
    three.WriteToRegistry();
    // The cache has its delete flag set but an empty path, so there is no folder to delete.
    EXPECT_THROW(three.RemoveIfUnused(), CKOVOUNIST_INVALID_OR_MISSING_OBJ_INFO);
}

// The check depends on where the running program lies, so the clean-up has to run in a child
// started from inside the cache folder.
TEST_F(DistributionRemoval, TheCacheTheProgramRunsFromStays)
{
    // A copy of this program inside the cache folder does the clean-up.
    const fs::path cache = root_ / "drive_c" / "Cache" / "Running";
    fs::create_directories(cache);
    const fs::path program = cache / "setup";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    // The path differs from the real folder in letter case and has a trailing backslash, so
    // comparing it with the program's location must overlook both.
    QVDistCacheList::Instance()->AddOrReplace(QVDistCacheInfo(L"{P1}", L"c:\\cache\\running\\", 1));
    WriteTwo();

    // Neither part is installed, so both distributions count as unused. {P1} stays, with its key,
    // cache record and files, only because the program runs from its cache; {P2} has no such cache
    // and goes.
    EXPECT_EQ(InFreshProcess("remove", program),
              L"dist {G1} package={P1} language=1033 version=1.0.0 exe= title= xkb=0 oem=0 removed=0\n"
              L" part {11111111-1111-1111-1111-111111111111} package= visible=1 path= language= version= volume=1\n");
    EXPECT_TRUE(fs::exists(program));
    EXPECT_EQ(Subkeys(kDists), std::vector<std::wstring>{L"{P1}_1.0.0_1033"});
    EXPECT_TRUE(KeyExists(kInstaller + L"DistributionCache\\{P1}"));
}

}  // namespace
