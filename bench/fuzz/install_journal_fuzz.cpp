// Fuzzing harness of the rollback journal's reader: a mutated journal of an install left unfinished (records of
// every kind: files set aside and new, folders made and removed, registry keys and values, a service, a product's
// store rows) is rolled back by the next start's recovery, in a machine of its own that holds the files, keys and
// set-aside copies the records name. The machine is made anew every 200 inputs, so that what rollbacks leave
// behind stays small. Run by hand under the sanitizers: install_journal_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/installer/install_journal.h"
#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fields are escaped as the journal writes them: a backslash doubled, a tab, line end or return as \t, \n, \r.
const char* kSeedJournal =
    "DC\tC:\\\\Program Files\\\\Fuzz\n"
    "DC\tC:\\\\Program Files\\\\Fuzz\\\\bin\n"
    "F\tC:\\\\Program Files\\\\Fuzz\\\\bin\\\\new.txt\t\n"
    "F\tC:\\\\Program Files\\\\Fuzz\\\\old.txt\tC:\\\\Config.Msi\\\\1\\\\b0\\\\1\t33\n"
    "DR\tC:\\\\Program Files\\\\Fuzz\\\\gone\n"
    "KC\t2\t256\tSOFTWARE\\\\Fuzz\n"
    "KD\t1\t0\tSOFTWARE\\\\Fuzz\\\\Gone\n"
    "V\t2\t256\tSOFTWARE\\\\Fuzz\tName\t1\t1\t10\t610062006300640000\n"
    "V\t1\t512\tSOFTWARE\\\\Fuzz\tNumber\t1\t4\t4\t2a000000\n"
    "V\t2\t0\tSOFTWARE\\\\Fuzz\tNew\t0\n"
    "S\tFuzzService\t1\tFuzzService\\tdemand\\tC:\\\\x.exe\n"
    "S\tOtherService\t0\t\n"
    "P\t{11111111-2222-3333-4444-555555555555}\t1\t{U}\t{K}\t1.0\t1033\tFuzz\tC:\\\\Windows\\\\Installer\\\\1.msi\tKovo"
    "\tC:\\\\Program Files\\\\Fuzz\\\\\tC:\\\\dist\\\\\t20260101\t1\t5\t2\tMain\t\t3\tExtra\tMain\t2\t1\t{C}\tC:\\\\a.txt\t3"
    "\t1\t{Q}\t\t\t0\t1\tcat\tqual\t{C}\tdata\tMain\t1\tuser\tcompany\tid\n"
    "P\t{22222222-2222-3333-4444-555555555555}\t0\n"
    "X\ta record of a later version\n"
    "F\tC:\\cut short";

// A machine holding what the seed's records name: the files, the set-aside copy and the journal folder.
fs::path NewMachine(const fs::path& work, unsigned number)
{
    const fs::path machine = work / ("machine-" + std::to_string(number));
    fs::create_directories(machine / "drive_c" / "Program Files" / "Fuzz" / "bin");
    fs::create_directories(machine / "drive_c" / "Config.Msi" / "1" / "b0");
    std::ofstream(machine / "drive_c" / "Program Files" / "Fuzz" / "old.txt") << "new";
    std::ofstream(machine / "drive_c" / "Program Files" / "Fuzz" / "bin" / "new.txt") << "new";
    std::ofstream(machine / "drive_c" / "Config.Msi" / "1" / "b0" / "1") << "old";
    ::setenv("SETUP_MACHINE_ROOT", machine.c_str(), 1);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fuzz\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const DWORD one = 1;
        RegSetValueExW(key, L"Kept", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
        RegCloseKey(key);
    }
    return machine;
}

}  // namespace

int main(int argc, char** argv)
{
    const kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const fs::path work = fs::temp_directory_path() / ("install_journal_fuzz-" + std::to_string(::getpid()));
    fs::remove_all(work);
    unsigned machines = 0;
    fs::path machine = NewMachine(work, machines);

    const std::string seed = kSeedJournal;
    std::vector<kovo_fuzz::Bytes> seeds;
    seeds.emplace_back(seed.begin(), seed.end());
    const std::string escaped = "F\tC:\\\\Program Files\\\\Fuzz\\\\t\\tab\\n\\r\\\\\\\n\xC3\xA4\xFF\t\n";
    seeds.emplace_back(escaped.begin(), escaped.end());

    unsigned long tried = 0;
    kovo_fuzz::RunMutationLoop("install_journal_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& input) {
        if (++tried % 200 == 0) {
            std::error_code ignored;
            fs::remove_all(machine, ignored);
            machine = NewMachine(work, ++machines);
        }
        const fs::path folder = machine / "drive_c" / "Config.Msi" / "1";
        fs::create_directories(folder);
        kovo_fuzz::WriteBytes((folder / "journal.txt").string(), input);
        msi_service::InstallJournal::RecoverAbandoned();
    });
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
