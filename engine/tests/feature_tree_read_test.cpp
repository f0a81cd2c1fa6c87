// The feature tree read from the feature-model package: order, parts, levels, installed states, fake and
// transitive marks and spec-file demands compared whole; fake features of type 1; placeholders for installed
// dependents from the product store with their dependency rows and the log lines of an unknown product; a
// Feature table that is not a tree.
#include "engine/FeatureTree.h"

#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "engine/Distribution.h"
#include "engine/Part.h"
#include "msi/MsiDatabaseRows.h"
#include "msi/MsiRecord.h"
#include "msi/QVDependentList.h"
#include "platform/installer/product_store.h"
#include "platform/win32/command_line.h"
#include "platform/win32/environment.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"
#include "testing/distribution_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

namespace {

namespace model = kovo_testing::feature_model;

// Writes feature tables into a scratch package, reads them with CFeatureTree::Populate and
// compares the resulting tree with what the tables say. The fixture supplies three parts, one of
// them installed, and a product store from which installed states come; a test may replace tables
// with ImportTables before it reads. Populate fills the tree, the parts' feature lists and, for
// installed dependents, the shared rows vector. The parts and rows belong to the fixture and
// outlive a tree made inside a test. Later tests go on to ApplyInstallLevel, SetState and
// ResetSpecFileStates on the tree just read.
class FeatureTreeRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        package = kovo_testing::BuildFeatureModelPackage(folder, "tree.msi", false);
        ASSERT_FALSE(package.empty());
        // State 5 makes part A the installed one, while B and C start at -1. Install levels depend
        // on this: installed parts keep their features' states, new ones follow the level.
        a = AddPart(model::kPartA, model::kUpgradeA, 5);
        b = AddPart(model::kPartB, model::kUpgradeB, -1);
        c = AddPart(model::kPartC, model::kUpgradeC, -1);
        c->runsOwnInstaller = true;
        Installed(model::kPartA, model::kUpgradeA, L"Part A");
        // Only these two features of part A have a stored state. They are read as installed 3 and
        // 4, and part A's other features come out as 2.
        msi_service::ProductStore::PutFeature(model::kPartA, {L"A", L"", 3});
        msi_service::ProductStore::PutFeature(model::kPartA, {L"A_Deep", L"A_Docs", 4});
    }

    // The distribution takes over the part; the returned pointer serves for comparisons and for
    // changing the part before a read.
    CPart* AddPart(const wchar_t* code, const wchar_t* upgrade, int installedState)
    {
        auto* part = new CPart();
        part->productCode = code;
        part->upgradeCode = upgrade;
        part->installedState = installedState;
        distribution.AdoptPart(part);
        return part;
    }

    static void Installed(const wchar_t* code, const wchar_t* upgrade, const wchar_t* name)
    {
        msi_service::ProductEntry product;
        product.productCode = code;
        product.upgradeCode = upgrade;
        product.version = L"1.0";
        product.name = name;
        msi_service::ProductStore::PutProduct(product);
    }

    // Nothing here holds on to the database object or the session, so whoever receives the session
    // has to keep it alive for later use.
    MsiSmartPtr<MsiSession> Session() { return MsiDatabase::Open(package.wstring().c_str())->OpenSession(); }

    std::wstring Describe(const CFeatureTree& tree)
    {
        std::wostringstream text;
        for (const CFeature* f = tree.GetNext(nullptr); f != nullptr; f = tree.GetNext(f)) {
            // A dash stands for every part pointer other than the three known ones, null included.
            const wchar_t* part = f->part == a ? L"a" : f->part == b ? L"b" : f->part == c ? L"c" : L"-";
            text << f->name << L"<" << (f->parent ? f->parent->name : L"") << L" part " << part << L" level " << f->level
                 << L" display " << f->display << L" installed " << f->installedState << L" fake " << f->fakeType
                 << L" attributes " << f->attributes << L" spec " << f->specFileRequest;
            // The transitive fields are added for marked features only, so a mark that appears or
            // vanishes changes the text.
            if (f->transitive)
                text << L" transitive " << f->transitiveAttributes << L" " << f->transitiveCondition;
            text << L"\n";
        }
        return text.str();
    }

    kovo_testing::ScratchFolder folder{"feature-tree-read"};
    std::filesystem::path package;
    CConfigInfo config;
    CDistribution distribution{config};
    std::vector<CQvDependencyRow> rows;
    CPart* a = nullptr;
    CPart* b = nullptr;
    CPart* c = nullptr;
};

// Display ties keep the order in which the package answers the query; B has no Condition rows applied yet.
TEST_F(FeatureTreeRead, WholeTreeInOrder)
{
    CFeatureTree tree(distribution, rows);
    // The callback is installed before Populate because the requests are applied during the read.
    // It leaves both references alone for other keys, and those features keep -1. For A_Docs the
    // second flag shows up as attributes 16; B'Quote sets only the state and stays at 0.
    tree.SetSpecFileSettings([](const std::wstring& key, int& state, bool& disallowAbsent) {
        if (key == L"A_Docs") {
            state = 3;
            disallowAbsent = true;
        } else if (key == L"B'Quote") {
            state = 4;
        }
    });
    tree.Populate(Session());
    EXPECT_EQ(L"Container< part - level 1 display 2 installed 2 fake 1 attributes 0 spec -1\n"
              L"A< part a level 1 display 10 installed 3 fake 0 attributes 0 spec -1\n"
              L"A_Tools<A part a level 1 display 4 installed 2 fake 0 attributes 0 spec -1 transitive 6 DEEPLEVEL\n"
              L"A_Docs<A part a level 1 display 4 installed 2 fake 0 attributes 16 spec 3\n"
              L"A_Deep<A_Docs part a level 4 display 1 installed 4 fake 0 attributes 0 spec -1\n"
              L"A_Off<A part a level 0 display 6 installed 2 fake 0 attributes 0 spec -1\n"
              L"B< part b level 3 display 10 installed 2 fake 0 attributes 0 spec -1\n"
              L"B'Quote<B part b level 1 display 1 installed 2 fake 0 attributes 0 spec 4\n"
              L"C3< part c level 1 display 0 installed 4 fake 4 attributes 0 spec -1\n"
              L"Main< part a level 1 display 30 installed 2 fake 0 attributes 0 spec -1\n",
              Describe(tree));
    EXPECT_EQ(tree.FindFeature(L"B'Quote"), tree.FindFeatureByNameAndProduct(L"B'Quote", model::kPartB));
    EXPECT_EQ(nullptr, tree.FindFeatureByNameAndProduct(L"B'Quote", model::kPartA));
    // Container has no part, so a search by name and product cannot match it.
    EXPECT_EQ(nullptr, tree.FindFeatureByNameAndProduct(L"Container", L""));
    EXPECT_THROW(tree.FindFeature(L"a_docs"), ObjectNotFound) << "keys compare with case";
    // Part A's six are A, A_Tools, A_Docs, A_Deep, A_Off and Main. Container belongs to no part
    // and is not counted.
    EXPECT_EQ(6u, a->features.size());
    EXPECT_FALSE(tree.HasChangedFeature());
    // The mark is set by hand, since no call in this test changes a state; a single marked feature
    // deep in the tree is enough.
    tree.FindFeature(L"A_Off")->actionChanged = 1;
    EXPECT_TRUE(tree.HasChangedFeature());
    EXPECT_TRUE(rows.empty());
}

// A part excluded on this machine (32-bit Windows for the program: kind 3) loses its features' spec-file requests;
// one excluded on 64-bit Windows only (kind 2) keeps them.
TEST_F(FeatureTreeRead, SpecFileRequestsOfAPartExcludedHereAreDropped)
{
    a->osExclusionKind = 2;
    b->osExclusionKind = 3;
    CFeatureTree tree(distribution, rows);
    tree.SetSpecFileSettings([](const std::wstring& key, int& state, bool& disallowAbsent) {
        // Both features make the same two demands, so the different outcomes below come from the
        // exclusion kinds alone. Only the state request is dropped for B'Quote; the ban on absent
        // survives as attributes 16.
        if (key == L"A_Docs" || key == L"B'Quote") {
            state = key == L"A_Docs" ? 3 : 4;
            disallowAbsent = true;
        }
    });
    tree.Populate(Session());
    EXPECT_EQ(3, tree.FindFeature(L"A_Docs")->specFileRequest);
    EXPECT_EQ(-1, tree.FindFeature(L"B'Quote")->specFileRequest);
    EXPECT_EQ(16, tree.FindFeature(L"B'Quote")->attributes) << "absent stays disallowed";
}

TEST_F(FeatureTreeRead, TypeOneFakeFeatures)
{
    {
        MsiSmartPtr<MsiDatabase> writable = MsiDatabase::Open(package.wstring().c_str(), MSIDBOPEN_TRANSACT);
        // The key holds an apostrophe, which would end a quoted SQL literal. Passing it as a
        // record value for the question mark avoids that.
        MsiSmartPtr<MsiRecord> values = MsiRecord::Create(1);
        values->SetString(1, L"B'Quote");
        writable->ExecuteQuery(L"INSERT INTO `QVFakeFeature` (`Feature_`, `Type`, `Reference_`) VALUES (?, 1, 'RQ')", values);
        // The insert has to be committed before Session() opens the file anew, and the surrounding
        // block releases the writing handle first.
        writable->Commit();
    }
    {
        // The tree keeps its session on the package, so this block ends it before the file is
        // opened for writing again.
        CFeatureTree tree(distribution, rows);
        tree.Populate(Session());
        const CFeature* quote = tree.FindFeature(L"B'Quote");
        EXPECT_EQ(nullptr, quote->part) << "a type-1 fake without components drops its part";
        EXPECT_EQ(1, quote->fakeType);
        EXPECT_EQ(L"", quote->originalKey);
    }
    {
        MsiSmartPtr<MsiDatabase> writable = MsiDatabase::Open(package.wstring().c_str(), MSIDBOPEN_TRANSACT);
        writable->ExecuteQuery(L"INSERT INTO `QVFakeFeature` (`Feature_`, `Type`, `Reference_`) VALUES ('Main', 1, 'RM')");
        writable->Commit();
    }
    // The parts outlive the first tree and still list its features. Emptying the lists keeps
    // pointers to destroyed features out of the second read.
    for (CPart* part : {a, b, c})
        part->features.clear();
    CFeatureTree tree(distribution, rows);
    // A plain EXPECT_THROW could not look at the error code, hence the catch; FAIL covers a read
    // that does not throw.
    try {
        tree.Populate(Session());
        FAIL() << "Main has a component";
    } catch (const InvalidFakeFeature& error) {
        EXPECT_EQ(11012, error.GetErrorCode());
    }
}

TEST_F(FeatureTreeRead, UnknownProductCodeStopsTheRead)
{
    {
        MsiSmartPtr<MsiDatabase> writable = MsiDatabase::Open(package.wstring().c_str(), MSIDBOPEN_TRANSACT);
        // B's product code now belongs to no adopted part. Container, with Display 2, is read
        // before B with 10, so it is already the root when the read stops.
        writable->ExecuteQuery(L"UPDATE `QVFeatureProduct` SET `ProductCode`='{FA000000-0000-0000-0000-0000000000FF}' WHERE `Feature_`='B'");
        writable->Commit();
    }
    CFeatureTree tree(distribution, rows);
    EXPECT_THROW(tree.Populate(Session()), ObjectNotFound);
    EXPECT_EQ(L"Container", tree.GetRoot()->name) << "what was read stays with the tree";
}

// Features of a Feature table without a tree: X and Y are each other's parent, S its own.
TEST_F(FeatureTreeRead, CyclicTableEndsWithInvalidFeatureTree)
{
    // Main is the only sound feature. Under hangs from Y without being on the loop itself, which
    // tells the members of a cycle from features that merely cannot be reached.
    kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                          "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                                          {"Main\t\tMain\t\t1\t1\t\t0", "X\tY\tX\t\t1\t1\t\t0",
                                           "Y\tX\tY\t\t1\t1\t\t0", "S\tS\tS\t\t1\t1\t\t0", "Under\tY\tU\t\t1\t1\t\t0"})});
    // The read runs on its own thread, so a loop that never ends becomes a failed test and not a
    // hung run. The lambda returns the error's details as its result, so the comparison happens on
    // the test's thread.
    auto reading = std::async(std::launch::async, [this] {
        CFeatureTree tree(distribution, rows);
        try {
            tree.Populate(Session());
        } catch (const InvalidFeatureTree& error) {
            return std::wstring(error.GetDetails());
        }
        return std::wstring(L"no error");
    });
    // Leaving the test normally would not help after a timeout: the future from std::async waits
    // for its thread when it is destroyed. The process is therefore ended at once.
    if (reading.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the read did not end";
        // _Exit does not flush the C streams, so the failure message is pushed out first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // The names come out as S, X, Y, though the table lists X and Y first.
    EXPECT_EQ(L"Features that are their own ancestors in the Feature table: S\r\nX\r\nY", reading.get()) << "the features that are their own ancestors; Under is only orphaned";
}

// A table of thousands of features, made in one block: read whole in Display order, and a read stopped by an
// unknown product code late in the table, whose nodes made so far stay with the tree and go with it.
TEST_F(FeatureTreeRead, ALargeTableWholeAndStopped)
{
    // With Big this makes 2200 features.
    constexpr int kChildren = 2199;
    std::vector<std::string> features{"Big\t\tBig\t\t1\t1\t\t0"};
    for (int n = 0; n < kChildren; ++n) {
        char row[64];
        // Display falls as n grows: N0000 gets 3000 and N2198 gets 802. The correct sibling order
        // is thus the reverse of the table's order, and a read that kept the row order would fail.
        std::snprintf(row, sizeof row, "N%04d\tBig\tN\t\t%d\t1\t\t0", n, 3000 - n);
        features.push_back(row);
    }
    const std::string partA = win32::ToUtf8(model::kPartA);
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "whole");
        // Both tables are imported anew for each pass. Only Big and N0010 have part rows; in the
        // stopped pass N0010's product code matches no part.
        kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                              "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature", features),
                                             kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "ProductCode\tFeature_",
                                              {"Big\t" + partA, stopped ? "N0010\t{FA000000-0000-0000-0000-0000000000FF}" : "N0010\t" + partA})});
        CFeatureTree tree(distribution, rows);
        if (stopped) {
            EXPECT_THROW(tree.Populate(Session()), ObjectNotFound);
            EXPECT_EQ(L"Big", tree.GetRoot()->name) << "what was read stays with the tree";
            // In Display order the read goes from N2198 down to N0010, which is 2189 children, and
            // Big makes 2190. The feature whose part lookup failed is counted too.
            EXPECT_EQ(kChildren - 10 + 1, static_cast<int>(tree.GetFeatureCount())) << "the children after N0010 in Display order";
            continue;
        }
        tree.Populate(Session());
        ASSERT_EQ(kChildren + 1, static_cast<int>(tree.GetFeatureCount()));
        std::wstring order;
        for (const CFeature* f = tree.GetRoot()->GetFirstChild(); f != nullptr; f = f->GetNextSibling())
            order += f->name.substr(1) + L" ";
        std::wstring expected;
        // The expected text counts down from 2198 to 0, matching Display values that rise from 802
        // to 3000.
        for (int n = kChildren - 1; n >= 0; --n) {
            wchar_t name[8];
            std::swprintf(name, 8, L"%04d ", n);
            expected += name;
        }
        EXPECT_EQ(expected, order);
        EXPECT_EQ(a, tree.FindFeature(L"N0010")->part);
        EXPECT_EQ(L"N", tree.FindFeature(L"N2198")->title);
    }
}

// Tables large enough for the nodes' block, whose rows and facts lie in its slack: levels of every kind levelled
// as in a small tree (the parts are new), a key looked up in each further table, and a loop late in the table
// named whole.
TEST_F(FeatureTreeRead, ALargeTableInTheNodesBlockReadsAsASmallOne)
{
    struct Case {
        const char* name;
        int children;
        bool loop;
    };
    const Case cases[] = {
        {"a small table on the heap", 40, false},
        {"thousands in the block", 2600, false},
        {"thousands in the block, a loop at the end", 2600, true},
    };
    // The tests run in order, so the first divisor that fits wins: 221 is a multiple of both 17
    // and 13 and gets 0, not 200. Further examples are 13 with 200, 11 with 3 and 1 with 2.
    // Together they give absent, far above, exactly at and below an install level of 3.
    const auto levelOf = [](int n) { return n % 17 == 0 ? 0 : n % 13 == 0 ? 200 : n % 11 == 0 ? 3 : 1 + n % 3; };
    const std::string partB = win32::ToUtf8(model::kPartB);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> features{"Big\t\tBig\t\t1\t1\t\t0"};
        std::vector<std::string> products{"Big\t" + partB};
        for (int n = 0; n < test.children; ++n) {
            char row[96];
            // The first ten features sit under Big and the rest under N0001. Display is n % 7, so
            // large groups of siblings tie.
            std::snprintf(row, sizeof row, "N%04d\t%s\tN %d\t\t%d\t%d\t\t0", n, n < 10 ? "Big" : "N0001", n, n % 7,
                          levelOf(n));
            features.push_back(row);
            // row holds the whole table line by now, so the key is put together again from the
            // four digits after its first letter.
            products.push_back("N" + std::string(row + 1, 4) + "\t" + partB);
        }
        // The loop's rows go in last, after every sound row, and have no part rows.
        if (test.loop) {
            features.push_back("X\tY\tX\t\t1\t1\t\t0");
            features.push_back("Y\tX\tY\t\t1\t1\t\t0");
        }
        kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                              "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature", features),
                                             kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "Feature_", products)});
        CFeatureTree tree(distribution, rows);
        if (test.loop) {
            try {
                tree.Populate(Session());
                ADD_FAILURE() << "X and Y are each other's parent";
            } catch (const InvalidFeatureTree& error) {
                EXPECT_EQ(L"Features that are their own ancestors in the Feature table: X\r\nY", std::wstring(error.GetDetails()));
            }
            // The count is the children plus Big; X and Y never became features.
            EXPECT_EQ(static_cast<size_t>(test.children) + 1, tree.GetFeatureCount()) << "the features read stay";
            continue;
        }
        tree.Populate(Session());
        ASSERT_EQ(static_cast<size_t>(test.children) + 1, tree.GetFeatureCount());
        // Part B is new, so the level decides the action states. With part A the installed states
        // would be kept and the check below would say nothing about levels.
        tree.GetRoot()->ApplyInstallLevel(3);
        for (int n = 0; n < test.children; ++n) {
            wchar_t key[8];
            std::swprintf(key, 8, L"N%04d", n);
            SCOPED_TRACE(testing::Message() << "N" << n);
            CFeature* feature = tree.FindFeature(key);
            ASSERT_EQ(L"N " + std::to_wstring(n), feature->title);
            EXPECT_EQ(b, feature->part) << "its product code read through the hint or the index";
            EXPECT_EQ(levelOf(n), feature->level);
            // Levels 1 to 3 give action 3; level 0 and level 200 give 2. This simple rule holds
            // for the children of N0001 because N0001 itself has level 2 and Big has level 1, so
            // no parent holds its children back.
            EXPECT_EQ(levelOf(n) >= 1 && levelOf(n) <= 3 ? 3 : 2, feature->GetActionState());
            // Feature 1 is below ten and so hangs from Big, which means N0001 is never its own
            // parent.
            EXPECT_EQ(n < 10 ? tree.GetRoot() : tree.FindFeature(L"N0001"), feature->GetParent());
        }
    }
}

// Children come in the order the installer's ORDER BY on Display gives: a missing Display first, then
// ascending (negative ones too), ties in the table's own order.
TEST_F(FeatureTreeRead, ChildrenInTheInstallersDisplayOrder)
{
    // K2, K6 and Top have no Display. K1 and K5 tie at 3, Main and K7 at 1, and K0, with the
    // largest short value, is listed last.
    kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                          "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                                          {"Main\t\tMain\t\t1\t1\t\t0", "K1\tMain\tK\t\t3\t1\t\t0", "K2\tMain\tK\t\t\t1\t\t0",
                                           "K3\tMain\tK\t\t-2\t1\t\t0", "K4\tMain\tK\t\t0\t1\t\t0", "K5\tMain\tK\t\t3\t1\t\t0",
                                           "K6\tMain\tK\t\t\t1\t\t0", "K7\tMain\tK\t\t1\t1\t\t0", "Top\t\tTop\t\t\t1\t\t0",
                                           "K0\tMain\tK\t\t32767\t1\t\t0"})});
    std::wstring installerOrder;
    // The installer is asked for its own order and that answer is checked too, so the tree is
    // measured against the real sorting and not only against a belief about it. The opened
    // database lives until the end of this statement, long enough for the rows.
    MsiReadRows(*MsiDatabase::Open(package.wstring().c_str()), L"SELECT Feature FROM Feature ORDER BY Feature.Display",
                [&installerOrder](MsiRowReader& row) { installerOrder += row.Text(1) + L" "; });
    CFeatureTree tree(distribution, rows);
    tree.Populate(Session());
    std::wstring treeOrder;
    for (const CFeature* f = tree.GetNext(nullptr); f != nullptr; f = tree.GetNext(f))
        treeOrder += f->name + L" ";
    EXPECT_EQ(L"K2 K6 Top K3 K4 Main K7 K1 K5 K0 ", installerOrder);
    // The tree shows the same order within each group of siblings, walked parent first. Top has no
    // Display and so precedes Main, and Main's children follow it as K2 K6 K3 K4 K7 K1 K5 K0, the
    // installer's sequence without the two parents.
    EXPECT_EQ(L"Top Main K2 K6 K3 K4 K7 K1 K5 K0 ", treeOrder);
}

// A Display column declared wider than the usual short integer, its values far apart: still the order of the
// installer's ORDER BY on Display.
TEST_F(FeatureTreeRead, ChildrenInDisplayOrderOfAWideDisplayColumn)
{
    {
        // The import keeps a table's old column types: the short column goes first.
        MsiSmartPtr<MsiDatabase> writable = MsiDatabase::Open(package.wstring().c_str(), MSIDBOPEN_TRANSACT);
        writable->ExecuteQuery(L"DROP TABLE `Feature`");
        writable->Commit();
    }
    // The values of plus and minus 1000000 do not fit in 16 bits, so an order worked out on
    // shortened values would come out wrong. K1 and K5 tie at the top, K3 and K6 at the bottom.
    kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                          "s38\tS38\tL64\tL255\tI4\ti2\tS72\ti2", "Feature",
                                          {"Main\t\tMain\t\t1\t1\t\t0", "K1\tMain\tK\t\t1000000\t1\t\t0",
                                           "K2\tMain\tK\t\t\t1\t\t0", "K3\tMain\tK\t\t-1000000\t1\t\t0",
                                           "K4\tMain\tK\t\t0\t1\t\t0", "K5\tMain\tK\t\t1000000\t1\t\t0",
                                           "K6\tMain\tK\t\t-1000000\t1\t\t0", "Top\t\tTop\t\t-7\t1\t\t0"})});
    std::wstring installerOrder;
    MsiReadRows(*MsiDatabase::Open(package.wstring().c_str()), L"SELECT Feature FROM Feature ORDER BY Feature.Display",
                [&installerOrder](MsiRowReader& row) { installerOrder += row.Text(1) + L" "; });
    CFeatureTree tree(distribution, rows);
    tree.Populate(Session());
    std::wstring treeOrder;
    for (const CFeature* f = tree.GetNext(nullptr); f != nullptr; f = tree.GetNext(f))
        treeOrder += f->name + L" ";
    EXPECT_EQ(L"K2 K3 K6 Top K4 Main K1 K5 ", installerOrder);
    // Top at -7 precedes Main at 1. Among Main's children the missing Display of K2 comes first,
    // even before -1000000.
    EXPECT_EQ(L"Top Main K2 K3 K6 K4 K1 K5 ", treeOrder);
}

// The part table need not list the features in the Feature table's order, nor list all of them: each feature
// takes its own row's part, a row for no feature is passed over.
TEST_F(FeatureTreeRead, PartsFromRowsInAnotherOrder)
{
    const std::string partA = win32::ToUtf8(model::kPartA), partB = win32::ToUtf8(model::kPartB);
    // The part rows start with the last child and include Ghost, which is no feature. K2 and Top
    // have no row at all. Matching rows to features by position would give wrong parts here.
    kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                          "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature",
                                          {"Main\t\tMain\t\t1\t1\t\t0", "K1\tMain\tK\t\t1\t1\t\t0", "K2\tMain\tK\t\t2\t1\t\t0",
                                           "K3\tMain\tK\t\t3\t1\t\t0", "K4\tMain\tK\t\t4\t1\t\t0", "Top\t\tTop\t\t2\t1\t\t0"}),
                                         kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "ProductCode\tFeature_",
                                          {"K4\t" + partB, "Ghost\t" + partA, "K1\t" + partA, "Main\t" + partA, "K3\t" + partB})});
    CFeatureTree tree(distribution, rows);
    tree.Populate(Session());
    std::wstring text;
    // A question mark would show a part other than the expected ones, so a wrong pointer cannot
    // pass for a missing part.
    for (const CFeature* f = tree.GetNext(nullptr); f != nullptr; f = tree.GetNext(f))
        text += f->name + L":" + (f->part == a ? L"a" : f->part == b ? L"b" : f->part == nullptr ? L"-" : L"?") + L" ";
    EXPECT_EQ(L"Main:a K1:a K2:- K3:b K4:b Top:- ", text);
}

// Odd tables read in one pass each: children listed before their parents, missing Display and Directory_,
// transitive rows with a missing Attributes and for a key the Feature table lacks; and a feature that is its own
// parent, listed after its child. Every feature is found by its key.
TEST_F(FeatureTreeRead, OddRowsGiveOneTreeAndRepeatedKeysAreRefused)
{
    const std::string columns = "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes";
    const std::string types = "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2";
    // Mid's Attributes is empty and is read as 0, while its condition is still taken. Leaf has
    // both values.
    const auto transitive = kovo_testing::TabTable("QVFeatureTransitive", "Feature_\tAttributes\tCondition", "s38\tI4\tS255",
                                                   "Feature_", {"Leaf\t1\tLEAFCOND", "Mid\t\tMIDCOND", "Ghost\t3\tX"});
    struct Case {
        const char* name;
        std::vector<std::string> features;
        std::wstring expected;  // the tree, or the refusal's details
    };
    const Case cases[] = {
        {"children before parents",
         {"Leaf\tMid\tL\t\t\t1\t\t0", "Other\tTop\tO\t\t2\t1\t\t0", "Mid\tTop\tM\t\t1\t1\t\t0", "Top\t\tT\t\t\t1\t\t0"},
         L"Top< part - level 1 display 0 installed 2 fake 1 attributes 0 spec -1\n"
         L"Mid<Top part - level 1 display 1 installed 2 fake 1 attributes 0 spec -1 transitive 0 MIDCOND\n"
         L"Leaf<Mid part - level 1 display 0 installed 2 fake 1 attributes 0 spec -1 transitive 1 LEAFCOND\n"
         L"Other<Top part - level 1 display 2 installed 2 fake 1 attributes 0 spec -1\n"},
        {"a parent of its own after its child",
         {"Top\t\tT\t\t1\t1\t\t0", "Kid\tSelf\tK\t\t1\t1\t\t0", "Self\tSelf\tS\t\t\t1\t\t0"},
         L"Features that are their own ancestors in the Feature table: Self"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", columns, types, "Feature", test.features), transitive});
        CFeatureTree tree(distribution, rows);
        // One expected text serves both outcomes. A tree where a refusal was due, or a refusal
        // where a tree was due, fails because the two kinds of text never match.
        try {
            tree.Populate(Session());
        } catch (const InvalidFeatureTree& error) {
            EXPECT_EQ(test.expected, std::wstring(error.GetDetails()));
            continue;
        }
        EXPECT_EQ(test.expected, Describe(tree));
        // Comparing pointers shows that the lookup returns the very node met in the walk.
        for (CFeature* f = tree.GetRoot(); f != nullptr; f = f->GetNextInTree())
            EXPECT_EQ(f, tree.FindFeature(f->name)) << f->name;
        EXPECT_THROW(tree.FindFeature(L"Ghost"), ObjectNotFound);
    }
}

// Every feature found by its key after the read, and only by its exact key: keys of one to 38 characters, keys
// that differ in case only or are prefixes of others; and after a read stopped by an unknown product code, the
// features made so far, the one whose reading failed among them.
TEST_F(FeatureTreeRead, EveryKeyFindsItsFeatureAfterAWholeOrStoppedRead)
{
    const std::string partA = win32::ToUtf8(model::kPartA);
    // The key column is declared s38, so this key fills it completely.
    const std::string longest(38, 'L');
    struct Case {
        const char* name;
        std::vector<std::string> features;
        std::string unknownPartOf;  // a key whose part the distribution lacks, or none
        std::vector<std::wstring> found;
        std::vector<std::wstring> absent;
    };
    // In the first case the longest key without its first letter is a key too, and 36 letters are
    // asked for without existing, so a comparison that ignores length would be caught. Ab, abC and
    // AbCd do the same for case and prefixes.
    const Case cases[] = {
        {"keys of every length",
         {"T\t\tT\t\t1\t1\t\t0", "Ab\tT\tA\t\t1\t1\t\t0", "abC\tT\tA\t\t2\t1\t\t0", "AbCd\tAb\tA\t\t1\t1\t\t0",
          longest + "\tAbCd\tL\t\t1\t1\t\t0", longest.substr(1) + "\tT\tL\t\t3\t1\t\t0"},
         "",
         {L"T", L"Ab", L"abC", L"AbCd", std::wstring(38, L'L'), std::wstring(37, L'L')},
         {L"t", L"AB", L"abc", L"A", L"AbC", L"AbCdE", std::wstring(36, L'L'), L""}},
        {"a read stopped in the middle",
         {"Top\t\tT\t\t1\t1\t\t0", "K1\tTop\tK\t\t1\t1\t\t0", "K2\tTop\tK\t\t2\t1\t\t0", "K3\tTop\tK\t\t3\t1\t\t0",
          "K21\tK2\tK\t\t1\t1\t\t0"},
         "K2",
         {L"Top", L"K1", L"K2"},
         {L"K21", L"K3", L"k2"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> parts;
        if (!test.unknownPartOf.empty())
            parts.push_back(test.unknownPartOf + "\t{FA000000-0000-0000-0000-0000000000FF}");
        // In the first case no feature is called Top, so this row matches nothing and the features
        // stay without a part.
        parts.push_back("Top\t" + partA);
        kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                              "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature", test.features),
                                             kovo_testing::TabTable("QVFeatureProduct", "Feature_\tProductCode", "s38\ts38", "ProductCode\tFeature_", parts)});
        CFeatureTree tree(distribution, rows);
        if (test.unknownPartOf.empty())
            tree.Populate(Session());
        else
            EXPECT_THROW(tree.Populate(Session()), ObjectNotFound);
        // The lookup must succeed for the failed feature as well, though its name cannot be
        // compared.
        for (const std::wstring& key : test.found) {
            const CFeature* feature = tree.FindFeature(key);
            ASSERT_NE(nullptr, feature) << std::string(key.begin(), key.end());
            // The feature whose reading failed never took its name.
            if (test.unknownPartOf.empty() || key != std::wstring(test.unknownPartOf.begin(), test.unknownPartOf.end())) {
                EXPECT_EQ(key, feature->name);
            }
        }
        for (const std::wstring& key : test.absent)
            EXPECT_THROW(tree.FindFeature(key), ObjectNotFound) << std::string(key.begin(), key.end());
        for (const CFeature* f = tree.GetRoot(); f != nullptr; f = f->GetNextInTree())
            EXPECT_EQ(f->part == a ? f->name : L"", f->originalKey) << "a feature of a part keeps its key as its original one";
    }
}

// Several of these values return at the end of the placeholder test as a dependency row: the
// upgrade code, the minimum version 1.0, the subset Docs, the attributes 0x100 and the condition.
const QVDependencyCatalogueTarget kNeedsPartA = {model::kUpgradeA, L"1.0", L"", L"", L"XFeat", L"Docs", 0x100, L"1"};
const QVDependencyCatalogueTarget kNeedsPartAAdvertised = {model::kUpgradeA, L"", L"", L"", L"WFeat", L"", 0, L"1"};
// The target lists and the row list below end with a null pointer, as no count is passed along.
const QVDependencyCatalogueTarget* const kXTargets[] = {&kNeedsPartA, nullptr};
const QVDependencyCatalogueTarget* const kWTargets[] = {&kNeedsPartAAdvertised, nullptr};
const wchar_t kDependentX[] = L"{DE000000-0000-0000-0000-0000000000F1}";
const wchar_t kDependentGone[] = L"{DE000000-0000-0000-0000-0000000000F2}";
const wchar_t kDependentW[] = L"{DE000000-0000-0000-0000-0000000000F3}";
const QVDependencyCatalogueRow kRowX = {kDependentX, L"{DE000000-0000-0000-0000-00000000AAAA}", L"1.0", L"1033", kXTargets};
const QVDependencyCatalogueRow kRowGone = {kDependentGone, L"{DE000000-0000-0000-0000-00000000BBBB}", L"1.0", L"1033", kXTargets};
// This dependent is also a part of the distribution, so it is something the setup itself can
// install and gets no placeholder.
const QVDependencyCatalogueRow kRowPartB = {model::kPartB, model::kUpgradeB, L"1.0", L"1033", kXTargets};
const QVDependencyCatalogueRow kRowW = {kDependentW, L"{DE000000-0000-0000-0000-00000000CCCC}", L"1.0", L"1033", kWTargets};
const QVDependencyCatalogueRow* const kDependentRows[] = {&kRowX, &kRowGone, &kRowPartB, &kRowW, nullptr};

// Reduces a log of two-byte characters to plain text: the first two bytes are skipped, then the
// first byte of each pair is kept. For ASCII characters stored low byte first nothing is lost;
// others would be cut. A single byte left at the end is ignored.
std::string ReadTreeLog(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i];
    return text;
}

TEST_F(FeatureTreeRead, PlaceholdersForInstalledDependents)
{
    // Four dependents are installed, each for a different path: X gets a placeholder, Gone
    // disappears later, part B is in the distribution, and W has its feature only in state 1.
    Installed(kDependentX, L"{DE000000-0000-0000-0000-00000000AAAA}", L"Dependent X");
    msi_service::ProductStore::PutFeature(kDependentX, {L"XFeat", L"", 3});
    Installed(kDependentGone, L"{DE000000-0000-0000-0000-00000000BBBB}", L"Gone");
    Installed(model::kPartB, model::kUpgradeB, L"Part B");
    Installed(kDependentW, L"{DE000000-0000-0000-0000-00000000CCCC}", L"Dependent W");
    msi_service::ProductStore::PutFeature(kDependentW, {L"WFeat", L"", 1});
    QVDependentList::SetCatalogue(kDependentRows);
    // Deleting the current list makes the next Instance() call build a new one from the catalogue
    // just set.
    delete QVDependentList::Instance();
    ASSERT_EQ(4, QVDependentList::Instance()->GetCount());
    // The product is removed only after the list has counted it. The list still names it while the
    // store no longer knows it, which is the situation behind the log lines checked at the end.
    msi_service::ProductStore::RemoveProduct(kDependentGone);

    SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
    CreateDirectoryW(L"C:\\Temp", nullptr);
    win32::SetProcessCommandLine(L"setup.exe /l C:\\tree.log");
    auto app = std::make_unique<COrlaInstallerApp>();
    // Parsing comes before OpenLog, because the log's path is given on the command line.
    app->ParseCommandLine(app->GetCmdLine());
    app->OpenLog();
    {
        CFeatureTree tree(distribution, rows);
        tree.Populate(Session());
        // X is the first catalogue row, and its placeholder carries the number 0.
        const CFeature* placeholder = tree.FindFeature(L"InstalledProd0");
        EXPECT_EQ(L"Dependent X", placeholder->title);
        EXPECT_EQ(std::wstring(L"Placeholder for dependencies from installed product ") + kDependentX, placeholder->description);
        EXPECT_EQ(0, placeholder->display);
        EXPECT_EQ(0x18, placeholder->attributes);
        EXPECT_EQ(3, placeholder->fakeType);
        EXPECT_EQ(3, placeholder->specFileRequest);
        // Main has the highest Display of the top-level features, 30, so it is the last one and
        // the placeholder follows it. The placeholder's own Display of 0 does not move it to the
        // front.
        EXPECT_EQ(tree.FindFeature(L"Main"), placeholder->GetPreviousSibling()) << "after the last top-level feature";
        EXPECT_EQ(nullptr, placeholder->GetNextSibling()) << "the unknown, installable and advertised dependents add none";
        EXPECT_THROW(tree.FindFeature(L"InstalledProd1"), ObjectNotFound);
        EXPECT_THROW(tree.FindFeature(L"InstalledProd3"), ObjectNotFound);
    }
    // The tree is already gone when the app goes, and the log is read only after that. The command
    // line, TMP and the catalogue are process-wide and are restored before the first ASSERT below,
    // which could leave the test early.
    app.reset();
    win32::SetProcessCommandLine(L"setup.exe");
    SetEnvironmentVariableW(L"TMP", nullptr);
    QVDependentList::SetCatalogue(nullptr);
    delete QVDependentList::Instance();

    // The rows belong to the fixture and survive the tree. Only X contributes one, and it names
    // the placeholder as the dependent feature, with no part.
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(model::kUpgradeA, rows[0].upgradeCode);
    EXPECT_EQ(L"Docs", rows[0].featureSubset);
    EXPECT_EQ(L"1.0", rows[0].versionMinimum);
    EXPECT_EQ(0x100, rows[0].attributes);
    EXPECT_EQ(L"InstalledProd0", rows[0].feature);
    EXPECT_EQ(nullptr, rows[0].part);
    EXPECT_EQ(L"1", rows[0].condition);

    std::string lines;
    std::istringstream log(ReadTreeLog(win32::ToHostPath(L"C:\\tree.log")));
    for (std::string line; std::getline(log, line);) {
        // Lines without one of these three words are dropped, and progress lines go next although
        // they contain one of them. What remains is the message about the missing product.
        if (line.find("Info") == std::string::npos && line.find("INFO") == std::string::npos &&
            line.find("Product") == std::string::npos)
            continue;
        if (line.find("***Progress Info***") != std::string::npos)
            continue;
        lines += line + "\n";
    }
    // The carriage returns are part of the expected text because getline removes the line feed
    // only.
    EXPECT_EQ("KovoInstaller: INFO: Detected msi product in possible 1605 state detected: \r\n"
              "KovoInstaller: Product: {DE000000-0000-0000-0000-0000000000F2}\r\n",
              lines);
}

TEST_F(FeatureTreeRead, PlaceholdersBecomeTheTopLevelOfAnEmptyTable)
{
    kovo_testing::ImportTables(package, {kovo_testing::TabTable("Feature", "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes",
                                          "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2", "Feature", {})});
    Installed(kDependentX, L"{DE000000-0000-0000-0000-00000000AAAA}", L"Dependent X");
    msi_service::ProductStore::PutFeature(kDependentX, {L"XFeat", L"", 3});
    // This list is local, so the catalogue is set back to null before the test ends and the list
    // disappears.
    const QVDependencyCatalogueRow* const onlyX[] = {&kRowX, nullptr};
    QVDependentList::SetCatalogue(onlyX);
    delete QVDependentList::Instance();
    CFeatureTree tree(distribution, rows);
    tree.Populate(Session());
    QVDependentList::SetCatalogue(nullptr);
    delete QVDependentList::Instance();
    // The checks come after the clean-up, so a failing ASSERT leaves no catalogue behind for other
    // tests.
    ASSERT_NE(nullptr, tree.GetRoot());
    // With no feature from the table to follow, the placeholder itself becomes the root.
    EXPECT_EQ(L"InstalledProd0", tree.GetRoot()->name);
}

}  // namespace

namespace {

// Found by the tree fuzzer: the features read through a session nobody else kept.
TEST_F(FeatureTreeRead, TheTreeKeepsItsSessionForItsFeatures)
{
    CFeatureTree tree(distribution, rows);
    tree.Populate(Session());
    // Applying the level reads Condition rows, which needs the package again long after Populate
    // returned. It changes levels: A_Tools goes from 1 to 0 and A_Deep from 4 to 7.
    tree.GetRoot()->ApplyInstallLevel(3);
    EXPECT_EQ(0, tree.FindFeature(L"A_Tools")->level) << "its Condition rows were read through the kept session";
    EXPECT_EQ(2, tree.FindFeature(L"A_Tools")->GetActionState());
    EXPECT_EQ(7, tree.FindFeature(L"A_Deep")->level);
    EXPECT_EQ(2, tree.FindFeature(L"A_Deep")->GetActionState()) << "level 7 is above the install level";
    // Main's level 1 is within 3, so the level alone would select it; its installed state 2
    // decides instead.
    EXPECT_EQ(2, tree.FindFeature(L"Main")->GetActionState()) << "part A is installed: its features keep their states";
    EXPECT_EQ(3, tree.FindFeature(L"A")->GetActionState());
    EXPECT_EQ(3, tree.FindFeature(L"B")->GetActionState()) << "part B is new: level 3 is within the install level";
}

}  // namespace

namespace {

// The install level, then users' choices on the fixture's tree.
TEST_F(FeatureTreeRead, PropagationOnTheTree)
{
    CFeatureTree tree(distribution, rows);
    tree.Populate(Session());
    // Everything after this starts from the level's result, so the first expectation is the
    // baseline for the user's choices that follow.
    tree.GetRoot()->ApplyInstallLevel(3);
    const auto actions = [&tree] {
        std::wstring text;
        for (const CFeature* f = tree.GetNext(nullptr); f != nullptr; f = tree.GetNext(f))
            text += f->name + L"=" + std::to_wstring(f->GetActionState()) + L" ";
        return text;
    };
    EXPECT_EQ(L"Container=2 A=3 A_Tools=2 A_Docs=2 A_Deep=2 A_Off=2 B=3 B'Quote=3 C3=3 Main=2 ", actions())
        << "C3, installed from source, cannot be set to source: its commands allow local and absent";
    EXPECT_EQ(2, tree.FindFeature(L"A_Deep")->SetState(3, false, nullptr, nullptr))
        << "its parent A_Docs is at level 0 and takes it down again: nothing is committed";
    // B stays at 3 when its only child is taken out, so the two lines of states differ in B'Quote
    // alone.
    EXPECT_EQ(2, tree.FindFeature(L"B'Quote")->SetState(2, false, nullptr, nullptr));
    EXPECT_EQ(L"Container=2 A=3 A_Tools=2 A_Docs=2 A_Deep=2 A_Off=2 B=3 B'Quote=2 C3=3 Main=2 ", actions());
    // B is already at 3; the second argument carries the choice down to B'Quote and brings it
    // back.
    tree.FindFeature(L"B")->SetState(3, true, nullptr, nullptr);
    EXPECT_EQ(L"Container=2 A=3 A_Tools=2 A_Docs=2 A_Deep=2 A_Off=2 B=3 B'Quote=3 C3=3 Main=2 ", actions())
        << "chosen with its subfeatures";
}

}  // namespace

namespace {

// Spec-file generation starts every feature from its default and shows what the package can show.
TEST_F(FeatureTreeRead, SpecFileGenerationResetsStatesAndShowsWhatThePackageShows)
{
    SetEnvironmentVariableW(L"TMP", L"C:\\Temp");
    CreateDirectoryW(L"C:\\Temp", nullptr);
    win32::SetProcessCommandLine(L"setup.exe /generatespecfile C:\\Temp\\out.spec");
    // The app is created and parses its command line before the tree is read, so spec-file mode
    // applies to all that follows.
    auto app = std::make_unique<COrlaInstallerApp>();
    app->ParseCommandLine(app->GetCmdLine());
    CFeatureTree tree(distribution, rows);
    tree.Populate(Session());
    tree.GetRoot()->ApplyInstallLevel(3);
    // These two values are set by hand to make a pair: both features have a visible Display and
    // level 0, and they differ in whether a Condition row could enable them.
    tree.FindFeature(L"A_Off")->display = 5;
    tree.FindFeature(L"A_Tools")->level = 0;
    // Called on the root, the reset reaches every top-level feature and all their children.
    tree.GetRoot()->ResetSpecFileStates();
    std::wstring text;
    for (const CFeature* f = tree.GetNext(nullptr); f != nullptr; f = tree.GetNext(f))
        text += f->name + L" " + std::to_wstring(f->display) + L"/" + std::to_wstring(f->level) + L"/" +
                std::to_wstring(f->specFileOutputState) + L"/" + std::to_wstring(f->actionState) + L"\n";
    // Each line shows display, level, spec-file state and action state. All features end with 5
    // and 2, even A and B, which the install level had set to 3. A_Tools rises from level 0 to 10
    // and A_Off stays at 0. A_Docs loses its Display of 4 and shows 0.
    EXPECT_EQ(L"Container 2/1/5/2\nA 10/1/5/2\nA_Tools 4/10/5/2\nA_Docs 0/0/5/2\nA_Deep 1/7/5/2\nA_Off 5/0/5/2\n"
              L"B 12/3/5/2\nB'Quote 1/1/5/2\nC3 0/1/5/2\nMain 30/1/5/2\n",
              text)
        << "A_Tools has a Condition row that enables it: shown at level 10; A_Off has none; A_Docs and C3 are hidden";
    // The app goes before the command line and TMP are put back, so no later test starts in
    // spec-file mode.
    app.reset();
    win32::SetProcessCommandLine(L"setup.exe");
    SetEnvironmentVariableW(L"TMP", nullptr);
}

}  // namespace
