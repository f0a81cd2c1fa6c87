// The settings every page shares: its graphic, its enabled flag, drawn texts and the text syntax of page values.
#include "config/DialogInfo.h"

#include "app/CabDecompressor.h"
#include "app/InstallerErrors.h"
#include "app/OrlaInstallerApp.h"
#include "app/PathUtilities.h"
#include "config/ConfigLog.h"
#include "config/DistributionBase.h"
#include "config/ResourceModules.h"
#include "config/SplitList.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/pe_resources.h"
#include "toolbox/GeneralUtilities.h"

#include <cstdlib>
#include <cwctype>

namespace {

LONG AbsoluteValue(LONG value) { return value < 0 ? -value : value; }

size_t SkipBlanks(const std::wstring& text, size_t at)
{
    while (at < text.size() && text[at] == L' ')
        ++at;
    return at;
}

// The mask is a switch, not a set of bits: any nonzero mask takes the whole value, zero keeps the
// field of the base font.
void MergeFontField(LONG& field, LONG mask, LONG value)
{
    if (mask != 0)
        field = value;
}

void MergeFontField(BYTE& field, BYTE mask, BYTE value)
{
    if (mask != 0)
        field = value;
}

}  // namespace

// Fields that are not reached keep the caller's numbers. "10,20,x" sets left to 10 and top to 20,
// passes the second comma and answers 6, the place of the x.
size_t ReadRectangleFields(const std::wstring& text, size_t at, RECT& rect)
{
    LONG* fields[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    for (LONG* field : fields) {
        if (at >= text.size() || !std::iswdigit(text[at]))
            break;
        LONG value = 0;
        while (at < text.size() && std::iswdigit(text[at])) {
            // The product is formed in 64 bits so that it cannot overflow, then cut to its low 32
            // bits: 4294967297 ends as 1.
            value = static_cast<LONG>((static_cast<int64_t>(value) * 10 + (text[at] - L'0')) & 0xFFFFFFFF);
            ++at;
        }
        *field = value;
        if (at >= text.size() || text[at] != L',')
            break;
        ++at;
    }
    return at;
}

// Size distances sit above bit 16, so one pixel (65536) outweighs any difference in depth. A 90x36
// bitmap of 24 bits for a 100x36 place on a 32-bit screen scores (10 << 16) + 8 = 655368.
uint32_t CConfigInfo::Graphic::ScoreBitmap(const RECT& placed, LONG bitmapWidth, LONG bitmapHeight, WORD bitmapBits,
                                           WORD screenBits) const
{
    uint32_t score = 0;
    // An axis with an edge that follows the aspect is left out, as its length is known only once a
    // bitmap is chosen.
    if (anchors[0] != AnchorAspect && anchors[1] != AnchorAspect)
        score += static_cast<uint32_t>(AbsoluteValue(AbsoluteValue(placed.right - placed.left) - bitmapWidth)) << 16;
    if (anchors[2] != AnchorAspect && anchors[3] != AnchorAspect)
        score += static_cast<uint32_t>(AbsoluteValue(AbsoluteValue(placed.bottom - placed.top) - bitmapHeight)) << 16;
    // The cast wraps a negative difference: 32 bits on a 24-bit screen give 65528, so at equal
    // size a shallower bitmap wins over a deeper one.
    score += static_cast<WORD>(screenBits - bitmapBits);
    return score;
}

// Each following edge is worked out from its opposite edge and the length of the other axis. A
// 200x50 bitmap in a place 36 high becomes 200 * 36 / 50 = 144 wide. Later steps see the edges the
// earlier ones moved, so their order matters.
void CConfigInfo::Graphic::ApplyAspectEdges(RECT& placed, LONG bitmapWidth, LONG bitmapHeight) const
{
    if (bitmapWidth == 0 || bitmapHeight == 0)
        return;
    if (anchors[0] == AnchorAspect)
        placed.left = placed.right - MulDiv(bitmapWidth, AbsoluteValue(placed.bottom - placed.top), bitmapHeight);
    if (anchors[1] == AnchorAspect)
        placed.right = placed.left + MulDiv(bitmapWidth, AbsoluteValue(placed.bottom - placed.top), bitmapHeight);
    if (anchors[2] == AnchorAspect)
        placed.top = placed.bottom - MulDiv(bitmapHeight, AbsoluteValue(placed.right - placed.left), bitmapWidth);
    if (anchors[3] == AnchorAspect)
        placed.bottom = placed.top + MulDiv(bitmapHeight, AbsoluteValue(placed.right - placed.left), bitmapWidth);
}

// Anchored edges are offsets from the client's edge of the same side, so 0 at the right means
// flush and a negative number stops short of it. The target 0,0,0,36 with left, right and top
// anchored in a client of 500x300 at the origin becomes 0,0,500,36; the unanchored bottom keeps
// its 36.
void CConfigInfo::Graphic::AnchorToClient(RECT& placed, const RECT& client) const
{
    if (anchors[0] == AnchorLeft)
        placed.left += client.left;
    if (anchors[2] == AnchorTop)
        placed.top += client.top;
    if (anchors[1] == AnchorRight)
        placed.right += client.right;
    if (anchors[3] == AnchorBottom)
        placed.bottom += client.bottom;
}

void CConfigInfo::Graphic::Consider(std::unique_ptr<GraphicPicture> picture, std::wstring name, const RECT& placed,
                                    WORD screenBits, uint32_t& best)
{
    // A candidate that did not load leaves no trace in the considered list.
    if (!picture)
        return;
    const uint32_t score =
        ScoreBitmap(placed, picture->Width(), picture->Height(), picture->BitsPerPixel(), screenBits);
    // Must come before the move below, since it still asks the picture for its size and depth.
    considered_.push_back({std::move(name), picture->Width(), picture->Height(), picture->BitsPerPixel(), score});
    // Ties keep the earlier candidate.
    if (score < best) {
        best = score;
        chosen_ = std::move(picture);
    }
}

// The placement is computed anew on every call, but the picture is chosen only while none is held.
// A window that later changes size therefore keeps the bitmap that suited its first drawing, and a
// graphic without any loadable candidate tries them all again each time.
const GraphicPicture* CConfigInfo::Graphic::GetBitmap(GraphicLoader& loader, const RECT& mappedTarget,
                                                      const RECT& client, RECT& placed)
{
    placed = mappedTarget;
    AnchorToClient(placed, client);
    if (!chosen_) {
        considered_.clear();
        const WORD screenBits = loader.ScreenBitsPerPixel();
        // The highest value, so that a loaded candidate with any lower score replaces it.
        // Resources are tried before files, which lets a resource win a tie with a file.
        uint32_t best = UINT32_MAX;
        for (const CResourceRef& resource : resources)
            Consider(loader.LoadResource(module, resource),
                     resource.IsName() ? resource.GetName() : std::to_wstring(resource.GetOrdinal()), placed,
                     screenBits, best);
        for (const std::wstring& file : files)
            Consider(loader.LoadFile(file), file, placed, screenBits, best);
        bitmapRect = chosen_ ? RECT{0, 0, chosen_->Width(), chosen_->Height()} : RECT{0, 0, 0, 0};
    }
    // Has to follow the choice, because the chosen bitmap gives the proportions.
    if (chosen_)
        ApplyAspectEdges(placed, chosen_->Width(), chosen_->Height());
    return chosen_.get();
}

// The second name is built from the member section_, which is declared first and so already
// initialized. A null section gives an empty name and "Dialog".
CConfigInfo::DialogInfo::DialogInfo(CConfigInfo* config, const wchar_t* section)
    : InfoBase(config), section_(section ? section : L""), dialogSection_(section_ + L"Dialog")
{
}

// The record owns its text items and graphics through plain pointers, so pointers handed out by
// GetTextItem and GetGraphicRecord end with it.
CConfigInfo::DialogInfo::~DialogInfo()
{
    for (TextItem* item : textItems_)
        delete item;
    for (Graphic* graphic : graphics_)
        delete graphic;
}

// The Welcome page takes the FullScreen graphic with all four edges anchored to the client; other
// sections take the TopBar graphic, a strip 36 units high along the top edge.
void CConfigInfo::DialogInfo::Read(IniFileErrors::List& problems)
{
    const bool welcome = section_ == L"Welcome";
    const wchar_t* key = welcome ? L"FullScreen" : L"TopBar";
    const RECT target = welcome ? RECT{0, 0, 0, 0} : RECT{0, 0, 0, 36};
    const int anchors[4] = {AnchorLeft, AnchorRight, AnchorTop, welcome ? AnchorBottom : AnchorNone};
    // Read before ReadGraphicsList, which decides by this path whether a cabinet has to be
    // unpacked.
    config_->ReadString(L"Graphics", L"CabPath", graphicsCabinet_, L"", nullptr);
    std::vector<CResourceRef> resources;
    std::vector<std::wstring> files;
    ReadGraphicsList(L"Graphics", key, resources, files);
    const HMODULE custom = GetCustomResourceModule();
    if (!VerifyGraphics(resources, custom, files))
        IniFileErrors::Add(problems, IniResourceNotFound, L"Graphics", key);
    // Added even when a candidate was reported as not found: those that do load can still be
    // drawn.
    AddGraphic(resources, custom, files, target, anchors);

    // Welcome is enabled without asking [Dialogs]; other pages are enabled unless their entry
    // there is 0.
    if (welcome) {
        enabled_ = true;
        return;
    }
    int enabled = 1;
    config_->ReadInt(L"Dialogs", section_.c_str(), enabled, 1, nullptr);
    enabled_ = enabled != 0;
}

void CConfigInfo::DialogInfo::ReadText(const wchar_t* section, const wchar_t* key, HMODULE module, std::wstring& text,
                                       RECT* rect)
{
    std::wstring value;
    config_->ReadString(section, key, value, L"", nullptr);
    // wcstol stops at the first character that is no digit, so "120;10,20" gives the id 120. A
    // value without a leading number gives 0 and is taken as literal text.
    const long id = std::wcstol(value.c_str(), nullptr, 10);
    if (id != 0)
        LoadModuleString(module, static_cast<UINT>(id), text);
    else
        text = value;
    // Only the numbers present are replaced: "120;10,20" changes left and top, while right and
    // bottom stay as the caller set them. A null rect skips this.
    const size_t semicolon = value.find(L';');
    if (rect && semicolon != std::wstring::npos && semicolon + 1 < value.size())
        ReadRectangleFields(value, semicolon + 1, *rect);
}

size_t CConfigInfo::DialogInfo::AddControl(const std::wstring& text, const RECT& rect, const LOGFONTW* mask,
                                           const LOGFONTW* font, int alignment, const COLORREF* color)
{
    auto* item = new TextItem;
    item->text = text;
    item->rect = rect;
    // Without both structures the mask stays zero, and GetTextControl then answers the base font
    // unchanged.
    if (mask && font) {
        item->fontMask = *mask;
        item->font = *font;
    }
    // The flag is separate because the color value 0 is a real color, black.
    if (color) {
        item->color = *color;
        item->hasColor = true;
    }
    // The two lowest bits hold the horizontal alignment: 0 is DT_LEFT, 1 DT_CENTER, 2 DT_RIGHT.
    // The other format bits are kept.
    item->format = (item->format & ~3u) | (static_cast<UINT>(alignment) & 3u);
    textItems_.push_back(item);
    return textItems_.size() - 1;
}

size_t CConfigInfo::DialogInfo::AddTextItem(const std::wstring& text, const RECT& rect, int alignment,
                                            const COLORREF* color)
{
    return AddControl(text, rect, nullptr, nullptr, alignment, color);
}

// Starts from the base font and overlays the fields the item's mask switches on. An index out of
// range answers false and leaves the output parameters untouched.
bool CConfigInfo::DialogInfo::GetTextControl(size_t index, const LOGFONTW& baseFont, std::wstring& text, RECT& rect,
                                             LOGFONTW& font, UINT& format, COLORREF& color) const
{
    if (index >= textItems_.size())
        return false;
    const TextItem& item = *textItems_[index];
    text = item.text;
    rect = item.rect;
    font = baseFont;
    const LOGFONTW& mask = item.fontMask;
    MergeFontField(font.lfHeight, mask.lfHeight, item.font.lfHeight);
    MergeFontField(font.lfWidth, mask.lfWidth, item.font.lfWidth);
    MergeFontField(font.lfEscapement, mask.lfEscapement, item.font.lfEscapement);
    MergeFontField(font.lfOrientation, mask.lfOrientation, item.font.lfOrientation);
    MergeFontField(font.lfWeight, mask.lfWeight, item.font.lfWeight);
    MergeFontField(font.lfItalic, mask.lfItalic, item.font.lfItalic);
    MergeFontField(font.lfUnderline, mask.lfUnderline, item.font.lfUnderline);
    MergeFontField(font.lfStrikeOut, mask.lfStrikeOut, item.font.lfStrikeOut);
    MergeFontField(font.lfCharSet, mask.lfCharSet, item.font.lfCharSet);
    MergeFontField(font.lfOutPrecision, mask.lfOutPrecision, item.font.lfOutPrecision);
    MergeFontField(font.lfClipPrecision, mask.lfClipPrecision, item.font.lfClipPrecision);
    MergeFontField(font.lfQuality, mask.lfQuality, item.font.lfQuality);
    MergeFontField(font.lfPitchAndFamily, mask.lfPitchAndFamily, item.font.lfPitchAndFamily);
    // The first character stands for the whole name, which is copied as a complete array with its
    // terminator.
    if (mask.lfFaceName[0] != 0)
        std::copy(std::begin(item.font.lfFaceName), std::end(item.font.lfFaceName), std::begin(font.lfFaceName));
    format = item.format;
    // An item without its own color asks for the system color at each call, so a changed system
    // setting is picked up.
    color = item.hasColor ? item.color : GetSysColor(COLOR_WINDOWTEXT);
    return true;
}

size_t CConfigInfo::DialogInfo::AddGraphic(const std::vector<CResourceRef>& resources, HMODULE module,
                                           const std::vector<std::wstring>& files, const RECT& target,
                                           const int anchors[4])
{
    auto* graphic = new Graphic;
    graphic->resources = resources;
    graphic->module = module;
    graphic->files = files;
    graphic->target = target;
    // The parameter is a plain pointer in spite of its [4]; the caller must supply four anchors in
    // the order left, right, top, bottom.
    std::copy(anchors, anchors + 4, graphic->anchors);
    graphics_.push_back(graphic);
    return graphics_.size() - 1;
}

void CConfigInfo::DialogInfo::ReadGraphicsList(const wchar_t* section, const wchar_t* key,
                                               std::vector<CResourceRef>& resources, std::vector<std::wstring>& files)
{
    std::wstring value;
    config_->ReadString(section, key, value, L"", nullptr);
    CDistributionBase& distribution = config_->GetDistribution();
    // The flag lives in the distribution, which the page records share through the configuration,
    // so the first record that gets here unpacks the cabinet and the later ones only use its
    // folder.
    if (!graphicsCabinet_.empty() && !distribution.IsGraphicsCabinetExtracted()) {
        const std::wstring cabinet = config_->GetRootPath().GetText() + graphicsCabinet_;
        const wchar_t* stamp = KovoToolbox::GetTimeStampText();
        ConfigLog(16) << L"Decompressing " << graphicsCabinet_ << L". " << (stamp ? stamp : L"") << std::flush;
        COrlaInstallerApp* app = GetOrlaApp();
        std::wstring folder;
        if (app)
            app->CreateTempDirectory(folder);
        distribution.SetGraphicsFolder(folder);
        // Thrown before the extracted flag is set, so the cabinet never counts as unpacked after a
        // failure. A missing application ends here too, which is why app can be used without a
        // check below.
        if (!app || !DecompressCabinet(cabinet.c_str(), folder.c_str()))
            throw OperationAborted(__FILE__, __LINE__, L"Decompressing a cab file failed", L"Initialization aborted.");
        distribution.SetGraphicsCabinetExtracted(true);
        std::wstring pattern = folder;
        AddTrailingBackslash(pattern);
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((pattern + L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            // Registers the unpacked files one by one as temporary files of the application;
            // subdirectories are passed over and not searched.
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    app->AddTempFile((pattern + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    std::vector<std::wstring> items;
    SplitList(value, L',', items);
    for (const auto& item : items) {
        // The dot is tested first. In "logo.bmp,101,70000" the first item becomes a file, 101 an
        // ordinal, and 70000, being above 65535, a resource name.
        if (item.find(L'.') != std::wstring::npos) {
            std::wstring folder = distribution.GetGraphicsFolder();
            // With no graphics folder set, the file name is used exactly as listed.
            if (!folder.empty())
                AddTrailingBackslash(folder);
            files.push_back(folder + item);
        } else if (!item.empty() && item.size() <= 5 &&
                   item.find_first_not_of(L"0123456789") == std::wstring::npos && std::wcstol(item.c_str(), nullptr, 10) <= 0xFFFF) {
            // The checks above limit the number to 16 bits, so the cast loses nothing.
            resources.emplace_back(static_cast<WORD>(std::wcstol(item.c_str(), nullptr, 10)));
        } else {
            resources.emplace_back(item.c_str());
        }
    }
}

bool CConfigInfo::DialogInfo::VerifyGraphics(const std::vector<CResourceRef>& resources, HMODULE module,
                                             const std::vector<std::wstring>& files)
{
    // Empty lists count as complete; one absent resource or file is enough to answer false.
    bool complete = true;
    for (const auto& resource : resources)
        if (!FindResourceW(module, resource.Get(), RT_BITMAP))
            complete = false;
    for (const auto& file : files)
        if (!FileExists(file.c_str()))
            complete = false;
    return complete;
}

// Reads an id or a file name, an optional ';', an optional rectangle, and hands back what follows.
// "120;10,20,300,40;X" loads string 120, sets the rectangle and leaves ";X" in rest.
bool CConfigInfo::DialogInfo::ParseTextSpec(const std::wstring& spec, HMODULE module, CtrlInfo& control,
                                            std::wstring& rest)
{
    if (spec.empty())
        return false;
    const long number = std::wcstol(spec.c_str(), nullptr, 10);
    size_t at = 0;
    bool isIdentifier = false;
    if (number != 0) {
        at = std::to_wstring(number).size();
        const size_t after = SkipBlanks(spec, std::min(at, spec.size()));
        // A number is an id only if nothing but blanks stands between it and the ';' or the end.
        // "120 ;5" is the id 120, while "2files.txt" stops at the f and is read as a file.
        isIdentifier = after >= spec.size() || spec[after] == L';';
    }
    // Without a semicolon find answers npos, which min turns into the length of the text.
    const size_t textEnd = std::min(spec.find(L';'), spec.size());
    if (isIdentifier) {
        LoadModuleString(module, static_cast<UINT>(number), control.text);
        at = std::min(at, spec.size());
    } else {
        const std::wstring file = spec.substr(0, textEnd);
        control.LoadTextFile(MakeAbsolutePath(config_->GetRootPath(), file.c_str()));
        at = textEnd;
    }
    at = SkipBlanks(spec, at);
    if (at < spec.size() && spec[at] == L';')
        ++at;
    at = SkipBlanks(spec, at);
    // A rectangle must begin with a digit. Otherwise the control is marked for its default place
    // and the remaining text goes to rest untouched.
    if (at < spec.size() && std::iswdigit(spec[at])) {
        at = SkipBlanks(spec, ReadRectangleFields(spec, at, control.rect));
        control.defaultRect = false;
    } else {
        control.defaultRect = true;
    }
    rest = spec.substr(at);
    return true;
}
