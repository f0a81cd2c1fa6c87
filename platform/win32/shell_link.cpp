// Shell links (.lnk): written field by field in little-endian order, as the shell reads them.
#include "platform/win32/shell_link.h"

#include "platform/win32/host_path.h"
#include "platform/win32/utf16_file.h"

#include <stdexcept>
#include <vector>

namespace win32 {
namespace {

// Turns a link description into the bytes of a .lnk and works out the relative path such a link
// can carry. ShellLinkBytes first settles the flag word, since a reader learns from it which
// optional parts follow, then appends those parts in the format's fixed order. LinkInfo and
// DarwinBlock each build their part in a LinkWriter of their own, so sizes and offsets are known
// before the part is appended. A text too long for its field throws std::length_error, and no
// bytes are returned.
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kHasDarwinId = 0x1000;

constexpr uint32_t kDarwinSignature = 0xA0000006;
// The whole block in bytes: 4 for the size, 4 for the signature, 260 for the ANSI field and 520
// for the UTF-16 one make 788, which is 0x314. A change to kDarwinChars must change this too.
constexpr uint32_t kDarwinBlockSize = 0x314;
constexpr size_t kDarwinChars = 260;

class LinkWriter {
public:
    // Keeps only the low 16 bits, so a caller whose value may be larger checks it first, as
    // StringData does.
    void U16(uint32_t value) { Le(value, 2); }
    void U32(uint32_t value) { Le(value, 4); }
    void U64(uint64_t value) { Le(value, 8); }
    void Raw(const std::string& bytes) { out_ += bytes; }
    size_t Size() const { return out_.size(); }
    void PatchU32(size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out_[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    // Moves the buffer out, so it is the last call on a writer.
    std::string Take() { return std::move(out_); }

private:
    // Shifts the bytes out lowest first, so the result doesn't depend on the host's byte order:
    // 0x4C as four bytes gives 4C 00 00 00.
    void Le(uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    std::string out_;
};

// The ANSI form beside the Unicode one: characters past ASCII become '?', as a code page without them shows.
std::string AnsiText(const std::wstring& text)
{
    std::string out;
    // A null inside the text also becomes '?', so it can't end the ANSI string early.
    for (wchar_t c : text)
        out += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

std::string Utf16(const std::wstring& text)
{
    return ToUtf16LeBytes(text);
}

// A count followed by the text, with no terminating null. The count is in UTF-16 units, taken from
// the converted bytes, because a wchar_t may be wider than one unit here. It has 16 bits, hence
// the limit.
void StringData(LinkWriter& out, const std::wstring& text)
{
    std::string units = Utf16(text);
    if (units.size() / 2 > 0xFFFF)
        throw std::length_error("a shell link string is longer than 65535 characters");
    out.U16(static_cast<uint32_t>(units.size() / 2));
    out.Raw(units);
}

bool IsDrivePath(const std::wstring& path)
{
    // Setting bit 0x20 folds an ASCII letter to lower case. The backslash is required, so "C:" and
    // "C:file" don't count as drive paths.
    return path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' && path[2] == L'\\';
}

bool IsSharePath(const std::wstring& path)
{
    // The third character rules out the "\\?\" and "\\.\" device prefixes, which name no server.
    return path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
}

// The link information: a local path with its volume, or a share and the path below it.
std::string LinkInfo(const std::wstring& target)
{
    // Nine 32-bit fields, 36 bytes. Offsets count from the start of the link information, so each
    // one is this size plus the length of the body so far. With "C:\a.exe" the volume is at 36,
    // the ANSI path at 53, the ANSI suffix at 62, the UTF-16 path at 63 and the UTF-16 suffix at
    // 81, 83 bytes in all.
    constexpr uint32_t kHeaderSize = 0x24;
    LinkWriter info;
    std::string body;
    uint32_t flags = 0, volumeOffset = 0, localOffset = 0, networkOffset = 0, suffixOffset = 0, localUnicode = 0, suffixUnicode = 0;
    std::wstring suffix;
    if (IsDrivePath(target)) {
        flags = 1;  // a volume and a local base path
        LinkWriter volume;
        // The volume's own size: four 32-bit fields and the one null byte of the empty label,
        // which starts at 0x10.
        volume.U32(0x11);
        volume.U32(3);  // a fixed drive
        volume.U32(0);  // serial number
        volume.U32(0x10);
        volume.Raw(std::string(1, '\0'));  // no label
        volumeOffset = kHeaderSize;
        body += volume.Take();
        localOffset = kHeaderSize + static_cast<uint32_t>(body.size());
        body += AnsiText(target) + '\0';
    } else {
        flags = 2;  // a share and the path below it
        // Finds the backslash after the share name: in "\\server\share\dir\a.txt" the inner search
        // gives 8 and the outer one 14, so the share is "\\server\share" and the suffix
        // "dir\a.txt".
        size_t shareEnd = target.find(L'\\', target.find(L'\\', 2) + 1);
        std::wstring share = target.substr(0, shareEnd);
        suffix = shareEnd == std::wstring::npos ? std::wstring() : target.substr(shareEnd + 1);
        LinkWriter network;
        std::string name = AnsiText(share) + '\0';
        // Five 32-bit fields (0x14 bytes) come before the name, whose size includes its null.
        network.U32(0x14 + static_cast<uint32_t>(name.size()));
        network.U32(0);
        network.U32(0x14);
        network.U32(0);
        network.U32(0);
        network.Raw(name);
        networkOffset = kHeaderSize;
        body += network.Take();
    }
    // The suffix is written for a drive path too, as an empty string, so its offsets point at a
    // terminator in both forms.
    suffixOffset = kHeaderSize + static_cast<uint32_t>(body.size());
    body += AnsiText(suffix) + '\0';
    if (flags == 1) {
        localUnicode = kHeaderSize + static_cast<uint32_t>(body.size());
        body += Utf16(target) + std::string(2, '\0');
    }
    suffixUnicode = kHeaderSize + static_cast<uint32_t>(body.size());
    body += Utf16(suffix) + std::string(2, '\0');
    // The header goes out last because its size and offsets are known only once the body is
    // complete. An offset left at 0 marks a part this form doesn't have.
    info.U32(kHeaderSize + static_cast<uint32_t>(body.size()));
    info.U32(kHeaderSize);
    info.U32(flags);
    info.U32(volumeOffset);
    info.U32(localOffset);
    info.U32(networkOffset);
    info.U32(suffixOffset);
    info.U32(localUnicode);
    info.U32(suffixUnicode);
    info.Raw(body);
    return info.Take();
}

std::string DarwinBlock(const std::wstring& descriptor)
{
    // One place is kept for the null: 259 characters still leave a zero byte at the end of the
    // 260-byte ANSI field.
    if (descriptor.size() >= kDarwinChars)
        throw std::length_error("an advertised shortcut's descriptor is longer than 259 characters");
    LinkWriter block;
    block.U32(kDarwinBlockSize);
    block.U32(kDarwinSignature);
    std::string ansi = AnsiText(descriptor);
    ansi.resize(kDarwinChars, '\0');
    block.Raw(ansi);
    std::string wide = Utf16(descriptor);
    wide.resize(kDarwinChars * 2, '\0');
    block.Raw(wide);
    return block.Take();
}

} // namespace

std::string ShellLinkBytes(const ShellLink& link)
{
    // Any other target, an empty one included, gets no link information; the link is still written
    // with its remaining parts.
    bool hasTarget = IsDrivePath(link.target) || IsSharePath(link.target);
    uint32_t flags = kIsUnicode;
    if (hasTarget)
        flags |= kHasLinkInfo;
    // This is the order the strings take in the file. They carry no tag of their own, so a reader
    // tells them apart by flag and position alone, and reordering the table would swap their
    // meanings.
    const std::pair<uint32_t, const std::wstring*> strings[] = {
        {kHasName, &link.name}, {kHasRelativePath, &link.relativePath}, {kHasWorkingDir, &link.workingFolder},
        {kHasArguments, &link.arguments}, {kHasIconLocation, &link.iconLocation}};
    for (const auto& [flag, text] : strings)
        if (!text->empty())
            flags |= flag;
    if (!link.darwinId.empty())
        flags |= kHasDarwinId;

    LinkWriter out;
    // The header's size, 76 bytes, counting this field and everything up to the link information.
    out.U32(0x4C);
    // The shell link class: 00021401-0000-0000-C000-000000000046.
    out.Raw(std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16));
    out.U32(flags);
    out.U32(link.targetAttributes);
    // The target's three file times, left at zero for not set.
    out.U64(0);
    out.U64(0);
    out.U64(0);
    out.U32(link.targetSize);
    out.U32(static_cast<uint32_t>(link.iconIndex));
    out.U32(link.showCommand);
    out.U16(link.hotKey);
    out.U16(0);
    out.U32(0);
    out.U32(0);
    if (hasTarget)
        out.Raw(LinkInfo(link.target));
    for (const auto& [flag, text] : strings)
        if (flags & flag)
            StringData(out, *text);
    if (!link.darwinId.empty())
        out.Raw(DarwinBlock(link.darwinId));
    out.U32(0);  // the terminal block
    return out.Take();
}

// For folder "C:\Menu\Sub" and target "C:\Menu\App\a.exe" two parts agree, which gives
// "..\App\a.exe". The result is empty when either path isn't a drive path or the drives differ, as
// no relative path crosses drives.
std::wstring RelativeLinkPath(const std::wstring& folder, const std::wstring& target)
{
    auto parts = [](const std::wstring& path) {
        std::vector<std::wstring> items;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(L'\\', start);
            if (end == std::wstring::npos)
                end = path.size();
            // Empty parts are dropped, so a trailing or doubled backslash doesn't alter the count
            // of levels.
            if (end > start)
                items.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        return items;
    };
    if (!IsDrivePath(folder) || !IsDrivePath(target) || (folder[0] | 0x20) != (target[0] | 0x20))
        return std::wstring();
    auto from = parts(folder), to = parts(target);
    size_t same = 0;
    // The target's last part is never matched, so its name stays in the result even when folder
    // and target are equal: "C:\A" for both gives "..\A".
    while (same < from.size() && same + 1 < to.size() && SameNameNoCase(from[same], to[same]))
        ++same;
    std::wstring relative;
    for (size_t i = same; i < from.size(); ++i)
        relative += L"..\\";
    // The target lies below the folder, so the loop above added nothing and there is no text to
    // lose here.
    if (same == from.size())
        relative = L".\\";
    for (size_t i = same; i < to.size(); ++i)
        relative += to[i] + (i + 1 < to.size() ? L"\\" : L"");
    return relative;
}

} // namespace win32
