// Package checks over our own compound-file reader. libmsi trusts every size, index and chain in a
// file; whatever it would index with is bounded here first.
#include "platform/installer/package_check.h"

#include "platform/installer/stream_name_limit.h"

#include "platform/installer/compound_file_reader.h"
#include "platform/installer/msi_defs.h"
#include "platform/installer/record_object.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/neutral_codepage.h"
#include "platform/installer/transform_format.h"
#include "platform/installer/transform_writer.h"
#include "platform/win32/code_page.h"

#include <gsf/gsf-msole-utils.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

namespace msi_service {

using namespace transform_format;

struct StoredTables::Data {
    CompoundFileReader file;
    StringPoolIndex pool;
    std::map<std::string, std::vector<Column>> tables;
    std::map<std::string, size_t> rows;
    std::mutex mutex;
    std::optional<std::string> poolData;  // the check's reading, else read when a table is first read
    std::map<std::string, std::string> tableStreams;  // every table's rows as the check read them
    std::string tableBytes;               // a table the check did not keep, one at a time
    std::string tableBytesOf;             // the table whose stream tableBytes holds; empty when none
    std::vector<int8_t> plain;            // per string: unknown (-1), plain ASCII (1), or not (0)
    std::map<std::string, std::shared_ptr<const StoredTables::Cells>> cells;

    // A table's stream: the check's reading, else read into tableBytes, where a table read again straight after
    // is not read from the file again. Null when it cannot be read.
    const std::string* LoadTableBytes(const std::string& table);

    bool Plain(uint32_t id)
    {
        if (plain.empty())
            plain.assign(pool.offsets.size(), -1);
        return plain[id] >= 0 ? plain[id] == 1 : FirstPlain(id);
    }
    // Asked once per string; the answers are kept in `plain`, which must be sized.
    bool FirstPlain(uint32_t id)
    {
        plain[id] = 1;
        if (pool.offsets[id] > poolData->size() || poolData->size() - pool.offsets[id] < pool.lengths[id])
            plain[id] = 0;
        for (uint32_t i = 0; plain[id] && i < pool.lengths[id]; ++i) {
            const auto byte = static_cast<unsigned char>((*poolData)[pool.offsets[id] + i]);
            if (byte == 0 || byte >= 0x80)
                plain[id] = 0;
        }
        return plain[id] == 1;
    }
};

namespace {

constexpr uint64_t kMaxSystemStream = 256u << 20;  // larger pools or catalogues are no real package's

uint32_t PoolLe(const std::string& s, size_t at, unsigned bytes)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return value;
}

// A stored column's little-endian cells of `width` bytes from `start` on, one per slot of `column`: a loop per
// width, since every cell of every table read passes here.
template <unsigned width>
void DecodeCells(const unsigned char* bytes, std::vector<uint32_t>& column)
{
    static_assert(std::endian::native == std::endian::little, "cells of 2 and 4 bytes are loaded as they lie");
    for (uint32_t& value : column) {
        if constexpr (width == 2 || width == 4) {
            std::conditional_t<width == 2, uint16_t, uint32_t> cell;
            std::memcpy(&cell, bytes, width);
            value = cell;
        } else {
            value = 0;
            for (unsigned i = 0; i < width; ++i)
                value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        }
        bytes += width;
    }
}

void DecodeColumn(const std::string& table, size_t start, unsigned width, std::vector<uint32_t>& column)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(table.data()) + start;
    switch (width) {
    case 2: DecodeCells<2>(bytes, column); break;
    case 3: DecodeCells<3>(bytes, column); break;
    case 4: DecodeCells<4>(bytes, column); break;
    default:
        for (size_t row = 0; row < column.size(); ++row)
            column[row] = PoolLe(table, start + row * width, width);
    }
}

unsigned EffectiveCodepage(unsigned codepage)
{
    return codepage == 0 ? NeutralCodepage() : codepage;
}

// The summary properties libmsi reads as texts (title to revision number, and the creating application): one
// stored with another type leaves libmsi a text pointer made of that value's bytes.
bool SummaryPropertyIsText(uint32_t id)
{
    return (id >= 2 && id <= 9) || id == 18;
}

// What a summary property must be stored as when its type does not fit it ("a text", "an integer", "a time"), or
// empty. Integers are the code page, the page, word and character counts and the security; times are last
// printed, created and last saved. libmsi writes the value of a text found where it expects an integer or a time
// over the text's pointer and frees that pointer when the handle closes.
std::string SummaryTypeMismatch(uint32_t id, uint32_t type)
{
    const bool integer = type == 2 || type == 3, time = type == 64;
    if (SummaryPropertyIsText(id) && type != 30)
        return "a text";
    if ((id == 1 || id == 14 || id == 15 || id == 16 || id == 19) && !integer)
        return "an integer";
    if ((id == 11 || id == 12 || id == 13) && !time)
        return "a time";
    return {};
}

// The summary information: a property set whose every offset and length stays inside the stream, and whose texts,
// integers and times are stored as such.
bool CheckSummaryStream(const std::string& s, std::string& problem)
{
    auto fail = [&](const std::string& what) {
        problem = "summary information: " + what;
        return false;
    };
    if (s.size() < 48 || PoolLe(s, 0, 2) != 0xFFFE)
        return fail("no property set header");
    uint32_t sections = PoolLe(s, 24, 4);
    if (sections == 0 || sections > (s.size() - 28) / 20)
        return fail("impossible count of sections");
    for (uint32_t k = 0; k < sections; ++k) {
        uint32_t offset = PoolLe(s, 28 + 20 * k + 16, 4);
        if (offset < 28 || offset > s.size() || s.size() - offset < 8)
            return fail("a section lies outside the stream");
        uint32_t size = PoolLe(s, offset, 4), count = PoolLe(s, offset + 4, 4);
        if (size < 8 || size > s.size() - offset)
            return fail("a section is larger than the stream");
        if (count > (size - 8) / 8)
            return fail("impossible count of properties");
        for (uint32_t p = 0; p < count; ++p) {
            uint32_t id = PoolLe(s, offset + 8 + 8 * p, 4), at = PoolLe(s, offset + 12 + 8 * p, 4);
            if (at < 8 || at > size || size - at < 8)
                return fail("property " + std::to_string(id) + " lies outside its section");
            if (id == 0)
                continue;  // the dictionary has no type word
            uint32_t type = PoolLe(s, offset + at, 4) & 0xFFFF;
            uint32_t need = 8;
            switch (type) {
            case 2: case 3:  // 16- and 32-bit integers
                break;
            case 64:  // a file time
                need = 12;
                break;
            case 30: {  // a narrow text: its length with the terminator, then the bytes
                uint32_t length = PoolLe(s, offset + at + 4, 4);
                if (length == 0)
                    return fail("the text of property " + std::to_string(id) + " has no length");
                if (length > size - at - 8)
                    return fail("the text of property " + std::to_string(id) + " runs past its section");
                break;
            }
            default:
                return fail("property " + std::to_string(id) + " has the unknown type " + std::to_string(type));
            }
            if (const std::string expected = SummaryTypeMismatch(id, type); !expected.empty())
                return fail("property " + std::to_string(id) + " is " + expected + " stored with the type " +
                            std::to_string(type));
            if (size - at < need)
                return fail("property " + std::to_string(id) + " runs past its section");
        }
    }
    return true;
}

// A code page libgsf has a converter for: libmsi can read the pool's strings.
bool KnownCodepage(unsigned codepage)
{
    if (codepage == 0)
        return true;
    if (codepage > 0xFFFF)
        return false;
    GIConv converter = gsf_msole_iconv_open_for_import(static_cast<int>(codepage));
    if (converter == reinterpret_cast<GIConv>(-1))
        return false;
    g_iconv_close(converter);
    return true;
}

using ColumnInfo = StoredTables::Column;

class DatabaseStreams {
public:
    DatabaseStreams(const CompoundFileReader& file, std::string& problem) : file_(file), problem_(problem) {}

    // What a database's check found, for reading its tables later.
    void HandOver(StoredTables::Data& data)
    {
        data.pool = std::move(*pool_);
        data.tables = std::move(tables_);
        data.rows = std::move(rows_);
        // The rows' readers need both, and the check has read each byte of them once already.
        data.poolData = std::move(dataBytes_);
        data.tableStreams = std::move(streams_);
    }

    bool Check(bool transform)
    {
        if (!ReadPool(transform))
            return false;
        if (transform)
            return true;  // a transform's table streams are rows of changes, read as it is applied
        if (!ReadTables() || !ReadColumns())
            return false;
        return CheckTableStreams();
    }

private:
    bool Fail(const std::string& what)
    {
        problem_ = what;
        return false;
    }

    std::optional<std::string> Table(const std::string& name) { return file_.ReadStream(EncodeTableStreamName(name), kMaxSystemStream); }
    bool HasTable(const std::string& name) { return file_.Streams().count(EncodeTableStreamName(name)) != 0; }

    bool ReadPool(bool transform)
    {
        auto poolBytes = Table(kStringPoolTable);
        dataBytes_ = Table(kStringDataTable);
        if (!poolBytes || !dataBytes_)
            return Fail(HasTable(kStringPoolTable) && HasTable(kStringDataTable) ? "string pool: too large" : "string pool: missing");
        if (poolBytes->size() >= 4) {
            unsigned codepage = PoolLe(*poolBytes, 0, 4) & 0x7FFFFFFF;
            if (!KnownCodepage(codepage))
                return Fail("string pool: unknown code page " + std::to_string(codepage));
        }
        // Lengths only: the rows need no more than to know an id names a string.
        pool_ = IndexStringPool(*poolBytes, dataBytes_->size());
        if (!pool_)
            return Fail("string pool: lengths do not match its data");
        if (transform) {
            // The strings as stored, before any conversion.
            for (size_t id = 1; id < pool_->offsets.size(); ++id)
                if (pool_->Has(static_cast<unsigned>(id)) &&
                    !BytesValidInCodepage(pool_->codepage, std::string_view(*dataBytes_).substr(pool_->offsets[id], pool_->lengths[id])))
                    return Fail("string pool: a string is not valid in code page " + std::to_string(pool_->codepage));
        }
        return true;
    }

    // A string reference of a column: 0 (null) or a string of the pool.
    bool StringAt(const std::string& stream, size_t at, std::string* out, bool allowNull)
    {
        uint32_t id = PoolLe(stream, at, pool_->bytesPerReference);
        if (id == 0)
            return allowNull;
        if (!out || !dataBytes_)
            return pool_->Has(id) && !out;
        auto text = pool_->Text(id, *dataBytes_);
        if (!text)
            return false;
        *out = std::move(*text);
        return true;
    }

    bool ReadTables()
    {
        if (!HasTable("_Tables"))
            return true;
        auto bytes = Table("_Tables");
        unsigned width = pool_->bytesPerReference;
        if (!bytes || bytes->size() % width != 0)
            return Fail("_Tables: its size fits no whole number of rows");
        for (size_t at = 0; at < bytes->size(); at += width) {
            std::string name;
            if (!StringAt(*bytes, at, &name, false))
                return Fail("_Tables: a name is no string of the pool");
            if (!tables_.emplace(name, std::vector<ColumnInfo>{}).second)
                return Fail("_Tables: the table " + name + " is listed twice");
        }
        return true;
    }

    bool ReadColumns()
    {
        if (!HasTable("_Columns"))
            return tables_.empty() || Fail("_Columns: missing");
        auto bytes = Table("_Columns");
        unsigned reference = pool_->bytesPerReference, width = 2 * reference + 4;
        if (!bytes || bytes->size() % width != 0)
            return Fail("_Columns: its size fits no whole number of rows");
        size_t rows = bytes->size() / width;
        // Stored column by column: the table names, the numbers, the column names, the types.
        size_t numbers = rows * reference, names = rows * (reference + 2), types = rows * (2 * reference + 2);
        for (size_t r = 0; r < rows; ++r) {
            std::string table;
            ColumnInfo column;
            if (!StringAt(*bytes, r * reference, &table, false) || !StringAt(*bytes, names + r * reference, &column.name, false))
                return Fail("_Columns: a table or column name is no string of the pool");
            uint32_t number = PoolLe(*bytes, numbers + 2 * r, 2), type = PoolLe(*bytes, types + 2 * r, 2);
            if (number <= 0x8000 || type == 0)
                return Fail("_Columns: a column of " + table + " lacks its number or type");
            column.number = static_cast<int>(number) - 0x8000;
            column.type = static_cast<int>(type) - 0x8000;
            column.listed = r;
            if (!(column.type & kTypeString) && (column.type & kTypeSizeMask) != 2 && (column.type & kTypeSizeMask) != 4 &&
                (column.type & kTypeSizeMask) != 1)
                return Fail("_Columns: column " + column.name + " of " + table + " has an unknown integer size");
            auto found = tables_.find(table);
            if (found == tables_.end())
                return Fail("_Columns: names the table " + table + " that _Tables lacks");
            found->second.push_back(std::move(column));
        }
        for (auto& [table, columns] : tables_) {
            if (columns.empty())
                return Fail("_Columns: the table " + table + " has no columns");
            std::sort(columns.begin(), columns.end(), [](const ColumnInfo& a, const ColumnInfo& b) { return a.number < b.number; });
            for (size_t i = 0; i < columns.size(); ++i)
                if (columns[i].number != static_cast<int>(i) + 1)
                    return Fail("_Columns: the columns of " + table + " are not numbered 1 to " + std::to_string(columns.size()));
        }
        return true;
    }

    bool CheckTableStreams()
    {
        unsigned reference = pool_->bytesPerReference;
        for (const auto& [table, columns] : tables_) {
            std::string stored = EncodeTableStreamName(table);
            auto size = file_.Streams().find(stored);
            if (size == file_.Streams().end())
                continue;  // no rows
            std::vector<unsigned> widths;
            unsigned rowWidth = 0;
            for (const auto& column : columns) {
                unsigned width = IsBinary(column.type) ? 2 : (column.type & kTypeString) ? reference
                               : (column.type & kTypeSizeMask) <= 2 ? 2 : 4;
                widths.push_back(width);
                rowWidth += width;
            }
            if (size->second % rowWidth != 0)
                return Fail("table " + table + ": its size fits no whole number of rows of its columns");
            std::string& tableBytes = streams_[table];
            if (!file_.ReadStreamInto(stored, tableBytes, kMaxSystemStream))
                return Fail("table " + table + ": too large");
            size_t rows = tableBytes.size() / rowWidth, at = 0;
            if (rows > 0)
                rows_[table] = rows;
            for (size_t c = 0; c < columns.size(); ++c) {
                bool text = (columns[c].type & kTypeString) && !IsBinary(columns[c].type);
                for (size_t r = 0; text && r < rows; ++r)
                    if (!StringAt(tableBytes, at + r * widths[c], nullptr, true))
                        return Fail("table " + table + ": column " + columns[c].name + " refers to no string of the pool");
                at += rows * widths[c];
            }
        }
        return true;
    }

    const CompoundFileReader& file_;
    std::string& problem_;
    std::optional<StringPoolIndex> pool_;
    std::optional<std::string> dataBytes_;
    std::map<std::string, std::vector<ColumnInfo>> tables_;
    std::map<std::string, size_t> rows_;
    std::map<std::string, std::string> streams_;  // each table's stream as read
};

} // namespace

const std::string* StoredTables::Data::LoadTableBytes(const std::string& table)
{
    if (auto kept = tableStreams.find(table); kept != tableStreams.end())
        return &kept->second;
    if (tableBytesOf == table)
        return &tableBytes;
    tableBytesOf.clear();
    if (!file.ReadStreamInto(EncodeTableStreamName(table), tableBytes, kMaxSystemStream))
        return nullptr;
    tableBytesOf = table;
    return &tableBytes;
}


namespace {

// libmsi converts between UTF-8 and the pool's code page through libgsf's converters; asking the same
// converters is the only sure answer to what it can store.
std::optional<std::string> ConvertLikeLibmsi(GIConv converter, std::string_view text)
{
    if (converter == reinterpret_cast<GIConv>(-1))
        return std::nullopt;
    gsize written = 0;
    gchar* out = g_convert_with_iconv(text.data(), static_cast<gssize>(text.size()), converter, nullptr, &written, nullptr);
    g_iconv_close(converter);
    if (out == nullptr)
        return std::nullopt;
    std::string result(out, written);
    g_free(out);
    return result;
}

} // namespace

std::optional<size_t> StoredLength(unsigned codepage, std::wstring_view text)
{
    for (wchar_t c : text) {
        auto point = static_cast<uint32_t>(c);
        if ((point >= 0xD800 && point < 0xE000) || point > 0x10FFFF)
            return std::nullopt;
    }
    std::string utf8 = ToUtf8(text);
    if (utf8.empty())
        return 0;
    auto stored = ConvertLikeLibmsi(gsf_msole_iconv_open_codepage_for_export(static_cast<int>(EffectiveCodepage(codepage))), utf8);
    if (!stored)
        return std::nullopt;
    return stored->size();
}

bool BytesValidInCodepage(unsigned codepage, std::string_view bytes)
{
    if (bytes.empty())
        return true;
    return ConvertLikeLibmsi(gsf_msole_iconv_open_for_import(static_cast<int>(EffectiveCodepage(codepage))), bytes).has_value();
}

UINT CheckPackageFile(const std::string& hostPath, PackageKind kind, std::string& problem,
                      std::shared_ptr<const StoredTables>* tables)
{
    std::error_code ec;
    if (hostPath.empty() || !std::filesystem::exists(hostPath, ec) || !std::filesystem::is_regular_file(hostPath, ec))
        return ERROR_OPEN_FAILED;
    auto stored = std::make_shared<StoredTables>();
    CompoundFileReader& file = stored->data_->file;
    if (!file.Open(hostPath, problem))
        return ERROR_INSTALL_PACKAGE_INVALID;
    bool transformClass = std::equal(kTransformClassId.begin(), kTransformClassId.end(), file.RootClassId().begin());
    if (kind == PackageKind::SummaryHolder)
        kind = transformClass ? PackageKind::Transform : PackageKind::Database;
    if (kind == PackageKind::Database && transformClass) {
        problem = "a transform, not a database";
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    for (const auto& stream : file.Streams()) {
        // libmsi decodes every stream's name when it lists _Streams: one it cannot take would overflow it.
        if (DecodedStreamNameLength(stream.first) > kLongestLibmsiStreamName) {
            problem = "a stream name longer than " + std::to_string(kLongestLibmsiStreamName) + " bytes";
            return ERROR_INSTALL_PACKAGE_INVALID;
        }
    }
    if (file.Streams().count(kSummaryStream)) {
        auto summary = file.ReadStream(kSummaryStream, kMaxSystemStream);
        if (!summary || !CheckSummaryStream(*summary, problem)) {
            if (!summary)
                problem = "summary information: too large";
            return ERROR_INSTALL_PACKAGE_INVALID;
        }
    }
    if (kind == PackageKind::Transform && file.HasStorages()) {
        problem = "a transform holding storages";
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    if (kind == PackageKind::Patch && !file.Streams().count(EncodeTableStreamName(kStringPoolTable)))
        return ERROR_SUCCESS;  // a patch without tables of its own: its transforms are checked where applied
    DatabaseStreams streams(file, problem);
    if (!streams.Check(kind == PackageKind::Transform))
        return ERROR_INSTALL_PACKAGE_INVALID;
    if (tables && kind == PackageKind::Database) {
        streams.HandOver(*stored->data_);
        *tables = std::move(stored);
    }
    return ERROR_SUCCESS;
}

StoredTables::StoredTables() : data_(std::make_unique<Data>()) {}
StoredTables::~StoredTables() = default;

size_t StoredTables::RowCount(const std::string& table) const
{
    auto found = data_->rows.find(table);
    return found == data_->rows.end() ? 0 : found->second;
}

namespace {

constexpr std::array<uint8_t, 16> kDatabaseClassId = {0x84, 0x10, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Code pages in which every ASCII byte stands for itself, as libmsi converts them.
bool AsciiBytesAreAscii(unsigned codepage)
{
    return codepage == 874 || (codepage >= 932 && codepage <= 950) || (codepage >= 1250 && codepage <= 1258) ||
           codepage == 65001;
}

} // namespace

bool StoredTables::DatabaseClass() const
{
    return data_->file.RootClassId() == kDatabaseClassId;
}

std::string StoredTables::OpenedFile() const
{
    return "/proc/self/fd/" + std::to_string(data_->file.Descriptor());
}

std::optional<bool> StoredTables::HasTable(const std::string& table) const
{
    const bool ascii = std::all_of(table.begin(), table.end(), [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; });
    if (!ascii || !AsciiBytesAreAscii(EffectiveCodepage(data_->pool.codepage)))
        return std::nullopt;
    return data_->tables.count(table) != 0;
}

namespace {

// A property's value in the summary stream as libmsi reaches it: its type word and where it stands.
struct SummaryValue {
    uint32_t type = 0;
    uint32_t at = 0;
};

// Nothing for a property the stream lacks, or one that libmsi's reading does not reach: it reads no further than
// the first property it does not know, or the first stored with another type that is not a text.
std::optional<SummaryValue> FindSummaryValue(const std::string& s, uint32_t property)
{
    static constexpr std::array<uint8_t, 16> kSummaryFormat = {0xe0, 0x85, 0x9f, 0xf2, 0xf9, 0x4f, 0x68, 0x10,
                                                               0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9};
    auto expected = [](uint32_t id) -> uint32_t {
        if (id == 1) return 2;
        if ((id >= 2 && id <= 9) || id == 18) return 30;
        if (id >= 11 && id <= 13) return 64;
        if ((id >= 14 && id <= 16) || id == 19) return 3;
        return 0;
    };
    // The check has bounded every offset of the stream's sections.
    if (s.size() < 48 || std::memcmp(s.data() + 28, kSummaryFormat.data(), kSummaryFormat.size()) != 0)
        return std::nullopt;
    const uint32_t offset = PoolLe(s, 44, 4);
    const uint32_t count = PoolLe(s, offset + 4, 4);
    constexpr uint32_t kMostProperties = 20;
    if (count > kMostProperties)
        return std::nullopt;
    for (uint32_t p = 0; p < count; ++p) {
        const uint32_t id = PoolLe(s, offset + 8 + 8 * p, 4);
        const uint32_t want = id < kMostProperties ? expected(id) : 0;
        if (want == 0)
            return std::nullopt;
        const uint32_t at = offset + PoolLe(s, offset + 12 + 8 * p, 4);
        const uint32_t type = PoolLe(s, at, 4);
        if (id == property)
            return type == want ? std::optional<SummaryValue>(SummaryValue{type, at}) : std::nullopt;
        if (type != want && type != 30)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> StoredTables::SummaryInteger(uint32_t property) const
{
    std::lock_guard lock(data_->mutex);
    const auto s = data_->file.ReadStream(kSummaryStream, kMaxSystemStream);
    if (!s)
        return std::nullopt;
    const std::optional<SummaryValue> value = FindSummaryValue(*s, property);
    if (!value || (value->type != 2 && value->type != 3))
        return std::nullopt;
    return static_cast<int32_t>(PoolLe(*s, value->at + 4, 4));
}

std::optional<std::string> StoredTables::SummaryText(uint32_t property) const
{
    std::lock_guard lock(data_->mutex);
    const auto s = data_->file.ReadStream(kSummaryStream, kMaxSystemStream);
    if (!s)
        return std::nullopt;
    const std::optional<SummaryValue> value = FindSummaryValue(*s, property);
    if (!value || value->type != 30)
        return std::nullopt;
    // Plain ASCII ended by its one terminator, in a code page that keeps ASCII as it is: what every reading agrees on.
    const std::optional<SummaryValue> codepage = FindSummaryValue(*s, 1);
    if (!AsciiBytesAreAscii(EffectiveCodepage(codepage ? PoolLe(*s, codepage->at + 4, 2) : 0)))
        return std::nullopt;
    const uint32_t length = PoolLe(*s, value->at + 4, 4);
    if (length == 0 || length > s->size() - value->at - 8)
        return std::nullopt;
    const std::string_view bytes(s->data() + value->at + 8, length);
    if (bytes.back() != '\0')
        return std::nullopt;
    std::string text(bytes.substr(0, length - 1));
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    return text;
}

namespace {

// The stored name of a stream named with letters, digits, dots and underscores, which pack two to a stored
// character and stay within the stored name's length: no table's stream and no system stream has such a name.
std::optional<std::string> PlainStreamName(const std::string& name)
{
    constexpr size_t kLongestPlainName = 31;
    const bool plain = !name.empty() && name.size() <= kLongestPlainName && name[0] != '_' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_';
                       });
    if (!plain)
        return std::nullopt;
    return EncodeStreamName(name);
}

} // namespace

bool StoredTables::ReadStream(const std::string& name, std::vector<char>& bytes) const
{
    const std::optional<std::string> stored = PlainStreamName(name);
    if (!stored)
        return false;
    std::lock_guard lock(data_->mutex);
    return data_->file.ReadStreamInto(*stored, bytes);
}

std::optional<CompoundFileReader::StreamPlace> StoredTables::PlaceOfStream(const std::string& name) const
{
    const std::optional<std::string> stored = PlainStreamName(name);
    if (!stored)
        return std::nullopt;
    std::lock_guard lock(data_->mutex);
    return data_->file.PlaceOfStream(*stored);
}

bool StoredTables::ReadStreamPiece(const CompoundFileReader::StreamPlace& place, uint64_t offset, void* buffer,
                                   size_t length) const
{
    return data_->file.ReadStreamPiece(place, offset, buffer, length);
}

bool StoredTables::EachRow(const std::string& table, const std::vector<std::string>& columns,
                           const std::function<void(std::vector<RecordField>&)>& each) const
{
    Data& data = *data_;
    std::lock_guard lock(data.mutex);
    auto found = data.tables.find(table);
    if (found == data.tables.end() || !AsciiBytesAreAscii(EffectiveCodepage(data.pool.codepage)))
        return false;
    // Stored column by column: each column's cells for every row, then the next column's.
    const std::vector<Column>& all = found->second;
    const unsigned reference = data.pool.bytesPerReference;
    const size_t rows = RowCount(table);
    std::vector<size_t> widths, starts;
    size_t rowWidth = 0;
    for (const Column& column : all) {
        const unsigned width = IsBinary(column.type) ? 2 : (column.type & kTypeString) ? reference
                             : (column.type & kTypeSizeMask) <= 2 ? 2 : 4;
        starts.push_back(rows * rowWidth);
        widths.push_back(width);
        rowWidth += width;
    }
    std::vector<size_t> picks;
    for (const std::string& name : columns) {
        auto column = std::find_if(all.begin(), all.end(), [&](const Column& c) { return c.name == name; });
        if (column == all.end() || IsBinary(column->type))
            return false;
        const int size = column->type & kTypeSizeMask;
        if (!(column->type & kTypeString) && size != 2 && size != 4)
            return false;
        picks.push_back(static_cast<size_t>(column - all.begin()));
    }
    if (rows == 0)
        return true;
    const std::string* stream = data.LoadTableBytes(table);
    if (!stream || stream->size() != rows * rowWidth)
        return false;
    const std::string& bytes = *stream;
    if (!data.poolData && !(data.poolData = data.file.ReadStream(EncodeTableStreamName(kStringDataTable), kMaxSystemStream)))
        return false;
    auto cell = [&](size_t pick, size_t row) { return PoolLe(bytes, starts[pick] + row * widths[pick], widths[pick]); };
    for (size_t pick : picks) {
        if (!(all[pick].type & kTypeString))
            continue;
        for (size_t row = 0; row < rows; ++row)
            if (const uint32_t id = cell(pick, row); id != 0 && (!data.pool.Has(id) || !data.Plain(id)))
                return false;
    }
    std::vector<RecordField> fields(picks.size() + 1);
    for (size_t row = 0; row < rows; ++row) {
        for (size_t k = 0; k < picks.size(); ++k) {
            RecordField& field = fields[k + 1];
            field.integer = 0;
            field.stream.reset();
            field.streamPosition = 0;
            field.text.clear();
            field.kind = RecordField::Kind::Null;
            const uint32_t value = cell(picks[k], row);
            if (value == 0)
                continue;
            if (all[picks[k]].type & kTypeString) {
                // Widened in place: assign(first, last) from narrow text builds a temporary string first.
                const char* text = data.poolData->data() + data.pool.offsets[value];
                field.text.resize(data.pool.lengths[value]);
                std::copy(text, text + data.pool.lengths[value], field.text.begin());
                field.kind = field.text.empty() ? RecordField::Kind::Null : RecordField::Kind::Text;
            } else {
                field.integer = widths[picks[k]] == 2 ? static_cast<int>(value) - 0x8000
                                                      : static_cast<int>(value ^ 0x80000000u);
                field.kind = RecordField::Kind::Integer;
            }
        }
        each(fields);
    }
    return true;
}

namespace {

// The catalogue of tables, one key column of texts, as libmsi describes it; libmsi lists no keys for it.
const char* const kCatalogueTable = "_Tables";
const std::vector<StoredTables::Column>& TablesCatalogueColumns()
{
    static const std::vector<StoredTables::Column> columns{{1, "Name", kTypeValid | kTypeString | kTypeKey | 64, 0}};
    return columns;
}

} // namespace

const std::vector<StoredTables::Column>* StoredTables::ColumnsOf(const std::string& table) const
{
    if (table == kCatalogueTable)
        return &TablesCatalogueColumns();
    auto found = data_->tables.find(table);
    return found == data_->tables.end() ? nullptr : &found->second;
}

std::optional<std::vector<std::string>> StoredTables::PrimaryKeysOf(const std::string& table) const
{
    if (table == kCatalogueTable)
        return std::vector<std::string>{};
    const std::vector<Column>* columns = ColumnsOf(table);
    if (!columns)
        return std::nullopt;
    std::vector<const Column*> keys;
    for (const Column& column : *columns)
        if (column.type & kTypeKey)
            keys.push_back(&column);
    std::sort(keys.begin(), keys.end(), [](const Column* a, const Column* b) { return a->listed < b->listed; });
    std::vector<std::string> names;
    for (const Column* key : keys)
        names.push_back(key->name);
    return names;
}

std::shared_ptr<const StoredTables::Cells> StoredTables::CellsOf(const std::string& table) const
{
    Data& data = *data_;
    std::lock_guard lock(data.mutex);
    if (auto known = data.cells.find(table); known != data.cells.end())
        return known->second;
    const std::vector<Column>* all = ColumnsOf(table);
    if (!all)
        return nullptr;
    auto cells = std::make_shared<Cells>();
    const unsigned reference = data.pool.bytesPerReference;
    std::vector<unsigned> widths;
    size_t rowWidth = 0;
    for (const Column& column : *all) {
        widths.push_back(IsBinary(column.type) ? 2 : (column.type & kTypeString) ? reference
                         : (column.type & kTypeSizeMask) <= 2 ? 2 : 4);
        rowWidth += widths.back();
    }
    // The check counted the rows of every table but the catalogue, whose size it found a whole number of names.
    const bool catalogue = table == kCatalogueTable;
    const bool stored = data.file.Streams().count(EncodeTableStreamName(table)) != 0;
    cells->rows = !catalogue ? RowCount(table) : stored ? data.file.Streams().at(EncodeTableStreamName(table)) / rowWidth : 0;
    const std::string* stream = nullptr;
    if (cells->rows > 0) {
        if (!(stream = data.LoadTableBytes(table)) || stream->size() != cells->rows * rowWidth)
            return nullptr;
        if (!data.poolData && !(data.poolData = data.file.ReadStream(EncodeTableStreamName(kStringDataTable), kMaxSystemStream)))
            return nullptr;
    }
    const bool asciiCodepage = AsciiBytesAreAscii(EffectiveCodepage(data.pool.codepage));
    size_t start = 0;
    for (size_t c = 0; c < all->size(); ++c) {
        const int type = (*all)[c].type;
        const int size = type & kTypeSizeMask;
        bool readable = !IsBinary(type) && ((type & kTypeString) ? asciiCodepage : (size == 2 || size == 4));
        std::vector<uint32_t> column;
        if (readable) {
            column.resize(cells->rows);
            if (stream)
                DecodeColumn(*stream, start, widths[c], column);
            if (type & kTypeString) {
                // Every text cell of the table passes here: the answers known already are looked up in place.
                if (data.plain.empty())
                    data.plain.assign(data.pool.offsets.size(), -1);
                for (const uint32_t value : column) {
                    if (value == 0)
                        continue;
                    if (!data.pool.Has(value) || data.plain[value] == 0 || (data.plain[value] < 0 && !data.FirstPlain(value))) {
                        readable = false;
                        break;
                    }
                }
            }
        }
        if (!readable)
            column.clear();
        cells->columns.push_back(std::move(column));
        cells->readable.push_back(readable);
        start += cells->rows * widths[c];
    }
    data.cells.emplace(table, cells);
    return cells;
}

std::string_view StoredTables::Text(uint32_t id) const
{
    return std::string_view(*data_->poolData).substr(data_->pool.offsets[id], data_->pool.lengths[id]);
}

} // namespace msi_service
