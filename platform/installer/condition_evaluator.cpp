// A recursive-descent reader of the condition language; precedence from loosest: IMP, EQV, XOR, OR, AND, NOT.
#include "platform/installer/condition_evaluator.h"

#include "platform/win32/host_path.h"

#include <cwctype>

namespace msi_service {
namespace {

// Turns a condition text into true, false, none or error in one pass, computing the result while
// it reads and building no tree. EvaluateCondition answers blank text itself and gives the rest to
// a Parser, whose methods call one another from the loosest operator to the tightest and share the
// position i_ and the nesting count depth_. Operands become Values that can be an integer and a
// text at once, and Compare decides from their flags how the two sides meet. A SyntaxError thrown
// at any depth ends the whole parse and is caught in EvaluateCondition.
struct SyntaxError {};

// Parentheses and NOTs deeper than this make the condition a syntax error: the reader recurses per level.
constexpr int kMaxConditionNesting = 200;

// An integer keeps its text too, so that it can still be compared with a quoted text. Truth
// follows the integer when there is one: a property holding 0 or 00 is false, while the quoted
// text "0" is not an integer and counts as true because it is not empty.
struct Value {
    bool isInteger = false;
    bool integerLiteral = false;  // written as a number in the condition
    int integer = 0;
    std::wstring text;
    bool IsTrue() const { return isInteger ? integer != 0 : !text.empty(); }
};

std::optional<int> WholeInteger(const std::wstring& text)
{
    // Eleven characters are enough for -2147483648, and they keep the sum below far inside a long
    // long, so the range check at the end sees the true value.
    if (text.empty() || text.size() > 11)
        return std::nullopt;
    size_t i = text[0] == L'-' ? 1 : 0;
    // A lone minus sign has no digits and is no integer.
    if (i == text.size())
        return std::nullopt;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return std::nullopt;
        v = v * 10 + (text[i] - L'0');
    }
    if (text[0] == L'-')
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

// For values that come from outside the condition. The text stays as it was given: 007 becomes the
// integer 7 but still compares as "007" against a quoted text.
Value FromText(std::wstring text)
{
    Value v;
    if (auto n = WholeInteger(text)) {
        v.isInteger = true;
        v.integer = *n;
    }
    v.text = std::move(text);
    return v;
}

enum class Op { None, Eq, Ne, Gt, Ge, Lt, Le, Contains, StartsWith, EndsWith };

bool IdentifierChar(wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) || c == L'_' || c == L'.'; }

class Parser {
public:
    Parser(std::wstring_view text, const ConditionContext& context) : s_(text), context_(context) {}

    // The whole text has to be used up: in "A B" the reader stops after A, and what is left makes
    // it a syntax error.
    bool Run()
    {
        bool result = Imp();
        SkipBlanks();
        if (i_ != s_.size())
            throw SyntaxError{};
        return result;
    }

private:
    void SkipBlanks()
    {
        while (i_ < s_.size() && (s_[i_] == L' ' || s_[i_] == L'\t' || s_[i_] == L'\r' || s_[i_] == L'\n'))
            ++i_;
    }

    // A keyword only when it stands alone (not the start of a property name such as ANDROID).
    bool Keyword(const wchar_t* word)
    {
        // Blanks stay skipped even when the word does not match; otherwise a failed try leaves the
        // position alone, so the caller can test for something else there.
        SkipBlanks();
        size_t n = std::char_traits<wchar_t>::length(word);
        if (i_ + n > s_.size())
            return false;
        for (size_t k = 0; k < n; ++k)
            if (std::towupper(static_cast<wint_t>(s_[i_ + k])) != static_cast<wint_t>(word[k]))
                return false;
        if (i_ + n < s_.size() && IdentifierChar(s_[i_ + n]))
            return false;
        i_ += n;
        return true;
    }

    // Groups from the left: 0 IMP 1 IMP 0 is (0 IMP 1) IMP 0, which is false. As in the other
    // operator loops, the right side is read into its own variable before the two are combined, so
    // its text is consumed and its syntax checked even when the left side already settles the
    // result.
    bool Imp()
    {
        bool a = Eqv();
        while (Keyword(L"IMP")) {
            bool b = Eqv();
            a = !a || b;
        }
        return a;
    }
    bool Eqv()
    {
        bool a = Xor();
        while (Keyword(L"EQV")) {
            bool b = Xor();
            a = a == b;
        }
        return a;
    }
    bool Xor()
    {
        bool a = Or();
        while (Keyword(L"XOR")) {
            bool b = Or();
            a = a != b;
        }
        return a;
    }
    bool Or()
    {
        bool a = And();
        while (Keyword(L"OR")) {
            bool b = And();
            a = a || b;
        }
        return a;
    }
    bool And()
    {
        bool a = Not();
        while (Keyword(L"AND")) {
            bool b = Not();
            a = a && b;
        }
        return a;
    }
    // Applies to a whole comparison, not to its first operand: NOT A = 1 means NOT (A = 1). NOT
    // NOT A recurses, one nesting level for each NOT.
    bool Not()
    {
        if (Keyword(L"NOT")) {
            Deeper nested(depth_);
            return !Not();
        }
        return Comparison();
    }

    // Counts one level for as long as it is in scope; NOTs and parentheses share the count. Level
    // 200 is still accepted and 201 throws. The destructor does not run for the level that throws,
    // which does no harm because the parse ends there.
    struct Deeper {
        int& depth;
        explicit Deeper(int& d) : depth(d)
        {
            if (++depth > kMaxConditionNesting)
                throw SyntaxError{};
        }
        ~Deeper() { --depth; }
    };

    bool Comparison()
    {
        SkipBlanks();
        // A group gives a truth value and not an operand, so "(A) = 1" leaves "= 1" unread and
        // ends as a syntax error.
        if (i_ < s_.size() && s_[i_] == L'(') {
            ++i_;
            Deeper nested(depth_);
            bool inner = Imp();
            SkipBlanks();
            if (i_ >= s_.size() || s_[i_] != L')')
                throw SyntaxError{};
            ++i_;
            return inner;
        }
        Value left = Operand();
        bool noCase = false;
        Op op = Operator(noCase);
        // An operand with no operator after it is judged by its own truth, as in a bare property
        // name.
        if (op == Op::None)
            return left.IsTrue();
        Value right = Operand();
        return Compare(left, op, noCase, right);
    }

    Op Operator(bool& noCase)
    {
        SkipBlanks();
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == L'~') {
            noCase = true;
            ++i_;
        }
        auto next = [&](size_t k) { return i_ + k < s_.size() ? s_[i_ + k] : L'\0'; };
        Op op = Op::None;
        size_t length = 0;
        wchar_t a = next(0), b = next(1);
        // The two-character operators are tested before the single < and >, or "A >= 1" would be
        // read as > followed by a stray =.
        if (a == L'=') { op = Op::Eq; length = 1; }
        else if (a == L'<' && b == L'>') { op = Op::Ne; length = 2; }
        else if (a == L'>' && b == L'<') { op = Op::Contains; length = 2; }
        else if (a == L'<' && b == L'<') { op = Op::StartsWith; length = 2; }
        else if (a == L'>' && b == L'>') { op = Op::EndsWith; length = 2; }
        else if (a == L'>' && b == L'=') { op = Op::Ge; length = 2; }
        else if (a == L'<' && b == L'=') { op = Op::Le; length = 2; }
        else if (a == L'>') { op = Op::Gt; length = 1; }
        else if (a == L'<') { op = Op::Lt; length = 1; }
        // No operator is a normal answer, since a keyword, a closing parenthesis or the end may
        // follow. After a ~ it is an error, because the ~ has nothing to modify.
        if (op == Op::None) {
            if (noCase)
                throw SyntaxError{};
            i_ = start;
            return op;
        }
        i_ += length;
        return op;
    }

    Value Operand()
    {
        SkipBlanks();
        if (i_ >= s_.size())
            throw SyntaxError{};
        wchar_t c = s_[i_];
        if (c == L'"') {
            // There is no escape for a quote inside the text: the next quote ends it. The value
            // stays a text even when it holds digits only.
            size_t end = s_.find(L'"', i_ + 1);
            if (end == std::wstring_view::npos)
                throw SyntaxError{};
            Value v;
            v.text = std::wstring(s_.substr(i_ + 1, end - i_ - 1));
            i_ = end + 1;
            return v;
        }
        if (c == L'-' || (c >= L'0' && c <= L'9')) {
            size_t start = i_++;
            while (i_ < s_.size() && s_[i_] >= L'0' && s_[i_] <= L'9')
                ++i_;
            auto n = WholeInteger(std::wstring(s_.substr(start, i_ - start)));
            // Refuses a lone minus, a number outside the int range, and one that runs into a name,
            // such as 5abc.
            if (!n || (i_ < s_.size() && IdentifierChar(s_[i_])))
                throw SyntaxError{};
            Value v;
            v.isInteger = v.integerLiteral = true;
            v.integer = *n;
            v.text = std::to_wstring(*n);
            return v;
        }
        wchar_t prefix = 0;
        if (c == L'%' || c == L'$' || c == L'?' || c == L'&' || c == L'!') {
            prefix = c;
            ++i_;
        }
        size_t start = i_;
        while (i_ < s_.size() && IdentifierChar(s_[i_]))
            ++i_;
        if (i_ == start)
            throw SyntaxError{};
        std::wstring name(s_.substr(start, i_ - start));
        if (prefix == 0) {
            // Operator words cannot be property names in any case of letters, so "A AND OR" fails
            // here instead of asking for a property called OR. Names after a prefix are not held
            // to this.
            for (const wchar_t* word : {L"NOT", L"AND", L"OR", L"XOR", L"EQV", L"IMP"})
                if (win32::SameNameNoCase(name, word))
                    throw SyntaxError{};
            return FromText(context_.property ? context_.property(name) : std::wstring());
        }
        if (prefix == L'%')
            return FromText(context_.environment ? context_.environment(name) : std::wstring());
        // A name without a state gives an empty text that is no integer: it is false by itself,
        // and beside a written number only <> holds.
        std::optional<int> state = context_.state ? context_.state(prefix, name) : std::nullopt;
        Value v;
        if (state) {
            v.isInteger = true;
            v.integer = *state;
            v.text = std::to_wstring(*state);
        }
        return v;
    }

    static std::wstring Folded(const std::wstring& text, bool noCase)
    {
        return noCase ? win32::FoldName(text) : text;
    }

    static bool Compare(const Value& left, Op op, bool noCase, const Value& right)
    {
        if (left.isInteger && right.isInteger) {
            int a = left.integer, b = right.integer;
            switch (op) {
            case Op::Eq: return a == b;
            case Op::Ne: return a != b;
            case Op::Gt: return a > b;
            case Op::Ge: return a >= b;
            case Op::Lt: return a < b;
            case Op::Le: return a <= b;
            // Between integers the substring operators work on bits: >< asks for a common bit (6
            // >< 2 holds), << compares the high 16 bits with the right side (131073 << 2 holds, as
            // 131073 is 2 * 65536 + 1), and >> compares the low 16 bits (131073 >> 1 holds).
            case Op::Contains: return (a & b) != 0;
            case Op::StartsWith: return ((static_cast<unsigned>(a) >> 16) == static_cast<unsigned>(b));
            case Op::EndsWith: return ((static_cast<unsigned>(a) & 0xFFFFu) == static_cast<unsigned>(b));
            default: return false;
            }
        }
        // A text beside an integer (an unset property included): only "not equal" holds.
        // A number written in the condition beside a value that is no number: only "not equal" holds.
        // Otherwise both sides compare as texts (a numeric property against a quoted text).
        if (left.integerLiteral || right.integerLiteral)
            return op == Op::Ne;
        // Order between texts goes by characters, not by number: a property holding 10 is less
        // than the quoted "9".
        std::wstring a = Folded(left.text, noCase), b = Folded(right.text, noCase);
        switch (op) {
        case Op::Eq: return a == b;
        case Op::Ne: return a != b;
        case Op::Gt: return a > b;
        case Op::Ge: return a >= b;
        case Op::Lt: return a < b;
        case Op::Le: return a <= b;
        case Op::Contains: return a.find(b) != std::wstring::npos;
        case Op::StartsWith: return a.compare(0, b.size(), b) == 0 && a.size() >= b.size();
        // The length test comes first, as the subtraction would wrap around for a left text
        // shorter than the right one.
        case Op::EndsWith: return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
        default: return false;
        }
    }

    std::wstring_view s_;
    size_t i_ = 0;
    int depth_ = 0;
    // Held by reference, like the viewed text, so both must outlive the parser.
    const ConditionContext& context_;
};

} // namespace

MSICONDITION EvaluateCondition(std::wstring_view condition, const ConditionContext& context)
{
    size_t first = condition.find_first_not_of(L" \t\r\n");
    if (first == std::wstring_view::npos)
        return MSICONDITION_NONE;
    try {
        // Only syntax errors become MSICONDITION_ERROR; an exception thrown by one of the
        // context's functions goes on to the caller.
        return Parser(condition, context).Run() ? MSICONDITION_TRUE : MSICONDITION_FALSE;
    } catch (const SyntaxError&) {
        return MSICONDITION_ERROR;
    }
}

} // namespace msi_service
