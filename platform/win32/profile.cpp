// Private profile files. Reads go through a parsed image of the file kept while the file stays the same
// (device, inode, size, times), so a caller growing its buffer does not parse the file again per step; writes
// parse the file afresh and keep unchanged lines byte for byte.
#include "platform/win32/profile.h"

#include "platform/win32/code_page.h"
#include "platform/win32/file_state.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_log.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/utf16_file.h"
#include "platform/win32/winerror.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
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

std::wstring_view TrimView(std::wstring_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::wstring Trim(std::wstring_view text) { return std::wstring(TrimView(text)); }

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

std::wstring DecodeText(bool utf16, std::string_view bytes)
{
    if (utf16) return win32::FromUtf16LeBytes(bytes.data(), bytes.size());
    return win32::MultiByteToWide(CP_ACP, bytes);
}

std::wstring Decode(const ProfileFile& file, std::string_view bytes) { return DecodeText(file.utf16, bytes); }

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

// The file's bytes. nullopt for a name that names no file and for a file that exists but cannot be read
// (a folder, a FIFO, a device: none of them is read, so nothing waits on one); a missing file is no bytes.
struct ProfileBytes {
    bool exists = false;
    std::string bytes;
    struct stat info {};
};

std::optional<ProfileBytes> ReadProfileBytes(const std::string& hostPath, DWORD* error)
{
    ProfileBytes read;
    win32::RegularFileOpen opened = win32::OpenRegularFile(hostPath);
    if (opened.fd < 0) {
        if (opened.error == ENOENT || opened.error == ENOTDIR)
            return read;
        if (error) *error = ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    read.exists = true;
    read.info = opened.info;
    if (opened.info.st_size > 0) read.bytes.reserve(static_cast<size_t>(opened.info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(opened.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(opened.fd);
            if (error) *error = ERROR_ACCESS_DENIED;
            return std::nullopt;
        }
        if (n == 0) break;
        read.bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(opened.fd);
    return read;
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
    auto read = ReadProfileBytes(file.hostPath, error);
    if (!read) return std::nullopt;
    if (!read->exists) return file;
    file.exists = true;
    std::string_view view(read->bytes);
    if (view.substr(0, 2) == kUtf16Bom) {
        file.utf16 = true;
        view.remove_prefix(2);
    }
    SplitLines(file, view);
    return file;
}

void ForgetImage(const std::string& hostPath);

// Writes the whole file next to itself and renames it over the old one.
DWORD Save(const ProfileFile& file)
{
    if (file.readOnly) return win32::RefuseReadOnlyChange(file.windowsPath);
    ForgetImage(file.hostPath);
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

bool IsComment(std::wstring_view text)
{
    const std::wstring_view trimmed = TrimView(text);
    return trimmed.empty() || trimmed.front() == L';';
}

struct EntryView {
    std::wstring_view key;
    std::wstring_view value;  // trimmed, quotes kept
};

// The key and value of a line as views into it; none for a blank line or a comment.
std::optional<EntryView> EntryViewOf(std::wstring_view text)
{
    if (IsComment(text)) return std::nullopt;
    size_t eq = text.find(L'=');
    if (eq == std::wstring_view::npos) return EntryView{TrimView(text), {}};
    return EntryView{TrimView(text.substr(0, eq)), TrimView(text.substr(eq + 1))};
}

struct Entry {
    std::wstring key;
    std::wstring value;  // trimmed, quotes kept
};

std::optional<Entry> EntryOf(const std::wstring& text)
{
    const auto view = EntryViewOf(text);
    if (!view) return std::nullopt;
    return Entry{std::wstring(view->key), std::wstring(view->value)};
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

// A double-null list written into a buffer of `size` units one name at a time. It takes no more names once
// it has as many units as the buffer: what is cut then is decided, so a long list costs only what fits.
class ListOutput {
public:
    ListOutput(LPWSTR out, DWORD size) : out_(out), size_(size) {}

    // False when the list no longer fits and more names would change nothing.
    bool Add(std::wstring_view name)
    {
        Append(name);
        Append(std::wstring_view(L"\0", 1));
        return length_ < size_;
    }

    // Whether more units would still change the buffer.
    bool HasRoom() const { return length_ < size_; }

    // Units of a list made already (names with their nulls).
    void Append(std::wstring_view units)
    {
        if (out_ && length_ < size_) {
            const size_t room = std::min<size_t>(units.size(), size_ - length_);
            std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(room), out_ + length_);
        }
        length_ += units.size();
    }

    // A list that does not fit ends with two nulls at the end of the buffer and returns size - 2.
    DWORD Finish()
    {
        if (!out_ || size_ == 0) return 0;
        if (length_ + 1 <= size_) {
            out_[length_] = L'\0';
            if (length_ == 0 && size_ >= 2) out_[1] = L'\0';
            return static_cast<DWORD>(length_);
        }
        if (size_ <= 2) {
            out_[0] = L'\0';
            if (size_ == 2) out_[1] = L'\0';
            return 0;
        }
        out_[size_ - 2] = L'\0';
        out_[size_ - 1] = L'\0';
        return size_ - 2;
    }

private:
    LPWSTR out_;
    DWORD size_;
    size_t length_ = 0;
};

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

// What the read functions see of a file: its bytes, where each line starts and its section headers. Lines are
// decoded only when a call looks at them, so a call costs what it reads of the file once the image is made.
class ProfileImage {
public:
    struct Header {
        std::wstring name;
        size_t line;
    };

    ProfileImage(std::string bytes, const struct stat& info) : bytes_(std::move(bytes)), info_(info)
    {
        if (std::string_view(bytes_).substr(0, 2) == kUtf16Bom) {
            utf16_ = true;
            first_ = 2;
        }
        const size_t unit = utf16_ ? 2 : 1;
        const std::string_view view = std::string_view(bytes_).substr(first_);
        // Each line's first byte, then the end of the bytes. Counted first: a file of a million lines then
        // takes one allocation for them, not a doubling series.
        starts_.reserve(static_cast<size_t>(std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(first_), bytes_.end(), '\n')) + 2);
        starts_.push_back(first_);
        for (size_t i = 0; i + unit <= view.size(); i += unit)
            if (IsLineFeed(first_ + i)) starts_.push_back(first_ + i + unit);
        if (starts_.back() != bytes_.size()) starts_.push_back(bytes_.size());
        for (size_t line = 0; line < Lines(); ++line)
            if (MayBeHeader(line))
                if (auto name = SectionName(Text(line))) headers_.push_back(Header{*name, line});
    }

    size_t Lines() const { return starts_.size() - 1; }

    // The line decoded, without its line end.
    std::wstring Text(size_t line) const
    {
        const size_t start = starts_[line];
        const size_t next = starts_[line + 1];
        const size_t unit = utf16_ ? 2 : 1;
        const bool ended = next - start >= unit && IsLineFeed(next - unit);
        std::wstring text = DecodeText(utf16_, std::string_view(bytes_).substr(start, next - start - (ended ? unit : 0)));
        if (ended && !text.empty() && text.back() == L'\r') text.pop_back();
        return text;
    }

    const std::vector<Header>& Headers() const { return headers_; }

    // The section's entries ("key=value", or the key of a line without '=') or its key names, written as a
    // double-null list without its last null. Decoded straight into the caller's buffer and only as far as it
    // takes: a long section costs no second copy of its text, and a short buffer only what fits.
    void WriteSection(const SectionRange& section, bool keyNames, ListOutput& list) const
    {
        for (size_t i = section.header + 1; i < section.end && list.HasRoom(); ++i) {
            const std::wstring text = Text(i);
            const auto entry = EntryViewOf(text);
            if (!entry || (keyNames && entry->key.empty())) continue;
            list.Append(entry->key);
            if (!keyNames && text.find(L'=') != std::wstring::npos) {
                list.Append(std::wstring_view(L"=", 1));
                list.Append(entry->value);
            }
            list.Append(std::wstring_view(L"\0", 1));
        }
    }

    // The first section of that name: its header line and the line after its last.
    std::optional<SectionRange> FindSection(std::wstring_view name) const
    {
        for (size_t h = 0; h < headers_.size(); ++h)
            if (win32::SameNameNoCase(headers_[h].name, name))
                return SectionRange{headers_[h].line, h + 1 < headers_.size() ? headers_[h + 1].line : Lines()};
        return std::nullopt;
    }

    // Still the file at that path: same file, size and times.
    bool Matches(const struct stat& now) const
    {
        return SameFileState(now, info_);
    }

    // A file changed in the same clock tick as it was read could change again without its times moving:
    // only an image of a file last changed clearly before the read began may be kept. Whole-second times
    // mean a file system of coarse times.
    bool SettledBefore(const timespec& readStart) const
    {
        const bool coarse = info_.st_mtim.tv_nsec == 0 && info_.st_ctim.tv_nsec == 0;
        const int64_t margin = coarse ? 2'000'000'000 : 10'000'000;
        const auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
        const int64_t limit = ns(readStart) - margin;
        return ns(info_.st_mtim) < limit && ns(info_.st_ctim) < limit;
    }

    size_t Bytes() const { return bytes_.size(); }

private:
    // Only a line whose first character other than blanks is '[' can be a header; the rest are not decoded.
    bool MayBeHeader(size_t line) const
    {
        const size_t unit = utf16_ ? 2 : 1;
        const size_t end = starts_[line + 1];
        for (size_t i = starts_[line]; i + unit <= end; i += unit) {
            if (utf16_ && bytes_[i + 1] != 0) return false;
            const char c = bytes_[i];
            if (c == ' ' || c == '\t' || c == '\r') continue;
            return c == '[';
        }
        return false;
    }

    // A line feed unit at that byte: one byte in ANSI, one even-aligned unit in UTF-16.
    bool IsLineFeed(size_t at) const
    {
        return bytes_[at] == '\n' && (!utf16_ || ((at - first_) % 2 == 0 && at + 1 < bytes_.size() && bytes_[at + 1] == 0));
    }

    std::string bytes_;
    struct stat info_;
    bool utf16_ = false;
    size_t first_ = 0;
    std::vector<size_t> starts_;
    std::vector<Header> headers_;
};

// Images of the files read last. Writes drop the file's image; any other change is seen by its times.
constexpr size_t kCachedImages = 4;
constexpr size_t kLargestCachedImage = size_t(256) << 20;

std::list<std::pair<std::string, std::shared_ptr<const ProfileImage>>>& CachedImages()
{
    static std::list<std::pair<std::string, std::shared_ptr<const ProfileImage>>> images;
    return images;
}

void ForgetImage(const std::string& hostPath)
{
    CachedImages().remove_if([&](const auto& entry) { return entry.first == hostPath; });
}

// The image of the named file; null when the name names no file or the file cannot be read.
std::shared_ptr<const ProfileImage> ImageOf(LPCWSTR fileName)
{
    if (!fileName || !*fileName) return nullptr;
    const std::string hostPath = HostPathOf(fileName, nullptr);
    if (hostPath.empty()) return nullptr;
    auto& images = CachedImages();
    for (auto it = images.begin(); it != images.end(); ++it) {
        if (it->first != hostPath) continue;
        struct stat now {};
        if (::stat(hostPath.c_str(), &now) == 0 && it->second->Matches(now)) {
            images.splice(images.begin(), images, it);
            return images.front().second;
        }
        images.erase(it);
        break;
    }
    // Images of files gone or changed serve no one: freed before the read, their memory takes the new image.
    images.remove_if([](const auto& entry) {
        struct stat now {};
        return ::stat(entry.first.c_str(), &now) != 0 || !entry.second->Matches(now);
    });
    timespec readStart {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &readStart);
    auto read = ReadProfileBytes(hostPath, nullptr);
    if (!read || !read->exists) return nullptr;
    auto image = std::make_shared<const ProfileImage>(std::move(read->bytes), read->info);
    if (image->Bytes() <= kLargestCachedImage && image->SettledBefore(readStart)) {
        images.emplace_front(hostPath, image);
        if (images.size() > kCachedImages) images.pop_back();
    }
    return image;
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
    const auto file = ImageOf(lpFileName);
    if (!file) SetLastError(ERROR_FILE_NOT_FOUND);
    ListOutput list(lpReturnedString, nSize);
    if (!lpAppName) {
        if (file)
            for (const auto& header : file->Headers())
                if (!list.Add(header.name)) break;
        return list.Finish();
    }
    const auto section = file ? file->FindSection(lpAppName) : std::nullopt;
    if (!lpKeyName) {
        if (section) file->WriteSection(*section, true, list);
        return list.Finish();
    }
    if (section)
        for (size_t i = section->header + 1; i < section->end; ++i)
            if (auto entry = EntryOf(file->Text(i)); entry && win32::SameNameNoCase(entry->key, lpKeyName))
                return CopyValue(StripQuotes(entry->value), lpReturnedString, nSize);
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
    const auto file = lpAppName ? ImageOf(lpFileName) : nullptr;
    ListOutput list(lpReturnedString, nSize);
    if (const auto section = file ? file->FindSection(lpAppName) : std::nullopt)
        file->WriteSection(*section, false, list);
    return list.Finish();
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
