/*
 * Serves the registry calls from a key store, through handles that carry an already resolved key
 * and the rights it was opened with. The exported functions turn ANSI arguments into wide text and
 * hand over to shared helpers. Value calls resolve the handle, compare its rights and go to the
 * store by key id. Calls that take a subkey also split the path and run it through Locate, which
 * picks the 32-bit or 64-bit branch of the machine hive. Strings are stored as UTF-16LE bytes and
 * converted on the way in and out, while other types pass as raw bytes.
 */
#include "platform/win32/registry.h"

#include "platform/win32/code_page.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <cstring>
#include <string>
#include <vector>

namespace win32 {
namespace {

// How deep keys nest below a hive's top, and how many new levels one RegCreateKeyEx call may add.
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxNewLevelsPerCall = 32;
// Both name limits count UTF-16 units as Utf16Length gives them, not wchar_t elements.
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;

// Asking for even one of these on a machine key fails the open or create unless the token is
// elevated.
const REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// These two choose a branch of the machine hive and grant nothing, so they are stripped before
// rights are stored in a handle.
const REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// What a key handle holds: the key, the hive it lies in, its path from the hive's top (as the program wrote it,
// before the 32-bit view was applied) and the rights it was opened with.
struct KeyRef {
    RegKeyId id = 0;
    bool machineHive = false;
    // Stays free of the inserted WOW6432Node: a key opened as Software\X in the 32-bit view keeps
    // {Software, X} here while id names the key under WOW6432Node. A later call can then apply its
    // own view to the full path.
    std::vector<std::wstring> logical;
    REGSAM access = 0;
};

// The handle table's object for an open key. Resolve copies ref out of it, so a call works on its
// own copy of the path and rights.
class RegistryKey : public HandleObject {
public:
    explicit RegistryKey(KeyRef ref) : ref(std::move(ref)) {}
    KeyRef ref;
};

// Values of these types are converted between the caller's text and UTF-16; every other type is
// copied byte for byte.
bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The count is explicit so that terminators and the nulls inside a REG_MULTI_SZ are kept as part
// of the value.
std::vector<uint8_t> WideToUtf16Bytes(const wchar_t* text, size_t count)
{
    const std::string bytes = ToUtf16LeBytes(std::wstring_view(text, count));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// An odd trailing byte has no character; W callers see the whole characters only.
std::wstring Utf16BytesToWide(const std::vector<uint8_t>& bytes)
{
    return FromUtf16LeBytes(bytes.data(), bytes.size() & ~static_cast<size_t>(1));
}

std::wstring AnsiToWide(std::string_view text) { return MultiByteToWide(CP_ACP, text); }
std::string WideToAnsi(std::wstring_view text) { return WideToMultiByte(CP_ACP, text); }

// Turns the rights a caller asks for into the concrete ones stored in a handle. Generic rights are
// replaced by their KEY_ sets, because Require and the kWriteRights test look at concrete bits.
REGSAM GrantedAccess(REGSAM wanted, bool machineHive)
{
    REGSAM access = wanted & ~kViewFlags;
    if (access & GENERIC_READ)
        access |= KEY_READ;
    if (access & GENERIC_WRITE)
        access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE)
        access |= KEY_EXECUTE;
    if (access & GENERIC_ALL)
        access |= KEY_ALL_ACCESS;
    // MAXIMUM_ALLOWED settles for what the token can have: an unelevated caller gets KEY_READ on a
    // machine key and the open succeeds, where asking for KEY_ALL_ACCESS outright would be
    // refused.
    if (access & MAXIMUM_ALLOWED)
        access |= (machineHive && !MachineSettings::Shared()->elevated) ? KEY_READ : KEY_ALL_ACCESS;
    return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

// The machine's keys take writes only from an elevated token.
bool MayWrite(bool machineHive)
{
    return !machineHive || MachineSettings::Shared()->elevated;
}

bool ProcessSeesThe32BitView() { return MachineSettings::Shared()->IsWow64(); }

// The 32-bit view of HKLM\Software\X is HKLM\Software\WOW6432Node\X, and of Software\Classes\X it is
// Software\Classes\WOW6432Node\X.
std::vector<std::wstring> ApplyView(std::vector<std::wstring> path, bool view32)
{
    // Software alone is the same key in both views; a branch is chosen only from the second level
    // down.
    if (!view32 || path.size() < 2 || !SameNameNoCase(path[0], L"Software"))
        return path;
    if (SameNameNoCase(path[1], L"Classes")) {
        // Software\Classes itself is also shared, so {Software, Classes, CLSID} becomes {Software,
        // Classes, WOW6432Node, CLSID} while {Software, Classes} is returned unchanged. A path
        // that already names the node does not get it twice.
        if (path.size() >= 3 && !SameNameNoCase(path[2], L"WOW6432Node"))
            path.insert(path.begin() + 2, L"WOW6432Node");
    } else if (!SameNameNoCase(path[1], L"WOW6432Node")) {
        path.insert(path.begin() + 1, L"WOW6432Node");
    }
    return path;
}

// Cuts a subkey path at its backslashes. "A\B" and "A\B\" both give {A, B}; a leading or doubled
// backslash is ERROR_BAD_PATHNAME. Null or empty text succeeds with no parts, which the callers
// take to mean the key itself. After a failure parts may hold the pieces read so far.
LONG SplitSubKey(const wchar_t* subKey, std::vector<std::wstring>& parts)
{
    parts.clear();
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    std::wstring_view text(subKey);
    if (text.front() == L'\\')
        return ERROR_BAD_PATHNAME;
    size_t pos = 0;
    // The comparison includes size() so that the position after a trailing backslash is still
    // looked at: for "A\" pos reaches 2, equal to the size, and the break is taken. Without a
    // trailing backslash pos ends one past the size.
    while (pos <= text.size()) {
        size_t end = text.find(L'\\', pos);
        if (end == std::wstring_view::npos)
            end = text.size();
        if (end == pos) {
            if (end == text.size())
                break;  // one trailing backslash is allowed
            return ERROR_BAD_PATHNAME;
        }
        const std::wstring_view part = text.substr(pos, end - pos);
        if (!IsStorableRegText(part) || Utf16Length(part) > kMaxKeyNameUnits)
            return ERROR_INVALID_PARAMETER;
        parts.emplace_back(part);
        pos = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG HiveRoot(const wchar_t* hive, RegKeyId& id) { return RegistryStore::Current().HiveRoot(hive, id); }

// A key the system keeps (the user's hive, the classes): looked up, and written only when it is missing, so that
// a store that cannot be written still answers through it.
LONG FindOrMake(RegKeyId parent, const std::vector<std::wstring>& path, RegKeyId& id)
{
    return RegistryStore::Current().SystemKey(parent, path, id);
}

// Resolves a predefined key or an open key handle.
LONG Resolve(HKEY key, KeyRef& ref)
{
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
        ref.machineHive = true;
        // A predefined machine key has no rights chosen at an open, so it gets what the token
        // allows: value writes straight on HKEY_LOCAL_MACHINE fail in Require when not elevated.
        ref.access = MayWrite(true) ? KEY_ALL_ACCESS : KEY_READ;
        if (LONG status = HiveRoot(L"HKEY_LOCAL_MACHINE", ref.id); status != ERROR_SUCCESS)
            return status;
        if (key == HKEY_CLASSES_ROOT) {
            // The classes are a path within the machine hive, so a subkey CLSID is located as
            // Software\Classes\CLSID and the 32-bit view applies to it as it would from
            // HKEY_LOCAL_MACHINE.
            ref.logical = {L"Software", L"Classes"};
            // The hive's top goes in by value as the parent, and the same field receives the key
            // found.
            return FindOrMake(ref.id, ref.logical, ref.id);
        }
        return ERROR_SUCCESS;
    }
    if (key == HKEY_USERS || key == HKEY_CURRENT_USER) {
        ref.machineHive = false;
        ref.access = KEY_ALL_ACCESS;
        if (LONG status = HiveRoot(L"HKEY_USERS", ref.id); status != ERROR_SUCCESS)
            return status;
        if (key == HKEY_CURRENT_USER) {
            // The user's hive is always loaded on Windows; here it appears on first use.
            ref.logical = {MachineSettings::Shared()->userSid};
            return FindOrMake(ref.id, ref.logical, ref.id);
        }
        return ERROR_SUCCESS;
    }
    auto object = LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key));
    if (!object)
        return ERROR_INVALID_HANDLE;
    ref = object->ref;
    return ERROR_SUCCESS;
}

// The key and rights behind a handle, without copying its path: what the value calls need.
struct KeyAccess {
    RegKeyId id = 0;
    REGSAM access = 0;
};

// Predefined keys take the full Resolve; for an open handle just the id and rights are read, which
// spares each value call a copy of the path strings. On a failing status out may be only partly
// filled, so callers test the status first.
LONG ResolveAccess(HKEY key, KeyAccess& out)
{
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_USERS || key == HKEY_CURRENT_USER) {
        KeyRef ref;
        const LONG status = Resolve(key, ref);
        out = {ref.id, ref.access};
        return status;
    }
    auto object = LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key));
    if (!object)
        return ERROR_INVALID_HANDLE;
    out = {object->ref.id, object->ref.access};
    return ERROR_SUCCESS;
}

// Every bit in rights must be held; having some of them is not enough.
LONG Require(const KeyAccess& key, REGSAM rights)
{
    return (key.access & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG Require(const KeyRef& ref, REGSAM rights)
{
    return (ref.access & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Must be given the access mask as the caller passed it, since GrantedAccess removes both flags.
// The 32-bit flag wins if both are set, and with neither the process's own view decides.
bool View32(REGSAM access)
{
    if (access & KEY_WOW64_32KEY)
        return true;
    if (access & KEY_WOW64_64KEY)
        return false;
    return ProcessSeesThe32BitView();
}

// Finds (or with create, makes) the key below base; target receives path and id.
LONG Locate(const KeyRef& base, const std::vector<std::wstring>& parts, REGSAM access, bool create,
            const std::wstring& keyClass, bool isVolatile, KeyRef& target, bool& created)
{
    RegistryStore& store = RegistryStore::Current();
    created = false;
    target.machineHive = base.machineHive;
    target.logical = base.logical;
    target.logical.insert(target.logical.end(), parts.begin(), parts.end());
    // With no parts the target is the base key itself and no view is applied. The store is still
    // asked, because a handle can outlast the key it was opened on.
    if (parts.empty()) {
        target.id = base.id;
        return store.KeyExists(base.id);
    }
    // The user hive has no separate views, so the search can start at the base key instead of the
    // hive's top.
    if (!base.machineHive) {
        if (!create)
            return store.FindKey(base.id, parts, target.id);
        // Anything but "not found" ends here, success included: an existing key is opened with
        // created still false and without needing KEY_CREATE_SUB_KEY on the base.
        if (LONG status = store.FindKey(base.id, parts, target.id); status != ERROR_FILE_NOT_FOUND)
            return status;
        if (LONG status = Require(base, KEY_CREATE_SUB_KEY); status != ERROR_SUCCESS)
            return status;
        if (target.logical.size() > kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        return store.CreateKey(base.id, parts, keyClass, isVolatile, target.id, created, kMaxNewLevelsPerCall);
    }
    // The machine hive: the view decides where the whole path lands, so resolve from the hive's top, in the same
    // read as the check that the key the caller holds is still there.
    RegKeyId top = 0;
    if (LONG status = HiveRoot(L"HKEY_LOCAL_MACHINE", top); status != ERROR_SUCCESS)
        return status;
    // The view comes from this call's flags, not from those the base handle was opened with. The
    // result may therefore lie outside the base key: from a handle to the 32-bit Software\X,
    // opening Y with KEY_WOW64_64KEY looks for Software\X\Y.
    const std::vector<std::wstring> effective = ApplyView(target.logical, View32(access));
    LONG status = store.FindKey(top, effective, target.id, base.id == top ? 0 : base.id);
    if (!create || status != ERROR_FILE_NOT_FOUND)
        return status;
    if (!MayWrite(true) || Require(base, KEY_CREATE_SUB_KEY) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
    // The inserted node counts as a level here: a path of 512 names that gains WOW6432Node has 513
    // and is refused.
    if (effective.size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    // Created from the hive's top for the same reason it was searched from there; parts alone,
    // added below base, could end up in the other view.
    return store.CreateKey(top, effective, keyClass, isVolatile, target.id, created, kMaxNewLevelsPerCall);
}

// Finds an existing key below an open key: the first steps of every call that names a subkey but creates none.
LONG LocateExisting(HKEY key, const wchar_t* subKey, REGSAM access, KeyRef& base, std::vector<std::wstring>& parts,
                    KeyRef& target)
{
    if (LONG status = Resolve(key, base); status != ERROR_SUCCESS)
        return status;
    if (LONG status = SplitSubKey(subKey, parts); status != ERROR_SUCCESS)
        return status;
    bool created = false;
    return Locate(base, parts, access, false, L"", false, target, created);
}

// Opens an existing key and puts it in a new handle. The rights are worked out from the request
// and the token, not narrowed by those of the handle passed in. result is written only on success.
LONG OpenKey(HKEY key, const wchar_t* subKey, REGSAM access, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    // The steps below read the machine settings several times, for the view, the elevation and the
    // user's SID; the hold is taken before the first of these reads and lasts until the call
    // returns.
    const MachineSettingsHold oneLook;
    KeyRef base, target;
    std::vector<std::wstring> parts;
    if (LONG status = LocateExisting(key, subKey, access, base, parts, target); status != ERROR_SUCCESS)
        return status;
    target.access = GrantedAccess(access, target.machineHive);
    // A write request on a machine key is refused as a whole, not cut down to reading.
    if ((target.access & kWriteRights) && !MayWrite(target.machineHive))
        return ERROR_ACCESS_DENIED;
    *result = reinterpret_cast<HKEY>(AddHandle(std::make_shared<RegistryKey>(target)));
    return ERROR_SUCCESS;
}

LONG CreateKey(HKEY key, const wchar_t* subKey, const wchar_t* keyClass, DWORD options, REGSAM access, PHKEY result,
               LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    const MachineSettingsHold oneLook;
    KeyRef base;
    if (LONG status = Resolve(key, base); status != ERROR_SUCCESS)
        return status;
    std::vector<std::wstring> parts;
    if (LONG status = SplitSubKey(subKey, parts); status != ERROR_SUCCESS)
        return status;
    const REGSAM granted = GrantedAccess(access, base.machineHive);
    // Checked ahead of Locate so that a refused request leaves no new key behind.
    if ((granted & kWriteRights) && !MayWrite(base.machineHive))
        return ERROR_ACCESS_DENIED;
    KeyRef target;
    bool created = false;
    // Locate gets the raw access, not granted, because the view flags are already gone from
    // granted.
    if (LONG status = Locate(base, parts, access, true, keyClass ? keyClass : L"", (options & REG_OPTION_VOLATILE) != 0,
                             target, created);
        status != ERROR_SUCCESS)
        return status;
    target.access = granted;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = reinterpret_cast<HKEY>(AddHandle(std::make_shared<RegistryKey>(target)));
    return ERROR_SUCCESS;
}

// The ERROR_MORE_DATA protocol: a null data pointer asks for the size; a short buffer gets the needed size.
// Sizes are those Windows reports: stored bytes, UTF-16 bytes for strings in W calls, ANSI bytes in A calls;
// W callers receive wchar_t, A callers the machine's ANSI text.
LONG Deliver(const RegStoredValue& value, bool ansi, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    if (type)
        *type = value.type;
    // Without a size pointer the caller wants the type, or just to know that the value exists.
    if (!cbData)
        return ERROR_SUCCESS;
    std::string ansiText;
    // ANSI text has to be converted before its size is known. "abc" with its terminator is stored
    // as 8 bytes: a W call reports 8, an A call 4 under a single-byte code page.
    if (ansi && IsString(value.type))
        ansiText = WideToAnsi(Utf16BytesToWide(value.bytes));
    const DWORD reported = static_cast<DWORD>(ansi && IsString(value.type) ? ansiText.size() : value.bytes.size());
    // A short buffer is left untouched: with 8 bytes to deliver and *cbData of 6, the caller gets
    // 8 in *cbData and ERROR_MORE_DATA.
    if (!data || *cbData < reported) {
        const bool asked = !data;
        *cbData = reported;
        return asked ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }
    if (!IsString(value.type)) {
        // An empty vector may give a null data pointer, which memcpy must not be handed even for
        // zero bytes.
        if (!value.bytes.empty())
            std::memcpy(data, value.bytes.data(), value.bytes.size());
    } else if (ansi) {
        std::memcpy(data, ansiText.data(), ansiText.size());
    } else {
        // Whole characters only, straight into the caller's buffer: it holds reported / 2 wchar_t.
        FromUtf16LeBytesInto(value.bytes.data(), value.bytes.size() & ~static_cast<size_t>(1), data);
    }
    *cbData = reported;
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY key, std::wstring_view name, bool ansi, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    KeyAccess ref;
    if (LONG status = ResolveAccess(key, ref); status != ERROR_SUCCESS)
        return status;
    if (LONG status = Require(ref, KEY_QUERY_VALUE); status != ERROR_SUCCESS)
        return status;
    // The bytes' room is kept for the thread's next read, short of a large value's.
    thread_local RegStoredValue value;
    const LONG status = RegistryStore::Current().GetValue(ref.id, name, value);
    const LONG delivered = status == ERROR_SUCCESS ? Deliver(value, ansi, type, data, cbData) : status;
    // Swapping with an empty vector gives the memory back, which clear() would not do. It has to
    // follow Deliver, which still reads these bytes.
    if (value.bytes.capacity() > 4096)
        std::vector<uint8_t>().swap(value.bytes);
    return delivered;
}

LONG SetValue(HKEY key, std::wstring_view name, DWORD type, const std::vector<uint8_t>& bytes)
{
    // The name is measured before the key is resolved, so an overlong name is reported even on a
    // bad handle.
    if (Utf16Length(name) > kMaxValueNameUnits)
        return ERROR_INVALID_PARAMETER;
    KeyAccess ref;
    if (LONG status = ResolveAccess(key, ref); status != ERROR_SUCCESS)
        return status;
    if (LONG status = Require(ref, KEY_SET_VALUE); status != ERROR_SUCCESS)
        return status;
    return RegistryStore::Current().SetValue(ref.id, name, type, bytes);
}

LONG DeleteValue(HKEY key, std::wstring_view name)
{
    KeyAccess ref;
    if (LONG status = ResolveAccess(key, ref); status != ERROR_SUCCESS)
        return status;
    if (LONG status = Require(ref, KEY_SET_VALUE); status != ERROR_SUCCESS)
        return status;
    return RegistryStore::Current().DeleteValue(ref.id, name);
}

// On entry *cch is the buffer's room including the terminator, on success the length without it: a
// name of 5 characters needs at least 6 and returns 5. Unlike Deliver, a short buffer leaves *cch
// as it was, so the needed size is not reported.
template <class Char>
LONG CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD cch)
{
    if (!buffer || !cch)
        return ERROR_INVALID_PARAMETER;
    if (name.size() >= *cch)
        return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Serves both the W and A calls; the character type decides whether names and string data are
// converted to ANSI.
template <class Char>
LONG EnumValue(HKEY key, DWORD index, Char* name, LPDWORD cchName, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    constexpr bool ansi = sizeof(Char) == 1;
    KeyAccess ref;
    if (LONG status = ResolveAccess(key, ref); status != ERROR_SUCCESS)
        return status;
    if (LONG status = Require(ref, KEY_QUERY_VALUE); status != ERROR_SUCCESS)
        return status;
    RegStoredValue value;
    if (LONG status = RegistryStore::Current().EnumValue(ref.id, index, value); status != ERROR_SUCCESS)
        return status;
    LONG status;
    if constexpr (ansi)
        status = CopyName(WideToAnsi(value.name), name, cchName);
    else
        status = CopyName(value.name, name, cchName);
    if (status != ERROR_SUCCESS)
        return status;
    // The name and its length are already written by now. If the data buffer is short, a caller
    // that tries again must first set *cchName back to its buffer's full room, or CopyName will
    // find it too small.
    return Deliver(value, ansi, type, data, cbData);
}

// A null name becomes the empty name. NameW only points at the caller's text, while NameA returns
// a string of its own.
std::wstring_view NameW(const wchar_t* name) { return name ? std::wstring_view(name) : std::wstring_view(); }
std::wstring NameA(const char* name) { return name ? AnsiToWide(name) : std::wstring(); }

} // namespace

} // namespace win32

using namespace win32;

extern "C" {

// Only the access mask shapes the result; options is not looked at. A null or empty subKey gives a
// new handle to the same key.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    return OpenKey(key, subKey, access, result);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    const std::wstring wide = NameA(subKey);
    return OpenKey(key, subKey ? wide.c_str() : nullptr, access, result);
}

// Of options only REG_OPTION_VOLATILE has an effect, passed on for keys this call creates;
// reserved and security are not read.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition)
{
    return CreateKey(key, subKey, keyClass, options, access, result, disposition);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition)
{
    const std::wstring wideKey = NameA(subKey);
    const std::wstring wideClass = NameA(keyClass);
    return CreateKey(key, subKey ? wideKey.c_str() : nullptr, wideClass.c_str(), options, access, result, disposition);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    return QueryValue(key, NameW(valueName), false, type, data, cbData);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData)
{
    // The converted name is a temporary that lives until QueryValue returns, long enough for the
    // view passed to it.
    return QueryValue(key, NameA(valueName), true, type, data, cbData);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData)
{
    // Null data with a zero count is allowed and stores an empty value.
    if (!data && cbData)
        return ERROR_NOACCESS;
    std::vector<uint8_t> bytes;
    if (IsString(type)) {
        // Text UTF-16 cannot carry is refused, never stored as something else.
        const std::wstring_view text(reinterpret_cast<const wchar_t*>(data), cbData / 2);
        if (!IsStorableRegText(text))
            return ERROR_INVALID_PARAMETER;
        bytes = WideToUtf16Bytes(text.data(), text.size());
    } else if (data) {
        bytes.assign(data, data + cbData);
    }
    return SetValue(key, NameW(valueName), type, bytes);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData)
{
    if (!data && cbData)
        return ERROR_NOACCESS;
    std::vector<uint8_t> bytes;
    if (IsString(type)) {
        // The byte count, not a terminator, ends the text, so the inner nulls of a REG_MULTI_SZ
        // are converted along with the rest.
        const std::wstring wide = AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), cbData));
        bytes = WideToUtf16Bytes(wide.data(), wide.size());
    } else if (data) {
        bytes.assign(data, data + cbData);
    }
    return SetValue(key, NameA(valueName), type, bytes);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD cchClass, FILETIME* lastWriteTime)
{
    KeyAccess ref;
    if (LONG status = ResolveAccess(key, ref); status != ERROR_SUCCESS)
        return status;
    if (LONG status = Require(ref, KEY_ENUMERATE_SUB_KEYS); status != ERROR_SUCCESS)
        return status;
    std::wstring subName, subClass;
    int64_t written = 0;
    if (LONG status = RegistryStore::Current().EnumKey(ref.id, index, subName, subClass, written); status != ERROR_SUCCESS)
        return status;
    if (LONG status = CopyName(subName, name, cchName); status != ERROR_SUCCESS)
        return status;
    // The class is copied after the name, so a class buffer that is too small fails the call with
    // name and *cchName already filled.
    if (keyClass)
        if (LONG status = CopyName(subClass, keyClass, cchClass); status != ERROR_SUCCESS)
            return status;
    if (lastWriteTime) {
        // The 64-bit time is split into halves: 0x0000000100000002 gives low 2 and high 1.
        lastWriteTime->dwLowDateTime = static_cast<DWORD>(written);
        lastWriteTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(written) >> 32);
    }
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD cbData)
{
    return EnumValue(key, index, valueName, cchValueName, type, data, cbData);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD cchValueName, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD cbData)
{
    return EnumValue(key, index, valueName, cchValueName, type, data, cbData);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWriteTime)
{
    KeyAccess ref;
    if (LONG status = ResolveAccess(key, ref); status != ERROR_SUCCESS)
        return status;
    if (LONG status = Require(ref, KEY_QUERY_VALUE); status != ERROR_SUCCESS)
        return status;
    RegKeyInfo info;
    if (LONG status = RegistryStore::Current().QueryInfo(ref.id, info); status != ERROR_SUCCESS)
        return status;
    // Copied before any count is written, so a class buffer that is too small returns with all the
    // outputs below untouched.
    if (keyClass)
        if (LONG status = CopyName(info.keyClass, keyClass, cchClass); status != ERROR_SUCCESS)
            return status;
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
    if (maxClassLen) *maxClassLen = static_cast<DWORD>(info.keyClass.size());
    if (values) *values = info.values;
    if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
    if (maxValueLen) *maxValueLen = info.maxValueLen;
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWriteTime) {
        lastWriteTime->dwLowDateTime = static_cast<DWORD>(info.lastWrite);
        lastWriteTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(info.lastWrite) >> 32);
    }
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) { return DeleteValue(key, NameW(valueName)); }
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) { return DeleteValue(key, NameA(valueName)); }

// Here access picks the view and asks for no rights. A null subKey is refused, but an empty one
// means the key behind the handle.
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    const MachineSettingsHold oneLook;
    KeyRef base, target;
    std::vector<std::wstring> parts;
    if (LONG status = LocateExisting(key, subKey, access, base, parts, target); status != ERROR_SUCCESS)
        return status;
    // The handle's own DELETE right matters only when it is itself the target; for a named subkey
    // being allowed to write to the hive is enough.
    if (!MayWrite(target.machineHive) || (parts.empty() && Require(base, DELETE) != ERROR_SUCCESS))
        return ERROR_ACCESS_DENIED;
    return RegistryStore::Current().DeleteKey(target.id);
}

// With no view flag, the process's own view decides which branch is searched.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegDeleteKeyExW(key, subKey, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    const MachineSettingsHold oneLook;
    KeyRef base;
    if (LONG status = Resolve(key, base); status != ERROR_SUCCESS)
        return status;
    std::vector<std::wstring> parts;
    if (LONG status = SplitSubKey(subKey, parts); status != ERROR_SUCCESS)
        return status;
    KeyRef target;
    bool created = false;
    if (LONG status = Locate(base, parts, 0, false, L"", false, target, created); status != ERROR_SUCCESS)
        return status;
    if (!MayWrite(target.machineHive))
        return ERROR_ACCESS_DENIED;
    // Without a subkey the handle's own key is worked on, so the handle must hold all the rights
    // that takes: listing and deleting subkeys, and reading and removing values. A named subkey
    // needs none of them from the handle.
    if (parts.empty() && Require(base, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE) != ERROR_SUCCESS)
        return ERROR_ACCESS_DENIED;
    // The flag tells the store whether a subkey was named or the tree starts at the handle's own
    // key.
    return RegistryStore::Current().DeleteTree(target.id, !parts.empty());
}

LSTATUS RegCloseKey(HKEY key)
{
    // Predefined keys have no entry in the handle table, so closing one succeeds and changes
    // nothing.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT || key == HKEY_USERS)
        return ERROR_SUCCESS;
    // The typed lookup keeps this call from removing a handle that belongs to another kind of
    // object.
    if (!LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key)))
        return ERROR_INVALID_HANDLE;
    RemoveHandle(reinterpret_cast<HANDLE>(key));
    return ERROR_SUCCESS;
}

LSTATUS RegOpenCurrentUser(REGSAM access, PHKEY result)
{
    // With no subkey this gives a real handle to the user's key, holding the rights asked for,
    // which RegCloseKey later has to remove.
    return OpenKey(HKEY_CURRENT_USER, nullptr, access, result);
}

}  // extern "C"
