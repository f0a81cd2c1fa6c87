// Package sources: the File and Media tables, the summary's compressed flag and the cabinets.
#include "platform/installer/install_sources.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/package_check.h"
#include "platform/installer/install_run.h"
#include "platform/installer/machine_file.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/patch_package.h"

#include <algorithm>

namespace msi_service {
namespace {

constexpr int kFileNoncompressed = 0x2000;
constexpr int kFileCompressed = 0x4000;
constexpr int kWordCountCompressed = 0x2;
constexpr UINT kSummaryWordCount = 15;
constexpr UINT kSummaryPackageCode = 9;  // the revision number property

// One summary property of the package through libmsi: its integer, or its text.
void ReadSummaryProperty(SessionObject& session, UINT property, INT& number, std::wstring& text)
{
    MSIHANDLE database = AddMsiHandle(session.database);
    MSIHANDLE summary = 0;
    UINT type = 0;
    if (MsiGetSummaryInformationW(database, nullptr, 0, &summary) == ERROR_SUCCESS) {
        wchar_t buffer[256] = {};
        DWORD length = 256;
        MsiSummaryInfoGetPropertyW(summary, property, &type, &number, nullptr, buffer, &length);
        text = buffer;
        MsiCloseHandle(summary);
    }
    MsiCloseHandle(database);
}

// The package file's own reading of its summary while libmsi is not open: opening it loads every string of the
// package's pool. Null once libmsi is open.
std::shared_ptr<const StoredTables> SummaryFromFile(SessionObject& session)
{
    std::lock_guard lock(session.database->mutex);
    return session.database->LibmsiOpened() ? nullptr : session.database->storedTables;
}

} // namespace

bool PackageCompressedByDefault(SessionObject& session)
{
    INT words = 0;
    if (auto stored = SummaryFromFile(session)) {
        words = stored->SummaryInteger(kSummaryWordCount).value_or(0);
    } else {
        std::wstring unused;
        ReadSummaryProperty(session, kSummaryWordCount, words, unused);
    }
    return (words & kWordCountCompressed) != 0;
}

std::wstring PackageCode(SessionObject& session)
{
    if (auto stored = SummaryFromFile(session)) {
        if (std::optional<std::string> code = stored->SummaryText(kSummaryPackageCode))
            return FromUtf8(*code).substr(0, 255);  // as much as the buffer below takes
    }
    INT unused = 0;
    std::wstring code;
    ReadSummaryProperty(session, kSummaryPackageCode, unused, code);
    return code;
}

std::vector<PackageFileRow> PackageFiles(SessionObject& session)
{
    // The texts are taken from the fields (the reader refills them for the next row), and the rows are put in
    // sequence order through their places: sorting the rows themselves moves five texts a step.
    const auto take = [](RecordField& field) {
        return field.kind == RecordField::Kind::Text ? std::move(field.text) : field.AsText();
    };
    std::vector<PackageFileRow> read;
    if (const auto& stored = session.database->storedTables)
        read.reserve(std::min<size_t>(stored->RowCount("File"), 1u << 20));  // a damaged claim shows itself row by row
    session.EachRow("File", {"File", "Component_", "FileName", "FileSize", "Version", "Attributes", "Sequence"},
                    [&](std::vector<RecordField>& row) {
        PackageFileRow file;
        file.key = take(row[1]);
        file.component = take(row[2]);
        std::wstring fileName = take(row[3]);
        if (const size_t bar = fileName.find(L'|'); bar != std::wstring::npos)
            fileName.erase(0, bar + 1);
        file.name = std::move(fileName);
        int size = row[4].AsInteger();
        file.size = size == MSI_NULL_INTEGER || size < 0 ? 0 : size;
        file.version = take(row[5]);
        file.attributes = row[6].kind == RecordField::Kind::Null ? 0 : row[6].AsInteger();
        file.sequence = row[7].AsInteger();
        read.push_back(std::move(file));
    });
    const auto bySequence = [](const PackageFileRow& a, const PackageFileRow& b) { return a.sequence < b.sequence; };
    if (std::is_sorted(read.begin(), read.end(), bySequence))
        return read;
    std::vector<std::pair<int, size_t>> order(read.size());
    for (size_t i = 0; i < read.size(); ++i)
        order[i] = {read[i].sequence, i};
    std::sort(order.begin(), order.end());  // the place breaks ties: the file's order among equal sequences stays
    std::vector<PackageFileRow> files;
    files.reserve(read.size());
    for (const auto& [sequence, place] : order)
        files.push_back(std::move(read[place]));
    return files;
}

PackageMedia::PackageMedia(SessionObject& session) : compressed_(PackageCompressedByDefault(session))
{
    for (auto& row : session.Rows("Media", "SELECT `LastSequence`, `Cabinet` FROM `Media` ORDER BY `LastSequence`"))
        cabinets_.emplace_back(row[1].AsInteger(), row[2].AsText());
}

bool PackageMedia::FileIsCompressed(const PackageFileRow& file) const
{
    if (file.attributes & kFileNoncompressed)
        return false;
    if (file.attributes & kFileCompressed)
        return true;
    return compressed_;
}

std::wstring PackageMedia::CabinetOfSequence(int sequence) const
{
    for (const auto& [last, cabinet] : cabinets_)
        if (last >= sequence)
            return cabinet;
    return std::wstring();
}

bool CabinetFromPatch(SessionObject& session, const std::wstring& cabinet)
{
    if (!session.install || session.install->patches.empty() || cabinet.empty() || cabinet[0] != L'#')
        return false;
    std::vector<char> bytes;
    if (ReadDatabaseStream(session.packagePath, cabinet.substr(1), bytes))
        return false;
    for (const auto& patch : session.install->patches)
        if (ReadDatabaseStream(patch.path, cabinet.substr(1), bytes))
            return true;
    return false;
}

bool ReadCabinetBytes(SessionObject& session, const std::wstring& cabinet, std::vector<char>& bytes)
{
    if (!cabinet.empty() && cabinet[0] == L'#') {
        std::wstring stream = cabinet.substr(1);
        // The session's own database holds the package's streams: opening the package again costs as much as
        // reading the whole cabinet.
        if ((session.database && ReadDatabaseStream(*session.database, stream, bytes)) || ReadDatabaseStream(session.packagePath, stream, bytes))
            return true;
        if (session.install)
            for (const auto& patch : session.install->patches)
                if (ReadDatabaseStream(patch.path, stream, bytes))
                    return true;
        return false;
    }
    std::string file;
    if (!ReadMachineFile(session.Property(L"SourceDir") + cabinet, file))
        return false;
    bytes.assign(file.begin(), file.end());
    return true;
}

} // namespace msi_service
