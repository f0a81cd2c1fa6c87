// Fuzzing harness: SELECT texts mutated from plain ones, each asked of a package opened read-only with libmsi left
// unopened (answered from the file where the reader takes the query on) and of the same package with libmsi open.
// Any difference in answers, columns or rows aborts, keeping the input.
// Run by hand under the sanitizer build: stored_select_fuzz --seconds 300 [--seed N]
#include "bench/fuzz/msi_fuzz_support.h"
#include "platform/installer/database_object.h"
#include "platform/installer/msi_service_api.h"

#include <cstdlib>

namespace {

// Between them the seeds cover quoted and bare names, lower-case keywords, ? parameters, a
// negative zero, and sorting by one or two columns, which gives the mutations valid syntax to
// start from.
const char* const kSeeds[] = {
    "SELECT * FROM `File`",
    "SELECT `File`, `FileSize`, `Sequence` FROM `File` WHERE `Component_` = 'CompB' ORDER BY `Sequence`",
    "select Feature, Level from Feature where Feature_Parent = ? and Level = 3",
    "SELECT `Component`, `Attributes` FROM `Component` WHERE `Attributes` = -0 AND `Directory_`='INSTALLDIR'",
    "SELECT `Property`, `Value` FROM `Property` WHERE `Property` = ? ORDER BY `Value`, `Property`",
    "SELECT `Feature`,`Display` FROM `Feature` ORDER BY `Display`, `Feature_Parent`",
};

// Puts everything a caller can observe of one query into a single string: the result codes, the
// column names and types, and the rows in the order fetched. Two databases agree when their
// strings are equal, so nothing that differs from run to run, such as a handle value, may be
// added.
std::string Transcript(MSIHANDLE database, const std::wstring& query, MSIHANDLE parameters)
{
    std::string out;
    MSIHANDLE view = 0;
    UINT answer = MsiDatabaseOpenViewW(database, query.c_str(), &view);
    out += "open " + std::to_string(answer) + "\n";
    // A refused query yields just its code, so both sides must refuse with the same one.
    if (answer != ERROR_SUCCESS)
        return out;
    for (MSICOLINFO kind : {MSICOLINFO_NAMES, MSICOLINFO_TYPES}) {
        MSIHANDLE info = 0;
        if (MsiViewGetColumnInfo(view, kind, &info) == ERROR_SUCCESS) {
            for (UINT f = 1; f <= MsiRecordGetFieldCount(info); ++f) {
                wchar_t text[256] = {};
                // Set again for each field, because the call overwrites it with the length of the
                // text it returned.
                DWORD length = 256;
                MsiRecordGetStringW(info, f, text, &length);
                out += win32::ToUtf8(text) + "|";
            }
            MsiCloseHandle(info);
        }
    }
    answer = MsiViewExecute(view, parameters);
    out += "\nexecute " + std::to_string(answer) + "\n";
    // The variable answer carries the state of the loop. A failed execute skips the fetching, and
    // "end" then repeats its code. Otherwise fetching goes on until a code other than success: two
    // rows give 0, 0 and then 259, no more items, so the text closes with "end 259".
    for (MSIHANDLE row = 0; answer == ERROR_SUCCESS && (answer = MsiViewFetch(view, &row)) == ERROR_SUCCESS;) {
        // Reads the record object itself instead of asking for strings, so a field's kind is
        // compared along with its value. Field 0 is not a column, so the loop starts at 1.
        auto record = msi_service::LookupMsiHandleAs<msi_service::RecordObject>(row);
        for (size_t i = 1; record && i < record->fields.size(); ++i)
            out += std::to_string(static_cast<int>(record->fields[i].kind)) + std::to_string(record->fields[i].integer) +
                   win32::ToUtf8(record->fields[i].text) + "|";
        out += "\n";
        MsiCloseHandle(row);
    }
    MsiCloseHandle(view);
    return out + "end " + std::to_string(answer);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kovo_fuzz;
    LoopOptions options = ParseLoopOptions(argc, argv);
    // Caps an input at 4096 bytes.
    options.max_size = 1 << 12;
    auto dir = ScratchRoot("stored-select-fuzz");
    if (!BuildSeedPackage(dir, "tables", "1.0.0", "    <Property Id=\"EMPTYISH\" Value=\"same\"/>\n")) {
        std::fprintf(stderr, "stored_select_fuzz: wixl could not build the package\n");
        return 2;
    }
    const std::wstring path = WindowsPath(dir / "tables.msi");
    MSIHANDLE eager = 0;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &eager) != ERROR_SUCCESS) {
        std::fprintf(stderr, "stored_select_fuzz: the package does not open\n");
        return 2;
    }
    // Opens libmsi on this handle once, ahead of the loop, so it serves as the reference for every
    // input.
    msi_service::LookupMsiHandleAs<msi_service::DatabaseObject>(eager)->Libmsi();
    // One record serves all queries: the first ? is given the text Main, a second one the number
    // 3.
    MSIHANDLE parameters = MsiCreateRecord(2);
    MsiRecordSetStringW(parameters, 1, L"Main");
    MsiRecordSetInteger(parameters, 2, 3);
    std::vector<Bytes> seeds;
    for (const char* seed : kSeeds)
        seeds.emplace_back(seed, seed + std::char_traits<char>::length(seed));
    RunMutationLoop("stored_select_fuzz", seeds, options, [&](const Bytes& bytes) {
        // The query is passed on through c_str(), so text after an embedded zero character is
        // ignored, on both sides alike.
        const std::wstring query = win32::FromUtf8(std::string(bytes.begin(), bytes.end()));
        // Opened afresh for each input, so that libmsi opened for one query does not stay open for
        // the next, which would leave the reader of the file untested.
        MSIHANDLE lazy = 0;
        if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &lazy) != ERROR_SUCCESS)
            std::abort();
        const std::string fromFile = Transcript(lazy, query, parameters);
        MsiCloseHandle(lazy);
        if (fromFile != Transcript(eager, query, parameters)) {
            std::fprintf(stderr, "stored_select_fuzz: the file and libmsi answer differently\n");
            std::abort();
        }
    });
    MsiCloseHandle(parameters);
    MsiCloseHandle(eager);
    return 0;
}
