// Transforms a package carries in substorages of its own (":1031") and transform files: applied when TRANSFORMS
// names them, refused as a transform failure when missing, registered with the product (files as their copies in
// the package cache) and applied again by later runs over the cached package.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/installer/product_store.h"
#include "platform/win32/registry.h"
#include "testing/patch_builder.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

std::string TransformSql(const std::string& statement)
{
    return " -q " + kovo_testing::ShellQuote(statement);
}

std::string RegistrySequenceRows()
{
    return TransformSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveRegistryValues', 2600)") +
           TransformSql("INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteRegistryValues', 5000)");
}

// Writes `target`: the package `base` with the transform file's streams added as the substorage `name` (and,
// when `damage` is set, the transform's streams cut to a few bytes).
void AddTransformStorage(const std::filesystem::path& base, const std::filesystem::path& transform, const std::string& name,
                         const std::filesystem::path& target, bool damage = false)
{
    GError* error = nullptr;
    GsfInput* baseInput = gsf_input_stdio_new(base.c_str(), &error);
    GsfInfile* baseFile = baseInput ? gsf_infile_msole_new(baseInput, &error) : nullptr;
    GsfInput* transformInput = gsf_input_stdio_new(transform.c_str(), &error);
    GsfInfile* transformFile = transformInput ? gsf_infile_msole_new(transformInput, &error) : nullptr;
    GsfOutput* sink = gsf_output_stdio_new(target.c_str(), &error);
    ASSERT_TRUE(baseFile && transformFile && sink);
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    guint8 classId[16] = {};
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(baseFile), classId);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), classId);
    patch_builder::CopyStorage(baseFile, root);
    GsfOutput* storage = gsf_outfile_new_child(root, name.c_str(), TRUE);
    if (damage) {
        for (int i = 0; i < gsf_infile_num_children(transformFile); ++i) {
            GsfOutput* stream = gsf_outfile_new_child(GSF_OUTFILE(storage), gsf_infile_name_by_index(transformFile, i), FALSE);
            gsf_output_write(stream, 3, reinterpret_cast<const guint8*>("\x01\x02\x03"));
            gsf_output_close(stream);
            g_object_unref(stream);
        }
    } else {
        patch_builder::CopyStorage(transformFile, GSF_OUTFILE(storage));
    }
    gsf_output_close(storage);
    g_object_unref(storage);
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    if (error)
        g_error_free(error);
    for (GObject* object : {G_OBJECT(baseFile), G_OBJECT(baseInput), G_OBJECT(transformFile), G_OBJECT(transformInput), G_OBJECT(sink)})
        g_object_unref(object);
}

class PackageTransforms : public install_test::InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        auto base = install_test::BuildTwoFilePackage(folder_, "base", RegistrySequenceRows());
        auto german = install_test::BuildTwoFilePackage(folder_, "de", RegistrySequenceRows() +
            TransformSql("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) "
                         "VALUES ('lang', 2, 'Software\\Kovo\\Two', 'Language', '1031', 'A')") +
            TransformSql("UPDATE `Property` SET `Value`='1031' WHERE `Property`='ProductLanguage'"));
        std::filesystem::path transform = folder_.Path() / "de.mst";
        MSIHANDLE baseDb = 0, germanDb = 0;
        ASSERT_EQ(MsiOpenDatabaseW(install_test::Wide(german).c_str(), MSIDBOPEN_READONLY, &germanDb), 0u);
        ASSERT_EQ(MsiOpenDatabaseW(install_test::Wide(base).c_str(), MSIDBOPEN_READONLY, &baseDb), 0u);
        EXPECT_EQ(MsiDatabaseGenerateTransformW(germanDb, baseDb, install_test::Wide(transform).c_str(), 0, 0), 0u);
        EXPECT_EQ(MsiCreateTransformSummaryInfoW(germanDb, baseDb, install_test::Wide(transform).c_str(), 0, 0), 0u);
        MsiCloseHandle(baseDb);
        MsiCloseHandle(germanDb);
        // The package beside its uncompressed files, so that both packages find them.
        package_ = folder_.Path() / "base" / "two-lang.msi";
        AddTransformStorage(base, transform, "1031", package_);
        damaged_ = folder_.Path() / "base" / "two-damaged.msi";
        AddTransformStorage(base, transform, "1031", damaged_, true);
    }

    kovo_testing::ScratchFolder folder_{"package-transforms"};
    std::filesystem::path package_, damaged_;
};

// What a user does to the transformed install before a repair.
void DeleteLanguageValue()
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kovo\\Two", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key), 0);
    EXPECT_EQ(RegDeleteValueW(key, L"Language"), 0);
    RegCloseKey(key);
}

const wchar_t* const kTwoFilesProductCode = L"{7B2D0002-0000-4000-8000-000000000001}";
const char* const kLanguageValue = "+ value HKLM\\Software\\WOW6432Node\\Kovo\\Two [Language] sz 1031\n";

TEST_F(PackageTransforms, ACarriedTransformAppliesAndStaysWithTheProduct)
{
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"TRANSFORMS=:1031"), 0u);
    auto installed = MachineSnapshot();
    std::string changes = SnapshotChanges(start, installed);
    EXPECT_NE(changes.find(kLanguageValue), std::string::npos) << changes;
    auto product = msi_service::ProductStore::FindProduct(L"{7B2D0002-0000-4000-8000-000000000001}");
    ASSERT_TRUE(product);
    EXPECT_EQ(product->language, 1031);

    // A repair over the cached package, which names no transform, brings the transformed value back.
    DeleteLanguageValue();
    ASSERT_EQ(MsiInstallProductW(product->localPackage.c_str(), L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
    ASSERT_EQ(MsiInstallProductW(product->localPackage.c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// A run over the product's own package file, not its cached copy, knows it by the package code in the file's
// summary and applies the registered transform again.
TEST_F(PackageTransforms, TheOriginalPackageIsKnownByItsPackageCode)
{
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"TRANSFORMS=:1031"), 0u);
    auto installed = MachineSnapshot();
    auto product = msi_service::ProductStore::FindProduct(kTwoFilesProductCode);
    ASSERT_TRUE(product);
    ASSERT_NE(product->localPackage, install_test::Wide(package_));
    DeleteLanguageValue();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// The product's Transforms as MsiGetProductInfoW answers it.
std::wstring ProductTransforms(const wchar_t* product)
{
    DWORD length = 0;
    if (MsiGetProductInfoW(product, INSTALLPROPERTY_TRANSFORMS, nullptr, &length) != 0)
        return L"(no answer)";
    std::wstring text(length + 1, L'\0');
    length = static_cast<DWORD>(text.size());
    if (MsiGetProductInfoW(product, INSTALLPROPERTY_TRANSFORMS, text.data(), &length) != 0)
        return L"(no answer)";
    text.resize(length);
    return text;
}

const wchar_t* const kTwoFilesProduct = L"{7B2D0002-0000-4000-8000-000000000001}";

TEST_F(PackageTransforms, TheRegisteredListIsWhatTheProductAnswers)
{
    EXPECT_EQ(ProductTransforms(kTwoFilesProduct), L"(no answer)");  // not installed
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L""), 0u);
    EXPECT_EQ(ProductTransforms(kTwoFilesProduct), L"");
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"REMOVE=ALL"), 0u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"TRANSFORMS=:1031"), 0u);
    EXPECT_EQ(ProductTransforms(kTwoFilesProduct), L":1031");
    // A buffer one unit short gets the length it needs.
    wchar_t small[5] = {};
    DWORD length = 5;
    EXPECT_EQ(MsiGetProductInfoW(kTwoFilesProduct, INSTALLPROPERTY_TRANSFORMS, small, &length), static_cast<UINT>(ERROR_MORE_DATA));
    EXPECT_EQ(length, 5u);
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"REMOVE=ALL"), 0u);
}

TEST_F(PackageTransforms, AFileTransformIsCachedWithTheProductAndAppliesToEveryLaterRun)
{
    // The transform file beside the package, named relative to it; it is gone before the later runs.
    const std::filesystem::path beside = package_.parent_path() / "de.mst";
    std::filesystem::copy_file(folder_.Path() / "de.mst", beside);
    auto start = MachineSnapshot();
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"TRANSFORMS=de.mst"), 0u);
    auto installed = MachineSnapshot();
    std::string changes = SnapshotChanges(start, installed);
    EXPECT_NE(changes.find(kLanguageValue), std::string::npos) << changes;

    const std::wstring registered = ProductTransforms(kTwoFilesProduct);
    ASSERT_EQ(registered.rfind(L"C:\\Windows\\Installer\\", 0), 0u) << win32::ToUtf8(registered);
    ASSERT_EQ(registered.find(L';'), std::wstring::npos);
    ASSERT_EQ(registered.substr(registered.size() - 4), L".mst");
    std::ifstream cached(win32::ToHostPath(registered), std::ios::binary), original(beside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), {}), std::string(std::istreambuf_iterator<char>(original), {}));
    std::filesystem::remove(beside);

    auto product = msi_service::ProductStore::FindProduct(kTwoFilesProduct);
    ASSERT_TRUE(product);
    DeleteLanguageValue();
    // A repair over the cached package brings the transformed value back from the cached transform.
    ASSERT_EQ(MsiInstallProductW(product->localPackage.c_str(), L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
    EXPECT_EQ(ProductTransforms(kTwoFilesProduct), registered);
    // The removal runs over the transformed package too, and takes the cached transform with the package.
    ASSERT_EQ(MsiInstallProductW(product->localPackage.c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

TEST_F(PackageTransforms, ATransformThatCannotBeCachedFailsTheRunAndLeavesNothing)
{
    // The transform file goes while the run is under way, after it applied and before the product is registered.
    struct TakeAwayAt {
        static int Handler(LPVOID context, UINT type, LPCWSTR message)
        {
            const auto& file = *static_cast<const std::filesystem::path*>(context);
            if ((type >> 24) == (INSTALLMESSAGE_ACTIONSTART >> 24) && message && std::wcsstr(message, L"RegisterProduct"))
                std::filesystem::remove(file);
            return 0;
        }
    };
    std::filesystem::path beside = package_.parent_path() / "de.mst";
    std::filesystem::copy_file(folder_.Path() / "de.mst", beside);
    auto start = MachineSnapshot();
    MsiSetExternalUIW(TakeAwayAt::Handler, INSTALLLOGMODE_ACTIONSTART, &beside);
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(package_).c_str(), L"TRANSFORMS=de.mst"), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    MsiSetExternalUIW(nullptr, 0, nullptr);
    EXPECT_FALSE(std::filesystem::exists(beside));
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

TEST_F(PackageTransforms, AMissingOrDamagedTransformFailsTheRunBeforeAnyChange)
{
    struct Case {
        std::filesystem::path package;
        const wchar_t* commandLine;
    };
    const Case cases[] = {
        {package_, L"TRANSFORMS=:1036"},
        {package_, L"TRANSFORMS=:1031;:1036"},
        {package_, L"TRANSFORMS=:"},
        {damaged_, L"TRANSFORMS=:1031"},
        {package_, L"TRANSFORMS=:..\\1031"},
    };
    auto start = MachineSnapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(win32::ToUtf8(c.commandLine));
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(c.package).c_str(), c.commandLine), static_cast<UINT>(ERROR_INSTALL_TRANSFORM_FAILURE));
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
}

} // namespace
