#include "platform/ui/gdi.h"

namespace ui {

QRgb ToQRgb(COLORREF colour)
{
    return qRgb(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>((colour >> 16) & 0xFF));
}

COLORREF ToColorRef(QRgb pixel)
{
    return RGB(static_cast<BYTE>(qRed(pixel)), static_cast<BYTE>(qGreen(pixel)), static_cast<BYTE>(qBlue(pixel)));
}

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
    b.image_.fill(Qt::black);
    return b;
}

Bitmap* DC::SelectBitmap(Bitmap* bitmap)
{
    Bitmap* previous = bitmap_;
    bitmap_ = bitmap;
    return previous;
}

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
    if (!bitmap_ || !bitmap_->Image().valid(x, y)) return 0xFFFFFFFFu;
    return ToColorRef(bitmap_->Image().pixel(x, y));
}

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
    return StretchBlt(x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

bool DC::StretchBlt(int x, int y, int width, int height, const DC& source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, DWORD rop)
{
    if (!bitmap_ || !source.bitmap_ || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return false;
    if (rop != SRCCOPY && rop != SRCINVERT && rop != SRCAND) return false;
    QImage& target = bitmap_->Image();
    const QImage& from = source.bitmap_->Image();
    for (int dy = 0; dy < height; ++dy) {
        const int ty = y + dy;
        const int sy = sourceY + static_cast<int>(static_cast<long long>(dy) * sourceHeight / height);
        if (ty < 0 || ty >= target.height() || sy < 0 || sy >= from.height()) continue;
        for (int dx = 0; dx < width; ++dx) {
            const int tx = x + dx;
            const int sx = sourceX + static_cast<int>(static_cast<long long>(dx) * sourceWidth / width);
            if (tx < 0 || tx >= target.width() || sx < 0 || sx >= from.width()) continue;
            const QRgb s = Convert(from.pixel(sx, sy), source);
            const QRgb d = target.pixel(tx, ty);
            QRgb out = s;
            if (rop == SRCINVERT) out = qRgb(qRed(s) ^ qRed(d), qGreen(s) ^ qGreen(d), qBlue(s) ^ qBlue(d));
            if (rop == SRCAND) out = qRgb(qRed(s) & qRed(d), qGreen(s) & qGreen(d), qBlue(s) & qBlue(d));
            if (bitmap_->IsMonochrome()) out = (out & 0xFFFFFF) == 0xFFFFFF ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            target.setPixel(tx, ty, out);
        }
    }
    return true;
}

}  // namespace ui
