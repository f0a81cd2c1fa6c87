// Reading a database's tables as transforms see them: through its _Tables and _Columns catalogue.
#include "platform/installer/transform_tables.h"

#include "platform/installer/msi_text.h"
#include "platform/win32/machine_log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace msi_service {

using transform_format::Cell;
using transform_format::Column;

namespace {

// Turns a database's tables into cells and columns that two databases can be compared by.
// ReadTableSchemas comes first, because ReadTableRows selects just the columns already placed in
// its TableContent; each fetched field then passes through CellOf, and KeyCells picks the cells
// the row is filed under. Empty text becomes a null cell here, while a stream's bytes are carried
// as text without conversion. DatabaseCodepage stands apart and gets its number from an export
// into a file in memory.
Cell CellOf(const RecordField& field)
{
    Cell cell;
    switch (field.kind) {
    case RecordField::Kind::Null:
        break;
    case RecordField::Kind::Integer:
        cell.kind = Cell::Kind::Integer;
        cell.integer = field.integer;
        break;
    case RecordField::Kind::Text:
        if (!field.text.empty()) {
            cell.kind = Cell::Kind::Text;
            cell.text = ToUtf8(field.text);
        }
        break;
    case RecordField::Kind::Stream:
        cell.kind = Cell::Kind::Text;
        if (field.stream)
            cell.text.assign(field.stream->begin(), field.stream->end());
        break;
    }
    return cell;
}

} // namespace

// Joins the two catalogues in memory by table name. Columns are appended to whatever `schemas`
// already holds, so callers pass an empty map; a failed query leaves it untouched.
UINT ReadTableSchemas(DatabaseObject& db, std::map<std::string, std::vector<Column>>& schemas)
{
    std::vector<std::vector<RecordField>> tables, columns;
    UINT result = db.Select("SELECT `Name` FROM `_Tables`", {}, "", tables);
    if (result == ERROR_SUCCESS)
        result = db.Select("SELECT `Table`, `Number`, `Name`, `Type` FROM `_Columns`", {}, "", columns);
    if (result != ERROR_SUCCESS)
        return result;
    std::map<std::string, std::vector<std::pair<int, Column>>> numbered;
    // Naming the entry creates it, so a table without column rows still appears, with an empty
    // list.
    for (const auto& row : tables)
        numbered[ToUtf8(row[1].text)];
    for (const auto& row : columns) {
        auto table = numbered.find(ToUtf8(row[1].text));
        if (table == numbered.end())
            continue;
        table->second.push_back({row[2].AsInteger(), Column{ToUtf8(row[3].text), row[4].AsInteger()}});
    }
    for (auto& [table, list] : numbered) {
        // Callers take a column's place in the list as its number less one, so the order must come
        // from `Number`, not from the order of the rows.
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto& target = schemas[table];
        for (auto& entry : list)
            target.push_back(std::move(entry.second));
    }
    return ERROR_SUCCESS;
}

UINT ReadTableRows(DatabaseObject& db, const std::string& table, TableContent& content)
{
    std::string quoted = QuoteIdentifier(table);
    if (quoted.empty())
        return ERROR_INVALID_TABLE;
    std::string names;
    for (const auto& column : content.columns)
        names += (names.empty() ? "" : ", ") + QuoteIdentifier(column.name);
    std::vector<std::vector<RecordField>> rows;
    UINT result = db.Select("SELECT " + names + " FROM " + quoted, {}, "", rows);
    if (result != ERROR_SUCCESS)
        return result;
    for (const auto& row : rows) {
        std::vector<Cell> cells(content.columns.size());
        // Field 0 of a row is not a column: column 0 is read from field 1. Cells without a field
        // stay null.
        for (size_t i = 0; i < cells.size() && i + 1 < row.size(); ++i)
            cells[i] = CellOf(row[i + 1]);
        // The key has to be copied out before the next line moves the cells away. Should two rows
        // share a key, the later one replaces the earlier.
        auto keys = KeyCells(content.columns, cells);
        content.rows[std::move(keys)] = std::move(cells);
    }
    return ERROR_SUCCESS;
}

std::vector<Cell> KeyCells(const std::vector<Column>& columns, const std::vector<Cell>& cells)
{
    std::vector<Cell> keys;
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i)
        if (transform_format::IsKey(columns[i].type))
            keys.push_back(cells[i]);
    return keys;
}

unsigned DatabaseCodepage(DatabaseObject& db)
{
    // libmsi keeps the codepage to itself but writes it in the _ForceCodepage archive text.
    int fd = ::memfd_create("codepage", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string text;
    {
        std::lock_guard lock(db.mutex);
        GErrorHolder error;
        if (libmsi_database_export(db.Libmsi(), "_ForceCodepage", fd, error.out())) {
            char buffer[256];
            // Reading at offset 0 makes the descriptor's position after the export irrelevant.
            ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                text.assign(buffer, static_cast<size_t>(n));
        } else {
            win32::LogMachineEvent("installer: codepage of " + db.hostPath + " unreadable: " + error.Message());
        }
    }
    ::close(fd);
    size_t tab = text.find('\t');
    if (tab == std::string::npos)
        return 0;
    // The number is on the line of the first tab: in "\r\n\r\n1252\t_ForceCodepage" the tab is at
    // 8, the last newline before it at 3, so digits are read from 4 and give 1252.
    size_t start = text.find_last_of('\n', tab);
    start = start == std::string::npos ? 0 : start + 1;
    unsigned codepage = 0;
    for (size_t i = start; i < tab && text[i] >= '0' && text[i] <= '9'; ++i)
        codepage = codepage * 10 + static_cast<unsigned>(text[i] - '0');
    return codepage;
}

} // namespace msi_service
