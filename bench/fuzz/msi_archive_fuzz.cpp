// Fuzzing harness: table archives imported into a package, fed mutated archive texts beside a folder of
// stream files; every import that is not refused is exported again, streams included. What an import
// refuses or libmsi rejects is fine; a crash or a file written outside the export folder is not.
// Run by hand under the sanitizer build: msi_archive_fuzz --seconds 300 [--seed N]
#include "bench/fuzz/msi_fuzz_support.h"
#include "platform/installer/archive_stream_cells.h"
#include "platform/installer/msi_api.h"

namespace {

const char* const kSeeds[] = {
    "Name\tData\r\ns72\tv0\r\nBinary\tName\r\nbanner\tBinary.banner\r\nicon\tBinary.icon\r\n",
    "Name\tSlot\tData\r\ns20\ti2\tV0\r\nSlots\tName\tSlot\r\nk\t-3\tSlots.k.-3\r\nn\t6\t\r\n",
    "Property\tValue\r\ns72\tl0\r\nProperty\tProperty\r\nALPHA\ttwo\r\nBETA\tline\x11\x19two\r\n",
    "\r\n\r\n1252\t_ForceCodepage\r\n",
    "PropertyId\tValue\r\ni2\tl255\r\n_SummaryInformation\tPropertyId\r\n2\tTitle\r\n",
    "A\tB\tC\r\ns10\tS10\tV0\r\nT\tA\r\nx\r\ny\t\t\r\n\r\r\n",
};

} // namespace

int main(int argc, char** argv)
{
    using namespace kovo_fuzz;
    LoopOptions options = ParseLoopOptions(argc, argv);
    options.max_size = 1 << 14;
    auto dir = ScratchRoot("msi-archive-fuzz");
    if (!BuildSeedPackage(dir, "archive", "1.0.0", "")) {
        std::fprintf(stderr, "msi_archive_fuzz: wixl could not build the package\n");
        return 2;
    }
    auto folder = dir / "machine" / "drive_c" / "archives";
    for (const char* table : {"Binary", "Slots", "T"})
        std::filesystem::create_directories(folder / table);
    for (const char* file : {"Binary/Binary.banner", "Binary/Binary.icon", "Slots/Slots.k.-3", "T/x"})
        std::ofstream(folder / file) << "stream bytes of " << file;
    std::filesystem::create_directories(dir / "machine" / "drive_c" / "again");
    MSIHANDLE db = 0;
    if (MsiOpenDatabaseW(WindowsPath(dir / "archive.msi").c_str(), MSIDBOPEN_TRANSACT, &db) != ERROR_SUCCESS) {
        std::fprintf(stderr, "msi_archive_fuzz: the package does not open\n");
        return 2;
    }
    std::vector<Bytes> seeds;
    for (const char* seed : kSeeds)
        seeds.emplace_back(seed, seed + std::char_traits<char>::length(seed));
    RunMutationLoop("msi_archive_fuzz", seeds, options, [&](const Bytes& bytes) {
        std::string text(bytes.begin(), bytes.end());
        auto cells = msi_service::ReadArchiveStreamCells(text);
        WriteBytes((folder / "table.idt").string(), bytes);
        if (MsiDatabaseImportW(db, L"C:\\archives", L"table.idt") != ERROR_SUCCESS || cells.table.empty())
            return;
        std::wstring table(cells.table.begin(), cells.table.end());
        MsiDatabaseExportW(db, table.c_str(), L"C:\\again", L"table.idt");
    });
    MsiCloseHandle(db);
    std::filesystem::remove_all(dir);
    return 0;
}
