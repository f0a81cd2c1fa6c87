// Reads the program's string tables out of its resource module and converts texts to and from RT_STRING blocks.
#include "platform/win32/string_tables.h"

#include "platform/win32/pe_resources.h"

#include <map>

namespace win32 {

namespace {

// Each level points into the one before: languages into entries, entries into texts. Moving the
// whole store keeps those pointers good, since the vectors hand over their buffers; copying it
// would leave the copy pointing into the original.
struct ProgramStringStore {
    std::vector<std::vector<std::wstring>> texts;  // kept apart so that the entries' pointers stay valid
    std::vector<std::vector<StringTableEntry>> entries;
    std::vector<StringTableLanguage> languages;
};

ProgramStringStore ReadProgramStrings()
{
    std::map<LANGID, std::map<UINT, std::wstring>> byLanguage;
    const ResourceTree& tree = ProgramResources();
    auto strings = tree.find(ResourceKey::Id(6));
    if (strings != tree.end()) {
        for (const auto& [block, languages] : strings->second) {
            // Blocks are numbered from 1, and a string's id is worked out from that number, so a
            // named block or block 0 gives no usable id.
            if (block.isName || block.id == 0)
                continue;
            for (const auto& [language, data] : languages) {
                for (UINT index = 0; index < 16; ++index) {
                    std::wstring text;
                    // Slot 5 of block 3 is string (3 - 1) * 16 + 5 = 37. An empty slot is left
                    // out, as the format writes a missing string the same way.
                    if (ReadStringFromBlock(data.Bytes(), index, text) && !text.empty())
                        byLanguage[language][(block.id - 1u) * 16 + index] = std::move(text);
                }
            }
        }
    }
    std::vector<LANGID> order;
    if (byLanguage.count(1033))
        order.push_back(1033);
    // The map runs in ascending order of language id, so only 1033 has to be taken out of turn.
    for (const auto& [language, texts] : byLanguage)
        if (language != 1033)
            order.push_back(language);
    ProgramStringStore store;
    store.texts.resize(order.size());
    store.entries.resize(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        for (auto& [id, text] : byLanguage[order[i]])
            store.texts[i].push_back(std::move(text));
        // Pointers are taken only now that texts[i] has stopped growing: growth can move the
        // strings, and a short one may keep its characters inside itself. The map still has its
        // ids in the same order, so k matches each id to its text.
        size_t k = 0;
        for (const auto& [id, text] : byLanguage[order[i]])
            store.entries[i].push_back(StringTableEntry{id, store.texts[i][k++].c_str()});
        store.languages.push_back(StringTableLanguage{order[i], store.entries[i].data(), store.entries[i].size()});
    }
    return store;
}

}  // namespace

const std::vector<StringTableLanguage>& ProgramStringTables()
{
    // Read once, on the first call, and kept until the program ends, so callers may hold on to the
    // pointers.
    static const ProgramStringStore store = ReadProgramStrings();
    return store.languages;
}

std::u16string ToUtf16(const std::wstring& text)
{
    std::u16string out;
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
        // 0x200, give 0xDE00.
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
        // Joins only a high unit directly followed by a low one: 0xD83D 0xDE00 gives 0x1F600
        // again. A unit without its partner, also at the end of the text, is passed on as it is.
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
        // The length counts UTF-16 units, not characters, low byte first: "Hi" becomes 02 00 48 00
        // 69 00, and an empty text just 00 00.
        out.push_back(static_cast<BYTE>(units.size()));
        out.push_back(static_cast<BYTE>(units.size() >> 8));
        for (char16_t u : units) {
            out.push_back(static_cast<BYTE>(u));
            out.push_back(static_cast<BYTE>(u >> 8));
        }
    }
    return out;
}

bool ReadStringFromBlock(std::span<const BYTE> block, UINT index, std::wstring& text)
{
    size_t at = 0;
    // A block has no table of offsets, so the strings before `index` are stepped over one by one.
    // What follows the wanted string is not checked, and an index above 15 ends the loop with
    // false.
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
