// Fuzzing harness: damaged packages opened through the installer stand-in, every table and the summary
// information read, a session's costing tables loaded (read from the file while the database is unchanged), and
// the checked file's summary texts and streams read as an install reads them. Seeds are wixl packages, one with
// stream cells whose names reach and pass the longest libmsi takes (and any files named on the command line after
// the options).
// Run by hand under the sanitizer build: msi_open_fuzz --seconds 300 [--seed N] [seed files...]
#include "bench/fuzz/msi_fuzz_support.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/package_check.h"

// A table of stream cells keyed at the longest stream name libmsi takes ("Long." and 56 characters, with a
// stream) and past it (no stream: storing one under such a name is refused); a length byte of the string
// pool changed is enough to move a key across the limit.
static bool AddLongKeys(const std::filesystem::path& package, const std::filesystem::path& payload)
{
    using namespace kovo_fuzz;
    WriteBytes(payload.string(), Bytes{'b', 'y', 't', 'e', 's'});
    MSIHANDLE db = 0;
    if (MsiOpenDatabaseW(WindowsPath(package).c_str(), MSIDBOPEN_TRANSACT, &db) != ERROR_SUCCESS)
        return false;
    auto run = [&](const wchar_t* sql, MSIHANDLE record) {
        MSIHANDLE view = 0;
        UINT r = MsiDatabaseOpenViewW(db, sql, &view);
        if (r == ERROR_SUCCESS)
            r = MsiViewExecute(view, record);
        MsiCloseHandle(view);
        return r == ERROR_SUCCESS;
    };
    MSIHANDLE record = MsiCreateRecord(2);
    MsiRecordSetStringW(record, 1, std::wstring(56, L'k').c_str());
    MsiRecordSetStreamW(record, 2, WindowsPath(payload).c_str());
    bool made = run(L"CREATE TABLE `Long` (`Name` CHAR(0) NOT NULL, `Data` OBJECT PRIMARY KEY `Name`)", 0) &&
                run(L"INSERT INTO `Long` (`Name`, `Data`) VALUES (?, ?)", record);
    MsiRecordSetStringW(record, 1, std::wstring(70, L'n').c_str());
    made = made && run(L"INSERT INTO `Long` (`Name`) VALUES (?)", record) && MsiDatabaseCommit(db) == ERROR_SUCCESS;
    MsiCloseHandle(record);
    MsiCloseHandle(db);
    return made;
}

int main(int argc, char** argv)
{
    using namespace kovo_fuzz;
    LoopOptions options = ParseLoopOptions(argc, argv);
    auto dir = ScratchRoot("msi-open-fuzz");
    std::vector<Bytes> seeds;
    if (BuildSeedPackage(dir, "seed", "1.0.0", ""))
        seeds.push_back(ReadBytes((dir / "seed.msi").string()));
    if (BuildSeedPackage(dir, "keys", "1.0.0", "") && AddLongKeys(dir / "keys.msi", dir / "payload.bin"))
        seeds.push_back(ReadBytes((dir / "keys.msi").string()));
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-' && (i == 1 || argv[i - 1][0] != '-'))
            seeds.push_back(ReadBytes(argv[i]));
    const auto input = dir / "input.msi";
    const std::wstring path = WindowsPath(input);
    RunMutationLoop("msi_open_fuzz", seeds, options, [&](const Bytes& bytes) {
        WriteBytes(input.string(), bytes);
        MSIHANDLE db = 0;
        if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &db) == ERROR_SUCCESS) {
            MSIHANDLE session = 0;
            if (MsiOpenPackageW((L"#" + std::to_wstring(db)).c_str(), &session) == ERROR_SUCCESS) {
                for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"})
                    MsiDoActionW(session, action);
                MsiCloseHandle(session);
            }
            ReadEverything(db);
            MsiCloseHandle(db);
        }
        // The install's own readers of the checked file: summary texts and integers, and plainly named streams.
        std::string problem;
        std::shared_ptr<const msi_service::StoredTables> stored;
        if (msi_service::CheckPackageFile(input.string(), msi_service::PackageKind::Database, problem, &stored) ==
                ERROR_SUCCESS &&
            stored) {
            for (uint32_t property = 1; property <= 19; ++property) {
                stored->SummaryText(property);
                stored->SummaryInteger(property);
            }
            std::vector<char> streamBytes;
            const std::string names[] = {"Long." + std::string(56, 'k'), "media1.cab", "Binary.Icon"};
            for (const std::string& name : names)
                stored->ReadStream(name, streamBytes);
        }
        // The summary information by path takes its own way in.
        MSIHANDLE summary = 0;
        if (MsiGetSummaryInformationW(0, path.c_str(), 0, &summary) == ERROR_SUCCESS)
            MsiCloseHandle(summary);
    });
    std::filesystem::remove_all(dir);
    return 0;
}
