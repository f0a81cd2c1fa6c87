// A SELECT that a read-only database's stored tables answer without libmsi: one table, its columns or all of them,
// comparisons of a column with a literal or a parameter (and IS NULL tests) joined by AND, and ORDER BY columns. Anything else, and any
// text it cannot be sure libmsi reads the same way, is left to libmsi whole.
#pragma once

#include "platform/installer/database_object.h"
#include "platform/installer/msi_defs.h"
#include "platform/installer/record_object.h"
#include "platform/installer/transform_format.h"

#include <memory>
#include <string_view>

namespace msi_service {

struct StoredSelect {
    struct Condition {
        enum class Op { Equal, Unequal, Less, Greater, LessOrEqual, GreaterOrEqual, Null, NotNull };
        Op op = Op::Equal;
        size_t column = 0;  // among the table's columns
        bool text = false;  // a text column, else an integer one
        bool parameter = false;
        std::string literal;
        int number = 0;
    };
    std::shared_ptr<const StoredTables> tables;
    std::shared_ptr<const StoredTables::Cells> cells;
    std::vector<size_t> picks;  // the view's columns among the table's
    // What a read of each view column looks up for every cell: the column's cells, its type, whether a text.
    struct Picked {
        const uint32_t* cells = nullptr;
        int type = 0;
        bool text = false;
    };
    std::vector<Picked> picked;
    std::vector<Condition> conditions;
    std::vector<size_t> order;
    std::vector<int> types;  // of the table's columns

    std::vector<uint32_t> matches;  // the rows of the last execute, in libmsi's order
    size_t next = 0;
};

// Null when the stored tables cannot answer `sql` exactly as libmsi would; else the plan, with the view's columns
// (names and type texts as libmsi gives them) in `columns`.
std::unique_ptr<StoredSelect> PlanStoredSelect(const std::shared_ptr<const StoredTables>& tables, std::string_view sql,
                                               TableColumns& columns);
// Finds the matching rows. False, with nothing found, for parameters libmsi reads in ways not copied here (texts that
// are not plain ASCII, integers for texts, missing fields): that execute is libmsi's.
bool ExecuteStoredSelect(StoredSelect& select, const std::vector<RecordField>* parameters);
// The next matching row into fields [1..]; false after the last.
bool FetchStoredRow(StoredSelect& select, std::vector<RecordField>& fields);

// One matching row read in place, field by field, as FetchStoredRow would have filled fields [1..]: what a reader of
// a whole answer uses instead of a record's fields.
class StoredRow {
public:
    StoredRow(const StoredSelect& select, uint32_t row) : select_(select), row_(row) {}
    size_t FieldCount() const { return select_.picks.size(); }
    // How many rows the read gives in all.
    size_t RowsInRead() const { return select_.matches.size(); }
    // Null for field 0 and past the last field, as a fetched record has them; never a stream.
    RecordField::Kind KindOf(size_t field) const;
    int IntegerOf(size_t field) const;  // of an integer field
    // As a record's text getter gives the field: an integer in decimal, null empty. Inline for the null fields a
    // whole read meets in most rows.
    void TextInto(size_t field, std::wstring& text) const
    {
        if (field == 0 || field > select_.picked.size() || Raw(field) == 0)
            text.clear();
        else
            CellTextInto(field, text);
    }
    // Whether TextInto would give `text`, without making the text.
    bool TextEquals(size_t field, std::wstring_view text) const;
    // The text field's place in the package's string pool, one place per stored text: two fields of one
    // database at the same place hold the same text. 0 for a null or integer field.
    uint32_t TextId(size_t field) const
    {
        return field != 0 && field <= select_.picked.size() && select_.picked[field - 1].text ? Raw(field) : 0;
    }
    // An integer field's value into `value`, `fallback` for a null one (and for field 0 and past the last); false,
    // with `value` untouched, for a text field. Inline: whole reads ask it for every integer cell.
    bool IntegerOr(size_t field, int fallback, int& value) const
    {
        const uint32_t raw = field != 0 && field <= select_.picked.size() ? Raw(field) : 0;
        if (raw != 0 && select_.picked[field - 1].text)
            return false;
        const int stored = raw != 0 ? StoredIntegerValue(raw, select_.picked[field - 1].type) : MSI_NULL_INTEGER;
        value = stored == MSI_NULL_INTEGER ? fallback : stored;
        return true;
    }
    // The value libmsi compares for an integer cell: the stored bias taken off in unsigned arithmetic, so a null
    // cell of two bytes is -32768 and one of four bytes the null integer.
    static int StoredIntegerValue(uint32_t raw, int type)
    {
        return static_cast<int>((type & transform_format::kTypeSizeMask) <= 2 ? raw - 0x8000u : raw - 0x80000000u);
    }

private:
    // TextInto for a field that is not null.
    void CellTextInto(size_t field, std::wstring& text) const;
    uint32_t Raw(size_t field) const { return select_.picked[field - 1].cells[row_]; }
    const StoredSelect& select_;
    uint32_t row_;
};

} // namespace msi_service
