#include "platform/ui/dialog_template.h"

#include "platform/win32/pe_resources.h"

#include <cstring>

namespace ui {
namespace {

// Reads little-endian fields from a bounded buffer; any read past the end marks the reader failed.
class TemplateReader {
public:
    TemplateReader(const BYTE* bytes, size_t size) : bytes_(bytes), size_(size) {}
    bool ok() const { return ok_; }
    size_t offset() const { return offset_; }

    WORD Word()
    {
        if (!Need(2)) return 0;
        const WORD v = static_cast<WORD>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
        offset_ += 2;
        return v;
    }
    DWORD Dword()
    {
        const DWORD low = Word();
        return low | (static_cast<DWORD>(Word()) << 16);
    }
    short Short() { return static_cast<short>(Word()); }
    BYTE Byte()
    {
        if (!Need(1)) return 0;
        return bytes_[offset_++];
    }
    std::wstring Text()
    {
        std::wstring text;
        for (;;) {
            const WORD c = Word();
            if (!ok_ || c == 0) return text;
            text.push_back(static_cast<wchar_t>(c));
        }
    }
    // A name or an ordinal (0xFFFF then the number); none is 0x0000.
    std::wstring NameOrOrdinal(WORD& ordinal)
    {
        ordinal = 0;
        if (!Need(2)) return {};
        const WORD first = static_cast<WORD>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
        if (first == 0) {
            offset_ += 2;
            return {};
        }
        if (first == 0xFFFF) {
            offset_ += 2;
            ordinal = Word();
            return {};
        }
        return Text();
    }
    void AlignDword()
    {
        const size_t aligned = (offset_ + 3) & ~size_t{3};
        offset_ = aligned <= size_ ? aligned : size_;
    }
    std::vector<BYTE> Bytes(size_t n)
    {
        if (!Need(n)) return {};
        std::vector<BYTE> out(bytes_ + offset_, bytes_ + offset_ + n);
        offset_ += n;
        return out;
    }

private:
    bool Need(size_t n)
    {
        if (!ok_ || n > size_ - offset_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const BYTE* bytes_;
    size_t size_;
    size_t offset_ = 0;
    bool ok_ = true;
};

std::wstring PredefinedClass(WORD ordinal)
{
    switch (ordinal) {
    case 0x80: return L"Button";
    case 0x81: return L"Edit";
    case 0x82: return L"Static";
    case 0x83: return L"ListBox";
    case 0x84: return L"ScrollBar";
    case 0x85: return L"ComboBox";
    default: return L"#" + std::to_wstring(ordinal);
    }
}

}  // namespace

std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* bytes, size_t size)
{
    if (!bytes) return std::nullopt;
    TemplateReader r(bytes, size);
    DialogTemplate t;
    const WORD version = r.Word();
    const WORD signature = r.Word();
    t.extended = version == 1 && signature == 0xFFFF;
    if (t.extended) {
        t.helpId = r.Dword();
        t.exStyle = r.Dword();
        t.style = r.Dword();
    } else {
        t.style = static_cast<DWORD>(version) | (static_cast<DWORD>(signature) << 16);
        t.exStyle = r.Dword();
    }
    const WORD count = r.Word();
    t.x = r.Short();
    t.y = r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    WORD ordinal = 0;
    t.menu = r.NameOrOrdinal(ordinal);
    if (ordinal) t.menu = L"#" + std::to_wstring(ordinal);
    t.className = r.NameOrOrdinal(ordinal);
    if (ordinal) t.className = L"#" + std::to_wstring(ordinal);
    t.caption = r.Text();
    constexpr DWORD kSetFont = 0x40;
    if (t.style & kSetFont) {
        t.hasFont = true;
        t.pointSize = r.Word();
        if (t.extended) {
            t.weight = r.Word();
            t.italic = r.Byte() != 0;
            t.charset = r.Byte();
        }
        t.face = r.Text();
    }
    if (!r.ok()) return std::nullopt;
    for (WORD i = 0; i < count; ++i) {
        r.AlignDword();
        DialogItemTemplate item;
        if (t.extended) {
            item.helpId = r.Dword();
            item.exStyle = r.Dword();
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = r.Short();
        item.y = r.Short();
        item.cx = r.Short();
        item.cy = r.Short();
        item.id = t.extended ? r.Dword() : r.Word();
        item.className = r.NameOrOrdinal(ordinal);
        if (ordinal) item.className = PredefinedClass(ordinal);
        item.title = r.NameOrOrdinal(item.titleOrdinal);
        const WORD extra = r.Word();
        item.creationData = r.Bytes(extra);
        if (!r.ok()) return std::nullopt;
        t.items.push_back(std::move(item));
    }
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, LPCWSTR name)
{
    HRSRC found = FindResourceW(module, name, RT_DIALOG);
    if (!found) return std::nullopt;
    HGLOBAL data = LoadResource(module, found);
    const auto* bytes = static_cast<const BYTE*>(LockResource(data));
    return ParseDialogTemplate(bytes, SizeofResource(module, found));
}

}  // namespace ui
