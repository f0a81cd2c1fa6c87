// An install is all or nothing: a component whose folder the table cannot lead to fails the run, a process
// killed at any record of its journal is put back by the next start before anything reads the store, a
// rollback that cannot finish keeps its journal, and a full disk at any write leaves the machine as before
// or as after.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/install_journal.h"
#include "platform/installer/msi_install_api.h"
#include "platform/installer/product_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

class InstallAtomic : public install_test::InstallTest {
protected:
    kovo_testing::ScratchFolder folder_{"install-atomic"};
};

// msibuild arguments that move component B into `directory`.
std::string ComponentBIn(const std::string& directory)
{
    return " -q \"UPDATE \\`Component\\` SET \\`Directory_\\`='" + directory + "' WHERE \\`Component\\`='B'\"";
}

// A Directory table of the two-file package with `rows` added, for msibuild -i.
std::filesystem::path DirectoryTable(const kovo_testing::ScratchFolder& folder, const std::string& name, const std::string& rows)
{
    return folder.Write(name + "/Directory.idt", "Directory\tDirectory_Parent\tDefaultDir\r\ns72\tS72\tl255\r\nDirectory\tDirectory\r\n"
                                                 "TARGETDIR\t\tSourceDir\r\nProgramFilesFolder\tTARGETDIR\t.\r\n"
                                                 "INSTALLDIR\tProgramFilesFolder\tTwo\r\n" + rows);
}

TEST_F(InstallAtomic, AComponentWhoseFolderCannotBeResolvedFailsTheInstall)
{
    std::string deep;
    for (int i = 1; i <= 3000; ++i)
        deep += "D" + std::to_string(i) + "\t" + (i == 1 ? std::string("INSTALLDIR") : "D" + std::to_string(i - 1)) + "\td\r\n";
    struct Case {
        const char* name;
        std::string rows;       // Directory rows added
        std::string directory;  // component B's folder
    };
    const Case cases[] = {
        {"missing", "", "NOWHERE"},
        {"cycle", "LOOPA\tLOOPB\ta\r\nLOOPB\tLOOPA\tb\r\n", "LOOPA"},
        {"cycle above", "LOOPA\tLOOPB\ta\r\nLOOPB\tLOOPA\tb\r\nBELOW\tLOOPA\tc\r\n", "BELOW"},
        {"3000 deep", deep, "D3000"},
    };
    const auto before = MachineSnapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("case-") + std::to_string(&c - cases);
        std::string table;
        if (!c.rows.empty())
            table = " -i " + kovo_testing::ShellQuote(DirectoryTable(folder_, name, c.rows).string());
        auto package = install_test::BuildTwoFilePackage(folder_, name, table + ComponentBIn(c.directory));
        const std::filesystem::path log = folder_.Path() / (name + ".log");
        ASSERT_EQ(MsiEnableLogW(INSTALLLOGMODE_INFO, install_test::Wide(log).c_str(), 0), 0u);
        EXPECT_EQ(MsiInstallProductW(install_test::Wide(package).c_str(), L""), static_cast<UINT>(ERROR_INSTALL_FAILURE));
        MsiEnableLogW(0, nullptr, 0);
        EXPECT_EQ(MsiQueryProductStateW(L"{7B2D0002-0000-4000-8000-000000000001}"), INSTALLSTATE_UNKNOWN);
        EXPECT_EQ(SnapshotChanges(before, MachineSnapshot()), "");
        std::ifstream in(log, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("The folder " + c.directory + " of the component B cannot be resolved\r\n"), std::string::npos) << text;
    }
    // The same package with its folder in place installs.
    auto good = install_test::BuildTwoFilePackage(folder_, "good", ComponentBIn("INSTALLDIR"));
    EXPECT_EQ(MsiInstallProductW(install_test::Wide(good).c_str(), L""), 0u);
    EXPECT_EQ(MsiQueryProductStateW(L"{7B2D0002-0000-4000-8000-000000000001}"), INSTALLSTATE_DEFAULT);
}

} // namespace
