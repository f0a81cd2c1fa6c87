// Stream names, string pools and table-stream rows of transforms.
#include "platform/installer/transform_format.h"

#include "platform/installer/msi_text.h"
#include "platform/win32/code_page.h"

#include <algorithm>

namespace msi_service::transform_format {

// Converts between the stored bytes of a transform and values in memory. Names are packed into
// code points that hold two characters each, and strings live in a shared pool that rows refer to
// by id. When writing, EncodeRow adds its texts to a StringPoolWriter, and Encode then turns the
// finished pool into its two streams. When reading the order is reversed: the pool must be decoded
// before DecodeRows can size and resolve a row's references. The decoders return nothing when
// lengths or widths do not fit the bytes, so callers get either a whole result or none.
const char* const kStringPoolTable = "_StringPool";
const char* const kStringDataTable = "_StringData";
// An octal escape ends after three digits, so the S that follows stays a letter.
const char* const kSummaryStream = "\005SummaryInformation";

// The size 64 matters beyond its value: a string type with size zero would match IsBinary and be
// handled as a stream placeholder instead of a pool reference.
const std::vector<Column> kTablesCatalogue = {{"Name", kTypeValid | kTypeString | kTypeKey | 64}};
// Table and Number form the key, so both are present in every row, deletions included. Size 2
// makes Number and Type short integers.
const std::vector<Column> kColumnsCatalogue = {{"Table", kTypeValid | kTypeString | kTypeKey | 64},
                                               {"Number", kTypeValid | kTypeKey | 2},
                                               {"Name", kTypeValid | kTypeString | 64},
                                               {"Type", kTypeValid | 2}};

namespace {

// Lies just past the packed ranges: pairs use 0x3800 to 0x47ff and single characters 0x4800 to
// 0x483f, so the mark cannot be mistaken for part of a name.
constexpr char32_t kTableMark = 0x4840;

// Must stay the exact inverse of NameCharacter's alphabet: digits give 0 to 9, capitals 10 to 35,
// small letters 36 to 61. A result of -1 tells Compress to store the character unpacked.
int NameDigit(char32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A') + 10;
    if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 36;
    if (c == '.') return 62;
    if (c == '_') return 63;
    return -1;
}

char NameCharacter(unsigned digit)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
    return alphabet[digit & 0x3f];
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// Packs two characters into one code point, the first in the low six bits. For "Ta", T is 29 and a
// is 36, giving 0x3800 + 29 + (36 << 6) = 0x411d. Characters outside the alphabet are copied as
// they are.
std::string Compress(const std::string& name, bool table)
{
    std::wstring wide = FromUtf8(name);
    std::string out;
    if (table)
        AppendUtf8(out, kTableMark);
    for (size_t i = 0; i < wide.size(); ++i) {
        int first = NameDigit(static_cast<char32_t>(wide[i]));
        if (first < 0) {
            AppendUtf8(out, static_cast<char32_t>(wide[i]));
            continue;
        }
        int second = i + 1 < wide.size() ? NameDigit(static_cast<char32_t>(wide[i + 1])) : -1;
        // The next character is missing or cannot be packed, so this one goes alone. The index is
        // not moved past the next character, which the following pass then copies literally.
        if (second < 0) {
            AppendUtf8(out, 0x4800 + first);
        } else {
            AppendUtf8(out, 0x3800 + first + (second << 6));
            ++i;
        }
    }
    return out;
}

void PutLittleEndian(std::string& out, uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Does no bounds check: callers make sure that offset + bytes lies within the input. The cast
// through unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
uint32_t GetLittleEndian(const std::string& in, size_t offset, unsigned bytes)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(in[offset + i])) << (8 * i);
    return value;
}

// EncodeRow and DecodeRows both take widths from here, which keeps them in step. Binary has to be
// tested first because its type also carries the string bit.
unsigned CellWidth(int type, unsigned bytesPerReference)
{
    if (IsBinary(type))
        return 2;
    if (type & kTypeString)
        return bytesPerReference;
    return IsShortInteger(type) ? 2 : 4;
}

// Decides which columns a row carries. Mask 0x0301 has the low bit set, so the first three columns
// follow; mask 0x0004 means the keys plus the column at index 2. With the low bit clear, column 0
// is present only if it is a key. The test against 32 keeps the shift defined for wide tables.
bool Present(const std::vector<Column>& columns, unsigned mask, size_t i)
{
    if (mask & 1)
        return i < (mask >> 8);
    return IsKey(columns[i].type) || (i < 32 && (mask & (1u << i)));
}

std::string ToCodepage(unsigned codepage, const std::string& utf8, bool& exact)
{
    if (codepage == CP_UTF8)
        return utf8;
    std::wstring wide = FromUtf8(utf8);
    std::string bytes = win32::WideToMultiByte(codepage, wide);
    // Converting back and comparing finds characters the code page replaced or dropped. For UTF-8
    // the flag is left alone, so the caller has to set it to true beforehand.
    exact = win32::MultiByteToWide(codepage, bytes) == wide;
    return bytes;
}

} // namespace

std::string EncodeTableStreamName(const std::string& table) { return Compress(table, true); }
std::string EncodeStreamName(const std::string& name) { return Compress(name, false); }

std::optional<std::string> DecodeTableStreamName(const std::string& stored)
{
    std::wstring wide = FromUtf8(stored);
    if (wide.empty() || static_cast<char32_t>(wide[0]) != kTableMark)
        return std::nullopt;
    std::string name;
    for (size_t i = 1; i < wide.size(); ++i) {
        auto c = static_cast<char32_t>(wide[i]);
        // Undoes Compress: the low six bits are the first character of the pair. 0x411d less
        // 0x3800 is 0x91d, which splits into 29 (T) and 36 (a).
        if (c >= 0x3800 && c < 0x4800) {
            name += NameCharacter((c - 0x3800) & 0x3f);
            name += NameCharacter(((c - 0x3800) >> 6) & 0x3f);
        } else if (c >= 0x4800 && c < 0x4840) {
            name += NameCharacter(c - 0x4800);
        } else {
            AppendUtf8(name, c);
        }
    }
    return name;
}

// Ids start at 1, so the string for an id sits at index id - 1 in both vectors. Each call for a
// known text also raises its reference count, so it should be called once per cell that uses the
// text.
unsigned StringPoolWriter::Id(const std::string& utf8)
{
    if (utf8.empty())
        return 0;
    auto found = ids_.find(utf8);
    if (found != ids_.end()) {
        ++references_[found->second - 1];
        return found->second;
    }
    strings_.push_back(utf8);
    references_.push_back(1);
    unsigned id = static_cast<unsigned>(strings_.size());
    ids_.emplace(utf8, id);
    return id;
}

bool StringPoolWriter::Encode(std::string& pool, std::string& data, std::string* problem) const
{
    pool.clear();
    data.clear();
    // The top bit of the header tells readers that references take three bytes; the other bits
    // hold the code page.
    uint32_t header = codepage_ | (BytesPerReference() == 3 ? 0x80000000u : 0);
    PutLittleEndian(pool, header, 4);
    for (size_t i = 0; i < strings_.size(); ++i) {
        bool exact = true;
        std::string bytes = ToCodepage(codepage_, strings_[i], exact);
        // A string with no bytes must be refused too: a zero length beside a nonzero count is how
        // the pool marks a long string. On failure the two outputs are left partly filled.
        if (!exact || bytes.empty()) {
            if (problem)
                *problem = "the text \"" + strings_[i] + "\" has no form in code page " + std::to_string(codepage_);
            return false;
        }
        uint32_t length = static_cast<uint32_t>(bytes.size());
        unsigned references = std::min<unsigned>(references_[i], 0xffff);
        // A length that needs more than 16 bits takes two pool entries. For 0x12345 the first
        // holds 0 and 1, the second 0x2345 and the reference count. The count is capped because
        // its field has 16 bits.
        if (length >= 0x10000) {
            PutLittleEndian(pool, 0, 2);
            PutLittleEndian(pool, length >> 16, 2);
        }
        PutLittleEndian(pool, length & 0xffff, 2);
        PutLittleEndian(pool, references, 2);
        data += bytes;
    }
    return true;
}

// The pointer refers into the pool's own vector, so it lasts only as long as the pool and its
// strings are left unchanged.
const std::string* StringPool::Lookup(unsigned id) const
{
    if (id == 0 || id >= strings.size() || !strings[id])
        return nullptr;
    return &*strings[id];
}

namespace {

// Code pages whose bytes below 0x80 are ASCII: such a string converts to itself, and most of a package's are.
bool AsciiCompatible(UINT codepage)
{
    return codepage == CP_ACP || codepage == 874 || (codepage >= 932 && codepage <= 950) ||
           (codepage >= 1250 && codepage <= 1258);
}

bool IsAscii(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The bytes of a pool entry as UTF-8.
std::string PoolTextUtf8(unsigned codepage, std::string_view bytes)
{
    UINT converted = codepage == 0 ? CP_ACP : codepage;
    if (converted == CP_UTF8 || (AsciiCompatible(converted) && IsAscii(bytes)))
        return std::string(bytes);
    return ToUtf8(win32::MultiByteToWide(converted, bytes));
}

} // namespace

// Walks the pool once, adding up lengths to find where each string starts. An empty pool is
// accepted with the default code page and width, provided the data is empty as well.
std::optional<StringPoolIndex> IndexStringPool(const std::string& pool, uint64_t dataSize)
{
    // The size limit lets every offset fit 32 bits and keeps a real offset from equalling
    // kNoString.
    if (pool.size() % 4 != 0 || dataSize >= StringPoolIndex::kNoString)
        return std::nullopt;
    StringPoolIndex result;
    if (pool.size() >= 4) {
        uint32_t header = GetLittleEndian(pool, 0, 4);
        result.codepage = header & 0x7fffffff;
        result.bytesPerReference = (header & 0x80000000u) && pool.size() > 4 ? 3 : 2;
    }
    size_t entries = pool.size() / 4;
    uint64_t offset = 0;
    result.offsets.reserve(std::max<size_t>(entries, 1));
    result.lengths.reserve(std::max<size_t>(entries, 1));
    result.offsets.push_back(StringPoolIndex::kNoString);
    result.lengths.push_back(0);
    for (size_t i = 1; i < entries;) {
        uint32_t length = GetLittleEndian(pool, i * 4, 2), references = GetLittleEndian(pool, i * 4 + 2, 2);
        // An unused entry still takes up an id. Without the placeholder, the ids of later strings
        // would shift down by one.
        if (length == 0 && references == 0) {
            result.offsets.push_back(StringPoolIndex::kNoString);
            result.lengths.push_back(0);
            ++i;
            continue;
        }
        // First half of a long string: the count field holds the high 16 bits of the length, and
        // the next entry the low 16 bits. Two pool entries are consumed, but only one id is given
        // out, matching the ids the writer assigns.
        if (length == 0) {
            if (i + 1 >= entries)
                return std::nullopt;
            length = (references << 16) | GetLittleEndian(pool, (i + 1) * 4, 2);
            i += 2;
        } else {
            ++i;
        }
        if (offset + length > dataSize)
            return std::nullopt;
        result.offsets.push_back(static_cast<uint32_t>(offset));
        result.lengths.push_back(length);
        offset += length;
    }
    // Bytes left over after the last string mean the two streams do not belong together.
    if (offset != dataSize)
        return std::nullopt;
    return result;
}

std::optional<std::string> StringPoolIndex::Text(unsigned id, std::string_view data) const
{
    // The offset is compared first so that the subtraction cannot wrap below zero; this covers a
    // data view shorter than the one indexed.
    if (!Has(id) || offsets[id] > data.size() || data.size() - offsets[id] < lengths[id])
        return std::nullopt;
    return PoolTextUtf8(codepage, data.substr(offsets[id], lengths[id]));
}

std::optional<StringPool> DecodeStringPool(const std::string& pool, const std::string& data)
{
    auto index = IndexStringPool(pool, data.size());
    if (!index)
        return std::nullopt;
    StringPool result;
    result.codepage = index->codepage;
    result.bytesPerReference = index->bytesPerReference;
    result.strings.reserve(index->offsets.size());
    result.strings.emplace_back();
    // The index has already checked each range against the data, so the substr calls stay within
    // it. Gaps become empty optionals to keep positions equal to ids.
    for (size_t id = 1; id < index->offsets.size(); ++id) {
        if (index->Has(static_cast<unsigned>(id)))
            result.strings.emplace_back(PoolTextUtf8(index->codepage, std::string_view(data).substr(index->offsets[id], index->lengths[id])));
        else
            result.strings.emplace_back();
    }
    return result;
}

// Expects one cell per column, including those the mask leaves out.
void EncodeRow(const std::vector<Column>& columns, const TransformRow& row, StringPoolWriter& pool, std::string& out)
{
    PutLittleEndian(out, row.mask, 2);
    // Read once, before this row adds its strings, so all its references have one width. The width
    // grows to three bytes at 65,535 strings, and rows match the header from Encode only if the
    // pool does not cross that point after they are written.
    unsigned reference = pool.BytesPerReference();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!Present(columns, row.mask, i))
            continue;
        int type = columns[i].type;
        const Cell& cell = row.cells[i];
        uint32_t value = 0;
        if (IsBinary(type)) {
            value = 0;
        } else if (type & kTypeString) {
            value = cell.kind == Cell::Kind::Null ? 0 : pool.Id(cell.kind == Cell::Kind::Integer ? std::to_string(cell.integer) : cell.text);
        } else if (cell.kind != Cell::Kind::Null) {
            // Zero stands for null, so integers are shifted away from it: a short 1 becomes 0x8001
            // and a long 5 becomes 0x80000005. The lowest value of each width lands on zero and
            // reads back as null, which makes -32767 the smallest usable short.
            value = IsShortInteger(type) ? ((static_cast<uint32_t>(cell.integer) + 0x8000u) & 0xffffu)
                                         : (static_cast<uint32_t>(cell.integer) ^ 0x80000000u);
        }
        PutLittleEndian(out, value, CellWidth(type, reference));
    }
}

// Each pass consumes at least the two mask bytes, so the loop ends even when no columns are
// present. A row cut off in its mask or in a cell rejects the whole stream.
std::optional<std::vector<TransformRow>> DecodeRows(const std::vector<Column>& columns, const StringPool& pool,
                                                    const std::string& bytes)
{
    std::vector<TransformRow> rows;
    size_t offset = 0;
    while (offset < bytes.size()) {
        if (offset + 2 > bytes.size())
            return std::nullopt;
        TransformRow row;
        row.mask = GetLittleEndian(bytes, offset, 2);
        offset += 2;
        if ((row.mask & 1) && (row.mask >> 8) > columns.size())
            return std::nullopt;
        row.cells.resize(columns.size());
        row.present.resize(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!Present(columns, row.mask, i))
                continue;
            int type = columns[i].type;
            unsigned width = CellWidth(type, pool.bytesPerReference);
            if (offset + width > bytes.size())
                return std::nullopt;
            uint32_t value = GetLittleEndian(bytes, offset, width);
            offset += width;
            row.present[i] = true;
            Cell& cell = row.cells[i];
            // The placeholder is skipped and the cell stays null, yet `present` is already set.
            // That flag is what tells a carried binary cell from an absent one.
            if (IsBinary(type))
                continue;
            if (type & kTypeString) {
                // An id without a string leaves the cell null, just as id 0 does; it does not fail
                // the stream.
                if (const std::string* text = pool.Lookup(value)) {
                    cell.kind = Cell::Kind::Text;
                    cell.text = *text;
                }
            } else if (value != 0) {
                cell.kind = Cell::Kind::Integer;
                cell.integer = IsShortInteger(type) ? static_cast<int>(value) - 0x8000 : static_cast<int>(value ^ 0x80000000u);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Joins the table name and the key values with dots, in column order: table "T" with keys "A" and
// 5 gives "T.A.5" before packing. A null key adds only its dot. The cells must be parallel to the
// columns.
std::string BinaryCellStreamName(const std::string& table, const std::vector<Column>& columns, const std::vector<Cell>& cells)
{
    std::string name = table;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!IsKey(columns[i].type))
            continue;
        const Cell& cell = cells[i];
        name += '.';
        name += cell.kind == Cell::Kind::Integer ? std::to_string(cell.integer) : cell.text;
    }
    return EncodeStreamName(name);
}

} // namespace msi_service::transform_format
