// Bitmaps and device contexts of the class library over QImage: copies with raster operations (SRCCOPY,
// SRCINVERT, SRCAND), stretching, and the colour-to-monochrome rules (a source pixel of the background colour
// becomes white) and back (black takes the text colour, white the background colour); filling, text, edges and
// icons drawn with QPainter; icons read from a module's icon groups; the system's menu metrics.
#pragma once

#include "platform/win32/draw_text.h"
#include "platform/win32/gdi_fonts.h"

#include <QImage>

#include <cstddef>
#include <string>

#define SRCCOPY 0x00CC0020u
#define SRCINVERT 0x00660046u
#define SRCAND 0x008800C6u

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define LR_DEFAULTCOLOR 0x0000u
#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u

#define DT_VCENTER 0x00000004u
#define DT_SINGLELINE 0x00000020u
#define DT_CALCRECT 0x00000400u

#define BDR_SUNKENOUTER 0x0002u
#define BDR_RAISEDINNER 0x0004u
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define BF_LEFT 0x0001u
#define BF_TOP 0x0002u
#define BF_RIGHT 0x0004u
#define BF_BOTTOM 0x0008u

#define COLOR_MENU 4
#define COLOR_MENUTEXT 7
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNHIGHLIGHT 20

#define SPI_GETNONCLIENTMETRICS 0x0029u
#define SPI_GETFOREGROUNDLOCKTIMEOUT 0x2000u
#define SPI_SETFOREGROUNDLOCKTIMEOUT 0x2001u
#define SPIF_SENDWININICHANGE 0x0002u

#ifndef RT_GROUP_ICON
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#endif

// An icon: its picture with the transparent pixels of its mask as alpha 0.
struct HICON__ {
    QImage image;
};
typedef HICON__* HICON;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;

struct NONCLIENTMETRICSW {
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTW lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTW lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTW lfMenuFont;
    LOGFONTW lfStatusFont;
    LOGFONTW lfMessageFont;
    int iPaddedBorderWidth;
};
// The record's size without the padded border, as older callers ask for it.
inline constexpr UINT kNonClientMetricsShortSize = static_cast<UINT>(offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth));

extern "C" {

// IMAGE_ICON from the module's icon group (null: the program's own module), the picture of the group closest to
// cx x cy, scaled to it (0 keeps the picture's size). Null with 1814 for no such group, 1812 for a damaged one.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
BOOL DestroyIcon(HICON icon);
// Draws the icon onto a device context of ours (a memory DC's handle), scaled to cx x cy (0: its own size).
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH background, UINT flags);
// SPI_GETNONCLIENTMETRICS: the record filled for the screen's resolution; cbSize must be one of the two sizes.
// SPI_GETFOREGROUNDLOCKTIMEOUT writes the foreground lock time-out (ms) to the DWORD at data;
// SPI_SETFOREGROUNDLOCKTIMEOUT takes it as the value of data. Kept for the session of this program.
BOOL SystemParametersInfoW(UINT action, UINT param, void* data, UINT winIni);

}  // extern "C"

namespace ui {

// The classic scheme's colours, with the menu and selection colours the window stand-in leaves out.
COLORREF SysColor(int index);
// The width the system keeps for a menu entry's check mark, at the screen's resolution.
int MenuCheckMarkWidth();
// The id of the icon a group directory (RT_GROUP_ICON) lists closest to cx x cy (0: any); -1 for a damaged one.
int ChooseIconInGroup(const BYTE* directory, size_t size, int cx, int cy);
// An icon resource's picture: a PNG or a 32- or 24-bit DIB with its AND mask. Null for anything else or damaged.
QImage DecodeIconImage(const BYTE* data, size_t size);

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

// A memory device context: draws into the bitmap selected into it. Without a bitmap it still measures text.
class DC {
public:
    DC();
    ~DC();
    DC(const DC&) = delete;
    DC& operator=(const DC&) = delete;
    HDC GetSafeHdc() const { return reinterpret_cast<HDC>(const_cast<DC*>(this)); }
    // Null for a handle that is no live DC of ours.
    static DC* FromHandle(HDC dc);

    Bitmap* SelectBitmap(Bitmap* bitmap);
    HFONT SelectFont(HFONT font);
    void FillSolidRect(const RECT& rect, COLORREF colour);
    // DrawTextW's rules for the flags used here (DT_CALCRECT, DT_SINGLELINE, DT_VCENTER, DT_CENTER, DT_RIGHT,
    // DT_NOPREFIX, DT_WORDBREAK); the text's height. Disabled draws it embossed in the grey-text colours.
    int DrawText(const std::wstring& text, RECT& rect, UINT format, bool disabled = false);
    // EDGE_ETCHED along the named sides.
    void DrawEdge(const RECT& rect, UINT edge, UINT sides);
    // Draws the picture at (x, y) scaled to cx x cy (0: its own size); disabled draws it greyed.
    bool DrawImage(int x, int y, const QImage& image, int cx, int cy, bool disabled = false);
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
    HFONT font_ = nullptr;
    COLORREF background_ = RGB(255, 255, 255);
    COLORREF text_ = RGB(0, 0, 0);
};

QRgb ToQRgb(COLORREF colour);
COLORREF ToColorRef(QRgb pixel);

}  // namespace ui
