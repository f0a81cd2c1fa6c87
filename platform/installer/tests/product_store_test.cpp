// The store of installed products: the query functions over seeded entries, their buffer protocols and
// error codes, reconfiguration, hostile text kept as data, and readers beside a writer in other processes.
#include "platform/installer/tests/msi_test_support.h"

#include "platform/installer/msi_service_api.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "platform/win32/store_image.h"
#include "testing/msi_fixture.h"
#include "testing/store_image_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using msi_service::ProductEntry;
using msi_service::ProductStore;

const wchar_t* const kProduct = L"{AAAAAAAA-1111-2222-3333-444444444444}";
const wchar_t* const kOther = L"{BBBBBBBB-1111-2222-3333-444444444444}";
// SetUp registers nothing under this code, so it serves as the unknown product, patch, component
// or upgrade code. A test that needs one more product may register it for itself.
const wchar_t* const kUnknown = L"{CCCCCCCC-1111-2222-3333-444444444444}";
const wchar_t* const kUpgrade = L"{DDDDDDDD-1111-2222-3333-444444444444}";
const wchar_t* const kComponent = L"{EEEEEEEE-1111-2222-3333-444444444444}";
const wchar_t* const kPatch = L"{FFFFFFFF-1111-2222-3333-444444444444}";

// Two products share an upgrade code and a component, but only the first has features, a patch and
// a key file on disk. The tests rely on these differences, so a change to the seed reaches many
// expectations.
class Products : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProductEntry product;
        product.productCode = kProduct;
        product.upgradeCode = kUpgrade;
        product.packageCode = L"{12345678-1111-2222-3333-444444444444}";
        product.version = L"2.5.300";
        product.language = 1031;
        product.name = std::wstring(300, L'N');  // longer than a first buffer of 260
        product.localPackage = L"C:\\Windows\\Installer\\1a2b.msi";
        product.installDate = L"20260314";
        ProductStore::PutProduct(product);
        // The entry is reused, so the second product keeps the version, language, package and
        // upgrade code of the first. The shared upgrade code is what makes both appear as related
        // products.
        product.productCode = kOther;
        product.name = L"Other";
        ProductStore::PutProduct(product);
        ProductStore::PutFeature(kProduct, {L"Main", L"", INSTALLSTATE_LOCAL});
        // The parent is named by its feature title; an empty parent, as for Main, marks a feature
        // at the top.
        ProductStore::PutFeature(kProduct, {L"Docs", L"Main", INSTALLSTATE_ABSENT});
        ProductStore::PutPatch(kProduct, {kPatch, L":patch1;:patch2", L"C:\\Windows\\Installer\\p.msp", 1});
        // The scratch machine's drive_c folder is what the store calls C:. Only key.dll is written
        // there, so the path registered for the other product points at no file.
        folder_.Write("machine/drive_c/App/key.dll", "x");
        ProductStore::PutComponent(kProduct, {kComponent, L"C:\\App\\key.dll", INSTALLSTATE_LOCAL});
        ProductStore::PutComponent(kOther, {kComponent, L"C:\\App\\gone.dll", INSTALLSTATE_LOCAL});
    }

    // Returns the property's text, or an empty string on failure, with the code in answer when the
    // caller asks for it.
    static std::wstring Info(const wchar_t* product, const wchar_t* property, UINT* answer = nullptr)
    {
        // The caller's protocol: 260 characters first, then the reported size plus one.
        std::wstring text(260, L'\0');
        // On the way in, length is the buffer's size; on the way out, the number of characters
        // without the terminator. The 300-character name first gives ERROR_MORE_DATA and 300, so
        // the second call passes 301 and gets 300 back.
        DWORD length = 260;
        UINT r = MsiGetProductInfoW(product, property, text.data(), &length);
        if (r == ERROR_MORE_DATA) {
            text.resize(length + 1);
            ++length;
            r = MsiGetProductInfoW(product, property, text.data(), &length);
        }
        if (answer)
            *answer = r;
        // Cuts off the terminator and the unused rest of the buffer, so that the text compares
        // equal to a plain string.
        text.resize(r == ERROR_SUCCESS ? length : 0);
        return text;
    }

    kovo_testing::ScratchFolder folder_{"products"};
};

TEST_F(Products, StateAndInformation)
{
    EXPECT_EQ(MsiQueryProductStateW(kProduct), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryProductStateW(kUnknown), INSTALLSTATE_UNKNOWN);
    // Text that is not a product code at all is told apart from a well-formed code that nobody
    // registered.
    EXPECT_EQ(MsiQueryProductStateW(L"not a guid"), INSTALLSTATE_INVALIDARG);

    // The numeric version packs major, minor and build into one number: 2.5.300 becomes 33554432 +
    // 327680 + 300 = 33882412. The package name is expected to be the last part of the local
    // package's path.
    const std::pair<const wchar_t*, std::wstring> cases[] = {
        {INSTALLPROPERTY_PRODUCTNAME, std::wstring(300, L'N')},
        {INSTALLPROPERTY_VERSIONSTRING, L"2.5.300"},
        {INSTALLPROPERTY_VERSION, std::to_wstring((2u << 24) | (5u << 16) | 300u)},
        {INSTALLPROPERTY_LANGUAGE, L"1031"},
        {INSTALLPROPERTY_LOCALPACKAGE, L"C:\\Windows\\Installer\\1a2b.msi"},
        {INSTALLPROPERTY_PACKAGENAME, L"1a2b.msi"},
        {INSTALLPROPERTY_UPGRADECODE, kUpgrade},
        {INSTALLPROPERTY_INSTALLDATE, L"20260314"},
        {INSTALLPROPERTY_ASSIGNMENTTYPE, L"1"},
    };
    for (const auto& [property, value] : cases) {
        UINT answer = 0;
        EXPECT_EQ(Info(kProduct, property, &answer), value) << testing::PrintToString(std::wstring(property));
        EXPECT_EQ(answer, ERROR_SUCCESS);
    }
    // The three failures have separate codes: a well-formed but unknown product, a known product
    // asked for an unknown property, and a malformed product code.
    UINT answer = 0;
    Info(kUnknown, INSTALLPROPERTY_PRODUCTNAME, &answer);
    EXPECT_EQ(answer, ERROR_UNKNOWN_PRODUCT);
    Info(kProduct, L"NoSuchProperty", &answer);
    EXPECT_EQ(answer, ERROR_UNKNOWN_PROPERTY);
    Info(L"{bad", INSTALLPROPERTY_PRODUCTNAME, &answer);
    EXPECT_EQ(answer, ERROR_INVALID_PARAMETER);

    // Product codes match without regard to case.
    std::wstring lower = kProduct;
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    EXPECT_EQ(Info(lower.c_str(), INSTALLPROPERTY_LANGUAGE), L"1031");
}

TEST_F(Products, Enumerations)
{
    // A code has 38 characters with its braces; the 39th place is for the terminator.
    wchar_t buffer[39];
    std::vector<std::wstring> products;
    // Callers enumerate by raising the index from 0 until the answer is no longer success, so the
    // indexes must run without gaps.
    for (DWORD i = 0; MsiEnumProductsW(i, buffer) == ERROR_SUCCESS; ++i)
        products.push_back(buffer);
    EXPECT_EQ(products, (std::vector<std::wstring>{kProduct, kOther}));

    std::vector<std::wstring> related;
    for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgrade, 0, i, buffer) == ERROR_SUCCESS; ++i)
        related.push_back(buffer);
    EXPECT_EQ(related, (std::vector<std::wstring>{kProduct, kOther}));
    // An upgrade code without products is no error: the enumeration ends at index 0. The call
    // after it shows that the reserved second argument must be 0.
    EXPECT_EQ(MsiEnumRelatedProductsW(kUnknown, 0, 0, buffer), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(MsiEnumRelatedProductsW(kUpgrade, 1, 0, buffer), ERROR_INVALID_PARAMETER);

    // Patches: the transform list grows through the 234 answer.
    wchar_t patch[100] = {};
    // Four characters are too few for ":patch1;:patch2", which has 15. The first call reports 15
    // without the terminator, and doubling to 30 leaves room for it.
    std::wstring transforms(4, L'\0');
    DWORD length = 4;
    ASSERT_EQ(MsiEnumPatchesW(kProduct, 0, patch, transforms.data(), &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 15u);
    transforms.resize(length * 2);
    length *= 2;
    ASSERT_EQ(MsiEnumPatchesW(kProduct, 0, patch, transforms.data(), &length), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(patch), kPatch);
    // c_str() ends the comparison at the terminator; the string itself still has 30 characters.
    EXPECT_EQ(transforms.c_str(), std::wstring(L":patch1;:patch2"));
    EXPECT_EQ(MsiEnumPatchesW(kProduct, 1, patch, transforms.data(), &length), ERROR_NO_MORE_ITEMS);
    // A product that is not registered and a registered product without patches give different
    // answers.
    EXPECT_EQ(MsiEnumPatchesW(kUnknown, 0, patch, transforms.data(), &length), ERROR_UNKNOWN_PRODUCT);
    EXPECT_EQ(MsiEnumPatchesW(kOther, 0, patch, transforms.data(), &length), ERROR_NO_MORE_ITEMS);

    std::wstring local(5, L'\0');
    length = 5;
    // The same growth with the exact size: the reported length plus one for the terminator.
    EXPECT_EQ(MsiGetPatchInfoW(kPatch, INSTALLPROPERTY_LOCALPACKAGE, local.data(), &length), ERROR_MORE_DATA);
    local.resize(length + 1);
    ++length;
    ASSERT_EQ(MsiGetPatchInfoW(kPatch, INSTALLPROPERTY_LOCALPACKAGE, local.data(), &length), ERROR_SUCCESS);
    EXPECT_EQ(local.c_str(), std::wstring(L"C:\\Windows\\Installer\\p.msp"));
    // An unknown patch code is answered with the code for an unknown product.
    EXPECT_EQ(MsiGetPatchInfoW(kUnknown, INSTALLPROPERTY_LOCALPACKAGE, local.data(), &length), ERROR_UNKNOWN_PRODUCT);

    wchar_t feature[39], parent[39];
    std::vector<std::wstring> features;
    for (DWORD i = 0; MsiEnumFeaturesW(kProduct, i, feature, parent) == ERROR_SUCCESS; ++i)
        features.push_back(std::wstring(feature) + L"<" + parent);
    // Each item is the feature, "<" and its parent, so "Main<" is a feature without a parent. Docs
    // is listed although its state is absent.
    EXPECT_EQ(features, (std::vector<std::wstring>{L"Main<", L"Docs<Main"}));
    EXPECT_EQ(MsiEnumFeaturesW(kUnknown, 0, feature, parent), ERROR_UNKNOWN_PRODUCT);
    EXPECT_EQ(MsiQueryFeatureStateW(kProduct, L"Docs"), INSTALLSTATE_ABSENT);
    EXPECT_EQ(MsiQueryFeatureStateW(kProduct, L"NoSuch"), INSTALLSTATE_UNKNOWN);

    std::vector<std::wstring> clients;
    for (DWORD i = 0; MsiEnumClientsW(kComponent, i, buffer) == ERROR_SUCCESS; ++i)
        clients.push_back(buffer);
    // The other product counts as a client even though its key file does not exist: clients come
    // from what was registered, not from the disk.
    EXPECT_EQ(clients, (std::vector<std::wstring>{kProduct, kOther}));
    EXPECT_EQ(MsiEnumClientsW(kUnknown, 0, buffer), ERROR_UNKNOWN_COMPONENT);
}

TEST_F(Products, ComponentPathsAndTheirFiles)
{
    std::wstring path(4, L'\0');
    DWORD length = 4;
    EXPECT_EQ(MsiGetComponentPathW(kProduct, kComponent, path.data(), &length), INSTALLSTATE_MOREDATA);
    // "C:\App\key.dll" has 14 characters, so the second call needs 15 places.
    EXPECT_EQ(length, 14u);
    path.resize(15);
    length = 15;
    EXPECT_EQ(MsiGetComponentPathW(kProduct, kComponent, path.data(), &length), INSTALLSTATE_LOCAL);
    EXPECT_EQ(path.c_str(), std::wstring(L"C:\\App\\key.dll"));
    // 40 places are plenty for either path, so the next answers depend on the component and not on
    // the buffer.
    length = 40;
    path.resize(40);
    EXPECT_EQ(MsiGetComponentPathW(kOther, kComponent, path.data(), &length), INSTALLSTATE_ABSENT);  // its key file is gone
    EXPECT_EQ(MsiGetComponentPathW(kUnknown, kComponent, path.data(), &length), INSTALLSTATE_UNKNOWN);
}

// The component code numbered `i`, for tests that need many.
std::wstring NumberedComponentCode(int i)
{
    wchar_t text[40];
    // Eight hexadecimal digits keep the code well formed: 7 gives
    // {00000007-1111-2222-3333-444444444444}. Numbers such as 13, whose digit is D, also give
    // letters whose case can be changed.
    std::swprintf(text, 40, L"{%08X-1111-2222-3333-444444444444}", i);
    return text;
}

// An install registers its components in batches: more than a batch's worth, a component already registered,
// one named twice in the same batch (in another case: the names fold) and one removed, each as a row alone would.
TEST_F(Products, ManyComponentsRegisteredAtOnceKeepOrderAndTheLastEntry)
{
    std::vector<msi_service::ComponentEntry> put;
    // SetUp has already registered this component, so the entry must take the new path and state
    // but keep its first place.
    put.push_back({kComponent, L"C:\\App\\moved.dll", INSTALLSTATE_SOURCE});
    for (int i = 0; i < 130; ++i)
        put.push_back({NumberedComponentCode(i), L"C:\\App\\f" + std::to_wstring(i), INSTALLSTATE_LOCAL});
    std::wstring repeated = NumberedComponentCode(7);
    for (auto& c : repeated)
        c = static_cast<wchar_t>(std::towlower(c));
    // A second entry for number 7 in the same call. The later one wins, yet it stays in the place
    // of the earlier one.
    put.push_back({repeated, L"C:\\App\\again", INSTALLSTATE_ABSENT});
    // Number 20 is both put and removed in this call and must be gone afterwards, so removals have
    // to win over the entries put.
    ProductStore::UpdateComponents(kProduct, put, {NumberedComponentCode(20)});

    // The component from SetUp, then the numbered ones in the order given without 20: 1 + 129 =
    // 130 entries.
    std::vector<msi_service::ComponentEntry> expected{{kComponent, L"C:\\App\\moved.dll", INSTALLSTATE_SOURCE}};
    for (int i = 0; i < 130; ++i)
        if (i != 20)
            expected.push_back(i == 7 ? msi_service::ComponentEntry{NumberedComponentCode(i), L"C:\\App\\again",
                                                                    INSTALLSTATE_ABSENT}
                                      : msi_service::ComponentEntry{NumberedComponentCode(i),
                                                                    L"C:\\App\\f" + std::to_wstring(i),
                                                                    INSTALLSTATE_LOCAL});
    auto stored = ProductStore::Components(kProduct);
    ASSERT_EQ(stored.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stored[i].componentCode, expected[i].componentCode) << i;
        EXPECT_EQ(stored[i].keyPath, expected[i].keyPath) << i;
        EXPECT_EQ(stored[i].state, expected[i].state) << i;
    }
    // The other product claims the same first component, and its row must survive the update.
    EXPECT_EQ(ProductStore::Components(kOther).size(), 1u);
}

// An action's features go in at once: new ones in order after those already there, a feature there again replaced
// where it stands, removals (one never registered among them) taken out; the other product's stay.
TEST_F(Products, FeaturesRegisteredAtOnceKeepOrderReplaceAndRemove)
{
    // Gives the other product a feature of the same name, so that an update that ignored the
    // product would show up at the end.
    ProductStore::PutFeature(kOther, {L"Main", L"", INSTALLSTATE_LOCAL});
    ProductStore::UpdateFeatures(kProduct,
                                 {{L"Tools", L"Main", INSTALLSTATE_LOCAL}, {L"Main", L"", INSTALLSTATE_SOURCE},
                                  {L"Extra", L"Tools", INSTALLSTATE_ADVERTISED}},
                                 {L"Docs", L"Never"});
    // An update with nothing to put and nothing to remove must leave the features as they are.
    ProductStore::UpdateFeatures(kProduct, {}, {});
    // Main keeps its first place with its new state, Docs is gone, and Tools and Extra follow in
    // the order given.
    const std::vector<msi_service::FeatureEntry> expected{{L"Main", L"", INSTALLSTATE_SOURCE},
                                                          {L"Tools", L"Main", INSTALLSTATE_LOCAL},
                                                          {L"Extra", L"Tools", INSTALLSTATE_ADVERTISED}};
    const auto stored = ProductStore::Features(kProduct);
    ASSERT_EQ(stored.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(stored[i].feature, expected[i].feature) << i;
        EXPECT_EQ(stored[i].parent, expected[i].parent) << i;
        EXPECT_EQ(stored[i].state, expected[i].state) << i;
    }
    ASSERT_EQ(ProductStore::Features(kOther).size(), 1u);
    EXPECT_EQ(ProductStore::Features(kOther)[0].state, INSTALLSTATE_LOCAL);
}

TEST_F(Products, ManyComponentClaimsDroppedAtOnceLeaveTheOthers)
{
    std::vector<msi_service::ComponentEntry> put;
    for (int i = 0; i < 130; ++i)
        put.push_back({NumberedComponentCode(i), L"C:\\App\\f" + std::to_wstring(i), INSTALLSTATE_LOCAL});
    // Counts around the rows one statement takes, codes in another case, codes never registered and repeats.
    for (int removedCount : {1, 49, 50, 51, 120}) {
        SCOPED_TRACE(removedCount);
        std::vector<std::wstring> all;
        for (const auto& entry : put)
            all.push_back(entry.componentCode);
        // Clears what the previous round left, so each round starts from the one component of
        // SetUp. In the first round none of these codes is registered, and removing them must do
        // no harm.
        ProductStore::UpdateComponents(kProduct, {}, all);
        ASSERT_EQ(ProductStore::Components(kProduct).size(), 1u);
        ProductStore::UpdateComponents(kProduct, put, {});
        // The other product claims two of the same codes. Number 0 is removed from the first
        // product in each round, so a removal that ignored the product would bring the count of
        // three below down.
        ProductStore::UpdateComponents(kOther, {put[0], put[1]}, {});
        std::vector<std::wstring> removed;
        for (int i = 0; i < removedCount; ++i) {
            // Spreads the removals over the whole range instead of taking the first ones. With 50
            // removals the numbers run 0, 2, 5, 7 and so on; no count exceeds 130, so none
            // repeats.
            std::wstring c = NumberedComponentCode(i * 130 / removedCount);
            // Every second code is passed in lower case. This matters for numbers with hexadecimal
            // letters: with 49 removals, i = 5 gives number 13, whose code ends its first group in
            // D.
            if (i % 2)
                for (auto& ch : c)
                    ch = static_cast<wchar_t>(std::towlower(ch));
            removed.push_back(c);
        }
        removed.push_back(NumberedComponentCode(999));
        removed.push_back(removed.front());
        ProductStore::UpdateComponents(kProduct, {}, removed);

        // Folding brings both spellings of a code to one form, so the set holds the repeated code
        // once.
        std::set<std::wstring> gone;
        for (const auto& c : removed)
            gone.insert(win32::FoldName(c));
        std::vector<std::wstring> expected{kComponent};
        for (int i = 0; i < 130; ++i)
            if (!gone.count(win32::FoldName(NumberedComponentCode(i))))
                expected.push_back(NumberedComponentCode(i));
        std::vector<std::wstring> stored;
        for (const auto& c : ProductStore::Components(kProduct))
            stored.push_back(c.componentCode);
        // Compares the order as well: the survivors must stay in the order in which they were
        // registered.
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(ProductStore::Components(kOther).size(), 3u);
    }
}

TEST_F(Products, ConfigureProductNeedsAKnownProductAndItsCachedPackage)
{
    // The calls go from an unknown product over a bad level, a bad state and a malformed code to a
    // property text with an unclosed quote. All are answered before a package is looked for.
    EXPECT_EQ(MsiConfigureProductW(kUnknown, INSTALLLEVEL_DEFAULT, INSTALLSTATE_LOCAL), ERROR_UNKNOWN_PRODUCT);
    EXPECT_EQ(MsiConfigureProductW(kProduct, 7, INSTALLSTATE_LOCAL), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiConfigureProductW(kProduct, INSTALLLEVEL_DEFAULT, INSTALLSTATE_BROKEN), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiConfigureProductW(L"{not a code}", INSTALLLEVEL_DEFAULT, INSTALLSTATE_LOCAL), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiConfigureProductExW(kProduct, INSTALLLEVEL_DEFAULT, INSTALLSTATE_LOCAL, L"A=\"open"), ERROR_INVALID_COMMAND_LINE);
    // The store names C:\Windows\Installer\1a2b.msi, which this machine lacks.
    EXPECT_EQ(MsiConfigureProductExW(kProduct, INSTALLLEVEL_DEFAULT, INSTALLSTATE_LOCAL, L"REBOOT=ReallySuppress"), ERROR_INSTALL_SOURCE_ABSENT);
    // Removal needs the cached package too, so it fails in the same way.
    EXPECT_EQ(MsiConfigureProductW(kProduct, INSTALLLEVEL_DEFAULT, INSTALLSTATE_ABSENT), ERROR_INSTALL_SOURCE_ABSENT);
    // After all the refusals the product and its absent feature must stand as SetUp left them.
    EXPECT_EQ(MsiQueryProductStateW(kProduct), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryFeatureStateW(kProduct, L"Docs"), INSTALLSTATE_ABSENT);
}

TEST_F(Products, HostileTextIsStoredAsData)
{
    ProductEntry product;
    product.productCode = kUnknown;
    product.name = L"x'); DROP TABLE products; --";
    product.upgradeCode = L"' OR 1=1 --";
    ProductStore::PutProduct(product);
    // The name comes back character for character through the public query, quotes and dashes
    // included.
    EXPECT_EQ(Info(kUnknown, INSTALLPROPERTY_PRODUCTNAME), product.name);
    // The first product can still be found, so the text in the name did not run as a statement.
    EXPECT_EQ(MsiQueryProductStateW(kProduct), INSTALLSTATE_DEFAULT);
    ProductStore::PutFeature(kUnknown, {L"F' OR '1'='1", L"", INSTALLSTATE_LOCAL});
    EXPECT_EQ(MsiQueryFeatureStateW(kUnknown, L"F' OR '1'='1"), INSTALLSTATE_LOCAL);
    // Were the quoted text to become part of a condition, it would match any feature. As data it
    // matches none.
    EXPECT_EQ(MsiQueryFeatureStateW(kProduct, L"' OR '1'='1"), INSTALLSTATE_UNKNOWN);
}

// Two readers and a writer in separate processes: each write changes a product's name and version
// together; a reader must never see one without the other.
TEST_F(Products, ReadersBesideAWriterInOtherProcessesSeeWholeWrites)
{
    // Starts one process: role 0 writes, any other role reads. The parent gets the process number
    // back at once, while the child does its 200 rounds and leaves through _exit, so it never runs
    // the test's own teardown, which belongs to the parent.
    auto child = [](int role) -> pid_t {
        pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        int failures = 0;
        try {
            for (int i = 0; i < 200; ++i) {
                if (role == 0) {
                    ProductEntry product;
                    product.productCode = kProduct;
                    product.upgradeCode = kUpgrade;
                    // The same number goes into both fields, which lets a reader tell a mixed row
                    // from a whole one.
                    product.name = L"name-" + std::to_wstring(i);
                    product.version = L"1.0." + std::to_wstring(i);
                    ProductStore::PutProduct(product);
                } else {
                    auto found = ProductStore::FindProduct(kProduct);
                    if (!found)
                        ++failures;
                    else if (found->name != std::wstring(300, L'N') &&
                             found->name.substr(5) != found->version.substr(4))
                        ++failures;
                    // Rewriting a product must not show as a moment in which it is missing, so a
                    // reader expects two products each time.
                    if (ProductStore::Products().size() != 2)
                        ++failures;
                }
            }
        } catch (...) {
            // An exception, such as one from a busy store, counts as a failure here and must not
            // unwind into the copied test runner.
            ++failures;
        }
        ::_exit(failures == 0 ? 0 : 1);
    };
    // All three start before the first wait, so that they run beside each other.
    pid_t pids[3] = {child(0), child(1), child(2)};
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
    // The writer's last round is number 199, and the parent must see it once the children have
    // ended.
    EXPECT_EQ(ProductStore::FindProduct(kProduct)->name, L"name-199");
}

// A machine that has registered nothing: every look answers as an empty store would and leaves no store file; the
// first registration makes it, and a process that looked before sees what another process registered since.
TEST(ProductStoreOnAFreshMachine, ReadsAnswerEmptyAndMakeNoStoreUntilTheFirstWrite)
{
    kovo_testing::ScratchFolder folder("fresh-products");
    const auto store = folder.Path() / "machine" / "installer.db";
    // Each query runs before anything is written, so a single one that created the store would
    // fail the check for the file below.
    EXPECT_FALSE(ProductStore::FindProduct(kProduct));
    EXPECT_TRUE(ProductStore::Products().empty());
    EXPECT_TRUE(ProductStore::Features(kProduct).empty());
    EXPECT_TRUE(ProductStore::Components(kProduct).empty());
    EXPECT_TRUE(ProductStore::ComponentClients(kComponent).empty());
    EXPECT_TRUE(ProductStore::ComponentsOfOtherProducts(kProduct).empty());
    EXPECT_TRUE(ProductStore::Patches(kProduct).empty());
    EXPECT_FALSE(ProductStore::FindPatch(kPatch));
    EXPECT_TRUE(ProductStore::QualifiedComponents(kProduct).empty());
    EXPECT_TRUE(ProductStore::QualifiedComponentsOfCategory(kComponent).empty());
    EXPECT_FALSE(ProductStore::UserInfo(kProduct));
    EXPECT_EQ(MsiQueryProductStateW(kProduct), INSTALLSTATE_UNKNOWN);
    WCHAR code[39] = {};
    EXPECT_EQ(MsiEnumProductsW(0, code), static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    // This has to come before the fork, because the child's write makes the file.
    EXPECT_FALSE(std::filesystem::exists(store));

    // The write happens in another process, so the parent cannot know of it through its own
    // memory. The child leaves by _exit to keep the scratch folder for the parent.
    pid_t pid = ::fork();
    if (pid == 0) {
        ProductEntry product;
        product.productCode = kProduct;
        product.name = L"Made elsewhere";
        ProductStore::PutProduct(product);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(store));
    // The parent has already found the store missing. It must look again and not hold on to that
    // empty answer.
    auto found = ProductStore::FindProduct(kProduct);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, L"Made elsewhere");
    // The parent can also write to the store that the other process made.
    ProductStore::PutFeature(kProduct, {L"Main", L"", INSTALLSTATE_LOCAL});
    EXPECT_EQ(ProductStore::Features(kProduct).size(), 1u);
}

} // namespace

namespace {

// The store's schema version as written in its file; -1 when it cannot be read.
int StoredVersion(const std::filesystem::path& store)
{
    // Both pointers start as null because SQLite accepts null when finalizing and closing, so the
    // cleanup below also fits a step that failed early.
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int version = -1;
    // The steps run in order and stop at the first failure, which leaves version at -1.
    if (sqlite3_open(store.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    // The statement goes first; a connection with an open statement refuses to close.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return version;
}

// Stores written by earlier versions, as they were laid out: each is brought to the current tables when first
// opened, keeps its rows, and takes what only the current version stores.
TEST(ProductStoreOfAnEarlierVersion, IsUpgradedOnFirstOpenAndKeepsItsProducts)
{
    // A format for snprintf: %s adds the version-dependent column, the two %ls take the product
    // code for the product and its feature, and %d sets the schema version. These layouts have no
    // tables for qualified components or user information.
    const char* const products =
        "CREATE TABLE products(seq INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL UNIQUE COLLATE NOCASE,"
        " upgrade_code TEXT, package_code TEXT, version TEXT, language INTEGER, name TEXT, local_package TEXT,"
        " publisher TEXT, install_location TEXT, install_source TEXT, install_date TEXT, context INTEGER, state INTEGER%s);"
        "CREATE TABLE features(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
        " feature TEXT NOT NULL, parent TEXT, state INTEGER, UNIQUE(product, feature));"
        "CREATE TABLE components(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
        " component TEXT NOT NULL COLLATE NOCASE, key_path TEXT, state INTEGER, UNIQUE(product, component));"
        "CREATE TABLE patches(seq INTEGER PRIMARY KEY AUTOINCREMENT, product TEXT NOT NULL COLLATE NOCASE,"
        " patch TEXT NOT NULL COLLATE NOCASE, transforms TEXT, local_package TEXT, state INTEGER, UNIQUE(product, patch));"
        "INSERT INTO products(code, version, name, state) VALUES('%ls', '1.0.0', 'Old', 5);"
        "INSERT INTO features(product, feature, parent, state) VALUES('%ls', 'Main', '', 3);"
        "PRAGMA user_version=%d;";
    struct Case {
        int version;
        // The inserted row does not name this column, so it takes the default written here: with
        // DEFAULT 0 the product must read back as having no registered "VersionString".
        const char* versionColumn;
        bool versionStringRegistered;
    } cases[] = {
        {1, "", true},  // written before products could lack "VersionString": all had it
        {2, ", version_string INTEGER NOT NULL DEFAULT 1", true},
        {2, ", version_string INTEGER NOT NULL DEFAULT 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // A new machine folder for each case, so that no store upgraded earlier is met again.
        kovo_testing::ScratchFolder folder("earlier-products");
        const auto store = folder.Path() / "machine" / "installer.db";
        char sql[4096];
        // The arguments must follow the order of the marks in the text, and the result has to fit
        // the 4096 characters, or it would be cut short.
        std::snprintf(sql, sizeof sql, products, c.versionColumn, kProduct, kProduct, c.version);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // Closed before the product store opens the file, so the upgrade meets no second
        // connection.
        sqlite3_close(db);

        // The first use of the old file, and so the one that must upgrade it before it reads the
        // row.
        const auto found = ProductStore::FindProduct(kProduct);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, L"Old");
        EXPECT_EQ(found->versionStringRegistered, c.versionStringRegistered);
        EXPECT_EQ(ProductStore::Features(kProduct).size(), 1u);
        // Writes and reads back what the old layouts had no place for, which shows that the
        // upgrade made the tables and did more than raise the number.
        ProductStore::PutQualifiedComponent(kProduct, {kUpgrade, L"en-us", kComponent, L"data", L"Main"});
        ProductStore::PutUserInfo(kProduct, {L"User", L"Company", L"12345"});
        ASSERT_EQ(ProductStore::QualifiedComponents(kProduct).size(), 1u);
        EXPECT_EQ(ProductStore::UserInfo(kProduct)->company, L"Company");

        // The current schema version. A new version needs this number changed here, in the
        // fresh-store test and in the image test below.
        EXPECT_EQ(StoredVersion(store), 4);
        // The answer is no list, which differs from an empty list: nothing is known about the
        // folders this product made.
        EXPECT_FALSE(ProductStore::MadeFolders(kProduct));  // registered before the list was kept
    }
}

// A store made on a fresh machine is at the current version from its first write on.
TEST(ProductStoreOnAFreshMachine, IsMadeAtTheCurrentVersion)
{
    kovo_testing::ScratchFolder folder("fresh-version");
    // The first write is user information for a product that is not registered. It must make the
    // store just as registering a product does.
    ProductStore::PutUserInfo(kProduct, {L"User", L"Company", L"12345"});
    EXPECT_EQ(StoredVersion(folder.Path() / "machine" / "installer.db"), 4);
    EXPECT_EQ(ProductStore::UserInfo(kProduct)->userName, L"User");
}

// The store's image, from the program's build, writes the store its build makes at run time: the file byte for
// byte, the log but for its salts and their checksums.
TEST(ProductStoreImage, IsTheStoreItsBuildMakes)
{
    // Without this check a build with an empty image would go on to a comparison that tests
    // nothing useful.
    ASSERT_FALSE(msi_service::kProductStoreImage.file.empty());
    // A writable array, since mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/product-store-image-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const char* rows = "SELECT count(*) FROM products";
    // Both stores are made with the same fixed time and the same query. They differ in the null
    // image here, which has the tables built by statements, and the ready image in the next call.
    const auto built = testing_support::MakeNewStoreAt(folder, "built.db", msi_service::BuildProductStore, nullptr,
                                                       133801234567890123, rows);
    const auto image = testing_support::MakeNewStoreAt(folder, "image.db", msi_service::BuildProductStore,
                                                       &msi_service::kProductStoreImage, 133801234567890123, rows);
    // The results are already in memory, so the folder can go before the checks, and a failing
    // check leaves nothing behind.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(built.found.substr(0, 3), "ok\n");
    // The found text lists its answers line by line: 4 is the schema version and 0 the count of
    // products.
    EXPECT_NE(built.found.find("\n4\n0\n"), std::string::npos) << built.found;  // the current version, no rows
    EXPECT_EQ(image.found, built.found);
    // What is found through the log must match too, not only what the finished store answers.
    EXPECT_EQ(image.foundInLog, built.found);
    // Compared inside EXPECT_TRUE, so a difference does not print two whole binary files.
    EXPECT_TRUE(image.file == built.file);
    // SQLite draws new salts for each log and its checksums depend on them, so two equal logs
    // differ in those bytes; they are left out on both sides.
    EXPECT_TRUE(testing_support::LogWithoutSalts(image.log) == testing_support::LogWithoutSalts(built.log));
}

} // namespace
