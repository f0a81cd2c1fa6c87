/*
 * Answers the Windows token calls from two sources: the machine settings say which privileges are
 * held and whether the user is an elevated administrator, and one process-wide set says which
 * privileges are enabled. OpenProcessToken hands out an object that carries only its access mask,
 * and the adjusting and querying calls check that mask before they touch the shared state. A
 * change made through one token handle is therefore seen through the others and by
 * IsPrivilegeEnabled. The settings are fetched again on each call that needs them, while the
 * enabled set is read and written under its own lock.
 */
#include "platform/win32/security.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/sid.h"
#include "platform/win32/winerror.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace win32 {
namespace {

// The privileges Windows knows, with their local identifiers.
const struct {
    const wchar_t* name;
    DWORD luid;
} kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2}, {L"SeAssignPrimaryTokenPrivilege", 3}, {L"SeLockMemoryPrivilege", 4},
    {L"SeIncreaseQuotaPrivilege", 5}, {L"SeMachineAccountPrivilege", 6}, {L"SeTcbPrivilege", 7},
    {L"SeSecurityPrivilege", 8}, {L"SeTakeOwnershipPrivilege", 9}, {L"SeLoadDriverPrivilege", 10},
    {L"SeSystemProfilePrivilege", 11}, {L"SeSystemtimePrivilege", 12}, {L"SeProfileSingleProcessPrivilege", 13},
    {L"SeIncreaseBasePriorityPrivilege", 14}, {L"SeCreatePagefilePrivilege", 15}, {L"SeCreatePermanentPrivilege", 16},
    {L"SeBackupPrivilege", 17}, {L"SeRestorePrivilege", 18}, {L"SeShutdownPrivilege", 19}, {L"SeDebugPrivilege", 20},
    {L"SeAuditPrivilege", 21}, {L"SeSystemEnvironmentPrivilege", 22}, {L"SeChangeNotifyPrivilege", 23},
    {L"SeRemoteShutdownPrivilege", 24}, {L"SeUndockPrivilege", 25}, {L"SeManageVolumePrivilege", 28},
    {L"SeImpersonatePrivilege", 29}, {L"SeCreateGlobalPrivilege", 30}, {L"SeIncreaseWorkingSetPrivilege", 33},
    {L"SeTimeZonePrivilege", 34}, {L"SeCreateSymbolicLinkPrivilege", 35},
};

// Null for an identifier outside the table; Holds relies on this to refuse unknown ones.
const wchar_t* PrivilegeName(DWORD luid)
{
    for (const auto& p : kPrivileges)
        if (p.luid == luid)
            return p.name;
    return nullptr;
}

// Zero means not found, which works because no entry in the table has the identifier 0.
DWORD PrivilegeLuid(const std::wstring& name)
{
    for (const auto& p : kPrivileges)
        if (SameNameNoCase(p.name, name))
            return p.luid;
    return 0;
}

// Only the enabled identifiers are kept here. Whether a privilege is held is looked up in the
// settings, so an identifier in this set does not by itself make IsPrivilegeEnabled true.
struct TokenState {
    std::mutex lock;
    std::set<DWORD> enabled = {23};  // SeChangeNotifyPrivilege is on from the start
};

// The object is never freed, so code running during static destruction can still use it.
TokenState& Token()
{
    static TokenState* state = new TokenState;
    return *state;
}

// The settings list privileges by name, so the identifier is first turned into its name and that
// is searched for.
bool Holds(const MachineSettings& s, DWORD luid)
{
    const wchar_t* name = PrivilegeName(luid);
    if (!name)
        return false;
    for (const auto& held : s.privileges)
        if (SameNameNoCase(held, name))
            return true;
    return false;
}

// A token handle has no privilege state of its own; tokens differ only in the access they were
// opened with.
class TokenObject : public HandleObject {
public:
    explicit TokenObject(DWORD access) : access(access) {}
    // The mask as requested at opening. AdjustTokenPrivileges needs TOKEN_ADJUST_PRIVILEGES in it,
    // and GetTokenInformation needs TOKEN_QUERY.
    DWORD access;
};

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL FailSecurityCall(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The token's groups: everyone, the users, the interactive and authenticated logon, and the administrators for
// an administrator (for deny only while the token is not elevated, as a split token has it). The list is laid out
// as it lands at `destination`: the SIDs follow the array, and the pointers point into the caller's buffer.
std::vector<uint8_t> TokenGroupBytes(const MachineSettings& s, void* destination)
{
    struct Group {
        const wchar_t* sid;
        DWORD attributes;
    };
    const DWORD on = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    std::vector<Group> groups{{L"S-1-1-0", on}, {L"S-1-5-32-545", on}, {L"S-1-5-4", on}, {L"S-1-5-11", on}};
    if (s.isAdmin) groups.push_back({L"S-1-5-32-544", s.elevated ? on : SE_GROUP_USE_FOR_DENY_ONLY});
    // The size of the count, its padding and the array. On a 64-bit build four groups take 8 + 4 *
    // 16 = 72 bytes, so the first SID lands at destination + 72.
    const size_t head = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
    std::vector<uint8_t> bytes(head);
    const DWORD count = static_cast<DWORD>(groups.size());
    std::memcpy(bytes.data(), &count, sizeof count);
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::vector<BYTE> sid = SidFromText(groups[i].sid);
        // Must be read before the insert, as it is the offset where this SID begins. The insert
        // may move the vector's storage, so the entry is written afterwards through a fresh
        // data().
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), sid.begin(), sid.end());
        // Worked out as a number: a size query passes no buffer, and an offset from a null pointer is undefined.
        SID_AND_ATTRIBUTES entry{reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(destination) + at),
                                 groups[i].attributes};
        std::memcpy(bytes.data() + offsetof(TOKEN_GROUPS, Groups) + i * sizeof entry, &entry, sizeof entry);
    }
    return bytes;
}

} // namespace

// True only when the privilege is both held by the settings and enabled in the process; an unknown
// name gives false.
bool IsPrivilegeEnabled(const std::wstring& name)
{
    const DWORD luid = PrivilegeLuid(name);
    if (!luid || !Holds(MachineSettings::Current(), luid))
        return false;
    TokenState& t = Token();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.enabled.count(luid) != 0;
}

// Token handles already open stay usable and see the reset set, since they share this state.
void ResetProcessToken()
{
    TokenState& t = Token();
    std::lock_guard<std::mutex> guard(t.lock);
    t.enabled = {23};
}

} // namespace win32

using namespace win32;

extern "C" {

// A pseudo handle, a fixed value with no entry made in the handle table.
HANDLE GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, LPHANDLE token)
{
    if (!token)
        return FailSecurityCall(ERROR_INVALID_PARAMETER);
    // The value -1 is the pseudo handle of the current process and is accepted without a table
    // lookup.
    if (process != reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)) && !LookupHandle(process))
        return FailSecurityCall(ERROR_INVALID_HANDLE);
    *token = AddHandle(std::make_shared<TokenObject>(desiredAccess));
    return TRUE;
}

// The output is cleared even though the call fails, so the caller is not left with an old handle
// value.
BOOL OpenThreadToken(HANDLE, DWORD, BOOL, LPHANDLE token)
{
    if (token)
        *token = nullptr;
    return FailSecurityCall(ERROR_NO_TOKEN);
}

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid)
{
    if (!name || !luid)
        return FailSecurityCall(ERROR_INVALID_PARAMETER);
    // A null or empty system name means this machine, and so does its own computer name; other
    // machines cannot be asked.
    if (systemName && *systemName && !SameNameNoCase(systemName, MachineSettings::Current().computerName))
        return FailSecurityCall(ERROR_BAD_NETPATH);
    const DWORD value = PrivilegeLuid(name);
    if (!value)
        return FailSecurityCall(ERROR_NO_SUCH_PRIVILEGE);
    luid->LowPart = value;
    luid->HighPart = 0;
    return TRUE;
}

// The changes are made on a copy of the enabled set and stored only at the end, so a call that
// returns FALSE changes nothing. The lock is held from reading the set to storing it, which keeps
// two concurrent adjustments from losing each other's changes.
BOOL AdjustTokenPrivileges(HANDLE handle, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                           PTOKEN_PRIVILEGES previousState, LPDWORD returnLength)
{
    auto token = LookupHandleAs<TokenObject>(handle);
    if (!token)
        return FailSecurityCall(ERROR_INVALID_HANDLE);
    // Asking for the previous state also reads the token, so it needs TOKEN_QUERY on top of the
    // adjust right.
    if (!(token->access & TOKEN_ADJUST_PRIVILEGES) || (previousState && !(token->access & TOKEN_QUERY)))
        return FailSecurityCall(ERROR_ACCESS_DENIED);
    if (!disableAll && !newState)
        return FailSecurityCall(ERROR_INVALID_PARAMETER);
    const MachineSettings s = MachineSettings::Current();
    TokenState& t = Token();
    std::lock_guard<std::mutex> guard(t.lock);

    std::vector<LUID_AND_ATTRIBUTES> previous;
    bool allAssigned = true;
    std::set<DWORD> enabled = t.enabled;
    if (disableAll) {
        for (DWORD luid : t.enabled)
            previous.push_back({{luid, 0}, SE_PRIVILEGE_ENABLED});
        enabled.clear();
    } else {
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& entry = newState->Privileges[i];
            const DWORD luid = entry.Luid.LowPart;
            // A privilege that is not held is skipped, and the remaining entries still take
            // effect; the caller learns of it through the last error.
            if (entry.Luid.HighPart != 0 || !Holds(s, luid)) {
                allAssigned = false;
                continue;
            }
            const bool was = enabled.count(luid) != 0;
            const bool wants = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
            // Records the old state only where it changes: enabling a privilege that is already on
            // adds no entry.
            if (was != wants)
                previous.push_back({{luid, 0}, was ? SE_PRIVILEGE_ENABLED : 0u});
            if (wants)
                enabled.insert(luid);
            else
                enabled.erase(luid);
        }
    }
    if (previousState) {
        // The structure declares one array element, so room for at least one is required: 4 + 12 =
        // 16 bytes for no or one change, 4 + 3 * 12 = 40 for three.
        const DWORD needed = static_cast<DWORD>(sizeof(DWORD) + sizeof(LUID_AND_ATTRIBUTES) * std::max<size_t>(previous.size(), 1));
        if (returnLength)
            *returnLength = needed;
        // Leaves before the new set is stored, so the caller can retry with the length just
        // reported.
        if (bufferLength < needed)
            return FailSecurityCall(ERROR_INSUFFICIENT_BUFFER);
        previousState->PrivilegeCount = static_cast<DWORD>(previous.size());
        if (!previous.empty())
            std::memcpy(previousState->Privileges, previous.data(), previous.size() * sizeof(LUID_AND_ATTRIBUTES));
    }
    t.enabled = enabled;
    // Set on success too, replacing any older code, because the return value is TRUE in both
    // cases.
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

// Each class builds its whole answer in `bytes`, and the shared end of the function reports the
// length, checks the buffer and copies. A new class only has to fill `bytes`.
BOOL GetTokenInformation(HANDLE handle, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                         DWORD informationLength, LPDWORD returnLength)
{
    auto token = LookupHandleAs<TokenObject>(handle);
    if (!token)
        return FailSecurityCall(ERROR_INVALID_HANDLE);
    if (!(token->access & TOKEN_QUERY))
        return FailSecurityCall(ERROR_ACCESS_DENIED);
    const MachineSettings s = MachineSettings::Current();
    std::vector<uint8_t> bytes;
    switch (informationClass) {
    case TokenElevation: {
        TOKEN_ELEVATION e{s.elevated ? 1u : 0u};
        bytes.assign(reinterpret_cast<uint8_t*>(&e), reinterpret_cast<uint8_t*>(&e) + sizeof e);
        break;
    }
    case TokenElevationType: {
        // A user who is no administrator gets the default type whatever the elevated setting says;
        // an administrator gets full when elevated and limited otherwise.
        const DWORD type = !s.isAdmin ? TokenElevationTypeDefault
                           : s.elevated ? TokenElevationTypeFull : TokenElevationTypeLimited;
        bytes.assign(reinterpret_cast<const uint8_t*>(&type), reinterpret_cast<const uint8_t*>(&type) + sizeof type);
        break;
    }
    case TokenPrivileges: {
        std::vector<LUID_AND_ATTRIBUTES> held;
        {
            TokenState& t = Token();
            std::lock_guard<std::mutex> guard(t.lock);
            // Lists the held privileges in table order, with disabled ones included and given
            // attributes 0.
            for (const auto& p : kPrivileges)
                if (Holds(s, p.luid))
                    held.push_back({{p.luid, 0}, t.enabled.count(p.luid) ? SE_PRIVILEGE_ENABLED : 0u});
        }
        const DWORD count = static_cast<DWORD>(held.size());
        // With nothing held the answer is still 16 bytes, all zero, to match the declared
        // one-element array.
        bytes.resize(sizeof(DWORD) + sizeof(LUID_AND_ATTRIBUTES) * std::max<size_t>(held.size(), 1));
        std::memcpy(bytes.data(), &count, sizeof count);
        if (!held.empty())
            std::memcpy(bytes.data() + offsetof(TOKEN_PRIVILEGES, Privileges), held.data(),
                        held.size() * sizeof(LUID_AND_ATTRIBUTES));
        break;
    }
    case TokenGroups:
        // The caller's buffer address is passed because the SID pointers in the answer must point
        // into it. It may be null in a size query, where the bytes are only counted.
        bytes = TokenGroupBytes(s, information);
        break;
    default:
        return FailSecurityCall(ERROR_INVALID_PARAMETER);
    }
    // Written before the size check, so a first call without a buffer fails with
    // ERROR_INSUFFICIENT_BUFFER but still learns the length to allocate.
    if (returnLength)
        *returnLength = static_cast<DWORD>(bytes.size());
    if (!information || informationLength < bytes.size())
        return FailSecurityCall(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(information, bytes.data(), bytes.size());
    return TRUE;
}

// An administrator whose token is not elevated gets FALSE, in line with the deny-only
// administrators group that TokenGroupBytes reports.
BOOL IsUserAnAdmin(void)
{
    const MachineSettings s = MachineSettings::Current();
    return s.isAdmin && s.elevated ? TRUE : FALSE;
}

}  // extern "C"
