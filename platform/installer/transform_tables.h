// What a transform is made from and checked against: a database's persistent tables read whole
// (columns with their type bits, rows by primary key) and its codepage.
#pragma once

#include "platform/installer/database_object.h"
#include "platform/installer/transform_format.h"
#include "platform/win32/winerror.h"

#include <map>
#include <string>
#include <vector>

namespace msi_service {

struct TableContent {
    std::vector<transform_format::Column> columns;
    // primary-key cells -> all cells of the row
    std::map<std::vector<transform_format::Cell>, std::vector<transform_format::Cell>> rows;
};

// The columns of every table the database lists, by table name. Answers a Win32 result.
UINT ReadTableSchemas(DatabaseObject& db, std::map<std::string, std::vector<transform_format::Column>>& schemas);
// The rows of one table with the given columns.
UINT ReadTableRows(DatabaseObject& db, const std::string& table, TableContent& content);
// The key cells of a row.
std::vector<transform_format::Cell> KeyCells(const std::vector<transform_format::Column>& columns,
                                             const std::vector<transform_format::Cell>& cells);
// The codepage the database declares (0 for neutral).
unsigned DatabaseCodepage(DatabaseObject& db);

} // namespace msi_service
