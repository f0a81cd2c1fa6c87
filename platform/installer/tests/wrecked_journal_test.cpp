// A journal wrecked after its install was killed is read by the next start within the bytes it holds. (Named to
// sort last: the unity batches of the other test files stay as they were.)
#include "platform/installer/install_journal.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A value record stating more bytes than its hex holds once made the rollback read past them.
TEST(WreckedJournal, AValueIsPutBackWithNoMoreBytesThanItsRecordHolds)
{
    const struct {
        const char* type;
        const char* stated;
        const char* hex;
        DWORD kept;
    } cases[] = {
        {"3", "4096", "6100", 2},
        {"3", "-1", "6100", 2},
        {"3", "1", "6100", 1},
        {"3", "2", "", 0},
        // A text's record holds a wchar_t per character and states its length in UTF-16 bytes.
        {"1", "4096", "6100000062000000", 4},
        {"1", "4", "6100000062000000", 4},
        {"7", "4096", "610000", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + std::string(" ") + c.stated + " " + c.hex);
        kovo_testing::ScratchFolder folder("wrecked-journal");
        const std::filesystem::path journal = folder.Path() / "machine" / "drive_c" / "Config.Msi" / "1";
        std::filesystem::create_directories(journal);
        std::ofstream(journal / "journal.txt", std::ios::binary)
            << "V\t2\t256\tSOFTWARE\\\\Damaged\tName\t1\t" << c.type << "\t" << c.stated << "\t" << c.hex << "\n";
        EXPECT_TRUE(msi_service::InstallJournal::RecoverAbandoned());
        EXPECT_FALSE(std::filesystem::exists(journal));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Damaged", 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
        DWORD size = 1234;
        EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, c.kept);
        RegCloseKey(key);
    }
}

}  // namespace
