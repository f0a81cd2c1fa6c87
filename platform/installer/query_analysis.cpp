// A small tokeniser over the installer's SQL dialect; libmsi still parses and runs the query itself.
#include "platform/installer/msi_query.h"

#include "platform/installer/msi_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace msi_service {

// Cuts an installer SQL statement into tokens and reads from them its kind, its tables and,
// depending on the kind, the values of an INSERT, the SET values of an UPDATE or the columns and
// keys of a CREATE TABLE. AnalyzeQuery has Tokenise cut the whole text first, then picks a branch
// by the first word, so the branches work on token positions and not on characters. Text that
// Tokenise refuses gives nullopt; a statement that is unknown or cut short still gives a shape,
// holding whatever was found. One sort of UPDATE also gets a rewritten text whose SET values are
// all parameters.
bool IsLibmsiKeyword(std::string_view word)
{
    static const char* const keywords[] = {
        "ADD", "ALTER", "AND", "BY", "CHAR", "CHARACTER", "CREATE", "DELETE", "DISTINCT", "DROP", "FREE", "FROM", "HOLD",
        "INSERT", "INT", "INTEGER", "INTO", "IS", "KEY", "LIKE", "LOCALIZABLE", "LONG", "LONGCHAR", "NOT", "NULL",
        "OBJECT", "OR", "ORDER", "PRIMARY", "SELECT", "SET", "SHORT", "TABLE", "TEMPORARY", "UPDATE", "VALUES", "WHERE"};
    for (const char* keyword : keywords) {
        const std::string_view k(keyword);
        // Only the query's letters are raised, so the table has to stay in capitals. The sizes are
        // compared first because std::equal gets no end for `word` and would read past a shorter
        // one.
        if (k.size() == word.size() && std::equal(k.begin(), k.end(), word.begin(), [](char a, char b) {
                return a == std::toupper(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

namespace {

struct Token {
    enum class Kind { Word, Quoted, String, Number, Mark, Symbol } kind;
    std::string text;
};

// Fills `tokens` from left to right; on false the ones already cut stay in the vector, so a caller
// must not use them. `SELECT A FROM T WHERE B=?` becomes the words SELECT, A, FROM, T, WHERE and
// B, the symbol = and a mark.
bool Tokenise(std::string_view sql, std::vector<Token>& tokens)
{
    // libmsi's tokeniser answers a length of -1 for a minus that ends the text, and its reader loops forever.
    if (!sql.empty() && sql.back() == '-')
        return false;
    size_t i = 0;
    while (i < sql.size()) {
        // Unsigned, because the <cctype> functions are undefined for negative values and the test
        // for bytes from 0x80 up would never hold for a signed char.
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) { ++i; continue; }
        if (c == '`' || c == '\'') {
            // The next quote of the same sort ends the token, with no escape: 'it''s' gives two
            // strings, it and s. The quotes themselves are dropped, so from here on the kind alone
            // tells a name from a text.
            size_t end = sql.find(static_cast<char>(c), i + 1);
            if (end == std::string_view::npos)
                return false;
            tokens.push_back({c == '`' ? Token::Kind::Quoted : Token::Kind::String, std::string(sql.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (std::isdigit(c) || (c == '-' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            // A minus belongs to the number only when a digit follows at once: `-5` is one token,
            // `- 5` a symbol and a number.
            size_t end = i + 1;
            while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end])))
                ++end;
            tokens.push_back({Token::Kind::Number, std::string(sql.substr(i, end - i))});
            i = end;
        } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
            size_t end = i + 1;
            while (end < sql.size()) {
                // A dot continues a word, so an unquoted T.A is a single token. Bytes from 0x80 up
                // do too, which keeps names in UTF-8 whole.
                unsigned char d = static_cast<unsigned char>(sql[end]);
                if (!(std::isalnum(d) || d == '_' || d == '.' || d >= 0x80))
                    break;
                ++end;
            }
            // libmsi skips a backquote right after a name that is no keyword, and then reads the rest of the text
            // with its quotes out of step: far enough to copy past a string's end.
            if (end < sql.size() && sql[end] == '`' && !IsLibmsiKeyword(sql.substr(i, end - i)))
                return false;
            tokens.push_back({Token::Kind::Word, std::string(sql.substr(i, end - i))});
            i = end;
        } else if (c == '?') {
            tokens.push_back({Token::Kind::Mark, "?"});
            ++i;
        } else {
            tokens.push_back({Token::Kind::Symbol, std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    return true;
}

// `word` must be given in capitals, as only the token's letters are raised. A quoted token never
// matches, so a table written `Select` in backquotes remains a name.
bool IsKeyword(const Token& t, const char* word)
{
    if (t.kind != Token::Kind::Word || t.text.size() != std::char_traits<char>::length(word))
        return false;
    for (size_t i = 0; i < t.text.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i])
            return false;
    return true;
}

// Keywords pass as well, being words like the others; where a keyword may end a list of names, the
// caller has to test for it too.
bool IsName(const Token& t) { return t.kind == Token::Kind::Word || t.kind == Token::Kind::Quoted; }
// The kind is tested so that a bracket or comma inside quotes is not taken for punctuation.
bool IsSymbol(const Token& t, char c) { return t.kind == Token::Kind::Symbol && t.text[0] == c; }

} // namespace

// Each branch follows the tokens as far as they match and leaves the other members at their
// defaults, so getting a shape back does not prove the statement valid. Empty text is no failure:
// it gives a default shape, not nullopt.
std::optional<QueryShape> AnalyzeQuery(std::string_view sql)
{
    std::vector<Token> t;
    if (!Tokenise(sql, t))
        return std::nullopt;
    QueryShape shape;
    if (t.empty())
        return shape;
    size_t n = t.size();
    // Reading past the end gives a blank symbol that matches no name, keyword or punctuation
    // looked for below, so the branches can look ahead without checking the length: a lone INSERT
    // just fails the INTO test.
    auto at = [&](size_t i) -> const Token& { static const Token none{Token::Kind::Symbol, " "}; return i < n ? t[i] : none; };

    if (IsKeyword(t[0], "SELECT") || IsKeyword(t[0], "DELETE")) {
        shape.kind = IsKeyword(t[0], "SELECT") ? QueryShape::Kind::Select : QueryShape::Kind::Delete;
        size_t i = 1;
        // The selected columns are passed over. Without a FROM, i ends beyond n and the table loop
        // does not run.
        while (i < n && !IsKeyword(t[i], "FROM"))
            ++i;
        for (++i; i < n && IsName(t[i]); ++i) {
            if (t[i].kind == Token::Kind::Word && (IsKeyword(t[i], "WHERE") || IsKeyword(t[i], "ORDER")))
                break;
            shape.tables.push_back(t[i].text);
            if (!IsSymbol(at(i + 1), ','))
                break;
            // This step lands on the comma and the loop's own step on the name after it: `FROM A,
            // B WHERE` gives A, then B, and stops there because no comma follows B.
            ++i;
        }
    } else if (IsKeyword(t[0], "INSERT")) {
        shape.kind = QueryShape::Kind::Insert;
        if (IsKeyword(at(1), "INTO") && IsName(at(2)))
            shape.tables.push_back(t[2].text);
        // Position 3 is the token after INSERT INTO and the table. Without a column list
        // insertColumns stays empty and VALUES is looked for right here.
        size_t i = 3;
        if (IsSymbol(at(i), '(')) {
            for (++i; i < n && !IsSymbol(t[i], ')'); ++i)
                if (IsName(t[i]))
                    shape.insertColumns.push_back(t[i].text);
            ++i;
        }
        unsigned parameter = 0;
        if (IsKeyword(at(i), "VALUES") && IsSymbol(at(i + 1), '(')) {
            for (i += 2; i < n && !IsSymbol(t[i], ')'); ++i) {
                QueryShape::Value value;
                if (t[i].kind == Token::Kind::Mark) {
                    value.isParameter = true;
                    // Parameters are numbered from 1 by the order of their marks, and literals
                    // take no number: VALUES ('x', ?, 3, ?) gives x, parameter 1, 3 and parameter
                    // 2.
                    value.parameter = ++parameter;
                } else if (t[i].kind == Token::Kind::String) {
                    value.literal = RecordField::Str(FromUtf8(t[i].text));
                } else if (t[i].kind == Token::Kind::Number) {
                    value.literal = RecordField::Int(std::atoi(t[i].text.c_str()));
                } else if (IsSymbol(t[i], ',')) {
                    continue;
                }  // NULL and anything else: a null value
                shape.insertValues.push_back(std::move(value));
            }
            ++i;
        }
        shape.temporary = IsKeyword(at(i), "TEMPORARY");
    } else if (IsKeyword(t[0], "UPDATE")) {
        shape.kind = QueryShape::Kind::Update;
        if (IsName(at(1)))
            shape.tables.push_back(t[1].text);
        size_t set = 2;
        while (set < n && !IsKeyword(t[set], "SET"))
            ++set;
        // Both searches end at n when their word is missing: without WHERE the assignments run to
        // the last token and whereMarks stays false.
        size_t where = set;
        while (where < n && !IsKeyword(t[where], "WHERE"))
            ++where;
        bool whereMarks = false;
        for (size_t i = where; i < n; ++i)
            whereMarks = whereMarks || t[i].kind == Token::Kind::Mark;
        // Each assignment's value is the token after its '='.
        std::vector<size_t> valueTokens;
        bool literal = false;
        unsigned parameter = 0;
        std::vector<QueryShape::Value> values;
        // The bound keeps the value token in front of WHERE, so an = in the condition is not taken
        // for an assignment.
        for (size_t i = set + 1; i + 1 < where; ++i) {
            if (!IsSymbol(t[i], '='))
                continue;
            const Token& v = t[i + 1];
            QueryShape::Value value;
            if (v.kind == Token::Kind::Mark) {
                value.isParameter = true;
                value.parameter = ++parameter;
            } else if (v.kind == Token::Kind::String) {
                value.literal = RecordField::Str(FromUtf8(v.text));
                literal = true;
            } else if (v.kind == Token::Kind::Number) {
                value.literal = RecordField::Int(std::atoi(v.text.c_str()));
                literal = true;
            } else if (IsKeyword(v, "NULL")) {
                literal = true;
            } else {
                // Anything else (a column name) libmsi takes as it is.
                values.clear();
                // One such value gives up the whole rewrite, even after earlier literals: the test
                // below fails and no rewritten text is set.
                literal = false;
                break;
            }
            valueTokens.push_back(i + 1);
            values.push_back(std::move(value));
        }
        // Needed only when a SET literal meets a mark in WHERE. `UPDATE T SET A='x', B=? WHERE
        // K=?` becomes `UPDATE T SET A = ? , B = ? WHERE K = ?`. updateSetValues then holds x and
        // parameter 1 for the first two marks, and updateSetMarks is 1, the marks SET had before,
        // so the mark in WHERE was parameter 2.
        if (literal && whereMarks) {
            std::string rewritten;
            size_t next = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!rewritten.empty())
                    rewritten += ' ';
                // valueTokens is in rising order, so a single cursor finds each position as i
                // passes it.
                if (next < valueTokens.size() && valueTokens[next] == i) {
                    rewritten += '?';
                    ++next;
                    continue;
                }
                switch (t[i].kind) {
                // Tokenise dropped the quotes; without them a quoted name could read as a keyword
                // and a text as a name.
                case Token::Kind::Quoted: rewritten += '`' + t[i].text + '`'; break;
                case Token::Kind::String: rewritten += '\'' + t[i].text + '\''; break;
                default: rewritten += t[i].text; break;
                }
            }
            shape.rewrittenSql = std::move(rewritten);
            shape.updateSetValues = std::move(values);
            shape.updateSetMarks = parameter;
        }
    } else if (IsKeyword(t[0], "CREATE")) {
        shape.kind = QueryShape::Kind::Create;
        if (IsKeyword(at(1), "TABLE") && IsName(at(2)))
            shape.tables.push_back(t[2].text);
        // Column definitions: between the commas at depth 1 before PRIMARY KEY.
        int depth = 0;
        bool sawColumn = false, columnTemporary = false;
        // True until a column closes without TEMPORARY. In `(A CHAR(72) TEMPORARY, B INT PRIMARY
        // KEY A)` the comma closes A, which has it, and PRIMARY closes B, which does not, so the
        // answer is false.
        shape.allColumnsTemporary = true;
        for (size_t i = 3; i < n; ++i) {
            if (IsSymbol(t[i], '(')) { ++depth; continue; }
            if (IsSymbol(t[i], ')')) { --depth; continue; }
            if (depth == 1 && (IsSymbol(t[i], ',') || IsKeyword(t[i], "PRIMARY"))) {
                if (sawColumn && !columnTemporary)
                    shape.allColumnsTemporary = false;
                sawColumn = false;
                columnTemporary = false;
                if (IsKeyword(t[i], "PRIMARY")) {
                    // Steps over PRIMARY and KEY, then collects names up to the bracket and passes
                    // over the commas between them.
                    for (i += 2; i < n && !IsSymbol(t[i], ')'); ++i)
                        if (IsName(t[i]))
                            shape.primaryKeys.push_back(t[i].text);
                    break;
                }
                continue;
            }
            if (depth == 1) {
                sawColumn = true;
                if (IsKeyword(t[i], "TEMPORARY"))
                    columnTemporary = true;
            }
        }
        // Looked for at the last token, since the loop above stops at the key list.
        shape.hold = n > 0 && IsKeyword(t[n - 1], "HOLD");
    } else if (IsKeyword(t[0], "DROP")) {
        shape.kind = QueryShape::Kind::Drop;
        if (IsKeyword(at(1), "TABLE") && IsName(at(2)))
            shape.tables.push_back(t[2].text);
    } else if (IsKeyword(t[0], "ALTER")) {
        shape.kind = QueryShape::Kind::Alter;
        if (IsKeyword(at(1), "TABLE") && IsName(at(2)))
            shape.tables.push_back(t[2].text);
    }
    return shape;
}

} // namespace msi_service
