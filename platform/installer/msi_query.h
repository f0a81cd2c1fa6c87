// What a query text asks for, read without running it: its kind, its tables, and for INSERT and
// CREATE TABLE what the stand-in must track (temporary rows, held temporary tables).
#pragma once

#include "platform/installer/record_object.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msi_service {

struct QueryShape {
    enum class Kind { Select, Insert, Update, Delete, Create, Drop, Alter, Other };
    Kind kind = Kind::Other;
    std::vector<std::string> tables;  // FROM list of SELECT and DELETE; the target table otherwise

    // INSERT
    bool temporary = false;
    std::vector<std::string> insertColumns;
    struct Value {
        bool isParameter = false;
        unsigned parameter = 0;  // 1-based index into the execute record
        RecordField literal;
    };
    std::vector<Value> insertValues;

    // UPDATE whose SET gives literal values while its WHERE takes parameters: libmsi binds the execute record to
    // the SET clause first whatever it holds, so the stand-in hands libmsi `rewrittenSql`, with every SET value a
    // parameter, and puts the SET values (literals, or the caller's parameters 1..updateSetMarks) in front of
    // the caller's WHERE parameters. Empty for any other statement.
    std::string rewrittenSql;
    std::vector<Value> updateSetValues;
    unsigned updateSetMarks = 0;

    // CREATE TABLE
    bool hold = false;
    bool allColumnsTemporary = false;
    std::vector<std::string> primaryKeys;
};

// Whether libmsi's tokeniser takes the bare word for a keyword (in any case).
bool IsLibmsiKeyword(std::string_view word);

// Null when the text does not tokenise (an unterminated quote or backquote, a backquote right after a name, or a
// minus at the very end: libmsi misreads those two).
std::optional<QueryShape> AnalyzeQuery(std::string_view sql);

} // namespace msi_service
