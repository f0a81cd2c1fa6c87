// Dialog templates: the header, the menu, class and title fields, then the font when the style asks for one.
#include "app/DialogTemplateFont.h"

#include "platform/win32/locale.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"

#include <cstdint>
#include <cwchar>

namespace {

// Tested against the low half of the style, so the same bit serves classic and extended templates.
constexpr uint32_t kSetFontStyle = 0x40;  // DS_SETFONT (DS_SHELLFONT includes it)

// Reads little-endian words of the template without passing its end.
class TemplateReader {
public:
    TemplateReader(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool Word(uint16_t& value)
    {
        // A null buffer, which a failed resource load hands over, fails here on the first read
        // instead of being dereferenced.
        if (!bytes_ || at_ + 2 > size_)
            return false;
        // The low byte comes first: bytes 34 12 give 0x1234. Building the value from single bytes
        // also works at odd addresses.
        value = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
        at_ += 2;
        return true;
    }
    bool Dword(uint32_t& value)
    {
        uint16_t low = 0, high = 0;
        // Two word reads keep the bounds check in one place. A failure after the low word leaves
        // the position advanced, so callers give up rather than retry.
        if (!Word(low) || !Word(high))
            return false;
        value = low | uint32_t(high) << 16;
        return true;
    }
    bool Skip(size_t count)
    {
        if (at_ + count > size_)
            return false;
        at_ += count;
        return true;
    }
    bool Text(std::wstring& text)
    {
        text.clear();
        for (uint16_t unit = 0;;) {
            if (!Word(unit))
                return false;
            if (unit == 0)
                return true;
            text += static_cast<wchar_t>(unit);
        }
    }
    // A name or an ordinal: 0 none, 0xFFFF then the ordinal, else a text.
    bool NameOrOrdinal()
    {
        uint16_t first = 0;
        if (!Word(first))
            return false;
        if (first == 0)
            return true;
        if (first == 0xFFFF)
            return Skip(2);
        std::wstring rest;
        return Text(rest);
    }

private:
    const unsigned char* bytes_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

bool ReadDialogTemplateFont(const unsigned char* bytes, size_t size, std::wstring& face, int& points)
{
    TemplateReader reader(bytes, size);
    uint16_t version = 0, signature = 0;
    if (!reader.Word(version) || !reader.Word(signature))
        return false;
    // These two words mark an extended template. In a classic one they are the style itself:
    // 0x00C8 and 0x80C8 make 0x80C800C8, which has bit 0x40 set.
    const bool extended = version == 1 && signature == 0xFFFF;
    uint32_t style = 0;
    if (extended) {
        uint32_t helpId = 0, exStyle = 0;
        if (!reader.Dword(helpId) || !reader.Dword(exStyle) || !reader.Dword(style))
            return false;
    } else {
        style = version | uint32_t(signature) << 16;
        uint32_t exStyle = 0;
        if (!reader.Dword(exStyle))
            return false;
    }
    // Item count and the four coordinates, then menu, class and title.
    std::wstring title;
    // Ten bytes are five words. The three fields after them vary in length, so they must be read
    // through to reach the font.
    if (!reader.Skip(10) || !reader.NameOrOrdinal() || !reader.NameOrOrdinal() || !reader.Text(title))
        return false;
    if (!(style & kSetFontStyle))
        return false;
    uint16_t size16 = 0;
    if (!reader.Word(size16))
        return false;
    if (extended && !reader.Skip(4))  // weight, italic, character set
        return false;
    // A text cut short leaves its first part in face, so face counts only when the result is true.
    if (!reader.Text(face) || face.empty())
        return false;
    points = size16;
    return true;
}

LOGFONTW MakeDialogLogFont(LANGID language)
{
    std::wstring face = L"MS Sans Serif";
    int points = 8;
    const HINSTANCE resources = AfxGetResourceHandle();
    if (const HRSRC found = FindResourceW(resources, MAKEINTRESOURCEW(233), RT_DIALOG)) {
        const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(resources, found)));
        // Read into separate variables because a failed read may leave a partial face; the
        // defaults then stay whole.
        std::wstring namedFace;
        int namedPoints = 0;
        if (ReadDialogTemplateFont(bytes, SizeofResource(resources, found), namedFace, namedPoints)) {
            face = namedFace;
            points = namedPoints;
        }
    }
    LOGFONTW description{};
    const HDC screen = GetDC(nullptr);
    // Points are 1/72 inch: 8 points at 96 dots per inch give 10.67, rounded to 11. The minus sign
    // asks for character height rather than cell height.
    description.lfHeight = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    description.lfWeight = FW_NORMAL;
    wchar_t codePage[16] = {};
    GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE, codePage, 16);
    CHARSETINFO charset{};
    // With TCI_SRCCODEPAGE the pointer argument carries the code page number itself, so "1252"
    // becomes the pointer value 1252 and nothing is read through it.
    auto* source = reinterpret_cast<DWORD*>(static_cast<uintptr_t>(std::wcstoul(codePage, nullptr, 10)));
    if (TranslateCharsetInfo(source, &charset, TCI_SRCCODEPAGE))
        description.lfCharSet = static_cast<BYTE>(charset.ciCharset);
    // At most 31 characters are copied; the zeroed structure supplies the terminator that copy
    // does not write.
    face.copy(description.lfFaceName, LF_FACESIZE - 1);
    return description;
}
