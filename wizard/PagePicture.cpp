/*
 * Decodes pictures into 32-bit images that also remember the depth of their source. A resource
 * bitmap and a bitmap file share one path: the file's own header is cut off, and
 * DecodeBitmapResource checks the sizes and puts a fresh header before the data for Qt's reader.
 * Other picture files go straight to Qt. A picture that fails a check or cannot be decoded comes
 * back null.
 */
#include "wizard/PagePicture.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/host_path.h"
#include "platform/win32/pe_resources.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr DWORD kBitfields = 3;
constexpr int64_t kMaxPictureSide = 16384;

// The top byte is widened before its shift: 128 or more shifted by 24 would not fit a signed int.
DWORD Read32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

void Put32(QByteArray& bytes, DWORD value)
{
    for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::unique_ptr<CPagePicture> DecodeBitmapResource(const BYTE* data, size_t size)
{
    if (!data || size < kInfoHeaderSize) return nullptr;
    const DWORD headerSize = Read32(data);
    if (headerSize < kInfoHeaderSize || headerSize > size) return nullptr;
    const WORD bits = Read16(data + 14);
    const DWORD compression = Read32(data + 16);
    // Sides beyond any screen are refused before anything is multiplied or allocated for them.
    const int64_t width = static_cast<int32_t>(Read32(data + 4));
    const int64_t height = static_cast<int32_t>(Read32(data + 8));
    // A negative height marks rows stored top-down; the sign is dropped for the checks only. In 64
    // bits even the smallest 32-bit value can be negated.
    const int64_t rows = height < 0 ? -height : height;
    if (width <= 0 || width > kMaxPictureSide || rows == 0 || rows > kMaxPictureSide || bits == 0 || bits > 32)
        return nullptr;
    DWORD colours = Read32(data + 32);
    // A count of zero stands for the full table of a palette depth: 4 bits give 16 entries, so 64
    // bytes.
    if (colours == 0 && bits <= 8) colours = 1u << bits;
    if (colours > 256) return nullptr;
    size_t offset = headerSize + static_cast<size_t>(colours) * 4;
    // After a plain 40-byte header the three colour masks follow as 12 more bytes; a longer header
    // counts them in its own size.
    if (compression == kBitfields && headerSize == kInfoHeaderSize) offset += 12;
    if (offset > size) return nullptr;
    // Uncompressed rows must all be there: a reader would invent the missing ones.
    if (compression == 0 || compression == kBitfields) {
        // Rows are padded to whole 32-bit units: 10 pixels of 24 bits are 240 bits, which take 8
        // units or 32 bytes.
        const int64_t stride = ((width * bits + 31) / 32) * 4;
        if (stride * rows > static_cast<int64_t>(size - offset))
            return nullptr;
    }
    // The resource is a bitmap file without its file header: put one before it for the image reader.
    QByteArray file;
    file.append("BM", 2);
    Put32(file, static_cast<DWORD>(kFileHeaderSize + size));
    Put32(file, 0);
    // The pixel offset counts from the start of the file: 14 + 40 = 54 for a 24-bit picture
    // without a colour table.
    Put32(file, static_cast<DWORD>(kFileHeaderSize + offset));
    file.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QImage image;
    if (!image.loadFromData(file, "BMP") || image.isNull()) return nullptr;
    // The source depth is passed along because the conversion makes each image 32 bits deep.
    return std::make_unique<CPagePicture>(image.convertToFormat(QImage::Format_ARGB32), bits);
}

std::unique_ptr<GraphicPicture> CPageGraphicLoader::LoadResource(HMODULE module, const CResourceRef& resource)
{
    HRSRC found = FindResourceW(module, resource.Get(), RT_BITMAP);
    if (!found) return nullptr;
    // The leading :: is needed: inside this class the plain name finds the method itself.
    const auto* data = static_cast<const BYTE*>(LockResource(::LoadResource(module, found)));
    return DecodeBitmapResource(data, SizeofResource(module, found));
}

std::unique_ptr<GraphicPicture> CPageGraphicLoader::LoadFile(const std::wstring& path)
{
    // Only a regular file of a picture's size: a pipe would hold the window, a device would never end.
    const std::string host = win32::ToHostPath(path);
    std::error_code error;
    if (host.empty() || !std::filesystem::is_regular_file(host, error)) return nullptr;
    const auto size = std::filesystem::file_size(host, error);
    if (error || size > kMaxPictureBytes) return nullptr;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    DWORD got = 0;
    const BOOL read = ReadFile(file, bytes.data(), static_cast<DWORD>(size), &got, nullptr);
    CloseHandle(file);
    // A file that shrank after its size was taken gives a short read and is refused.
    if (!read || got != size) return nullptr;
    const auto* raw = reinterpret_cast<const BYTE*>(bytes.constData());
    // A bitmap file is read as its resource form; other pictures by their reader, at the depth they decode to.
    if (size > kFileHeaderSize && raw[0] == 'B' && raw[1] == 'M')
        return DecodeBitmapResource(raw + kFileHeaderSize, size - kFileHeaderSize);
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull()) return nullptr;
    // Qt commonly holds opaque colour pictures in 32 bits, so without an alpha channel that depth
    // counts as 24.
    const WORD bits = static_cast<WORD>(image.hasAlphaChannel() ? 32 : image.depth() == 32 ? 24 : image.depth());
    return std::make_unique<CPagePicture>(image.convertToFormat(QImage::Format_ARGB32), bits);
}

WORD CPageGraphicLoader::ScreenBitsPerPixel()
{
    HDC screen = GetDC(nullptr);
    const int bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return static_cast<WORD>(bits);
}
