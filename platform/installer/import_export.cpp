// Idt text archives: import and export of one table between a database and a folder. A table's stream
// cells live as files in a folder named after the table beside the archive; their names come from the
// rows' keys (export) or the archive's cells (import), so each must be one plain file name there.
#include "platform/installer/database_object.h"

#include "platform/installer/archive_stream_cells.h"
#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/host_path.h"
#include "platform/installer/stream_name_limit.h"
#include "platform/installer/private_working_folder.h"
#include "platform/win32/machine_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace msi_service;

namespace {

std::wstring JoinWindowsPath(LPCWSTR folder, LPCWSTR file)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + file;
}

// Why the stream file `name` of `table` cannot be used in `folder` (empty when it can): a name that is not
// one plain file name, a link there that would lead elsewhere, a file where the table's folder belongs or a
// folder where the stream file does. libmsi is not handed what it would fail on halfway.
std::string StreamFileProblem(const std::string& folder, const std::string& table, const std::string& name)
{
    if (!IsPlainStreamFileName(table))
        return "table name \"" + table + "\" is not a plain folder name";
    if (!IsPlainStreamFileName(name))
        return "stream file name \"" + name + "\" is not a plain file name";
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path tableFolder = fs::path(folder) / table;
    fs::file_status folderStatus = fs::symlink_status(tableFolder, ec);
    if (fs::is_symlink(folderStatus))
        return tableFolder.string() + " is a link";
    if (fs::exists(folderStatus) && !fs::is_directory(folderStatus))
        return tableFolder.string() + " is not a folder";
    fs::file_status fileStatus = fs::symlink_status(tableFolder / name, ec);
    if (fs::is_symlink(fileStatus))
        return (tableFolder / name).string() + " is a link";
    if (fs::is_directory(fileStatus))
        return (tableFolder / name).string() + " is a folder";
    return {};
}

// The stream files an export of `table` writes: one per row with a stream cell, named after the table and
// the row's keys as libmsi names them.
struct StreamExportPlan {
    std::vector<std::string> files;
    bool tableFolderExisted = false;
};

bool PlanStreamExport(DatabaseObject& db, const std::string& table, const std::string& folder, StreamExportPlan& plan)
{
    auto columns = db.Columns(table);
    if (!columns || columns->types.find_first_of("vV") == std::string::npos)
        return true;
    std::vector<size_t> keyColumns;
    for (const auto& key : db.PrimaryKeys(table)) {
        for (size_t i = 0; i < columns->names.size(); ++i) {
            if (columns->names[i] == key)
                keyColumns.push_back(i + 1);
        }
    }
    std::vector<std::vector<RecordField>> rows;
    if (db.Select("SELECT * FROM " + QuoteIdentifier(table), {}, "", rows) != ERROR_SUCCESS)
        return true;  // libmsi's own export reports what it cannot read
    for (const auto& row : rows) {
        bool hasStream = false;
        for (size_t i = 1; i < row.size(); ++i)
            hasStream = hasStream || row[i].kind == RecordField::Kind::Stream;
        if (!hasStream)
            continue;
        std::string name = table;
        for (size_t key : keyColumns)
            name += "." + ToUtf8(key < row.size() ? row[key].AsText() : std::wstring());
        std::string problem = StreamFileProblem(folder, table, name);
        if (!problem.empty()) {
            win32::LogMachineEvent("installer: export of " + table + " refused: " + problem);
            return false;
        }
        plan.files.push_back(std::move(name));
    }
    std::error_code ec;
    plan.tableFolderExisted = std::filesystem::exists(std::filesystem::path(folder) / table, ec);
    return true;
}

// Takes away what a failed export wrote of its stream files.
void RemoveStreamFiles(const std::string& folder, const std::string& table, const StreamExportPlan& plan)
{
    std::error_code ec;
    std::filesystem::path tableFolder = std::filesystem::path(folder) / table;
    if (!plan.tableFolderExisted) {
        std::filesystem::remove_all(tableFolder, ec);
        return;
    }
    for (const auto& file : plan.files)
        std::filesystem::remove(tableFolder / file, ec);
}

std::string ReadWholeFile(const std::string& host)
{
    std::ifstream in(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Why an archive cannot be handed to libmsi's import (empty when it can).
std::string ArchiveProblem(const std::string& folder, const ArchiveStreamCells& cells)
{
    if (!cells.fault.empty())
        return cells.fault;
    for (const auto& file : cells.streamFiles) {
        std::string problem = StreamFileProblem(folder, cells.table, file);
        if (!problem.empty())
            return problem;
        std::error_code ec;
        std::filesystem::path stream = std::filesystem::path(folder) / cells.table / file;
        if (!std::filesystem::exists(stream, ec))
            return stream.string() + " is missing";
    }
    return {};
}

} // namespace

extern "C" UINT MsiDatabaseImportW(MSIHANDLE database, LPCWSTR folderPath, LPCWSTR fileName)
{
    if (folderPath == nullptr || fileName == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    if (!db)
        return ERROR_INVALID_HANDLE;
    std::wstring windowsPath = JoinWindowsPath(folderPath, fileName);
    std::string host = HostPathOf(windowsPath.c_str());
    std::string folder = HostPathOf(folderPath);
    std::error_code ec;
    if (host.empty() || folder.empty() || !std::filesystem::is_regular_file(host, ec))
        return ERROR_BAD_PATHNAME;
    ArchiveStreamCells cells = ReadArchiveStreamCells(ReadWholeFile(host));
    std::string problem = ArchiveProblem(folder, cells);
    for (const std::string& name : cells.streamNames)
        if (problem.empty() && name.size() > kLongestLibmsiStreamName)
            problem = "a stream name longer than " + std::to_string(kLongestLibmsiStreamName) + " bytes";
    if (!problem.empty()) {
        win32::LogMachineEvent("installer: import of " + host + " refused: " + problem);
        SetLastErrorRecord(kErrorTableUpdateFailed, {db->path, fileName});
        return ERROR_FUNCTION_FAILED;
    }
    std::lock_guard lock(db->mutex);
    GErrorHolder error;
    db->ForgetCodepage();
    ++db->changes;
    bool imported = false;
    // Opened before a private working folder is entered: the open itself may need the folder's lock.
    LibmsiDatabase* libmsi = db->Libmsi();
    auto import = [&] { imported = libmsi_database_import(libmsi, host.c_str(), error.out()); };
    if (cells.streamFiles.empty())
        import();
    else
        RunInPrivateWorkingFolder(folder, import, problem);
    if (!imported) {
        win32::LogMachineEvent("installer: import of " + host + " failed: " + (problem.empty() ? error.Message() : problem));
        SetLastErrorRecord(kErrorTableUpdateFailed, {db->path, fileName});
        return ERROR_FUNCTION_FAILED;
    }
    return ERROR_SUCCESS;
}

extern "C" UINT MsiDatabaseExportW(MSIHANDLE database, LPCWSTR tableName, LPCWSTR folderPath, LPCWSTR fileName)
{
    if (tableName == nullptr || folderPath == nullptr || fileName == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto db = LookupMsiHandleAs<DatabaseObject>(database);
    if (!db)
        return ERROR_INVALID_HANDLE;
    std::string table = ToUtf8(tableName);
    bool codepage = table == "_ForceCodepage";
    if (!codepage && !db->TableExists(table)) {
        SetLastErrorRecord(kErrorUnknownTable, {db->path, tableName, L""});
        return ERROR_FUNCTION_FAILED;
    }
    std::string folder = HostPathOf(folderPath);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return ERROR_BAD_PATHNAME;
    std::string host = win32::ToHostPathForChange(JoinWindowsPath(folderPath, fileName));
    if (host.empty())
        return ERROR_BAD_PATHNAME;
    std::lock_guard lock(db->mutex);
    if (std::string overlong = codepage ? std::string() : OverlongStreamNameIn(*db, table); !overlong.empty())
        return RefuseOverlongStreamName(*db, overlong);
    StreamExportPlan plan;
    if (!codepage && !PlanStreamExport(*db, table, folder, plan))
        return ERROR_FUNCTION_FAILED;
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ERROR_BAD_PATHNAME;
    GErrorHolder error;
    gboolean exported = FALSE;
    std::string problem;
    LibmsiDatabase* libmsi = db->Libmsi();  // opened outside the private working folder, as above
    auto exportTable = [&] { exported = libmsi_database_export(libmsi, table.c_str(), fd, error.out()); };
    if (plan.files.empty())
        exportTable();
    else
        RunInPrivateWorkingFolder(folder, exportTable, problem);
    ::close(fd);
    if (!exported) {
        win32::LogMachineEvent("installer: export of " + table + " failed: " + (problem.empty() ? error.Message() : problem));
        std::filesystem::remove(host, ec);
        RemoveStreamFiles(folder, table, plan);
        return ERROR_FUNCTION_FAILED;
    }
    if (codepage) {
        // libmsi writes the text's terminator into this one file; the archive is the text alone.
        auto size = std::filesystem::file_size(host, ec);
        if (!ec && size > 0) {
            char last = 0;
            int in = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
            if (in >= 0) {
                if (::pread(in, &last, 1, static_cast<off_t>(size - 1)) == 1 && last == '\0')
                    std::filesystem::resize_file(host, size - 1, ec);
                ::close(in);
            }
        }
    }
    return ERROR_SUCCESS;
}
