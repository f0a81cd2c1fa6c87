// What SQLite answers to a statement, as text: each row's columns joined by '|', each row ended by a newline; an
// error ends the text with "error: " and SQLite's message.
#pragma once

#include <sqlite3.h>

#include <string>

namespace testing_support {

inline std::string Answers(sqlite3* db, const std::string& sql)
{
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return std::string("error: ") + sqlite3_errmsg(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            out += (text ? text : "NULL") + std::string(i + 1 < sqlite3_column_count(stmt) ? "|" : "\n");
        }
    if (rc != SQLITE_DONE)
        out += std::string("error: ") + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return out;
}

} // namespace testing_support
