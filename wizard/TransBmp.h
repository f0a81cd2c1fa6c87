// A picture drawn with the colour of its top-left pixel transparent, through a mask made on first use.
#pragma once

#include "platform/ui/gdi.h"

#include <memory>

class CTransBmp : public ui::Bitmap {
public:
    using ui::Bitmap::Bitmap;
    int GetWidth();
    int GetHeight();
    void DrawTransparent(ui::DC& target, int x, int y);

private:
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<ui::Bitmap> mask_;
};
