// Compiles the per-language string sources into tables and converts between them and RT_STRING blocks.
#include "platform/win32/string_tables.h"

namespace win32 {
namespace {

#define KOVO_STRING(id, text) {id, text},
const StringTableEntry kEnglish[] = {
#include "platform/win32/strings/strings_en.inc"
};
const StringTableEntry kGerman[] = {
#include "platform/win32/strings/strings_de.inc"
};
const StringTableEntry kFrench[] = {
#include "platform/win32/strings/strings_fr.inc"
};
const StringTableEntry kJapanese[] = {
#include "platform/win32/strings/strings_ja.inc"
};
const StringTableEntry kKorean[] = {
#include "platform/win32/strings/strings_ko.inc"
};
const StringTableEntry kChinese[] = {
#include "platform/win32/strings/strings_zh.inc"
};
#undef KOVO_STRING

template <size_t N>
StringTableLanguage Table(LANGID language, const StringTableEntry (&entries)[N])
{
    return StringTableLanguage{language, entries, N};
}

}  // namespace

const std::vector<StringTableLanguage>& ProgramStringTables()
{
    static const std::vector<StringTableLanguage> tables = {
        Table(1033, kEnglish), Table(1031, kGerman),   Table(1036, kFrench),
        Table(1041, kJapanese), Table(1042, kKorean), Table(2052, kChinese),
    };
    return tables;
}

std::u16string ToUtf16(const std::wstring& text)
{
    std::u16string out;
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::wstring FromUtf16(const char16_t* units, size_t count)
{
    std::wstring out;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::vector<BYTE> EncodeStringBlock(const std::vector<std::wstring>& texts)
{
    std::vector<BYTE> out;
    for (size_t i = 0; i < 16; ++i) {
        const std::u16string units = i < texts.size() ? ToUtf16(texts[i]) : std::u16string();
        out.push_back(static_cast<BYTE>(units.size()));
        out.push_back(static_cast<BYTE>(units.size() >> 8));
        for (char16_t u : units) {
            out.push_back(static_cast<BYTE>(u));
            out.push_back(static_cast<BYTE>(u >> 8));
        }
    }
    return out;
}

std::vector<BYTE> BuildStringBlock(const StringTableLanguage& table, UINT block)
{
    std::vector<std::wstring> texts(16);
    for (size_t i = 0; i < table.count; ++i)
        if (table.entries[i].id / 16 + 1 == block)
            texts[table.entries[i].id % 16] = table.entries[i].text;
    return EncodeStringBlock(texts);
}

bool ReadStringFromBlock(const std::vector<BYTE>& block, UINT index, std::wstring& text)
{
    size_t at = 0;
    for (UINT i = 0; i <= index && i < 16; ++i) {
        if (at + 2 > block.size())
            return false;
        const size_t length = block[at] | (block[at + 1] << 8);
        at += 2;
        if (at + length * 2 > block.size())
            return false;
        if (i == index) {
            std::u16string units(length, u'\0');
            for (size_t k = 0; k < length; ++k)
                units[k] = static_cast<char16_t>(block[at + 2 * k] | (block[at + 2 * k + 1] << 8));
            text = FromUtf16(units.data(), units.size());
            return true;
        }
        at += length * 2;
    }
    return false;
}

}  // namespace win32
