// Private profile files: parsed line by line on every call; unchanged lines keep their original bytes.
#include "platform/win32/profile.h"

#include "platform/win32/code_page.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex& ProfileLock()
{
    static std::mutex lock;
    return lock;
}

struct Line {
    std::string raw;     // the line's bytes as stored, with its line end
    std::wstring text;   // decoded, without the line end
};

struct ProfileFile {
    std::string hostPath;
    std::wstring windowsPath;
    bool readOnly = false;  // on a drive the machine may only read
    bool exists = false;
    bool utf16 = false;
    std::vector<Line> lines;
};

constexpr std::string_view kUtf16Bom = "\xFF\xFE";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; }

std::wstring Trim(std::wstring_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return std::wstring(text.substr(b, e - b));
}

std::wstring StripQuotes(const std::wstring& value)
{
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// A bare file name lives in the Windows folder, as the profile functions have always placed it.
std::string HostPathOf(LPCWSTR fileName, DWORD* error, bool* readOnly = nullptr)
{
    std::wstring_view name(fileName);
    const win32::HostMapping mapping =
        name.find_first_of(L"\\/:") == std::wstring_view::npos
            ? win32::MapToHost(win32::KnownFolderPath(win32::KnownFolder::Windows) + L"\\" + std::wstring(name))
            : win32::MapToHost(name);
    if (error && mapping.host.empty()) *error = mapping.error;
    if (readOnly) *readOnly = mapping.readOnly;
    return mapping.host;
}

std::wstring Decode(const ProfileFile& file, std::string_view bytes)
{
    if (file.utf16) return win32::FromUtf16LeBytes(bytes.data(), bytes.size());
    return win32::MultiByteToWide(CP_ACP, bytes);
}

std::string Encode(const ProfileFile& file, std::wstring_view text)
{
    if (file.utf16) return win32::ToUtf16LeBytes(text);
    return win32::WideToMultiByte(CP_ACP, text);
}

// Splits at line feeds (one byte in ANSI, one even-aligned unit in UTF-16) and decodes each line.
void SplitLines(ProfileFile& file, std::string_view bytes)
{
    const size_t unit = file.utf16 ? 2 : 1;
    size_t start = 0;
    for (size_t i = 0; i + unit <= bytes.size(); i += unit) {
        const bool lf = file.utf16 ? (bytes[i] == '\n' && bytes[i + 1] == 0) : bytes[i] == '\n';
        if (!lf) continue;
        Line line{std::string(bytes.substr(start, i + unit - start)), {}};
        line.text = Decode(file, bytes.substr(start, i - start));
        if (!line.text.empty() && line.text.back() == L'\r') line.text.pop_back();
        file.lines.push_back(std::move(line));
        start = i + unit;
    }
    if (start < bytes.size()) {
        Line line{std::string(bytes.substr(start)), {}};
        line.text = Decode(file, bytes.substr(start));
        file.lines.push_back(std::move(line));
    }
}

// nullopt for a name that names no file and for a file that exists but cannot be read: writing
// over such a file would lose it.
std::optional<ProfileFile> Load(LPCWSTR fileName, DWORD* error = nullptr)
{
    ProfileFile file;
    if (error) *error = ERROR_PATH_NOT_FOUND;
    if (!fileName || !*fileName) return std::nullopt;
    file.hostPath = HostPathOf(fileName, error, &file.readOnly);
    file.windowsPath = fileName;
    if (file.hostPath.empty()) return std::nullopt;
    std::ifstream in(file.hostPath, std::ios::binary);
    if (!in) {
        struct stat info {};
        if (::stat(file.hostPath.c_str(), &info) == 0) {
            if (error) *error = ERROR_ACCESS_DENIED;
            return std::nullopt;
        }
        return file;
    }
    file.exists = true;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view view(bytes);
    if (view.substr(0, 2) == kUtf16Bom) {
        file.utf16 = true;
        view.remove_prefix(2);
    }
    SplitLines(file, view);
    return file;
}

// Writes the whole file next to itself and renames it over the old one.
DWORD Save(const ProfileFile& file)
{
    if (file.readOnly) return win32::RefuseReadOnlyChange(file.windowsPath);
    std::string content = file.utf16 ? std::string(kUtf16Bom) : std::string();
    for (const auto& line : file.lines) content += line.raw;
    std::string tempPath = file.hostPath + ".XXXXXX";
    int fd = ::mkstemp(tempPath.data());
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    struct stat old {};
    ::fchmod(fd, ::stat(file.hostPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tempPath.c_str(), file.hostPath.c_str()) != 0) {
        win32::LogMachineEvent("profile: could not replace " + file.hostPath + ": " + std::strerror(errno));
        ::unlink(tempPath.c_str());
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

std::optional<std::wstring> SectionName(const std::wstring& text)
{
    std::wstring t = Trim(text);
    if (t.empty() || t.front() != L'[') return std::nullopt;
    size_t close = t.find(L']');
    return Trim(std::wstring_view(t).substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
}

bool IsComment(const std::wstring& text)
{
    std::wstring t = Trim(text);
    return t.empty() || t.front() == L';';
}

struct Entry {
    std::wstring key;
    std::wstring value;  // trimmed, quotes kept
};

std::optional<Entry> EntryOf(const std::wstring& text)
{
    if (IsComment(text)) return std::nullopt;
    size_t eq = text.find(L'=');
    if (eq == std::wstring::npos) return Entry{Trim(text), {}};
    return Entry{Trim(std::wstring_view(text).substr(0, eq)), Trim(std::wstring_view(text).substr(eq + 1))};
}

// Lines [first, last) of the first section of that name; first is the header line.
struct SectionRange {
    size_t header = 0, end = 0;
};

std::optional<SectionRange> FindSection(const ProfileFile& file, std::wstring_view name)
{
    for (size_t i = 0; i < file.lines.size(); ++i) {
        auto found = SectionName(file.lines[i].text);
        if (!found || !win32::SameNameNoCase(*found, name)) continue;
        size_t end = i + 1;
        while (end < file.lines.size() && !SectionName(file.lines[end].text)) ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> FindKey(const ProfileFile& file, const SectionRange& section, std::wstring_view key)
{
    for (size_t i = section.header + 1; i < section.end; ++i) {
        auto entry = EntryOf(file.lines[i].text);
        if (entry && win32::SameNameNoCase(entry->key, key)) return i;
    }
    return std::nullopt;
}

// Copies a list of names as a double-null list; a list that does not fit ends with two nulls at
// the end of the buffer and returns nSize - 2.
DWORD CopyList(const std::vector<std::wstring>& names, LPWSTR out, DWORD size)
{
    if (!out || size == 0) return 0;
    std::wstring all;
    for (const auto& n : names) {
        all += n;
        all += L'\0';
    }
    if (all.size() + 1 <= size) {
        std::copy(all.begin(), all.end(), out);
        out[all.size()] = L'\0';
        if (all.empty() && size >= 2) out[1] = L'\0';
        return static_cast<DWORD>(all.size());
    }
    if (size <= 2) {
        out[0] = L'\0';
        if (size == 2) out[1] = L'\0';
        return 0;
    }
    std::copy(all.begin(), all.begin() + (size - 2), out);
    out[size - 2] = L'\0';
    out[size - 1] = L'\0';
    return size - 2;
}

DWORD CopyValue(std::wstring_view value, LPWSTR out, DWORD size)
{
    if (!out || size == 0) return 0;
    if (value.size() < size) {
        std::copy(value.begin(), value.end(), out);
        out[value.size()] = L'\0';
        return static_cast<DWORD>(value.size());
    }
    std::copy(value.begin(), value.begin() + (size - 1), out);
    out[size - 1] = L'\0';
    return size - 1;
}

std::vector<std::wstring> SectionNames(const ProfileFile& file)
{
    std::vector<std::wstring> names;
    for (const auto& line : file.lines)
        if (auto name = SectionName(line.text)) names.push_back(*name);
    return names;
}

std::vector<std::wstring> KeyNames(const ProfileFile& file, const SectionRange& section)
{
    std::vector<std::wstring> keys;
    for (size_t i = section.header + 1; i < section.end; ++i)
        if (auto entry = EntryOf(file.lines[i].text); entry && !entry->key.empty()) keys.push_back(entry->key);
    return keys;
}

std::wstring LineEnd(const ProfileFile&) { return L"\r\n"; }

std::wstring RawLineEnd(const ProfileFile& file, const std::string& raw)
{
    const std::string crlf = file.utf16 ? std::string("\r\0\n\0", 4) : std::string("\r\n");
    const std::string lf = file.utf16 ? std::string("\n\0", 2) : std::string("\n");
    if (raw.ends_with(crlf)) return L"\r\n";
    if (raw.ends_with(lf)) return L"\n";
    return L"";
}

Line MakeLine(const ProfileFile& file, const std::wstring& text)
{
    return Line{Encode(file, text + LineEnd(file)), text};
}

// A last line without a line end gets one before anything is added after it.
void EndLastLine(ProfileFile& file)
{
    if (file.lines.empty()) return;
    Line& last = file.lines.back();
    const bool ended = file.utf16 ? (last.raw.size() >= 2 && last.raw[last.raw.size() - 2] == '\n')
                                  : (!last.raw.empty() && last.raw.back() == '\n');
    if (!ended) last.raw += Encode(file, L"\r\n");
}

// Where a new key of the section goes: after its last line that is not blank.
size_t InsertionPoint(const ProfileFile& file, const SectionRange& section)
{
    size_t at = section.end;
    while (at > section.header + 1 && Trim(file.lines[at - 1].text).empty()) --at;
    return at;
}

void AppendSection(ProfileFile& file, const std::wstring& name, const std::vector<std::wstring>& entries)
{
    EndLastLine(file);
    file.lines.push_back(MakeLine(file, L"[" + name + L"]"));
    for (const auto& e : entries) file.lines.push_back(MakeLine(file, e));
}

BOOL Finish(DWORD error)
{
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

// Drops a section with its header and saves; a missing section needs nothing.
BOOL DeleteSection(ProfileFile& file, const std::optional<SectionRange>& section)
{
    if (!section) return TRUE;
    file.lines.erase(file.lines.begin() + section->header, file.lines.begin() + section->end);
    return Finish(Save(file));
}

}  // namespace

extern "C" {

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    std::lock_guard guard(ProfileLock());
    if (!lpReturnedString || nSize == 0) return 0;
    auto file = Load(lpFileName);
    if (!file || !file->exists) SetLastError(ERROR_FILE_NOT_FOUND);
    if (!lpAppName) return CopyList(file ? SectionNames(*file) : std::vector<std::wstring>{}, lpReturnedString, nSize);
    auto section = file ? FindSection(*file, lpAppName) : std::nullopt;
    if (!lpKeyName)
        return CopyList(section ? KeyNames(*file, *section) : std::vector<std::wstring>{}, lpReturnedString, nSize);
    if (section)
        if (auto at = FindKey(*file, *section, lpKeyName))
            return CopyValue(StripQuotes(EntryOf(file->lines[*at].text)->value), lpReturnedString, nSize);
    std::wstring fallback = lpDefault ? std::wstring(lpDefault) : std::wstring();
    while (!fallback.empty() && fallback.back() == L' ') fallback.pop_back();
    return CopyValue(fallback, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName)
{
    // A missing key must be told apart from an empty value: the default is a text that cannot be a value.
    static constexpr wchar_t kMissing[] = L"\x1\x2missing";
    wchar_t buffer[64];
    GetPrivateProfileStringW(lpAppName, lpKeyName, kMissing, buffer, 64, lpFileName);
    if (std::wcscmp(buffer, kMissing) == 0) return static_cast<UINT>(nDefault);
    const wchar_t* p = buffer;
    bool negative = false;
    if (*p == L'-' || *p == L'+') negative = *p++ == L'-';
    uint32_t value = 0;
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
        for (p += 2; std::iswxdigit(*p); ++p)
            value = value * 16 + static_cast<uint32_t>(std::iswdigit(*p) ? *p - L'0' : (std::towlower(*p) - L'a' + 10));
    } else {
        for (; *p >= L'0' && *p <= L'9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - L'0');
    }
    return negative ? 0u - value : value;
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName)
{
    std::lock_guard guard(ProfileLock());
    if (!lpReturnedString || nSize == 0) return 0;
    auto file = Load(lpFileName);
    std::vector<std::wstring> entries;
    if (file && lpAppName)
        if (auto section = FindSection(*file, lpAppName))
            for (size_t i = section->header + 1; i < section->end; ++i)
                if (auto entry = EntryOf(file->lines[i].text)) {
                    const auto& text = file->lines[i].text;
                    entries.push_back(text.find(L'=') == std::wstring::npos ? entry->key
                                                                             : entry->key + L"=" + entry->value);
                }
    return CopyList(entries, lpReturnedString, nSize);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName)
{
    return GetPrivateProfileStringW(nullptr, nullptr, nullptr, lpszReturnBuffer, nSize, lpFileName);
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName)
{
    std::lock_guard guard(ProfileLock());
    if (!lpAppName) return Finish(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    auto file = Load(lpFileName, &error);
    if (!file) return Finish(error);
    auto section = FindSection(*file, lpAppName);
    if (!lpKeyName) return DeleteSection(*file, section);
    const std::wstring line = Trim(lpKeyName) + L"=" + (lpString ? std::wstring(lpString) : std::wstring());
    if (!section) {
        if (!lpString) return TRUE;
        AppendSection(*file, lpAppName, {line});
        return Finish(Save(*file));
    }
    if (auto at = FindKey(*file, *section, lpKeyName)) {
        if (!lpString) {
            file->lines.erase(file->lines.begin() + *at);
        } else {
            // The line keeps its own line end and the key's spelling in the file; only the value changes.
            Line& old = file->lines[*at];
            const std::wstring end = RawLineEnd(*file, old.raw);
            const std::wstring text = EntryOf(old.text)->key + L"=" + lpString;
            old = Line{Encode(*file, text + end), text};
        }
        return Finish(Save(*file));
    }
    if (!lpString) return TRUE;
    const size_t at = InsertionPoint(*file, *section);
    if (at == file->lines.size()) EndLastLine(*file);
    file->lines.insert(file->lines.begin() + at, MakeLine(*file, line));
    return Finish(Save(*file));
}

BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName)
{
    std::lock_guard guard(ProfileLock());
    if (!lpAppName) return Finish(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    auto file = Load(lpFileName, &error);
    if (!file) return Finish(error);
    auto section = FindSection(*file, lpAppName);
    if (!lpString) return DeleteSection(*file, section);
    std::vector<std::wstring> entries;
    for (const wchar_t* p = lpString; *p; p += std::wcslen(p) + 1) entries.emplace_back(p);
    if (!section) {
        AppendSection(*file, lpAppName, entries);
        return Finish(Save(*file));
    }
    // Comments and blank lines of the section stay; its entries are replaced.
    std::vector<Line> kept;
    for (size_t i = section->header + 1; i < section->end; ++i)
        if (IsComment(file->lines[i].text)) kept.push_back(file->lines[i]);
    std::vector<Line> body;
    for (const auto& e : entries) body.push_back(MakeLine(*file, e));
    body.insert(body.end(), kept.begin(), kept.end());
    if (section->end == file->lines.size()) {
        file->lines.erase(file->lines.begin() + section->header + 1, file->lines.end());
        EndLastLine(*file);
        file->lines.insert(file->lines.end(), body.begin(), body.end());
    } else {
        file->lines.erase(file->lines.begin() + section->header + 1, file->lines.begin() + section->end);
        file->lines.insert(file->lines.begin() + section->header + 1, body.begin(), body.end());
    }
    return Finish(Save(*file));
}

}  // extern "C"
