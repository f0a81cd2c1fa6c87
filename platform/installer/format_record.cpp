// Record formatting without a session, and the hook through which sessions format.
#include "platform/installer/format_record.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

namespace msi_service {
namespace {

// Brackets and braces deeper than this leave the text from the outermost of them as written, as an
// unclosed bracket does; the parser recurses once per level.
constexpr int kMaxFormatNesting = 64;

struct FormatTooDeep {};

class TemplateFormatter {
public:
    // `formatFields`: a field's value is itself formatted where it is put in (once: the fields it names
    // then go in as they are).
    TemplateFormatter(const RecordObject& record, const ReferenceResolver& resolve, bool formatFields)
        : record_(record), resolve_(resolve), formatFields_(formatFields) {}

    // The whole text: references resolved, unclosed or too deeply nested brackets kept as written.
    std::wstring Format(std::wstring_view s)
    {
        size_t i = 0;
        closeSearchedFrom_ = std::wstring_view::npos;
        bool anyReference = false, anyMissing = false;
        std::wstring out;
        while (i < s.size()) {
            out += Parse(s, i, L'\xFFFF', 0, anyReference, anyMissing);
            if (i < s.size())
                out += s[i++];
        }
        return out;
    }

private:
    // Formats from `i` up to the closer (not consumed) or the end. `anyReference` and `anyMissing`
    // tell an enclosing group whether it held references and whether one of them came out empty.
    std::wstring Parse(std::wstring_view s, size_t& i, wchar_t closer, int depth, bool& anyReference, bool& anyMissing)
    {
        std::wstring out;
        while (i < s.size()) {
            wchar_t c = s[i];
            if (c == closer)
                return out;
            if (c != L'[' && c != L'{') {
                out += c;
                ++i;
                continue;
            }
            if (c == L'[' && i + 2 < s.size() && s[i + 1] == L'\\') {  // [\x...] is the character x
                size_t close = NextClose(s, i + 3);
                if (close != std::wstring_view::npos) {
                    out += s[i + 2];
                    i = close + 1;
                    continue;
                }
            }
            if (depth + 1 > kMaxFormatNesting)
                throw FormatTooDeep{};
            size_t opener = i++;
            if (depth == 0) {
                try {
                    Bracket(s, i, opener, depth, out, anyReference, anyMissing);
                } catch (const FormatTooDeep&) {
                    out += s.substr(opener);
                    i = s.size();
                }
            } else {
                Bracket(s, i, opener, depth, out, anyReference, anyMissing);
            }
        }
        return out;
    }

    // The first ']' at or after `from`; searches move forward only, so unclosed escapes cost no re-scan.
    size_t NextClose(std::wstring_view s, size_t from)
    {
        if (closeSearchedFrom_ != std::wstring_view::npos && from >= closeSearchedFrom_ &&
            (nextClose_ == std::wstring_view::npos || from <= nextClose_))
            return nextClose_;
        closeSearchedFrom_ = from;
        nextClose_ = s.find(L']', from);
        return nextClose_;
    }

    // One [reference] or {group} opened at `opener`; `i` is just past the opener.
    void Bracket(std::wstring_view s, size_t& i, size_t opener, int depth, std::wstring& out, bool& anyReference, bool& anyMissing)
    {
        bool reference = s[opener] == L'[';
        bool innerReference = false, innerMissing = false;
        std::wstring inner = Parse(s, i, reference ? L']' : L'}', depth + 1, innerReference, innerMissing);
        if (i >= s.size()) {  // no closer: the text stands as written
            out += s.substr(opener);
            return;
        }
        ++i;
        if (!reference) {
            if (!innerReference)
                out += L'{' + inner + L'}';
            else if (!innerMissing)
                out += inner;
            anyReference = anyReference || innerReference;
            return;
        }
        anyReference = true;
        std::optional<std::wstring> value = Resolve(inner);
        if (!value) {
            out += L'[' + inner + L']';
            anyMissing = true;
        } else {
            if (value->empty())
                anyMissing = true;
            out += *value;
        }
    }

    std::optional<std::wstring> Resolve(const std::wstring& reference)
    {
        if (reference == L"~")
            return std::wstring(1, L'\0');
        if (!reference.empty() && std::all_of(reference.begin(), reference.end(), [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; })) {
            size_t field = reference.size() > 6 ? SIZE_MAX : std::stoul(reference);
            if (field > record_.FieldCount())
                return std::wstring();
            std::wstring value = record_.fields[field].AsText();
            if (!formatFields_ || value.find_first_of(L"[{") == std::wstring::npos)
                return value;
            return TemplateFormatter(record_, resolve_, false).Format(value);
        }
        if (resolve_)
            return resolve_(reference);
        return std::nullopt;
    }

    const RecordObject& record_;
    const ReferenceResolver& resolve_;
    bool formatFields_;
    size_t closeSearchedFrom_ = std::wstring_view::npos;
    size_t nextClose_ = std::wstring_view::npos;
};

std::mutex sessionFormatterMutex;
SessionFormatter sessionFormatter;

} // namespace

std::wstring FormatRecordText(const RecordObject& record, const ReferenceResolver& resolve)
{
    std::wstring pattern;
    if (record.fields[0].kind == RecordField::Kind::Null) {
        for (size_t i = 1; i <= record.FieldCount(); ++i)
            pattern += std::to_wstring(i) + L": [" + std::to_wstring(i) + L"] ";
    } else {
        pattern = record.fields[0].AsText();
    }
    return TemplateFormatter(record, resolve, true).Format(pattern);
}

void SetSessionFormatter(SessionFormatter formatter)
{
    std::lock_guard lock(sessionFormatterMutex);
    sessionFormatter = std::move(formatter);
}

} // namespace msi_service

extern "C" UINT MsiFormatRecordW(MSIHANDLE install, MSIHANDLE record, LPWSTR result, LPDWORD resultLength)
{
    using namespace msi_service;
    auto rec = LookupMsiHandleAs<RecordObject>(record);
    if (!rec)
        return ERROR_INVALID_HANDLE;
    if (result != nullptr && resultLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::wstring text;
    if (install != 0) {
        SessionFormatter formatter;
        {
            std::lock_guard lock(sessionFormatterMutex);
            formatter = sessionFormatter;
        }
        if (!formatter)
            return ERROR_INVALID_HANDLE;
        std::lock_guard lock(rec->mutex);
        UINT answer = formatter(install, *rec, text);
        if (answer != ERROR_SUCCESS)
            return answer;
    } else {
        std::lock_guard lock(rec->mutex);
        text = FormatRecordText(*rec, nullptr);
    }
    return CopyTextOut(text, result, resultLength);
}
