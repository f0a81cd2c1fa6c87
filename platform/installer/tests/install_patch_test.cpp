// Patches: an .msp built from two wixl packages is applied to the installed product, updates its file and
// registration, and is answered for by MsiGetPatchInfoW; patches that cannot apply are refused whole.
#include "platform/installer/tests/patch_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"

#include <gtest/gtest.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// The fitting patch and the one aimed at another product are both built with this code, so only
// the target list decides which of them applies, and one query by this code tells whether a patch
// is registered.
const char* const kPatchCode = "{0DDBA11C-0000-4000-8000-00000000000A}";

class Patches : public install_test::InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
        // Taken after the base SetUp, so whatever that prepares belongs to the starting state. A
        // removal at the end of a test must lead back to exactly this snapshot.
        start_ = MachineSnapshot();
        base_ = install_test::BuildRoundTripPackage(folder_, "v1");
        install_test::RoundTripOptions options;
        options.version = "1.0.1";
        options.readme = "read me, patched\n";
        // These rows put the changed readme on a disk of its own. File sequence 100 falls to Media
        // row 2, whose LastSequence is 100, and the # before the cabinet name says that the
        // cabinet is a stream inside the package. The backticks carry a backslash because the text
        // stands in double quotes on a shell command line, where a bare backtick would start a
        // command substitution.
        options.extraRows =
            " -q \"INSERT INTO \\`Media\\` (\\`DiskId\\`, \\`LastSequence\\`, \\`Cabinet\\`) VALUES (2, 100, '#patch.cab')\""
            " -q \"UPDATE \\`File\\` SET \\`Sequence\\`=100, \\`Attributes\\`=16896 WHERE \\`File\\`='readme'\"";
        updated_ = install_test::BuildRoundTripPackage(folder_, "v101", options);
    }

    // Builds an .msp from the difference between base_ and updated_, with the new readme supplied
    // under its File table key. The targets argument is the product code the patch accepts; a code
    // other than the installed product's gives a well-formed patch that must be refused.
    std::filesystem::path BuildPatch(const std::string& name, const std::string& targets)
    {
        return patch_test::BuildPatch(folder_, name, base_, updated_, kPatchCode, targets,
                                      {{"readme", folder_.Path() / "v101/src/readme.txt"}});
    }

    kovo_testing::ScratchFolder folder_{"patches"};
    std::shared_ptr<win32::Clock> previousClock_;
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_BASIC;
    std::vector<std::string> start_;
    std::filesystem::path base_, updated_;
};

TEST_F(Patches, AnAppliedPatchUpdatesItsFileAndIsRegistered)
{
    auto patch = BuildPatch("fix", "{5A1C0001-0000-4000-8000-000000000001}");
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), L""), 0u);
    auto installed = MachineSnapshot();
    std::wstring code = win32::FromUtf8(kPatchCode);
    // A one-character buffer with length 0 asks only whether the patch is known and how long the
    // path is; there is no room even for a terminator.
    wchar_t probe[1];
    DWORD length = 0;
    // The base product is installed at this point, yet the answer is still an unknown product,
    // because the patch code itself has not been registered.
    EXPECT_EQ(MsiGetPatchInfoW(code.c_str(), INSTALLPROPERTY_LOCALPACKAGE, probe, &length), static_cast<UINT>(ERROR_UNKNOWN_PRODUCT));

    ASSERT_EQ(MsiApplyPatchW(install_test::Wide(patch).c_str(), nullptr, INSTALLTYPE_DEFAULT, L""), 0u);
    // Compared with the installed state and not with start_, so the text holds only what the patch
    // did. A changed file shows up as a pair of lines, the old content with a minus and the new
    // with a plus. The cached patch is matched only up to its folder, as the test does not fix the
    // file name.
    std::string changes = SnapshotChanges(installed, MachineSnapshot());
    for (const char* expected : {"- file C:/Program Files (x86)/Round Trip/readme.txt \"read me\\n\"",
                                 "+ file C:/Program Files (x86)/Round Trip/readme.txt \"read me, patched\\n\"",
                                 "+ patch {5A1C0001-0000-4000-8000-000000000001} {0DDBA11C-0000-4000-8000-00000000000A} C:\\Windows\\Installer\\",
                                 "version=1.0.1"})
        EXPECT_NE(changes.find(expected), std::string::npos) << expected << "\n" << changes;
    // The caller's test for an applied patch: 0, or 234 when the buffer is too small.
    length = 0;
    EXPECT_EQ(MsiGetPatchInfoW(code.c_str(), INSTALLPROPERTY_LOCALPACKAGE, probe, &length), static_cast<UINT>(ERROR_MORE_DATA));
    // With ERROR_MORE_DATA the length comes back without the terminator, while the next call takes
    // the capacity with it. For a path of 30 characters the buffer and the length passed in are
    // therefore both 31, and a successful call sets the length back to 30, to which the string is
    // then cut.
    std::wstring cached(length + 1, L'\0');
    ++length;
    ASSERT_EQ(MsiGetPatchInfoW(code.c_str(), INSTALLPROPERTY_LOCALPACKAGE, cached.data(), &length), 0u);
    cached.resize(length);
    // The folder prefix with its closing backslash is 21 characters long, so the comparison stops
    // just before the file name.
    EXPECT_EQ(cached.substr(0, 21), L"C:\\Windows\\Installer\\");
    EXPECT_NE(GetFileAttributesW(cached.c_str()), INVALID_FILE_ATTRIBUTES);

    // The removal names the unpatched package. Comparing with start_ and not with the installed
    // state also proves that the patched file, the patch registration and the cached .msp are
    // gone.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start_, MachineSnapshot()), "");
}

// A first install can bring its patches along: PATCH on the command line applies them in the same run.
TEST_F(Patches, AnInstallWithPatchOnItsCommandLine)
{
    auto patch = BuildPatch("fix", "{5A1C0001-0000-4000-8000-000000000001}");
    auto otherTarget = BuildPatch("other", "{5A1C0001-0000-4000-8000-0000000000EE}");
    // The quotes keep the path together as one property value even if it contains a space.
    std::wstring wrong = L"PATCH=\"" + install_test::Wide(otherTarget) + L"\"";
    // A patch for another product fails the whole run, not just the patch step: the base product,
    // which could have been installed by itself, must not be left behind either.
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), wrong.c_str()), static_cast<UINT>(ERROR_PATCH_TARGET_NOT_FOUND));
    EXPECT_EQ(SnapshotChanges(start_, MachineSnapshot()), "");
    std::wstring line = L"PATCH=\"" + install_test::Wide(patch) + L"\"";
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), line.c_str()), 0u);
    // The standard stream knows nothing of Windows paths, so the path is first mapped to the host
    // file that stands for it.
    std::ifstream readme(win32::ToHostPath(L"C:\\Program Files (x86)\\Round Trip\\readme.txt"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>()), "read me, patched\n");
    wchar_t probe[1];
    DWORD length = 0;
    EXPECT_EQ(MsiGetPatchInfoW(win32::FromUtf8(kPatchCode).c_str(), INSTALLPROPERTY_LOCALPACKAGE, probe, &length), static_cast<UINT>(ERROR_MORE_DATA));
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start_, MachineSnapshot()), "");
}

// Runs over the installed product apply its patches again: a repair keeps the patched file and version, and a
// removal from the first package takes what the patch brought.
TEST_F(Patches, LaterRunsApplyTheRegisteredPatchAgain)
{
    auto patch = BuildPatch("fix", "{5A1C0001-0000-4000-8000-000000000001}");
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), L""), 0u);
    ASSERT_EQ(MsiApplyPatchW(install_test::Wide(patch).c_str(), nullptr, INSTALLTYPE_DEFAULT, L""), 0u);
    // The yardstick for both repairs below: each must lead back to the patched state, not to that
    // of the base package.
    auto patched = MachineSnapshot();
    auto product = msi_service::ProductStore::FindProduct(L"{5A1C0001-0000-4000-8000-000000000001}");
    ASSERT_TRUE(product);
    EXPECT_EQ(product->version, L"1.0.1");
    const wchar_t* const readme = L"C:\\Program Files (x86)\\Round Trip\\readme.txt";
    // The repair is started once from the package the product store names and once from the
    // original one, since a caller may use either.
    for (const std::wstring& package : {product->localPackage, install_test::Wide(base_)}) {
        SCOPED_TRACE(win32::ToUtf8(package));
        // With the file gone, a repair that did nothing would show up in the snapshot, and one
        // that restored the file from the base package alone would bring back the unpatched text.
        ASSERT_TRUE(DeleteFileW(readme));
        ASSERT_EQ(MsiInstallProductW(package.c_str(), L"REINSTALL=ALL REINSTALLMODE=amus"), 0u);
        EXPECT_EQ(SnapshotChanges(patched, MachineSnapshot()), "");
    }
    ASSERT_EQ(MsiInstallProductW(product->localPackage.c_str(), L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start_, MachineSnapshot()), "");
}

TEST_F(Patches, PatchesThatCannotApplyChangeNothing)
{
    auto otherTarget = BuildPatch("other", "{5A1C0001-0000-4000-8000-0000000000EE}");
    folder_.Write("text.msp", "not a compound file");
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), L""), 0u);
    auto installed = MachineSnapshot();
    // The cases run from a file that is not there, over one that is not a compound file and a real
    // .msi that is no patch, to a sound patch for another product. Each has to be told apart by
    // its own error code.
    const std::pair<std::wstring, UINT> cases[] = {
        {install_test::Wide(folder_.Path() / "missing.msp"), ERROR_PATCH_PACKAGE_OPEN_FAILED},
        {install_test::Wide(folder_.Path() / "text.msp"), ERROR_PATCH_PACKAGE_INVALID},
        {install_test::Wide(base_), ERROR_PATCH_PACKAGE_INVALID},
        {install_test::Wide(otherTarget), ERROR_PATCH_TARGET_NOT_FOUND},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(MsiApplyPatchW(path.c_str(), nullptr, INSTALLTYPE_DEFAULT, L""), expected) << win32::ToUtf8(path);
        // Checked inside the loop, so a change left by one case is reported with that case and not
        // only at the end.
        EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
    }
    // The patch would also fail for its target, so this answer shows that the unclosed quote in
    // the command line is reported ahead of the target mismatch.
    EXPECT_EQ(MsiApplyPatchW(install_test::Wide(otherTarget).c_str(), nullptr, INSTALLTYPE_DEFAULT, L"X=\"open"),
              static_cast<UINT>(ERROR_INVALID_COMMAND_LINE));
    EXPECT_EQ(MsiApplyPatchW(nullptr, nullptr, INSTALLTYPE_DEFAULT, L""), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

} // namespace

namespace {

// Found by patch_package_fuzz: a patch whose summary stream's sector chain runs out of the file crashed libmsi
// when it was opened without the structural check.
TEST_F(Patches, ADamagedPatchIsRefused)
{
    std::filesystem::copy_file(std::filesystem::path(KOVO_TEST_SOURCE_DIR) / "fixtures/damaged-patch.msp", folder_.Path() / "damaged.msp");
    // The product is installed first, so the refusal cannot be put down to a missing target, and
    // the snapshot would show any part of the patch that had been applied.
    ASSERT_EQ(MsiInstallProductW(install_test::Wide(base_).c_str(), L""), 0u);
    auto installed = MachineSnapshot();
    EXPECT_EQ(MsiApplyPatchW(install_test::Wide(folder_.Path() / "damaged.msp").c_str(), nullptr, INSTALLTYPE_DEFAULT, L""),
              static_cast<UINT>(ERROR_PATCH_PACKAGE_INVALID));
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
}

} // namespace
