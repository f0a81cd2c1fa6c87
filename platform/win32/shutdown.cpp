/*
 * Turns shutdown calls into records and carries out the file operations left for a restart. The
 * two exported calls check their caller and hand one line of text to Record, which appends it to
 * the log file and then mirrors it in the registry with a running count. A registry failure is
 * logged and does not change the call's result. ShutdownRequests reads the log file back, not the
 * registry. SimulateRestart is independent of the records: it works through the pending renames
 * and then drops their list.
 */
#include "platform/win32/shutdown.h"

#include "platform/win32/copy_move.h"
#include "platform/win32/file_api.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/security.h"
#include "platform/win32/winerror.h"

#include <cstdio>
#include <fstream>

namespace win32 {
namespace {

const wchar_t* const kShutdownKey[] = {L"SYSTEM", L"Machine", L"Shutdown"};

// The system records the request, whatever rights the caller's registry handles have.
void RecordInRegistry(const std::string& line)
{
    RegistryStore& store = RegistryStore::Current();
    RegKeyId root = 0, key = 0;
    bool created = false;
    LONG status = store.HiveRoot(L"HKEY_LOCAL_MACHINE", root);
    // `status` carries the first failure through the rest of the function: later registry steps
    // run while it is ERROR_SUCCESS, and the end logs it once.
    if (status == ERROR_SUCCESS)
        status = store.CreateKey(root, {kShutdownKey[0], kShutdownKey[1], kShutdownKey[2]}, L"", false, key, created);
    DWORD count = 0;
    RegStoredValue previous;
    // A value that is absent, of another type or not four bytes long counts as zero, so the count
    // starts again at 1.
    if (status == ERROR_SUCCESS && store.GetValue(key, L"Requests", previous) == ERROR_SUCCESS &&
        previous.type == REG_DWORD && previous.bytes.size() == 4)
        count = previous.bytes[0] | previous.bytes[1] << 8 | previous.bytes[2] << 16 | static_cast<DWORD>(previous.bytes[3]) << 24;
    ++count;
    if (status == ERROR_SUCCESS)
        status = store.SetValue(key, L"Requests", REG_DWORD,
                                {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                 static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)});
    if (status == ERROR_SUCCESS) {
        std::vector<uint8_t> text;
        for (char c : line) {
            text.push_back(static_cast<uint8_t>(c));
            text.push_back(0);
        }
        // REG_SZ data holds its own terminator, a two-byte zero in UTF-16.
        text.push_back(0);
        text.push_back(0);
        status = store.SetValue(key, L"LastRequest", REG_SZ, text);
    }
    if (status != ERROR_SUCCESS)
        LogMachineEvent("shutdown request not recorded in the registry: error " + std::to_string(status));
}

void Record(const std::string& line)
{
    // The temporary stream closes at the end of this statement, so the line has left the stream's
    // buffer before the registry is touched.
    std::ofstream(MachineRoot() / "shutdown.log", std::ios::app) << line << '\n';
    RecordInRegistry(line);
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

BOOL FailShutdownCall(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

std::wstring StripNtPrefix(std::wstring path)
{
    if (!path.empty() && path[0] == L'!')
        path.erase(0, 1);
    if (path.rfind(L"\\??\\", 0) == 0)
        path.erase(0, 4);
    return path;
}

} // namespace

std::vector<std::string> ShutdownRequests()
{
    std::vector<std::string> lines;
    std::ifstream in(MachineRoot() / "shutdown.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs the operations in list order, so a later one can rely on an earlier one. A failure is
// counted and logged, and the rest still run.
int SimulateRestart()
{
    int failures = 0;
    for (const auto& [source, target] : PendingFileRenames()) {
        const std::wstring from = StripNtPrefix(source);
        BOOL ok;
        if (target.empty()) {
            // An empty target means deletion. The entry does not say whether it names a file or a
            // directory, so both calls are tried.
            ok = DeleteFileW(from.c_str()) || RemoveDirectoryW(from.c_str());
        } else {
            // The '!' that allows replacing an existing target is read here, before StripNtPrefix
            // takes it off.
            const DWORD flags = target[0] == L'!' ? MOVEFILE_REPLACE_EXISTING : 0;
            ok = MoveFileExW(from.c_str(), StripNtPrefix(target).c_str(), flags | MOVEFILE_COPY_ALLOWED);
        }
        if (!ok) {
            ++failures;
            LogMachineEvent("restart: pending operation on " + ToUtf8(from) + " failed with error " +
                            std::to_string(GetLastError()));
        }
    }
    RegistryStore& store = RegistryStore::Current();
    RegKeyId root = 0, key = 0;
    // The list is dropped even when operations failed, so a second call does not repeat them. A
    // missing key is no error: there is nothing to drop.
    if (store.HiveRoot(L"HKEY_LOCAL_MACHINE", root) == ERROR_SUCCESS &&
        store.FindKey(root, {L"SYSTEM", L"CurrentControlSet", L"Control", L"Session Manager"}, key) == ERROR_SUCCESS)
        store.DeleteValue(key, kPendingRenamesValue);
    return failures;
}

} // namespace win32

using namespace win32;

extern "C" {

BOOL ExitWindowsEx(UINT flags, DWORD reason)
{
    // EWX_LOGOFF is 0 and cannot be tested as a bit, so the five low flag bits must all be clear
    // for a call without the privilege. EWX_FORCE alone (4) already needs it.
    if ((flags & 0x1F) != EWX_LOGOFF && !IsPrivilegeEnabled(SE_SHUTDOWN_NAME))
        return FailShutdownCall(ERROR_PRIVILEGE_NOT_HELD);
    Record("ExitWindowsEx flags=" + Hex(flags) + " reason=" + Hex(reason));
    return TRUE;
}

BOOL InitiateSystemShutdownExW(LPWSTR machineName, LPWSTR message, DWORD timeout, BOOL forceAppsClosed,
                               BOOL rebootAfterShutdown, DWORD reason)
{
    // A null or empty name means this machine. The name is checked before the privilege, so a
    // foreign name gives ERROR_BAD_NETPATH in either case.
    if (machineName && *machineName && !SameNameNoCase(machineName, MachineSettings::Current().computerName))
        return FailShutdownCall(ERROR_BAD_NETPATH);  // only this machine exists
    if (!IsPrivilegeEnabled(SE_SHUTDOWN_NAME))
        return FailShutdownCall(ERROR_PRIVILEGE_NOT_HELD);
    Record("InitiateSystemShutdownEx reboot=" + std::to_string(rebootAfterShutdown ? 1 : 0) +
           " force=" + std::to_string(forceAppsClosed ? 1 : 0) + " timeout=" + std::to_string(timeout) +
           " reason=" + Hex(reason) + " message=" + (message ? ToUtf8(message) : std::string()));
    return TRUE;
}

}  // extern "C"
