#include "platform/win32/host_path.h"

#include "platform/win32/case_compare.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include "platform/win32/machine_settings.h"
#include "platform/win32/utf16_file.h"
#include <cwctype>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace win32 {
namespace fs = std::filesystem;

namespace {

fs::path HomeDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg);
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".local" / "share";
}

} // namespace

fs::path MachineRoot()
{
    const char* variable = std::getenv("SETUP_MACHINE_ROOT");
    const fs::path root = variable && *variable ? fs::path(variable) : HomeDataFolder() / "setup-machine";
    if (root.is_absolute())
        return root;
    // A relative root is taken against the host directory it was first seen in: changing the current
    // directory must not move the machine, its drives and its registry.
    static std::mutex lock;
    static std::string seenText;
    static fs::path seenAbsolute;
    std::lock_guard<std::mutex> guard(lock);
    if (root.string() != seenText || seenAbsolute.empty()) {
        std::error_code ec;
        seenText = root.string();
        seenAbsolute = fs::absolute(root, ec).lexically_normal();
    }
    return seenAbsolute;
}

namespace {

// The folders of the drive table's letters, the first line of a letter counting: "D=folder", or "D+=folder" for a
// folder outside the root that the machine's owner lets it change.
std::map<wchar_t, fs::path> DriveTable()
{
    std::map<wchar_t, fs::path> folders;
    std::ifstream table(MachineRoot() / "drives");
    std::string line;
    while (std::getline(table, line)) {
        const size_t equals = line.size() > 2 && line[1] == '+' ? 2 : 1;
        if (line.size() > equals + 1 && line[equals] == '=')
            folders.emplace(static_cast<wchar_t>(std::towupper(static_cast<unsigned char>(line[0]))),
                            fs::path(line.substr(equals + 1)));
    }
    return folders;
}

} // namespace

fs::path DriveHostFolder(wchar_t letter)
{
    const wchar_t upper = static_cast<wchar_t>(std::towupper(letter));
    if (upper < L'A' || upper > L'Z')
        return {};
    if (upper == L'C')
        return MachineRoot() / "drive_c";
    if (upper == L'Z')
        return fs::path("/");
    const auto folders = DriveTable();
    const auto found = folders.find(upper);
    return found == folders.end() ? fs::path() : found->second;
}

std::wstring FromHostPath(const fs::path& hostPath)
{
    std::error_code ec;
    const fs::path absolute =
        hostPath.is_absolute() ? hostPath.lexically_normal() : fs::absolute(hostPath, ec).lexically_normal();
    auto underFolder = [&](const fs::path& folder, wchar_t letter) -> std::wstring {
        if (folder.empty() || folder == "/")
            return {};
        const fs::path rel = absolute.lexically_relative(folder.lexically_normal());
        if (rel.empty() || *rel.begin() == "..")
            return {};
        std::wstring out{letter, L':', L'\\'};
        if (rel != ".") {
            std::wstring tail = rel.wstring();
            for (wchar_t& c : tail)
                if (c == L'/')
                    c = L'\\';
            out += tail;
        }
        return out;
    };
    // The table read once for all letters: a path is named back on every module and log look-up.
    const auto folders = DriveTable();
    for (wchar_t letter = L'A'; letter <= L'Y'; ++letter) {
        const auto found = folders.find(letter);
        const fs::path folder = letter == L'C' ? DriveHostFolder(letter) : found == folders.end() ? fs::path() : found->second;
        if (std::wstring mapped = underFolder(folder, letter); !mapped.empty())
            return mapped;
    }
    std::wstring tail = absolute.wstring();
    for (wchar_t& c : tail)
        if (c == L'/')
            c = L'\\';
    return L"Z:" + tail;
}

std::string ToUtf8(std::wstring_view text) { return ToUtf8(text, nullptr); }
std::wstring FromUtf8(std::string_view text) { return FromUtf8(text, nullptr); }

wchar_t FoldChar(wchar_t c) { return ToUpper(c); }

std::wstring FoldName(std::wstring_view name)
{
    std::wstring out(name);
    for (wchar_t& c : out)
        c = FoldChar(c);
    return out;
}

bool SameNameNoCase(std::wstring_view a, std::wstring_view b) { return EqualsNoCase(a, b); }

std::wstring KnownFolderPath(KnownFolder folder)
{
    const MachineSettings s = MachineSettings::Current();
    const std::wstring profile = L"C:\\Users\\" + s.userName;
    const std::wstring programFiles64 = L"C:\\Program Files";
    const std::wstring programFilesX86 = L"C:\\Program Files (x86)";
    const std::wstring programFiles = s.IsWow64() ? programFilesX86 : programFiles64;
    switch (folder) {
    case KnownFolder::Windows: return L"C:\\Windows";
    case KnownFolder::System: return L"C:\\Windows\\System32";
    case KnownFolder::SystemWow64: return s.is64BitOs ? L"C:\\Windows\\SysWOW64" : L"";
    case KnownFolder::WindowsTemp: return L"C:\\Windows\\Temp";
    case KnownFolder::ProgramFiles: return programFiles;
    case KnownFolder::ProgramFilesX86: return s.is64BitOs ? programFilesX86 : L"";
    case KnownFolder::ProgramFiles64: return s.is64BitOs ? programFiles64 : L"";
    case KnownFolder::CommonFiles: return programFiles + L"\\Common Files";
    case KnownFolder::ProgramData: return L"C:\\ProgramData";
    case KnownFolder::UserProfile: return profile;
    case KnownFolder::RoamingAppData: return profile + L"\\AppData\\Roaming";
    case KnownFolder::LocalAppData: return profile + L"\\AppData\\Local";
    case KnownFolder::UserTemp: return profile + L"\\AppData\\Local\\Temp";
    case KnownFolder::Public: return L"C:\\Users\\Public";
    }
    return {};
}

void EnsureMachineLayout()
{
    static const KnownFolder all[] = {
        KnownFolder::System, KnownFolder::SystemWow64, KnownFolder::WindowsTemp, KnownFolder::ProgramFiles64,
        KnownFolder::ProgramFilesX86, KnownFolder::ProgramFiles, KnownFolder::CommonFiles, KnownFolder::ProgramData,
        KnownFolder::RoamingAppData, KnownFolder::UserTemp, KnownFolder::Public,
    };
    std::error_code ec;
    fs::create_directories(MachineRoot() / "drive_c", ec);
    for (KnownFolder folder : all) {
        const std::wstring windowsPath = KnownFolderPath(folder);
        if (windowsPath.empty())
            continue;
        const std::string host = ToHostPath(windowsPath);
        if (!host.empty())
            fs::create_directories(host, ec);
    }
    const std::wstring profile = KnownFolderPath(KnownFolder::ProgramFiles64);
    if (!profile.empty())
        fs::create_directories(ToHostPath(profile + L"\\Common Files"), ec);
}

} // namespace win32
