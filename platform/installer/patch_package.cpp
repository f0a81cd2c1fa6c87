// Patch packages: the summary through the database layer, the transform substorages through libgsf (read
// from the file's bytes, so that the machine's path mapping applies), written out as flat transform files.
#include "platform/installer/patch_package.h"

#include "platform/installer/package_check.h"

#include "platform/installer/compound_file.h"
#include "platform/installer/database_object.h"
#include "platform/installer/guid_text.h"
#include "platform/installer/install_command_line.h"
#include "platform/installer/machine_file.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_defs.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>

namespace msi_service {
namespace {

constexpr UINT kSummaryTemplate = 7;     // target product codes
constexpr UINT kSummaryLastAuthor = 8;   // transform substorages
constexpr UINT kSummaryRevision = 9;     // patch code (and the codes it obsoletes)

// Asks twice, first with a length of zero to learn the size and then with a buffer that fits.
// Anything but ERROR_MORE_DATA on the first call gives an empty text, so a missing property and
// one that is no text look alike to ReadPatchPackage.
std::wstring SummaryText(MSIHANDLE summary, UINT property)
{
    UINT type = 0;
    INT number = 0;
    DWORD length = 0;
    wchar_t probe[1] = {};
    if (MsiSummaryInfoGetPropertyW(summary, property, &type, &number, nullptr, probe, &length) != ERROR_MORE_DATA)
        return std::wstring();
    // The length reported leaves out the terminating null, while the length passed in must count
    // it. A text of 38 characters reports 38, gets a buffer of 39 and passes 39; the second call
    // sets the length back to 38 and the resize drops the null.
    std::wstring text(length + 1, L'\0');
    ++length;
    MsiSummaryInfoGetPropertyW(summary, property, &type, &number, nullptr, text.data(), &length);
    text.resize(length);
    return text;
}

// Owns one reference to a GObject and gives it up at the end of the scope, which keeps the early
// returns of ExtractPatchTransform free of cleanup. Null is allowed. Copying is deleted because
// two holders would release the same reference twice.
template <typename T>
struct GObjectRef {
    T* p = nullptr;
    explicit GObjectRef(T* object) : p(object) {}
    ~GObjectRef() { if (p) g_object_unref(p); }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

} // namespace

// Fills `patch` as it goes, so after a failure some of its fields may already hold the new file's
// values; use it only after ERROR_SUCCESS.
UINT ReadPatchPackage(const std::wstring& path, PatchPackage& patch)
{
    // Asked first, since the summary call below cannot tell a file that is not there from one that
    // is no patch, and the two have different error codes.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return ERROR_PATCH_PACKAGE_OPEN_FAILED;
    MSIHANDLE summary = 0;
    if (MsiGetSummaryInformationW(0, path.c_str(), 0, &summary) != ERROR_SUCCESS)
        return ERROR_PATCH_PACKAGE_INVALID;
    // All three texts are read before the handle is closed, so the returns further down have
    // nothing left to release.
    std::wstring revision = SummaryText(summary, kSummaryRevision);
    patch.targets = SplitPropertyList(SummaryText(summary, kSummaryTemplate));
    patch.transformList = SummaryText(summary, kSummaryLastAuthor);
    MsiCloseHandle(summary);
    // A GUID in braces is 38 characters long. A revision of two codes in a row, 76 characters,
    // yields the first as the patch code; a shorter text is taken whole and left to IsGuidText to
    // judge.
    patch.patchCode = revision.substr(0, 38);
    if (!IsGuidText(patch.patchCode.c_str()) || patch.targets.empty())
        return ERROR_PATCH_PACKAGE_INVALID;
    patch.transforms.clear();
    for (const auto& item : SplitPropertyList(patch.transformList)) {
        // An item needs the colon and at least one character after it: ":Fix" is kept as "Fix",
        // while "Fix" or a lone ":" makes the whole patch invalid.
        if (item.size() < 2 || item[0] != L':')
            return ERROR_PATCH_PACKAGE_INVALID;
        patch.transforms.push_back(item.substr(1));
    }
    if (patch.transforms.empty())
        return ERROR_PATCH_PACKAGE_INVALID;
    return ERROR_SUCCESS;
}

// Collects the substorage's class id and streams in memory and writes the target last, so a stream
// that cannot be read fails the call before the target is touched.
bool ExtractPatchTransform(const std::wstring& patchPath, const std::wstring& name, const std::wstring& target)
{
    std::string bytes;
    if (!ReadMachineFile(patchPath, bytes))
        return false;
    GError* error = nullptr;
    // FALSE leaves the buffer ours: libgsf reads straight from `bytes` and does not free it.
    // `bytes` is declared before the holders and so outlives them.
    GObjectRef<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()), static_cast<gsf_off_t>(bytes.size()), FALSE));
    GObjectRef<GsfInfile> root(gsf_infile_msole_new(input.p, &error));
    if (root.p == nullptr) {
        if (error)
            g_error_free(error);
        return false;
    }
    GObjectRef<GsfInput> child(gsf_infile_child_by_name(root.p, ToUtf8(name).c_str()));
    // libgsf counts -1 children for a plain stream, so a stream of that name is refused, while a
    // storage with nothing in it counts 0 and passes.
    if (child.p == nullptr || !GSF_IS_INFILE(child.p) || gsf_infile_num_children(GSF_INFILE(child.p)) < 0)
        return false;
    GsfInfile* storage = GSF_INFILE(child.p);
    CompoundFile transform;
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage), transform.classId.data());
    int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        GObjectRef<GsfInput> stream(gsf_infile_child_by_index(storage, i));
        const char* streamName = gsf_infile_name_by_index(storage, i);
        if (stream.p == nullptr || streamName == nullptr || (GSF_IS_INFILE(stream.p) && gsf_infile_num_children(GSF_INFILE(stream.p)) >= 0))
            return false;  // a transform holds streams only
        // An empty stream is stored without a read, because a read of no bytes gives null, the
        // same answer as a failed one.
        std::string data(static_cast<size_t>(gsf_input_size(stream.p)), '\0');
        if (!data.empty() && !gsf_input_read(stream.p, data.size(), reinterpret_cast<guint8*>(data.data())))
            return false;
        transform.streams[streamName] = std::move(data);
    }
    std::string host = win32::ToHostPathForChange(target);
    return !host.empty() && WriteCompoundFile(host, transform);
}

// The ProductCode property of a package; empty when it cannot be read.
std::wstring PackageProductCode(const std::wstring& path)
{
    // The handles start at zero and the chain stops at the first failing call, so the loop at the
    // end closes just those that were opened, the record and view before their database.
    MSIHANDLE database = 0, view = 0, record = 0;
    std::wstring code;
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
        MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'", &view) == ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        // Room for 63 characters, more than the 38 of a GUID. A longer value makes the call report
        // ERROR_MORE_DATA, and the code stays empty.
        wchar_t text[64] = {};
        DWORD length = 64;
        if (MsiRecordGetStringW(record, 1, text, &length) == ERROR_SUCCESS)
            code = text;
    }
    for (MSIHANDLE handle : {record, view, database})
        if (handle)
            MsiCloseHandle(handle);
    return code;
}

// Opens the database just for this one read: the handle is looked up as its object, the other
// overload does the work, and the handle is closed whether or not the stream was found.
bool ReadDatabaseStream(const std::wstring& databasePath, const std::wstring& name, std::vector<char>& bytes)
{
    MSIHANDLE database = 0;
    if (MsiOpenDatabaseW(databasePath.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS)
        return false;
    auto object = LookupMsiHandleAs<DatabaseObject>(database);
    const bool found = object && ReadDatabaseStream(*object, name, bytes);
    MsiCloseHandle(database);
    return found;
}

bool ReadDatabaseStream(DatabaseObject& database, const std::wstring& name, std::vector<char>& bytes)
{
    std::lock_guard lock(database.mutex);
    // From the file while libmsi is not open: opening it loads every string of the package's pool.
    if (database.StoredReadsHold() && !database.LibmsiOpened() && database.storedTables->ReadStream(ToUtf8(name), bytes))
        return true;
    // Also reached when the stored tables gave false, which is not final: they turn down names
    // with characters outside their plain set, and libmsi may still know the stream.
    return database.Libmsi() && ReadLibmsiStream(database.Libmsi(), ToUtf8(name), bytes);
}

// Unlike ReadDatabaseStream it never turns to libmsi: null tells the caller to read the stream
// whole instead. The lock covers only the finding; the pieces are read later through the returned
// tables.
std::shared_ptr<const StoredTables> PlaceDatabaseStream(DatabaseObject& database, const std::wstring& name,
                                                        CompoundFileReader::StreamPlace& place)
{
    std::lock_guard lock(database.mutex);
    if (!database.StoredReadsHold() || database.LibmsiOpened())
        return nullptr;
    std::optional<CompoundFileReader::StreamPlace> found = database.storedTables->PlaceOfStream(ToUtf8(name));
    if (!found)
        return nullptr;
    // Set only on success, so a caller that gets null finds `place` as it was.
    place = std::move(*found);
    return database.storedTables;
}

} // namespace msi_service
