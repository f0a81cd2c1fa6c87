/*
 * Carries GDI's device contexts, bitmaps and icons on Qt's images and painter. A DC draws into the
 * bitmap selected into it and does nothing, or reports failure, while there is none; its font and
 * colours stay set until replaced. DCs enter themselves in a table of live objects, through which
 * the C functions turn a handle back into an object. An icon travels from the group directory
 * through the choice of a picture and its decoding into a QImage held by the handle, and
 * DrawIconEx passes that image to the DC. Bitmap copies go through one pixel loop, which also
 * converts between colour and monochrome.
 */
#include "platform/ui/gdi.h"

#include "platform/ui/dialog_font.h"
#include "platform/ui/live_objects.h"
#include "platform/win32/last_error.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/winerror.h"

#include <QFontMetrics>
#include <QPainter>

#include <cstring>

namespace ui {
namespace {

// Allocated once and not freed, so a DC destroyed while the program exits can still take itself
// out of the table.
LiveObjects<DC>& LiveDcs()
{
    static auto* dcs = new LiveObjects<DC>;
    return *dcs;
}

int ScreenDpi() { return GetDeviceCaps(GetDC(nullptr), LOGPIXELSY); }

QColor QColorOf(COLORREF colour) { return QColor(ToQRgb(colour)); }

// Put together byte by byte, so the data needs no alignment. The top byte is made unsigned before
// the shift, as it could otherwise reach the sign bit of an int.
uint32_t ReadLe32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t ReadLe16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A 32- or 24-bit icon DIB: the colour rows (bottom up) over the 1-bit AND mask, height counted twice.
QImage DecodeIconDib(const BYTE* data, size_t size)
{
    if (size < 40) return {};
    const uint32_t headerSize = ReadLe32(data);
    const auto width = static_cast<int32_t>(ReadLe32(data + 4));
    const auto doubleHeight = static_cast<int32_t>(ReadLe32(data + 8));
    const uint16_t bits = ReadLe16(data + 14);
    const uint32_t compression = ReadLe32(data + 16);
    // These limits come before the size arithmetic: with at most 256 by 256 pixels the sums below
    // cannot overflow. A negative height, which marks rows stored top down, is refused as well.
    if (headerSize < 40 || headerSize > size || width <= 0 || width > 256 || doubleHeight <= 0 ||
        doubleHeight > 512 || doubleHeight % 2 != 0 || compression != 0 || (bits != 32 && bits != 24))
        return {};
    const int height = doubleHeight / 2;
    // Rows are padded to 4 bytes: 17 pixels of 24 bits are 408 bits and take 52 bytes, and their
    // mask row takes 4.
    const size_t colourStride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    // For 32 by 32 pixels of 32 bits: 40 for the header, 4096 for colours and 128 for the mask,
    // 4264 in all. After this check the loops below stay inside the data.
    const size_t needed = headerSize + colourStride * height + maskStride * height;
    if (needed > size) return {};
    const BYTE* colours = data + headerSize;
    const BYTE* mask = colours + colourStride * height;
    QImage image(width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    if (bits == 32) {
        // If the fourth byte is 0 throughout, the picture has no alpha channel and the mask
        // decides; taking those zeros as alpha would make the whole icon invisible.
        for (int y = 0; y < height && !anyAlpha; ++y)
            for (int x = 0; x < width; ++x)
                if (colours[colourStride * y + x * 4 + 3] != 0) {
                    anyAlpha = true;
                    break;
                }
    }
    for (int y = 0; y < height; ++y) {
        // Row 0 of the image is the last one stored, for colours and mask alike.
        const BYTE* row = colours + colourStride * (height - 1 - y);
        const BYTE* maskRow = mask + maskStride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const BYTE* p = row + x * (bits / 8);
            // The leftmost pixel is the highest bit of its byte, and a set bit hides the pixel.
            // Pixel 10 is bit 5 of byte 1.
            const bool transparent = (maskRow[x / 8] >> (7 - x % 8)) & 1;
            int alpha = transparent ? 0 : 255;
            // A 32-bit picture with an alpha channel says itself what shows.
            if (bits == 32 && anyAlpha) alpha = p[3];
            // The DIB stores blue, green, red, while qRgba takes red first.
            image.setPixel(x, y, qRgba(p[2], p[1], p[0], alpha));
        }
    }
    return image;
}

}  // namespace

// Entries listed here have fixed values, so menus, etched edges and disabled text look the same
// whatever GetSysColor returns for them.
COLORREF SysColor(int index)
{
    switch (index) {
    case COLOR_MENU: return RGB(212, 208, 200);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(10, 36, 106);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNSHADOW: return RGB(128, 128, 128);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    default: return GetSysColor(index);
    }
}

// Reads a 6-byte header and entries of 14 bytes, and returns the chosen entry's icon id, or -1 for
// a directory that is damaged, empty or not of icons. Ids are 16-bit values, so -1 cannot be one
// of them.
int ChooseIconInGroup(const BYTE* directory, size_t size, int cx, int cy)
{
    constexpr size_t kEntry = 14;
    if (!directory || size < 6 || ReadLe16(directory + 2) != 1) return -1;
    const int count = ReadLe16(directory + 4);
    // The whole table is checked against the size once, so the loop can read its entries without
    // further tests.
    if (count == 0 || 6 + kEntry * static_cast<size_t>(count) > size) return -1;
    // The picture closest in size to the one asked for, the deepest colours among equals.
    int best = -1;
    long long bestScore = 0;
    for (int i = 0; i < count; ++i) {
        const BYTE* entry = directory + 6 + kEntry * static_cast<size_t>(i);
        // A side is stored in one byte, where 0 stands for 256.
        const int w = entry[0] ? entry[0] : 256;
        const int h = entry[1] ? entry[1] : 256;
        // A pixel of difference weighs 1000, a bit of depth takes off 1. Asked for 32 by 32, an
        // entry of that size scores -32 with 32 bits and -8 with 8, while 48 by 48 with 32 bits
        // scores 31968. A side asked for as 0 is left out.
        const long long score = (cx ? std::abs(w - cx) : 0) * 1000LL + (cy ? std::abs(h - cy) : 0) * 1000LL - ReadLe16(entry + 6);
        // The strict comparison keeps the earlier entry when scores are equal.
        if (best < 0 || score < bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return ReadLe16(directory + 6 + kEntry * static_cast<size_t>(best) + 12);
}

// 13 pixels at 96 dpi; at 144 dpi the 19.5 is rounded to 20.
int MenuCheckMarkWidth() { return MulDiv(13, ScreenDpi(), 96); }

// The first 8 bytes decide between PNG and DIB. Data that cannot be read gives a null image, which
// the caller must test for.
QImage DecodeIconImage(const BYTE* data, size_t size)
{
    static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!data) return {};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        // The PNG reader takes any size a header claims: look at the header first.
        if (size < 24) return {};
        // PNG stores width and height with the high byte first, unlike the DIB's fields, so
        // ReadLe32 does not fit here.
        const uint32_t w = (data[16] << 24) | (data[17] << 16) | (data[18] << 8) | data[19];
        const uint32_t h = (data[20] << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
        if (w == 0 || h == 0 || w > 256 || h > 256) return {};
        QImage image;
        // The cap of 16 MB keeps the size within an int.
        if (!image.loadFromData(data, static_cast<int>(std::min<size_t>(size, 1u << 24)), "PNG")) return {};
        // Gives the same pixel format as the DIB path.
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    return DecodeIconDib(data, size);
}

// COLORREF keeps red in its low byte, QRgb in its third: 0x000000FF becomes 0xFFFF0000. The result
// is opaque.
QRgb ToQRgb(COLORREF colour)
{
    return qRgb(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>((colour >> 16) & 0xFF));
}

// The reverse of ToQRgb; the alpha value is lost.
COLORREF ToColorRef(QRgb pixel)
{
    return RGB(static_cast<BYTE>(qRed(pixel)), static_cast<BYTE>(qGreen(pixel)), static_cast<BYTE>(qBlue(pixel)));
}

// The pixels are kept as 32-bit colours all the same. It is the flag that makes Convert and
// StretchBlt hold the bitmap to black and white.
Bitmap Bitmap::Monochrome(int width, int height)
{
    Bitmap b(QImage(width, height, QImage::Format_RGB32));
    b.image_.fill(Qt::black);
    b.monochrome_ = true;
    return b;
}

Bitmap Bitmap::Colour(int width, int height)
{
    Bitmap b(QImage(width, height, QImage::Format_RGB32));
    // A new QImage has undefined contents, so it has to be filled before pixels are read or
    // combined.
    b.image_.fill(Qt::black);
    return b;
}

DC::DC() { LiveDcs().Add(this); }

DC::~DC() { LiveDcs().Remove(this); }

// Searches the table of live DCs and does not just cast the handle; a DC leaves the table in its
// destructor.
DC* DC::FromHandle(HDC dc) { return LiveDcs().Find(dc); }

// Returns the old font so that the caller can select it again. The DC does not delete fonts.
HFONT DC::SelectFont(HFONT font)
{
    const HFONT previous = font_;
    font_ = font;
    return previous;
}

void DC::FillSolidRect(const RECT& rect, COLORREF colour)
{
    if (!bitmap_ || bitmap_->IsNull()) return;
    QPainter painter(&bitmap_->Image());
    // A RECT's right and bottom lie just outside, so 0 to 10 fills ten pixels.
    painter.fillRect(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top), QColorOf(colour));
}

// With DT_CALCRECT it measures and changes rect, which works without a bitmap. Otherwise it draws
// and leaves rect alone. Both ways return the text's height.
int DC::DrawText(const std::wstring& text, RECT& rect, UINT format, bool disabled)
{
    const QFont font = QFontFromHandle(font_);
    const QFontMetrics metrics(font);
    QString shown = QString::fromStdWString(text);
    int flags = 0;
    if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
    else shown.replace('&', "&&");
    // DT_SINGLELINE wins over DT_WORDBREAK, and vertical centring below applies to single lines
    // alone.
    if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
    else if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    flags |= ((format & DT_SINGLELINE) && (format & DT_VCENTER)) ? Qt::AlignVCenter : Qt::AlignTop;
    // A rectangle turned inside out becomes an empty box. Adding 0L makes both arguments of max a
    // long.
    const QRect box(rect.left, rect.top, std::max(0L + rect.right - rect.left, 0L), std::max(0L + rect.bottom - rect.top, 0L));
    if (format & DT_CALCRECT) {
        // Wrapped text is measured within the given width; other text gets a width of about a
        // million pixels, so that it is not limited by the box.
        const int width = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE) ? std::max(box.width(), 1) : 1 << 20;
        const QRect needed = metrics.boundingRect(QRect(rect.left, rect.top, width, 1 << 20), flags & ~Qt::AlignVCenter, shown);
        // Just the size of the measured box is used, since alignment may have shifted its
        // position. Left and top stay the caller's.
        rect.right = rect.left + needed.width();
        // At least one line high, so empty text still yields a usable height.
        rect.bottom = rect.top + std::max(needed.height(), metrics.height());
        return rect.bottom - rect.top;
    }
    if (!bitmap_ || bitmap_->IsNull()) return 0;
    QPainter painter(&bitmap_->Image());
    painter.setFont(font);
    if (disabled) {
        // Embossed as the system draws a disabled entry: a light copy one pixel down and right, then grey.
        painter.setPen(QColorOf(SysColor(COLOR_BTNHIGHLIGHT)));
        painter.drawText(box.translated(1, 1), flags, shown);
        painter.setPen(QColorOf(SysColor(COLOR_BTNSHADOW)));
    } else {
        painter.setPen(QColorOf(text_));
    }
    QRect drawn;
    painter.drawText(box, flags, shown, &drawn);
    return drawn.height();
}

void DC::DrawEdge(const RECT& rect, UINT edge, UINT sides)
{
    // The etched edge is the one style drawn; for others nothing happens.
    if (!bitmap_ || bitmap_->IsNull() || edge != EDGE_ETCHED) return;
    QPainter painter(&bitmap_->Image());
    const QColor dark = QColorOf(SysColor(COLOR_BTNSHADOW));
    const QColor light = QColorOf(SysColor(COLOR_BTNHIGHLIGHT));
    // The last row and column inside the rectangle: for 0 to 10, r is 9.
    const int l = rect.left, t = rect.top, r = rect.right - 1, b = rect.bottom - 1;
    // A groove is a dark line with a light one below or to the right of it. With top at 5 the dark
    // line is on row 5, the light one on row 6. Where sides meet, the one drawn later covers the
    // corner.
    if (sides & BF_TOP) {
        painter.setPen(dark);
        painter.drawLine(l, t, r, t);
        painter.setPen(light);
        painter.drawLine(l, t + 1, r, t + 1);
    }
    if (sides & BF_BOTTOM) {
        painter.setPen(dark);
        painter.drawLine(l, b - 1, r, b - 1);
        painter.setPen(light);
        painter.drawLine(l, b, r, b);
    }
    if (sides & BF_LEFT) {
        painter.setPen(dark);
        painter.drawLine(l, t, l, b);
        painter.setPen(light);
        painter.drawLine(l + 1, t, l + 1, b);
    }
    if (sides & BF_RIGHT) {
        painter.setPen(dark);
        painter.drawLine(r - 1, t, r - 1, b);
        painter.setPen(light);
        painter.drawLine(r, t, r, b);
    }
}

// A cx or cy of 0 or less takes the image's own measure for that side; other sizes scale the
// picture.
bool DC::DrawImage(int x, int y, const QImage& image, int cx, int cy, bool disabled)
{
    if (!bitmap_ || bitmap_->IsNull() || image.isNull()) return false;
    const int width = cx > 0 ? cx : image.width();
    const int height = cy > 0 ? cy : image.height();
    // Works on a copy, so greying does not alter the caller's image, and the format keeps alpha
    // for the blending below.
    QImage picture = image.convertToFormat(QImage::Format_ARGB32);
    if (disabled) {
        // Greyed: every shown pixel becomes a light shade of its brightness.
        for (int py = 0; py < picture.height(); ++py)
            for (int px = 0; px < picture.width(); ++px) {
                const QRgb p = picture.pixel(px, py);
                // Maps brightness 0 to 255 onto 128 to 255: black becomes mid grey and white stays
                // white.
                const int grey = 128 + qGray(p) / 2;
                picture.setPixel(px, py, qRgba(grey, grey, grey, qAlpha(p)));
            }
    }
    QPainter painter(&bitmap_->Image());
    painter.drawImage(QRect(x, y, width, height), picture);
    return true;
}

// The DC keeps a bare pointer and does not delete the bitmap, which must therefore live as long as
// it is selected. Null deselects it.
Bitmap* DC::SelectBitmap(Bitmap* bitmap)
{
    Bitmap* previous = bitmap_;
    bitmap_ = bitmap;
    return previous;
}

// Matters to copies in both directions: in a source DC it names the colour that becomes white, in
// a destination DC the colour that white becomes.
COLORREF DC::SetBkColor(COLORREF colour)
{
    const COLORREF previous = background_;
    background_ = colour;
    return previous;
}

COLORREF DC::SetTextColor(COLORREF colour)
{
    const COLORREF previous = text_;
    text_ = colour;
    return previous;
}

COLORREF DC::GetPixel(int x, int y) const
{
    // All bits set is GDI's mark for an invalid colour, returned without a bitmap or outside it.
    if (!bitmap_ || !bitmap_->Image().valid(x, y)) return 0xFFFFFFFFu;
    return ToColorRef(bitmap_->Image().pixel(x, y));
}

// Both DCs must have a bitmap; StretchBlt checks that before it calls. Alpha is masked out of the
// comparisons, and bitmaps of the same kind pass pixels through unchanged.
QRgb DC::Convert(QRgb pixel, const DC& source) const
{
    const bool toMono = bitmap_->IsMonochrome() && !source.bitmap_->IsMonochrome();
    const bool fromMono = !bitmap_->IsMonochrome() && source.bitmap_->IsMonochrome();
    // Colour to monochrome: the source's background colour is white, everything else black.
    if (toMono) return (pixel & 0xFFFFFF) == (ToQRgb(source.background_) & 0xFFFFFF) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    // Monochrome to colour: black takes the destination's text colour, white its background colour.
    if (fromMono) return (pixel & 0xFFFFFF) == 0 ? ToQRgb(text_) : ToQRgb(background_);
    return pixel;
}

bool DC::BitBlt(int x, int y, int width, int height, const DC& source, int sourceX, int sourceY, DWORD rop)
{
    // With equal sizes the scaling maps each pixel to itself.
    return StretchBlt(x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

bool DC::StretchBlt(int x, int y, int width, int height, const DC& source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, DWORD rop)
{
    // Mirroring through negative sizes is not supported and fails like an empty area, before a
    // pixel is touched.
    if (!bitmap_ || !source.bitmap_ || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return false;
    if (rop != SRCCOPY && rop != SRCINVERT && rop != SRCAND) return false;
    QImage& target = bitmap_->Image();
    const QImage& from = source.bitmap_->Image();
    for (int dy = 0; dy < height; ++dy) {
        const int ty = y + dy;
        // Takes the source row at the scaled position without blending: 2 rows stretched to 4 are
        // read as 0, 0, 1, 1. The product is computed in 64 bits to avoid overflow.
        const int sy = sourceY + static_cast<int>(static_cast<long long>(dy) * sourceHeight / height);
        // Parts outside either bitmap are skipped, and the call still succeeds.
        if (ty < 0 || ty >= target.height() || sy < 0 || sy >= from.height()) continue;
        for (int dx = 0; dx < width; ++dx) {
            const int tx = x + dx;
            const int sx = sourceX + static_cast<int>(static_cast<long long>(dx) * sourceWidth / width);
            if (tx < 0 || tx >= target.width() || sx < 0 || sx >= from.width()) continue;
            // The conversion comes before the raster operation, so XOR and AND combine values in
            // the destination's own colours.
            const QRgb s = Convert(from.pixel(sx, sy), source);
            const QRgb d = target.pixel(tx, ty);
            QRgb out = s;
            if (rop == SRCINVERT) out = qRgb(qRed(s) ^ qRed(d), qGreen(s) ^ qGreen(d), qBlue(s) ^ qBlue(d));
            // White in the source keeps the target's pixel and black clears it, which is how a
            // mask cuts out a shape.
            if (rop == SRCAND) out = qRgb(qRed(s) & qRed(d), qGreen(s) & qGreen(d), qBlue(s) & qBlue(d));
            // Brings the result back to two colours: whatever is not pure white becomes black.
            if (bitmap_->IsMonochrome()) out = (out & 0xFFFFFF) == 0xFFFFFF ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            target.setPixel(tx, ty, out);
        }
    }
    return true;
}

}  // namespace ui

extern "C" {

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT)
{
    // Handles icons alone, with sides up to 256; a side of 0 means the picture's own size.
    if (type != IMAGE_ICON || cx < 0 || cy < 0 || cx > 256 || cy > 256) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto module = reinterpret_cast<HMODULE>(instance);
    HRSRC group = FindResourceW(module, name, RT_GROUP_ICON);
    if (!group) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    // A null directory also gives -1, so it needs no test of its own.
    const int iconId = ui::ChooseIconInGroup(directory, SizeofResource(module, group), cx, cy);
    if (iconId < 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // The group lists ids alone; the picture is a separate resource in the same module.
    HRSRC picture = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(iconId)), RT_ICON);
    const auto* bytes = picture ? static_cast<const BYTE*>(LockResource(LoadResource(module, picture))) : nullptr;
    QImage image = bytes ? ui::DecodeIconImage(bytes, SizeofResource(module, picture)) : QImage();
    if (image.isNull()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const int width = cx ? cx : image.width();
    const int height = cy ? cy : image.height();
    // Each side is settled separately: a picture of 32 by 32 asked for as 0 by 16 becomes 32 by
    // 16.
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The handle owns the decoded image, and the caller must release it with DestroyIcon.
    auto* icon = new HICON__{std::move(image)};
    return icon;
}

BOOL DestroyIcon(HICON icon)
{
    if (!icon) return FALSE;
    delete icon;
    return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT flags)
{
    ui::DC* target = ui::DC::FromHandle(dc);
    // Needs the DI_IMAGE flag; the frame number and the brush are ignored.
    if (!target || !icon || !(flags & DI_IMAGE)) return FALSE;
    return target->DrawImage(x, y, icon->image, cx, cy) ? TRUE : FALSE;
}

BOOL SystemParametersInfoW(UINT action, UINT, void* data, UINT)
{
    // The system's default: 200 seconds without input before another program may take the foreground.
    static DWORD foregroundLockTimeout = 200000;
    if (action == SPI_SETFOREGROUNDLOCKTIMEOUT) {
        // For this action the value is passed in the pointer argument itself and must not be read
        // through it; the query below writes through the pointer.
        foregroundLockTimeout = static_cast<DWORD>(reinterpret_cast<uintptr_t>(data));
        return TRUE;
    }
    if (action == SPI_GETFOREGROUNDLOCKTIMEOUT && data) {
        *static_cast<DWORD*>(data) = foregroundLockTimeout;
        return TRUE;
    }
    if (action != SPI_GETNONCLIENTMETRICS || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* metrics = static_cast<NONCLIENTMETRICSW*>(data);
    // The caller must have set cbSize beforehand: it tells which of the two accepted lengths of
    // the structure its buffer has.
    const UINT size = metrics->cbSize;
    if (size != sizeof(NONCLIENTMETRICSW) && size != kNonClientMetricsShortSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NONCLIENTMETRICSW filled{};
    const int dpi = ui::ScreenDpi();
    // The measures are given for 96 dpi: 16 becomes 24 at 144 dpi.
    auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    LOGFONTW font{};
    GetObjectW(ui::DefaultDialogFont(), sizeof font, &font);
    filled.cbSize = size;
    filled.iBorderWidth = 1;
    filled.iScrollWidth = filled.iScrollHeight = scaled(16);
    filled.iCaptionWidth = filled.iCaptionHeight = scaled(18);
    filled.iSmCaptionWidth = scaled(12);
    filled.iSmCaptionHeight = scaled(15);
    filled.iMenuWidth = filled.iMenuHeight = scaled(18);
    filled.lfCaptionFont = font;
    filled.lfCaptionFont.lfWeight = FW_BOLD;
    filled.lfSmCaptionFont = filled.lfCaptionFont;
    filled.lfMenuFont = filled.lfStatusFont = filled.lfMessageFont = font;
    // Filled in a full local structure first, then copied by the caller's size, so that the
    // shorter form is not written past its end.
    std::memcpy(metrics, &filled, size);
    return TRUE;
}

}  // extern "C"
