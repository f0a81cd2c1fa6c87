// Plain SELECTs over the stored tables. The reader accepts only what libmsi's tokeniser and grammar read the same
// way; the answers copy libmsi's: rows in stored order, ORDER BY on the stored cell values (string ids, biased
// integers) with ties in stored order, a text equal to an empty or null cell when both are empty.
#include "platform/installer/view_stored.h"

#include "platform/installer/msi_query.h"
#include "platform/installer/transform_format.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace msi_service {
namespace {

constexpr int kTypeLocalizable = 0x0200;
using transform_format::IsBinary;
using transform_format::kTypeNullable;
using transform_format::kTypeSizeMask;
using transform_format::kTypeString;

// One token of a query. Names and texts are kept without their quotes, keywords in upper case,
// comparisons as their operator; number is meaningful only for Number.
struct StoredLexeme {
    enum class Kind { Name, Keyword, Text, Number, Star, Comma, Dot, Comparison, Mark, End } kind;
    std::string text;
    int number = 0;
};


bool SelectWordStart(unsigned char c) { return std::isalpha(c) || c == '_'; }
// A '-' continues a word, so a-1 is one name, while a '-' that starts a token can only open a
// number.
bool SelectWordPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

std::string UpperWord(std::string_view word)
{
    std::string upper(word);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// libmsi adds up a number's digits in an int: only numbers that fit one read the same there.
constexpr size_t kLongestNumber = 10;

// Splits the query into lexemes, or returns false at the first thing it will not read. On false,
// out may hold the lexemes read so far and must not be used.
bool TokeniseSelect(std::string_view sql, std::vector<StoredLexeme>& out)
{
    size_t i = 0;
    while (i < sql.size()) {
        const auto c = static_cast<unsigned char>(sql[i]);
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
        } else if (c == '`' || c == '\'') {
            // A quote runs to the next same quote, with no escapes. 'it''s' becomes two texts, it
            // and s, which the reader then refuses because two texts cannot follow each other. An
            // empty text '' is accepted, an empty backquoted name is not.
            const size_t end = sql.find(static_cast<char>(c), i + 1);
            if (end == std::string_view::npos || (c == '`' && end == i + 1))
                return false;
            out.push_back({c == '`' ? StoredLexeme::Kind::Name : StoredLexeme::Kind::Text, std::string(sql.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (std::isdigit(c) || (c == '-' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            const bool negative = c == '-';
            size_t end = i + (negative ? 1 : 0);
            const size_t digits = end;
            while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end])))
                ++end;
            // The digit limit comes first because it keeps the value within what std::stoll can
            // hold, so the call cannot throw. 2147483647 passes, 2147483648 fails the next test,
            // and eleven digits are refused even when most are leading zeros.
            if (end - digits > kLongestNumber)
                return false;
            const long long wide = std::stoll(std::string(sql.substr(digits, end - digits)));
            if (wide > INT_MAX)
                return false;
            const int magnitude = static_cast<int>(wide);
            // The magnitude is at most INT_MAX, so negating it cannot overflow; the lowest literal
            // is therefore -2147483647.
            out.push_back({StoredLexeme::Kind::Number, {}, negative ? -magnitude : magnitude});
            i = end;
        } else if (SelectWordStart(c)) {
            size_t end = i + 1;
            while (end < sql.size() && SelectWordPart(static_cast<unsigned char>(sql[end])))
                ++end;
            // Keywords are matched in any case, so "select" becomes SELECT; a name keeps its
            // spelling because tables and columns are compared exactly.
            const std::string upper = UpperWord(sql.substr(i, end - i));
            const bool keyword = IsLibmsiKeyword(upper);
            // libmsi reads bytes past ASCII, and a backquote right after a name, in ways of its own.
            if (end < sql.size() && (static_cast<unsigned char>(sql[end]) >= 0x80 || (sql[end] == '`' && !keyword) || sql[end] == 0x05))
                return false;
            out.push_back({keyword ? StoredLexeme::Kind::Keyword : StoredLexeme::Kind::Name, keyword ? upper : std::string(sql.substr(i, end - i))});
            i = end;
        } else if (c == '.') {
            if (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
                return false;  // libmsi reads a number there
            out.push_back({StoredLexeme::Kind::Dot, {}});
            ++i;
        } else if (c == '*' || c == ',' || c == '?') {
            out.push_back({c == '*' ? StoredLexeme::Kind::Star : c == ',' ? StoredLexeme::Kind::Comma : StoredLexeme::Kind::Mark, {}});
            ++i;
        } else if (c == '=' || c == '<' || c == '>' || c == '!') {
            // As libmsi reads them: "<>" and "!=" are both unequal; a lone '!' is no operator.
            const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
            // Takes a second character only when the two form an operator, so "<=" is one lexeme
            // but "=<" is two, which the reader refuses.
            std::string op(1, static_cast<char>(c));
            if ((c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=') || (c == '!' && next == '='))
                op += next;
            if (op == "!")
                return false;
            out.push_back({StoredLexeme::Kind::Comparison, op == "!=" ? "<>" : op});
            // Advances by the operator as written; "!=" and the "<>" stored for it are both two
            // characters long.
            i += op.size();
        } else {
            // Anything else, such as a parenthesis, a semicolon or a carriage return, refuses the
            // whole query.
            return false;
        }
    }
    // The reader looks at the current lexeme without a bounds check. It steps only past lexemes it
    // has recognised and never past End, so this entry must always be last.
    out.push_back({StoredLexeme::Kind::End, {}});
    return true;
}

// The query as written, with names not yet checked against any table. When all is set, columns
// stays empty until PlanStoredSelect fills it in.
struct ParsedSelect {
    bool all = false;
    std::vector<std::string> columns;
    std::string table;
    struct Comparison {
        std::string column;
        std::string op;  // =, <>, <, >, <=, >=, IS NULL, IS NOT NULL
        // Keeps the kind End for IS NULL and IS NOT NULL, which have no right-hand side.
        StoredLexeme value;
        std::string table;  // when the column is named with its table
    };
    std::vector<Comparison> where;
    std::vector<std::string> order;
};

// Reads the lexemes from left to right with one position and no backtracking, so an object serves
// one Select() call. It keeps a reference to the list, which must outlive it.
class StoredSelectReader {
public:
    explicit StoredSelectReader(const std::vector<StoredLexeme>& lexemes) : t_(lexemes) {}

    // Accepts SELECT with * or names, FROM one table, conditions joined by AND, and ORDER BY
    // names. Joins, OR, DISTINCT and expressions fit nowhere in this and give nullopt.
    std::optional<ParsedSelect> Select()
    {
        ParsedSelect s;
        if (!Keyword("SELECT"))
            return std::nullopt;
        if (At(StoredLexeme::Kind::Star)) {
            s.all = true;
            ++at_;
        } else if (!Names(s.columns)) {
            return std::nullopt;
        }
        if (!Keyword("FROM") || !At(StoredLexeme::Kind::Name))
            return std::nullopt;
        s.table = t_[at_++].text;
        if (Keyword("WHERE")) {
            do {
                if (!At(StoredLexeme::Kind::Name))
                    return std::nullopt;
                ParsedSelect::Comparison comparison{t_[at_++].text, {}, {StoredLexeme::Kind::End, {}}, {}};
                // A column named with its table: only the one table is there to name.
                if (At(StoredLexeme::Kind::Dot)) {
                    ++at_;
                    if (!At(StoredLexeme::Kind::Name))
                        return std::nullopt;
                    // The name read first turns out to be the table, so it moves over before the
                    // real column replaces it: for T.C, column holds T first, then table is T and
                    // column is C.
                    comparison.table = std::move(comparison.column);
                    comparison.column = t_[at_++].text;
                    if (comparison.table != s.table)
                        return std::nullopt;
                }
                if (Keyword("IS")) {
                    // NOT is consumed if present, so the NULL required next is checked the same
                    // way for both forms.
                    comparison.op = Keyword("NOT") ? "IS NOT NULL" : "IS NULL";
                    if (!Keyword("NULL"))
                        return std::nullopt;
                } else {
                    if (!At(StoredLexeme::Kind::Comparison))
                        return std::nullopt;
                    comparison.op = t_[at_++].text;
                    if (!At(StoredLexeme::Kind::Text) && !At(StoredLexeme::Kind::Number) && !At(StoredLexeme::Kind::Mark))
                        return std::nullopt;
                    comparison.value = t_[at_++];
                }
                s.where.push_back(std::move(comparison));
            } while (Keyword("AND"));
        }
        // Without ORDER the test ends at once and nothing is consumed; once ORDER is read, BY and
        // at least one name must follow.
        if (Keyword("ORDER") && (!Keyword("BY") || !Names(s.order)))
            return std::nullopt;
        // Every lexeme must have been used: a query with something left over is refused, not
        // answered in part.
        if (!At(StoredLexeme::Kind::End))
            return std::nullopt;
        return s;
    }

private:
    bool At(StoredLexeme::Kind kind) const { return t_[at_].kind == kind; }
    // Moves on only when the word matches, which lets optional clauses be tried without losing the
    // place.
    bool Keyword(const char* word)
    {
        if (!At(StoredLexeme::Kind::Keyword) || t_[at_].text != word)
            return false;
        ++at_;
        return true;
    }
    // Reads one or more names separated by commas; an empty list or a trailing comma fails.
    bool Names(std::vector<std::string>& names)
    {
        do {
            if (!At(StoredLexeme::Kind::Name))
                return false;
            names.push_back(t_[at_++].text);
        } while (At(StoredLexeme::Kind::Comma) && ++at_);
        return true;
    }

    const std::vector<StoredLexeme>& t_;
    size_t at_ = 0;
};

bool IsStoredTextColumn(int type) { return (type & kTypeString) != 0; }

// The type text libmsi reports for a stored column.
std::string StoredTypeText(int type)
{
    // The tests run in this order because a type can carry several flags, and the first that fits
    // gives the letter. A nullable, localizable type of size 64 gives "L64": upper case marks the
    // column as nullable.
    char letter = IsBinary(type) ? 'v' : (type & kTypeLocalizable) ? 'l' : (type & kTypeString) ? 's' : 'i';
    if (type & kTypeNullable)
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return letter + std::to_string(type & kTypeSizeMask);
}

// Four characters a step, which the compiler widens in one register: most cells are short keys and titles.
void WidenAscii(std::string_view text, wchar_t* out)
{
    // Read as unsigned, so a byte of 0x80 or more would widen to a positive character. The caller
    // must supply room for text.size() characters.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    // Whole groups of four only: a text of 10 is done as 0 to 3 and 4 to 7, and the loop below
    // copies 8 and 9.
    for (; i + 4 <= n; i += 4) {
        out[i] = bytes[i];
        out[i + 1] = bytes[i + 1];
        out[i + 2] = bytes[i + 2];
        out[i + 3] = bytes[i + 3];
    }
    for (; i < n; ++i)
        out[i] = bytes[i];
}

} // namespace

// Binds a query to the stored tables, or returns null if any part of it cannot be answered from
// them as libmsi would. The caller's columns are appended to only after the last refusal, so a
// null result leaves them as they were.
std::unique_ptr<StoredSelect> PlanStoredSelect(const std::shared_ptr<const StoredTables>& tables, std::string_view sql,
                                               TableColumns& columns)
{
    std::vector<StoredLexeme> lexemes;
    if (!tables || !TokeniseSelect(sql, lexemes))
        return nullptr;
    std::optional<ParsedSelect> parsed = StoredSelectReader(lexemes).Select();
    if (!parsed)
        return nullptr;
    const std::vector<StoredTables::Column>* all = tables->ColumnsOf(parsed->table);
    if (!all)
        return nullptr;
    auto plan = std::make_unique<StoredSelect>();
    // The plan shares ownership of the tables, because the cell pointers it collects below point
    // into them.
    plan->tables = tables;
    plan->cells = tables->CellsOf(parsed->table);
    // Column definitions and cell columns are used with the same index from here on, so their
    // counts must agree.
    if (!plan->cells || plan->cells->columns.size() != all->size())
        return nullptr;
    // The first column of that name, as libmsi looks names up; only a column read as libmsi reads it.
    auto find = [&](const std::string& name) -> std::optional<size_t> {
        // The first match settles it: if that column is not readable, the name is refused and no
        // later column is tried.
        for (size_t c = 0; c < all->size(); ++c)
            if ((*all)[c].name == name)
                return plan->cells->readable[c] ? std::optional<size_t>(c) : std::nullopt;
        return std::nullopt;
    };
    // The star becomes ordinary names that pass through the same lookup, so one unreadable column
    // refuses the whole SELECT *.
    if (parsed->all) {
        for (size_t c = 0; c < all->size(); ++c)
            parsed->columns.push_back((*all)[c].name);
    }
    for (const std::string& name : parsed->columns) {
        const std::optional<size_t> column = find(name);
        if (!column)
            return nullptr;
        // Maps view fields to table columns. For a table A, B, C, SELECT C, A gives picks 2 and 0,
        // so field 1 reads column C.
        plan->picks.push_back(*column);
        const int type = (*all)[*column].type;
        plan->picked.push_back({plan->cells->columns[*column].data(), type, IsStoredTextColumn(type)});
    }
    using Op = StoredSelect::Condition::Op;
    const std::pair<const char*, Op> ops[] = {{"=", Op::Equal},      {"<>", Op::Unequal},       {"<", Op::Less},
                                              {">", Op::Greater},    {"<=", Op::LessOrEqual},   {">=", Op::GreaterOrEqual},
                                              {"IS NULL", Op::Null}, {"IS NOT NULL", Op::NotNull}};
    for (const auto& comparison : parsed->where) {
        const std::optional<size_t> column = find(comparison.column);
        if (!column)
            return nullptr;
        StoredSelect::Condition condition;
        condition.column = *column;
        // The result is used without an end check: every operator the reader can store is in the
        // table, and a new one must be added there too.
        condition.op = std::find_if(std::begin(ops), std::end(ops), [&](const auto& o) { return comparison.op == o.first; })->second;
        condition.text = IsStoredTextColumn((*all)[*column].type);
        condition.parameter = comparison.value.kind == StoredLexeme::Kind::Mark;
        const bool unary = condition.op == Op::Null || condition.op == Op::NotNull;
        // A text column against a number, or an integer column against a text, libmsi compares in ways of its own;
        // texts it orders not at all.
        if (!unary && !condition.parameter && condition.text != (comparison.value.kind == StoredLexeme::Kind::Text))
            return nullptr;
        // Holds for parameters as well: a text column accepts only =, <>, IS NULL and IS NOT NULL,
        // which the row test in ExecuteStoredSelect relies on.
        if (condition.text && condition.op != Op::Equal && condition.op != Op::Unequal && !unary)
            return nullptr;
        condition.literal = comparison.value.text;
        condition.number = comparison.value.number;
        plan->conditions.push_back(std::move(condition));
    }
    // An ordering column need not be among the selected ones, since these indexes refer to the
    // table.
    for (const std::string& name : parsed->order) {
        const std::optional<size_t> column = find(name);
        if (!column)
            return nullptr;
        plan->order.push_back(*column);
    }
    // Types of all the table's columns, not just the selected ones, because conditions look them
    // up by table index.
    for (const StoredTables::Column& column : *all)
        plan->types.push_back(column.type);
    for (size_t pick : plan->picks) {
        columns.names.push_back((*all)[pick].name);
        columns.typeTexts.push_back(StoredTypeText((*all)[pick].type));
        // The first letter of the type text doubles as the column's type code, the form in which
        // row changes pass types along with their parameters.
        columns.types.push_back(columns.typeTexts.back()[0]);
    }
    return plan;
}

// Finds all matching rows at once and leaves their numbers in matches for FetchStoredRow. It
// starts by dropping earlier results, so a plan can be run again. False means a parameter is
// missing or cannot be compared here, and matches is then empty.
bool ExecuteStoredSelect(StoredSelect& select, const std::vector<RecordField>* parameters)
{
    select.matches.clear();
    select.next = 0;
    // What each condition compares with; parameters bind to the marks in the order they stand.
    struct Wanted {
        std::string text;
        int number = 0;
    };
    std::vector<Wanted> wanted;
    size_t mark = 0;
    using Op = StoredSelect::Condition::Op;
    for (const StoredSelect::Condition& condition : select.conditions) {
        Wanted want{condition.literal, condition.number};
        if (condition.parameter && condition.op != Op::Null && condition.op != Op::NotNull) {
            // Slot 0 is no parameter, so the count goes up before the read: two marks use slots 1
            // and 2 and need a vector of at least 3. Extra parameters are ignored.
            if (!parameters || ++mark >= parameters->size())
                return false;
            const RecordField& field = (*parameters)[mark];
            if (field.kind == RecordField::Kind::Null) {
                // Both forms are set, and the condition uses the one for its column: on a text
                // column, a null parameter matches null and empty cells.
                want.text.clear();
                want.number = INT_MIN;  // the null integer libmsi reads from an empty field
            } else if (condition.text && field.kind == RecordField::Kind::Text) {
                want.text.clear();
                for (wchar_t c : field.text) {
                    // wchar_t may be signed, so the lower test catches negative values as well as
                    // NUL. Text that passes converts one character to one byte.
                    if (c <= 0 || c >= 0x80)
                        return false;
                    want.text.push_back(static_cast<char>(c));
                }
            } else if (!condition.text && field.kind == RecordField::Kind::Integer) {
                want.number = field.integer;
            } else {
                // A number for a text column, a text for an integer column or a stream cannot be
                // compared here.
                return false;
            }
        }
        wanted.push_back(std::move(want));
    }
    const StoredTables::Cells& cells = *select.cells;
    for (uint32_t row = 0; row < cells.rows; ++row) {
        bool match = true;
        for (size_t k = 0; match && k < select.conditions.size(); ++k) {
            const StoredSelect::Condition& condition = select.conditions[k];
            const uint32_t raw = cells.columns[condition.column][row];
            if (condition.op == Op::Null || condition.op == Op::NotNull) {
                // A raw 0 is the null cell. For IS NOT NULL and a raw value of 5, both sides are
                // false, so the row matches.
                match = (raw == 0) == (condition.op == Op::Null);
            } else if (condition.text) {
                // A null cell reads as empty text, so = '' finds it. The outer comparison flips
                // the result for <>: an equal text gives true == false, and the row is left out.
                match = ((raw == 0 ? std::string_view() : select.tables->Text(raw)) == wanted[k].text) == (condition.op == Op::Equal);
            } else {
                // The column's type is needed to turn the stored form back into the integer it
                // stands for.
                const int value = StoredRow::StoredIntegerValue(raw, select.types[condition.column]), other = wanted[k].number;
                switch (condition.op) {
                case Op::Equal: match = value == other; break;
                case Op::Unequal: match = value != other; break;
                case Op::Less: match = value < other; break;
                case Op::Greater: match = value > other; break;
                case Op::LessOrEqual: match = value <= other; break;
                // Only >= is left here; the null tests and text columns were handled above.
                default: match = value >= other; break;
                }
            }
        }
        if (match)
            select.matches.push_back(row);
    }
    if (!select.order.empty()) {
        // Compares raw cells column by column, so a null cell, being 0, comes first. Row numbers
        // settle ties: rows 4 and 9 with equal cells stay in that order, although std::sort itself
        // is not stable.
        std::sort(select.matches.begin(), select.matches.end(), [&](uint32_t a, uint32_t b) {
            for (size_t column : select.order) {
                const uint32_t left = cells.columns[column][a], right = cells.columns[column][b];
                if (left != right)
                    return left < right;
            }
            return a < b;
        });
    }
    return true;
}

// Writes the next match into the caller's fields, from slot 1, and leaves slot 0 alone. Fields
// beyond the selected columns are not touched, and columns beyond the vector are dropped. Once it
// returns false it keeps doing so until the plan is executed again.
bool FetchStoredRow(StoredSelect& select, std::vector<RecordField>& fields)
{
    if (select.next >= select.matches.size())
        return false;
    const StoredRow row(select, select.matches[select.next++]);
    for (size_t k = 1; k <= select.picks.size() && k < fields.size(); ++k) {
        RecordField& field = fields[k];
        // The record may have held another row before, so each member is reset or set anew and
        // nothing of the old value remains.
        field.integer = 0;
        field.stream.reset();
        field.streamPosition = 0;
        field.kind = row.KindOf(k);
        if (field.kind == RecordField::Kind::Text)
            row.TextInto(k, field.text);
        else
            field.text.clear();
        if (field.kind == RecordField::Kind::Integer)
            field.integer = row.IntegerOf(k);
    }
    return true;
}

// Field numbers start at 1, and anything outside the selected columns reads as null. A stored text
// that is empty counts as null too, so callers never see an empty Text.
RecordField::Kind StoredRow::KindOf(size_t field) const
{
    if (field == 0 || field > select_.picks.size())
        return RecordField::Kind::Null;
    const uint32_t raw = Raw(field);
    if (raw == 0)
        return RecordField::Kind::Null;
    if (!select_.picked[field - 1].text)
        return RecordField::Kind::Integer;
    return select_.tables->Text(raw).empty() ? RecordField::Kind::Null : RecordField::Kind::Text;
}

// Does no check of its own: the field must be between 1 and the number of selected columns, and
// KindOf should have said Integer, as in FetchStoredRow.
int StoredRow::IntegerOf(size_t field) const
{
    return StoredIntegerValue(Raw(field), select_.picked[field - 1].type);
}

void StoredRow::CellTextInto(size_t field, std::wstring& text) const
{
    // An integer cell is given as its decimal text, so a caller can ask for text whatever the
    // column's type.
    if (!select_.picked[field - 1].text) {
        text = RecordField::Int(IntegerOf(field)).AsText();
        return;
    }
    // Readable text columns hold plain ASCII only: each byte is its character.
    const std::string_view bytes = select_.tables->Text(Raw(field));
    if (text.capacity() < bytes.size()) {
        // Made to size: growing the string would round a short text up to twice its room.
        std::wstring sized(bytes.size(), L'\0');
        WidenAscii(bytes, sized.data());
        text = std::move(sized);
        return;
    }
    // The capacity test above has passed, so this resize stays in the existing buffer.
    text.resize(bytes.size());
    WidenAscii(bytes, text.data());
}

// Tells whether a cell reads as this text without building a string for text cells. A null cell or
// a field out of range equals only the empty text.
bool StoredRow::TextEquals(size_t field, std::wstring_view text) const
{
    if (field == 0 || field > select_.picks.size() || Raw(field) == 0)
        return text.empty();
    // Integers compare by their written form, so a cell of 5 equals "5" but not "05".
    if (!select_.picked[field - 1].text) {
        std::wstring number;
        TextInto(field, number);
        return number == text;
    }
    const std::string_view bytes = select_.tables->Text(Raw(field));
    // Equal lengths are required first; the loops below index both texts with the same k.
    if (bytes.size() != text.size())
        return false;
    // Texts compared here mostly match whole (a run of rows naming one product): no early way out, four a step.
    uint32_t differ = 0;
    size_t k = 0;
    for (; k + 4 <= bytes.size(); k += 4) {
        // XOR leaves 0 only for equal characters, and OR keeps any difference seen: 'a' against
        // 'b' gives 0x61 ^ 0x62 = 3. The wide character is not cut to a byte, so 0x161 does not
        // pass for 'a' (0x61).
        differ |= (static_cast<unsigned char>(bytes[k]) ^ static_cast<uint32_t>(text[k])) |
                  (static_cast<unsigned char>(bytes[k + 1]) ^ static_cast<uint32_t>(text[k + 1])) |
                  (static_cast<unsigned char>(bytes[k + 2]) ^ static_cast<uint32_t>(text[k + 2])) |
                  (static_cast<unsigned char>(bytes[k + 3]) ^ static_cast<uint32_t>(text[k + 3]));
    }
    for (; k < bytes.size(); ++k)
        differ |= static_cast<unsigned char>(bytes[k]) ^ static_cast<uint32_t>(text[k]);
    return differ == 0;
}

} // namespace msi_service
