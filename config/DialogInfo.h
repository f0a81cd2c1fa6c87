// CConfigInfo::DialogInfo: what every wizard page's settings share (section, enabled flag, drawn texts with their
// fonts, drawn bitmaps with their placement, the text syntax of page values); page records derive from it.
#pragma once

#include "config/ConfigInfo.h"
#include "config/CtrlInfo.h"
#include "config/ResourceRef.h"
#include "platform/win32/draw_text.h"
#include "platform/win32/gdi_fonts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum GraphicAnchor { AnchorNone = 0, AnchorLeft = 1, AnchorRight = 2, AnchorTop = 3, AnchorBottom = 4, AnchorAspect = 5 };

class CConfigInfo::TextItem {
public:
    std::wstring text;
    LOGFONTW fontMask{};
    LOGFONTW font{};
    COLORREF color = 0;
    bool hasColor = false;
    RECT rect{0, 0, 0, 0};
    UINT format = DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_WORD_ELLIPSIS;
};

// A candidate picture of a graphic, as the window side loaded it.
class GraphicPicture {
public:
    virtual ~GraphicPicture() = default;
    virtual LONG Width() const = 0;
    virtual LONG Height() const = 0;
    virtual WORD BitsPerPixel() const = 0;
};

// Loads a graphic's candidates for the window that draws it: RT_BITMAP resources of a module and bitmap files.
// Null for one that does not load.
class GraphicLoader {
public:
    virtual ~GraphicLoader() = default;
    virtual std::unique_ptr<GraphicPicture> LoadResource(HMODULE module, const CResourceRef& resource) = 0;
    virtual std::unique_ptr<GraphicPicture> LoadFile(const std::wstring& path) = 0;
    virtual WORD ScreenBitsPerPixel() = 0;
};

class CConfigInfo::Graphic {
public:
    // One candidate of the choice: the resource or file, its size and depth, its score.
    struct Candidate {
        std::wstring name;
        LONG width;
        LONG height;
        WORD bits;
        uint32_t score;
    };

    // Left, right, top, bottom.
    int anchors[4] = {0, 0, 0, 0};
    std::vector<CResourceRef> resources;
    std::vector<std::wstring> files;
    HMODULE module = nullptr;
    RECT target{0, 0, 0, 0};
    RECT bitmapRect{0, 0, 0, 0};

    // A candidate bitmap's score against the target (lower is better): size distances unless an edge follows the
    // aspect, plus how much deeper than the screen it is.
    uint32_t ScoreBitmap(const RECT& placed, LONG bitmapWidth, LONG bitmapHeight, WORD bitmapBits, WORD screenBits) const;
    // The target's edges that follow the chosen bitmap's aspect ratio, in the order left, right, top, bottom.
    void ApplyAspectEdges(RECT& placed, LONG bitmapWidth, LONG bitmapHeight) const;
    // The target in window pixels: the rectangle already mapped from dialog units, edges anchored to the client.
    void AnchorToClient(RECT& placed, const RECT& client) const;
    // The picture to draw and where: the target (mapped to pixels) anchored to the client, the best-scoring
    // candidate chosen on the first call that loads any and kept for the process, then the aspect edges.
    // Null while no candidate loads; the bitmap rectangle is then all zero.
    const GraphicPicture* GetBitmap(GraphicLoader& loader, const RECT& mappedTarget, const RECT& client, RECT& placed);
    // The candidates of the choice, in the order they were tried.
    const std::vector<Candidate>& Considered() const { return considered_; }

private:
    void Consider(std::unique_ptr<GraphicPicture> picture, std::wstring name, const RECT& placed, WORD screenBits,
                  uint32_t& best);

    std::unique_ptr<GraphicPicture> chosen_;
    std::vector<Candidate> considered_;
};

class CConfigInfo::DialogInfo : public CConfigInfo::InfoBase {
public:
    // A null section makes a record without a name (the notification-check record).
    DialogInfo(CConfigInfo* config, const wchar_t* section);
    ~DialogInfo() override;
    void Read(IniFileErrors::List& problems) override;

    // A page text: a string id of the module, or the value as written; its optional ";left,top,right,bottom"
    // overrides the caller's rectangle. ResourceNotFound for an id the module lacks.
    void ReadText(const wchar_t* section, const wchar_t* key, HMODULE module, std::wstring& text, RECT* rect);
    size_t AddControl(const std::wstring& text, const RECT& rect, const LOGFONTW* mask, const LOGFONTW* font,
                      int alignment, const COLORREF* color);
    size_t AddTextItem(const std::wstring& text, const RECT& rect, int alignment, const COLORREF* color);
    size_t GetTextControlCount() const { return textItems_.size(); }
    bool GetTextControl(size_t index, const LOGFONTW& baseFont, std::wstring& text, RECT& rect, LOGFONTW& font,
                        UINT& format, COLORREF& color) const;
    const TextItem* GetTextItem(size_t index) const { return index < textItems_.size() ? textItems_[index] : nullptr; }
    size_t AddGraphic(const std::vector<CResourceRef>& resources, HMODULE module, const std::vector<std::wstring>& files,
                      const RECT& target, const int anchors[4]);
    size_t GetGraphicCount() const { return graphics_.size(); }
    const Graphic* GetGraphicRecord(size_t index) const { return index < graphics_.size() ? graphics_[index] : nullptr; }
    // The graphic keeps the bitmap its first drawing chose.
    Graphic* GetGraphicRecord(size_t index) { return index < graphics_.size() ? graphics_[index] : nullptr; }
    // The key's ',' list: items with a '.' are files of the graphics folder, others resource ids or names.
    void ReadGraphicsList(const wchar_t* section, const wchar_t* key, std::vector<CResourceRef>& resources,
                          std::vector<std::wstring>& files);
    bool VerifyGraphics(const std::vector<CResourceRef>& resources, HMODULE module, const std::vector<std::wstring>& files);
    // A control's text from a string id or a file, and its optional rectangle; false for an empty specification.
    bool ParseTextSpec(const std::wstring& spec, HMODULE module, CtrlInfo& control, std::wstring& rest);

    const std::wstring& GetSectionName() const { return section_; }
    const std::wstring& GetDialogSectionName() const { return dialogSection_; }
    const std::wstring& GetGraphicsCabinetPath() const { return graphicsCabinet_; }
    bool IsEnabled() const { return enabled_; }

protected:
    std::vector<TextItem*> textItems_;
    std::vector<Graphic*> graphics_;
    std::wstring section_;
    std::wstring dialogSection_;
    std::wstring graphicsCabinet_;
    bool enabled_ = false;
};

// Up to four decimal numbers separated by ',' into left, top, right and bottom, stopping at the first field that
// does not begin with a digit; answers where reading stopped.
size_t ReadRectangleFields(const std::wstring& text, size_t at, RECT& rect);
