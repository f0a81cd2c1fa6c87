// Files an install finds already in place: whatever way the folders above them are there (another case, a link
// inside the machine, only part of the way), an unversioned file that is there is kept and the rest are placed.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_install_api.h"
#include "platform/win32/host_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstallExistingFiles : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-existing"};
};

TEST_F(InstallExistingFiles, AFileAlreadyThereIsKeptHoweverItsFolderIsReached)
{
    struct Case {
        const char* what;
        const char* folder;  // below C:\, where a.txt already lies ("" for none)
        const char* link;    // below C:\, a link to `folder` ("" for none)
    };
    const Case cases[] = {
        {"nothing there", "", ""},
        {"the folder in another case", "Program Files (x86)/TWO", ""},
        {"the folder reached through a link inside the machine", "Elsewhere/Two", "Program Files (x86)/Two"},
        {"a folder of another name beside it", "Program Files (x86)/Two Old", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path drive = win32::ToHostPath(L"C:\\");
        fs::remove_all(drive / "Program Files (x86)" / "Two");
        fs::remove_all(drive / "Program Files (x86)" / "TWO");
        fs::remove_all(drive / "Program Files (x86)" / "Two Old");
        fs::remove_all(drive / "Elsewhere");
        const bool placed = *c.folder != '\0';
        if (placed) {
            fs::create_directories(drive / c.folder);
            std::ofstream(drive / c.folder / "A.TXT", std::ios::binary) << "mine";
        }
        if (*c.link)
            fs::create_directory_symlink(drive / c.folder, drive / c.link);
        const bool sameFolder = placed && std::string(c.what) != "a folder of another name beside it";

        auto package = install_test::BuildTwoFilePackage(folder_, "case" + std::to_string(n++));
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), 0u);
        const fs::path installed = win32::ToHostPath(L"C:\\Program Files (x86)\\Two");
        ASSERT_FALSE(installed.empty());
        EXPECT_EQ(ReadText(installed / (sameFolder ? "A.TXT" : "a.txt")), sameFolder ? "mine" : "alpha\n");
        EXPECT_EQ(ReadText(installed / "b.txt"), "bravo bravo\n");
        if (placed && !sameFolder) {
            EXPECT_EQ(ReadText(drive / c.folder / "A.TXT"), "mine");
        }
        ASSERT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L"REMOVE=ALL"), 0u);
        EXPECT_FALSE(fs::exists(installed / "b.txt"));
    }
}

} // namespace
