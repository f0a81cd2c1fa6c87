/*
 * Composes the picture over the target's pixels in an off-screen bitmap and copies the result back
 * in one blit, keeping size and mask for later calls.
 */
#include "wizard/TransBmp.h"

int CTransBmp::GetWidth()
{
    if (width_ == 0) width_ = Width();
    return width_;
}

int CTransBmp::GetHeight()
{
    if (height_ == 0) height_ = Height();
    return height_;
}

void CTransBmp::DrawTransparent(ui::DC& target, int x, int y)
{
    const int w = GetWidth();
    const int h = GetHeight();
    ui::DC picture;
    picture.SelectBitmap(this);
    if (!mask_) {
        // Pixels of the top-left pixel's colour become 1 (transparent) in the mask, all others 0.
        mask_ = std::make_unique<ui::Bitmap>(ui::Bitmap::Monochrome(w, h));
        ui::DC maskDc;
        maskDc.SelectBitmap(mask_.get());
        picture.SetBkColor(picture.GetPixel(0, 0));
        maskDc.BitBlt(0, 0, w, h, picture, 0, 0, SRCCOPY);
    }
    ui::DC maskDc;
    maskDc.SelectBitmap(mask_.get());
    ui::Bitmap temporary = ui::Bitmap::Colour(w, h);
    ui::DC work;
    work.SelectBitmap(&temporary);
    work.BitBlt(0, 0, w, h, target, x, y, SRCCOPY);
    // White here makes mask bits of 1 white, while bits of 0 take the default black text colour.
    // Target 0x0F XOR picture 0x3C gives 0x33; under white the second XOR restores 0x0F, under
    // black it yields 0x3C.
    work.SetBkColor(RGB(255, 255, 255));
    work.BitBlt(0, 0, w, h, picture, 0, 0, SRCINVERT);
    work.BitBlt(0, 0, w, h, maskDc, 0, 0, SRCAND);
    work.BitBlt(0, 0, w, h, picture, 0, 0, SRCINVERT);
    target.BitBlt(x, y, w, h, work, 0, 0, SRCCOPY);
}
