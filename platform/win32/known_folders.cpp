// CSIDL numbers map to the machine's known folders, some with the shell's usual subfolders below them.
#include "platform/win32/known_folders.h"

#include "platform/win32/host_path.h"
#include "platform/win32/machine_log.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace {

// Counts the terminator, so the longest path returned has 259 characters.
constexpr size_t kMaxPath = 260;

// Two kinds of failure stay apart: nullopt is a CSIDL not listed here, which the caller reports as
// E_INVALIDARG, and an empty string is a folder this machine lacks, reported as E_FAIL.
std::optional<std::wstring> FolderOf(int csidl)
{
    using win32::KnownFolder;
    // An empty base stays empty; appending to it would turn a missing profile into "\Documents", a
    // path on the current drive.
    auto known = [](KnownFolder f, const wchar_t* below = L"") -> std::wstring {
        std::wstring base = win32::KnownFolderPath(f);
        return base.empty() || !*below ? base : base + L"\\" + below;
    };
    switch (csidl) {
    case CSIDL_PROGRAMS: return known(KnownFolder::RoamingAppData, L"Microsoft\\Windows\\Start Menu\\Programs");
    case CSIDL_PERSONAL: return known(KnownFolder::UserProfile, L"Documents");
    case CSIDL_STARTUP: return known(KnownFolder::RoamingAppData, L"Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    case CSIDL_STARTMENU: return known(KnownFolder::RoamingAppData, L"Microsoft\\Windows\\Start Menu");
    case CSIDL_DESKTOPDIRECTORY: return known(KnownFolder::UserProfile, L"Desktop");
    case CSIDL_FONTS: return known(KnownFolder::Windows, L"Fonts");
    case CSIDL_COMMON_STARTMENU: return known(KnownFolder::ProgramData, L"Microsoft\\Windows\\Start Menu");
    case CSIDL_COMMON_PROGRAMS: return known(KnownFolder::ProgramData, L"Microsoft\\Windows\\Start Menu\\Programs");
    case CSIDL_COMMON_STARTUP:
        return known(KnownFolder::ProgramData, L"Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    case CSIDL_COMMON_DESKTOPDIRECTORY: return known(KnownFolder::Public, L"Desktop");
    case CSIDL_APPDATA: return known(KnownFolder::RoamingAppData);
    case CSIDL_LOCAL_APPDATA: return known(KnownFolder::LocalAppData);
    case CSIDL_COMMON_APPDATA: return known(KnownFolder::ProgramData);
    case CSIDL_WINDOWS: return known(KnownFolder::Windows);
    case CSIDL_SYSTEM: return known(KnownFolder::System);
    case CSIDL_PROGRAM_FILES: return known(KnownFolder::ProgramFiles);
    case CSIDL_PROFILE: return known(KnownFolder::UserProfile);
    // A machine without SysWOW64 has a single system folder, so that one answers instead.
    case CSIDL_SYSTEMX86: {
        std::wstring wow = known(KnownFolder::SystemWow64);
        return wow.empty() ? known(KnownFolder::System) : wow;
    }
    // No fallback here: where the machine has no such folder, the lookup ends in E_FAIL.
    case CSIDL_PROGRAM_FILESX86: return known(KnownFolder::ProgramFilesX86);
    case CSIDL_PROGRAM_FILES_COMMON: return known(KnownFolder::CommonFiles);
    case CSIDL_COMMON_DOCUMENTS: return known(KnownFolder::Public, L"Documents");
    default: return std::nullopt;
    }
}

}  // namespace

extern "C" {

// The token and the SHGFP_TYPE value are ignored, so the current and the default path are the
// same.
HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath)
{
    if (!pszPath) return E_INVALIDARG;
    pszPath[0] = L'\0';
    // The flags share the number with the CSIDL: 0x801a becomes 0x001a, CSIDL_APPDATA, while the
    // create bit is read from the unmasked value further down.
    auto folder = FolderOf(csidl & ~CSIDL_FLAG_MASK);
    if (!folder) return E_INVALIDARG;
    if (folder->empty() || folder->size() >= kMaxPath) return E_FAIL;
    const std::string host = win32::ToHostPath(*folder);
    std::error_code ec;
    // With the error code a failed check counts as "not a directory" instead of throwing through
    // the C interface.
    if (!std::filesystem::is_directory(host, ec)) {
        if (!(csidl & CSIDL_FLAG_CREATE)) return E_FAIL;
        // Makes missing parents too, as Startup may need Start Menu and Programs above it.
        std::filesystem::create_directories(host, ec);
        if (ec) {
            win32::LogMachineEvent("SHGetFolderPathW: cannot create " + host + ": " + ec.message());
            return E_FAIL;
        }
    }
    // copy writes no terminator, so it is added below; the length check above left room for it.
    folder->copy(pszPath, folder->size());
    pszPath[folder->size()] = L'\0';
    return S_OK;
}

}  // extern "C"
