// The pictures a page draws, loaded for the page's choice of a graphic (CConfigInfo::Graphic::GetBitmap): RT_BITMAP
// resources of the distribution's module and bitmap files of the graphics folder, with their colour depth.
#pragma once

#include "config/DialogInfo.h"
#include "platform/ui/gdi.h"

class CPagePicture : public GraphicPicture {
public:
    CPagePicture(QImage image, WORD bits) : bitmap_(std::move(image)), bits_(bits) {}
    LONG Width() const override { return bitmap_.Width(); }
    LONG Height() const override { return bitmap_.Height(); }
    WORD BitsPerPixel() const override { return bits_; }
    const ui::Bitmap& Bitmap() const { return bitmap_; }

private:
    ui::Bitmap bitmap_;
    WORD bits_;
};

class CPageGraphicLoader : public GraphicLoader {
public:
    // Files larger than this are not read: no page picture needs more.
    static constexpr size_t kMaxPictureBytes = 64u << 20;

    std::unique_ptr<GraphicPicture> LoadResource(HMODULE module, const CResourceRef& resource) override;
    std::unique_ptr<GraphicPicture> LoadFile(const std::wstring& path) override;
    WORD ScreenBitsPerPixel() override;
};

// A device-independent bitmap as a resource holds it (BITMAPINFOHEADER, colour table, bits): its picture and
// depth. Null for a damaged one.
std::unique_ptr<CPagePicture> DecodeBitmapResource(const BYTE* data, size_t size);
