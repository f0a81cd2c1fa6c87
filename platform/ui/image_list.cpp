/*
 * Cuts bitmaps into pictures of one size, stores them in a vector and draws them by index. A
 * list's handle is its own address: the constructor registers it and the destructor removes it.
 * The C functions look the handle up before using it, so an unregistered one gives a failure
 * value. Transparency is settled when a picture is added, so drawing needs no mask.
 */
#include "platform/ui/image_list.h"

#include "platform/ui/live_objects.h"

namespace ui {
namespace {

LiveObjects<ImageList>& LiveLists()
{
    // Allocated once and not deleted, so a list destroyed during program exit can still unregister
    // itself.
    static auto* lists = new LiveObjects<ImageList>;
    return *lists;
}

}  // namespace

ImageList::ImageList(int cx, int cy, UINT, int initial, int) : cx_(cx), cy_(cy)
{
    images_.reserve(static_cast<size_t>(std::clamp(initial, 0, 1024)));
    LiveLists().Add(this);
}

ImageList::~ImageList() { LiveLists().Remove(this); }

ImageList* ImageList::FromHandle(HIMAGELIST list) { return LiveLists().Find(list); }

int ImageList::AddMasked(const Bitmap& bitmap, COLORREF mask)
{
    if (bitmap.IsNull() || bitmap.Width() < cx_) return -1;
    const int first = Count();
    const QRgb transparent = ToQRgb(mask) & 0xFFFFFF;
    const int rows = std::min(bitmap.Height(), cy_);
    // A 50-pixel-wide bitmap cut at 16 gives pictures at 0, 16 and 32; the last 2 columns are
    // dropped.
    for (int left = 0; left + cx_ <= bitmap.Width(); left += cx_) {
        QImage picture(cx_, cy_, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cx_; ++x) {
                const QRgb p = bitmap.Image().pixel(left + x, y);
                // CLR_NONE has its low 24 bits all set, so without the first test white would
                // count as transparent.
                if (mask != CLR_NONE && (p & 0xFFFFFF) == transparent) continue;
                picture.setPixel(x, y, p | 0xFF000000u);
            }
        }
        images_.push_back(std::move(picture));
    }
    return first;
}

// The pointer goes into the vector, so a later AddMasked may invalidate it.
const QImage* ImageList::Image(int index) const
{
    return index >= 0 && index < Count() ? &images_[static_cast<size_t>(index)] : nullptr;
}

}  // namespace ui

extern "C" {

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow)
{
    // A positive width also keeps the cutting loop in AddMasked moving forward.
    if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return nullptr;
    return (new ui::ImageList(cx, cy, flags, initial, grow))->Handle();
}

BOOL ImageList_Destroy(HIMAGELIST list)
{
    ui::ImageList* images = ui::ImageList::FromHandle(list);
    if (!images) return FALSE;
    delete images;
    return TRUE;
}

int ImageList_AddMasked(HIMAGELIST list, const ui::Bitmap* bitmap, COLORREF mask)
{
    ui::ImageList* images = ui::ImageList::FromHandle(list);
    return images && bitmap ? images->AddMasked(*bitmap, mask) : -1;
}

int ImageList_GetImageCount(HIMAGELIST list)
{
    ui::ImageList* images = ui::ImageList::FromHandle(list);
    return images ? images->Count() : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy)
{
    ui::ImageList* images = ui::ImageList::FromHandle(list);
    if (!images || !cx || !cy) return FALSE;
    *cx = images->Width();
    *cy = images->Height();
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT)
{
    ui::ImageList* images = ui::ImageList::FromHandle(list);
    ui::DC* target = ui::DC::FromHandle(dc);
    const QImage* picture = images ? images->Image(index) : nullptr;
    return picture && target && target->DrawImage(x, y, *picture, 0, 0) ? TRUE : FALSE;
}

}  // extern "C"
