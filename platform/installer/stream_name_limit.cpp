/*
 * Finds stream names too long for libmsi before libmsi is asked to read or store them, and turns a
 * find into an error code. The read checks rebuild each row's name from its table and primary
 * keys; the store check builds the name an INSERT would create, or goes through the rows of an
 * UPDATE's table. They hand back the first overlong name, or an empty string. Passing that name to
 * the matching refusal function writes the log line, sets the last-error record and gives the code
 * to return.
 */
#include "platform/installer/stream_name_limit.h"

#include "platform/installer/database_object.h"
#include "platform/installer/error_record.h"
#include "platform/installer/msi_query.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/view_object.h"
#include "platform/win32/machine_log.h"

#include <algorithm>

namespace msi_service {

// Walks the UTF-8 bytes and counts what each encoded character unpacks to, without building the
// decoded name. E4 A1 80, E3 A0 80, E4 A0 80 counts 0 + 2 + 1 = 3.
size_t DecodedStreamNameLength(std::string_view stored)
{
    const auto* p = reinterpret_cast<const unsigned char*>(stored.data());
    const size_t n = stored.size();
    size_t at = 0, length = 0;
    // U+4840 marks a table stream.
    if (n >= 3 && p[0] == 0xe4 && p[1] == 0xa1 && p[2] == 0x80)
        at = 3;
    while (at < n) {
        unsigned char c = p[at];
        // The bound makes sure all three bytes of the sequence exist before the second is read.
        // U+3800 is E3 A0 80 and U+47FF is E4 9F BF, hence the two lead bytes with opposite tests.
        if (at + 2 < n && ((c == 0xe3 && p[at + 1] >= 0xa0) || (c == 0xe4 && p[at + 1] < 0xa0))) {
            length += 2;  // U+3800..U+47FF: two characters packed in one
            at += 3;
        } else if (at + 2 < n && c == 0xe4 && p[at + 1] == 0xa0) {
            length += 1;  // U+4800..U+483F: one character
            at += 3;
        } else {
            size_t bytes = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc1 ? 2 : 1;  // copied as it stands
            length += bytes;
            at += bytes;
        }
    }
    return length;
}

// Selects only the key columns, so no stream is touched while the names are measured. Table Binary
// with key Logo gives "Binary.Logo", 11 bytes.
std::string OverlongStreamNameIn(DatabaseObject& db, const std::string& table)
{
    auto columns = db.Columns(table);
    if (!columns || columns->types.find_first_of("vV") == std::string::npos)
        return {};
    std::vector<std::string> keys = db.PrimaryKeys(table);
    if (keys.empty())
        return {};
    std::string select;
    std::vector<bool> numberKey;
    for (const std::string& key : keys) {
        std::string quoted = QuoteIdentifier(key);
        if (quoted.empty())
            return {};
        select += (select.empty() ? "SELECT " : ", ") + quoted;
        // Remembers which keys are numbers, in key order, because a null number is measured
        // differently below. The 0x20 bit folds 'I' and 'i' together.
        auto column = std::find(columns->names.begin(), columns->names.end(), key);
        numberKey.push_back(column != columns->names.end() && (columns->types[column - columns->names.begin()] | 0x20) == 'i');
    }
    std::vector<std::vector<RecordField>> rows;
    if (db.Select(select + " FROM " + QuoteIdentifier(table), {}, {}, rows) != ERROR_SUCCESS)
        return {};
    for (const auto& row : rows) {
        std::string name = table;
        // Values start at field 1, so field i belongs to numberKey[i - 1].
        for (size_t i = 1; i < row.size(); ++i) {
            // libmsi prints a null number as its stored zero: at most 11 characters.
            const bool nullNumber = row[i].kind == RecordField::Kind::Null && i - 1 < numberKey.size() && numberKey[i - 1];
            name += "." + (nullNumber ? std::string(11, '0') : ToUtf8(row[i].AsText()));
        }
        // The limit counts UTF-8 bytes, not characters, and 61 itself still passes: after
        // "Binary." (7 bytes) a 54-byte key fits and a 55-byte one is reported.
        if (name.size() > kLongestLibmsiStreamName)
            return name;
    }
    return {};
}

std::string OverlongStreamNameOf(DatabaseObject& db, std::string_view sql, const std::string& columnTypes)
{
    // Tested first so that a query without stream columns costs neither a parse nor a select.
    if (columnTypes.find_first_of("vV") == std::string::npos)
        return {};
    auto shape = AnalyzeQuery(sql);
    if (!shape)
        return {};
    // Whole tables are checked, whatever rows the query's own condition would pick; a joined table
    // without stream columns drops out inside OverlongStreamNameIn.
    for (const std::string& table : shape->tables) {
        std::string name = OverlongStreamNameIn(db, table);
        if (!name.empty())
            return name;
    }
    return {};
}

// Uses the shape the view already carries instead of parsing its text again. view.database must be
// set, and its lock held as for OverlongStreamNameIn.
std::string OverlongStreamNameOf(ViewObject& view)
{
    if (view.columns.types.find_first_of("vV") == std::string::npos)
        return {};
    for (const std::string& table : view.shape.tables) {
        std::string name = OverlongStreamNameIn(*view.database, table);
        if (!name.empty())
            return name;
    }
    return {};
}

std::string OverlongStoredStreamName(DatabaseObject& db, const QueryShape& shape, const std::vector<RecordField>& parameters)
{
    const bool streamParameter = std::any_of(parameters.begin(), parameters.end(),
                                             [](const RecordField& field) { return field.kind == RecordField::Kind::Stream; });
    if (!streamParameter || shape.tables.empty())
        return {};
    const std::string& table = shape.tables.front();
    // An UPDATE takes its names from the keys of rows already stored, so the table's rows are
    // checked rather than the parameters.
    if (shape.kind == QueryShape::Kind::Update)
        return OverlongStreamNameIn(db, table);
    if (shape.kind != QueryShape::Kind::Insert || shape.insertColumns.size() != shape.insertValues.size())
        return {};
    // Gives a pointer into the shape or the parameters, with no copy; null when the statement
    // refers to a parameter that was not supplied.
    auto valueOf = [&](size_t i) -> const RecordField* {
        const QueryShape::Value& value = shape.insertValues[i];
        if (!value.isParameter)
            return &value.literal;
        return value.parameter < parameters.size() ? &parameters[value.parameter] : nullptr;
    };
    // _Streams names its streams itself; any other table by its keys.
    std::string name = table == "_Streams" ? std::string() : table;
    // Keys are joined in primary-key order, not in the order the INSERT lists its columns. A key
    // the INSERT leaves out adds only its dot. For _Streams the name starts empty, so no dot is
    // put before it.
    for (const std::string& key : table == "_Streams" ? std::vector<std::string>{"Name"} : db.PrimaryKeys(table)) {
        auto column = std::find(shape.insertColumns.begin(), shape.insertColumns.end(), key);
        const RecordField* field = column == shape.insertColumns.end() ? nullptr : valueOf(column - shape.insertColumns.begin());
        name += (name.empty() ? "" : ".") + (field ? ToUtf8(field->AsText()) : std::string());
    }
    return name.size() > kLongestLibmsiStreamName ? name : std::string();
}

std::string OverlongStoredStreamName(DatabaseObject& db, const std::string& sql, const std::vector<RecordField>& parameters)
{
    if (std::none_of(parameters.begin(), parameters.end(), [](const RecordField& field) { return field.kind == RecordField::Kind::Stream; }))
        return {};
    auto shape = AnalyzeQuery(sql);
    return shape ? OverlongStoredStreamName(db, *shape, parameters) : std::string();
}

// The name comes from the package or the caller: no control characters reach the log, and only its start.
static std::string OverlongNameForLog(const std::string& name)
{
    // At most 80 bytes of the name plus the dots. The unsigned cast below keeps UTF-8 bytes from
    // 0x80 up, which a signed char would make negative and so turn into '?'.
    std::string shown = name.substr(0, 80) + (name.size() > 80 ? "..." : "");
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

UINT RefuseOverlongStoredStreamName(const DatabaseObject& db, const std::string& table, const std::string& name)
{
    win32::LogMachineEvent("installer: refused to store a stream in " + db.hostPath + ": stream name " + OverlongNameForLog(name) +
                           " is longer than " + std::to_string(kLongestLibmsiStreamName) + " bytes");
    SetLastErrorRecord(kErrorTableUpdateFailed, {db.path, FromUtf8(table)});
    return ERROR_FUNCTION_FAILED;
}

UINT RefuseOverlongStreamName(const DatabaseObject& db, const std::string& name)
{
    win32::LogMachineEvent("installer: refused to read " + db.hostPath + ": stream name " + OverlongNameForLog(name) + " is longer than " +
                           std::to_string(kLongestLibmsiStreamName) + " bytes (a damaged package)");
    // The record's second field is the error code as decimal text, the same code that is returned.
    SetLastErrorRecord(kErrorCannotOpenDatabase, {db.path, std::to_wstring(ERROR_INSTALL_PACKAGE_INVALID)});
    return ERROR_INSTALL_PACKAGE_INVALID;
}

} // namespace msi_service
