// Bitmaps and device contexts of the class library over QImage: copies with raster operations (SRCCOPY,
// SRCINVERT, SRCAND), stretching, and the colour-to-monochrome rules (a source pixel of the background colour
// becomes white) and back (black takes the text colour, white the background colour).
#pragma once

#include "platform/win32/draw_text.h"

#include <QImage>

#define SRCCOPY 0x00CC0020u
#define SRCINVERT 0x00660046u
#define SRCAND 0x008800C6u

namespace ui {

class Bitmap {
public:
    Bitmap() = default;
    explicit Bitmap(QImage image) : image_(std::move(image)) {}
    // A monochrome bitmap, all black.
    static Bitmap Monochrome(int width, int height);
    // A colour bitmap of the size.
    static Bitmap Colour(int width, int height);
    bool IsMonochrome() const { return monochrome_; }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    bool IsNull() const { return image_.isNull(); }
    QImage& Image() { return image_; }
    const QImage& Image() const { return image_; }

private:
    QImage image_;
    bool monochrome_ = false;
};

// A memory device context: draws into the bitmap selected into it.
class DC {
public:
    Bitmap* SelectBitmap(Bitmap* bitmap);
    Bitmap* Selected() const { return bitmap_; }
    COLORREF SetBkColor(COLORREF colour);
    COLORREF SetTextColor(COLORREF colour);
    COLORREF GetPixel(int x, int y) const;
    // The source rectangle copied onto the destination's with the raster operation; false for one not supported.
    bool BitBlt(int x, int y, int width, int height, const DC& source, int sourceX, int sourceY, DWORD rop);
    // The same, scaling the source rectangle to the destination's (nearest pixel).
    bool StretchBlt(int x, int y, int width, int height, const DC& source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, DWORD rop);

private:
    QRgb Convert(QRgb pixel, const DC& source) const;

    Bitmap* bitmap_ = nullptr;
    COLORREF background_ = RGB(255, 255, 255);
    COLORREF text_ = RGB(0, 0, 0);
};

QRgb ToQRgb(COLORREF colour);
COLORREF ToColorRef(QRgb pixel);

}  // namespace ui
