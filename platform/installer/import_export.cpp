// Idt text archives: import and export of one table between a database and a folder.
#include "platform/installer/database_object.h"

#include "platform/installer/error_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/machine_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

using namespace msi_service;

namespace {

std::wstring JoinWindowsPath(LPCWSTR folder, LPCWSTR file)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    return path + file;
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
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec))
        return ERROR_BAD_PATHNAME;
    std::lock_guard lock(db->mutex);
    GErrorHolder error;
    db->ForgetCodepage();
    if (!libmsi_database_import(db->db.get(), host.c_str(), error.out())) {
        win32::LogMachineEvent("installer: import of " + host + " failed: " + error.Message());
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
    std::string host = HostPathOf(JoinWindowsPath(folderPath, fileName).c_str());
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ERROR_BAD_PATHNAME;
    std::lock_guard lock(db->mutex);
    GErrorHolder error;
    gboolean exported = libmsi_database_export(db->db.get(), table.c_str(), fd, error.out());
    ::close(fd);
    if (!exported) {
        win32::LogMachineEvent("installer: export of " + table + " failed: " + error.Message());
        std::filesystem::remove(host, ec);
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
