// Image lists of the common controls: pictures of one size kept side by side, added from a bitmap with one
// colour standing for "transparent", drawn by index.
#pragma once

#include "platform/ui/gdi.h"

#include <vector>

#define ILC_MASK 0x0001u
#define ILC_COLOR32 0x0020u
#define ILD_NORMAL 0x0000u
#define ILD_TRANSPARENT 0x0001u
#define CLR_NONE 0xFFFFFFFFu

struct HIMAGELIST__;
typedef HIMAGELIST__* HIMAGELIST;

namespace ui {

class ImageList {
public:
    ImageList(int cx, int cy, UINT flags, int initial, int grow);
    ~ImageList();
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;

    HIMAGELIST Handle() const { return reinterpret_cast<HIMAGELIST>(const_cast<ImageList*>(this)); }
    // Null for a handle that is no live list.
    static ImageList* FromHandle(HIMAGELIST list);

    // The bitmap cut into pictures of the list's width (a narrower bitmap gives none); pixels of the mask colour
    // become transparent. The index of the first added, or -1.
    int AddMasked(const Bitmap& bitmap, COLORREF mask);
    int Count() const { return static_cast<int>(images_.size()); }
    int Width() const { return cx_; }
    int Height() const { return cy_; }
    // Null for an index outside the list.
    const QImage* Image(int index) const;

private:
    int cx_;
    int cy_;
    std::vector<QImage> images_;
};

}  // namespace ui

extern "C" {

// Null for a size outside 1..256.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_AddMasked(HIMAGELIST list, const ui::Bitmap* bitmap, COLORREF mask);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Onto a device context of ours; FALSE for an index outside the list.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

}  // extern "C"
