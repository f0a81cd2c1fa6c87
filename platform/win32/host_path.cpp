#include "platform/win32/host_path.h"

#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <system_error>

namespace win32 {
namespace fs = std::filesystem;

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::string Utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool SameNameNoCase(const std::string& a, const std::string& b)
{
    const std::wstring wa = fs::path(a).wstring();
    const std::wstring wb = fs::path(b).wstring();
    if (wa.size() != wb.size())
        return false;
    for (size_t i = 0; i < wa.size(); ++i)
        if (std::towupper(wa[i]) != std::towupper(wb[i]))
            return false;
    return true;
}

// Appends one component, preferring an existing entry whose name differs only in case.
fs::path AppendComponent(const fs::path& base, const std::string& name)
{
    if (name == "." || name == "..")
        return base / name;
    fs::path exact = base / name;
    std::error_code ec;
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found || !fs::is_directory(base, ec))
        return exact;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string candidate = entry.path().filename().string();
        if (SameNameNoCase(candidate, name))
            return base / candidate;
    }
    return exact;
}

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
    if (const char* root = std::getenv("SETUP_MACHINE_ROOT"); root && *root)
        return fs::path(root);
    return HomeDataFolder() / "setup-machine";
}

fs::path DriveHostFolder(wchar_t letter)
{
    const wchar_t upper = static_cast<wchar_t>(std::towupper(letter));
    if (upper < L'A' || upper > L'Z')
        return {};
    if (upper == L'C')
        return MachineRoot() / "drive_c";
    if (upper == L'Z')
        return fs::path("/");
    std::ifstream table(MachineRoot() / "drives");
    std::string line;
    while (std::getline(table, line)) {
        if (line.size() > 2 && line[1] == '=' && std::towupper(static_cast<unsigned char>(line[0])) == upper)
            return fs::path(line.substr(2));
    }
    return {};
}

std::string ToHostPath(std::wstring_view path)
{
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == L'?' && IsSeparator(path[3]))
        path.remove_prefix(4);
    if (path.empty())
        return {};

    fs::path base;
    size_t pos = 0;
    if (path.size() >= 2 && path[1] == L':') {
        base = DriveHostFolder(path[0]);
        if (base.empty())
            return {};
        pos = 2;
    } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        base = MachineRoot() / "unc";
        pos = 2;
    } else if (IsSeparator(path[0])) {
        base = DriveHostFolder(L'C');
    }

    fs::path result = base;
    while (pos < path.size()) {
        while (pos < path.size() && IsSeparator(path[pos]))
            ++pos;
        size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (end > pos) {
            const std::string name = Utf8(path.substr(pos, end - pos));
            result = result.empty() ? fs::path(name) : AppendComponent(result, name);
        }
        pos = end;
    }
    if (result.empty())
        return base.empty() ? std::string() : base.string();
    return result.string();
}

std::wstring FromHostPath(const fs::path& hostPath)
{
    const fs::path absolute = hostPath.is_absolute() ? hostPath.lexically_normal() : fs::absolute(hostPath).lexically_normal();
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
    for (wchar_t letter = L'A'; letter <= L'Y'; ++letter) {
        if (letter != L'C' && !fs::exists(MachineRoot() / "drives"))
            continue;
        if (std::wstring mapped = underFolder(DriveHostFolder(letter), letter); !mapped.empty())
            return mapped;
    }
    std::wstring tail = absolute.wstring();
    for (wchar_t& c : tail)
        if (c == L'/')
            c = L'\\';
    return L"Z:" + tail;
}

} // namespace win32
