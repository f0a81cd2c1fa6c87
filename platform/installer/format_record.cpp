// Record formatting without a session, and the hook through which sessions format.
#include "platform/installer/format_record.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

namespace msi_service {
namespace {

class TemplateFormatter {
public:
    TemplateFormatter(const RecordObject& record, const ReferenceResolver& resolve) : record_(record), resolve_(resolve) {}

    // Formats from `i` up to the closer (not consumed) or the end. `anyReference` and `anyMissing`
    // tell an enclosing group whether it held references and whether one of them came out empty.
    std::wstring Parse(std::wstring_view s, size_t& i, wchar_t closer, bool& anyReference, bool& anyMissing)
    {
        std::wstring out;
        while (i < s.size()) {
            wchar_t c = s[i];
            if (c == closer)
                return out;
            if (c == L'[') {
                if (i + 3 < s.size() && s[i + 1] == L'\\' && s[i + 3] == L']') {  // [\x] is the character x
                    out += s[i + 2];
                    i += 4;
                    continue;
                }
                size_t start = ++i;
                bool innerReference = false, innerMissing = false;
                std::wstring inner = Parse(s, i, L']', innerReference, innerMissing);
                if (i >= s.size()) {  // no closing bracket: the text stands as written
                    out += L'[';
                    out += s.substr(start);
                    return out;
                }
                ++i;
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
            } else if (c == L'{') {
                size_t start = ++i;
                bool groupReference = false, groupMissing = false;
                std::wstring inner = Parse(s, i, L'}', groupReference, groupMissing);
                if (i >= s.size()) {
                    out += L'{';
                    out += s.substr(start);
                    return out;
                }
                ++i;
                if (!groupReference)
                    out += L'{' + inner + L'}';
                else if (!groupMissing)
                    out += inner;
                anyReference = anyReference || groupReference;
            } else {
                out += c;
                ++i;
            }
        }
        return out;
    }

private:
    std::optional<std::wstring> Resolve(const std::wstring& reference)
    {
        if (reference == L"~")
            return std::wstring(1, L'\0');
        if (!reference.empty() && std::all_of(reference.begin(), reference.end(), [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; })) {
            size_t field = reference.size() > 6 ? SIZE_MAX : std::stoul(reference);
            if (field > record_.FieldCount())
                return std::wstring();
            return record_.fields[field].AsText();
        }
        if (resolve_)
            return resolve_(reference);
        return std::nullopt;
    }

    const RecordObject& record_;
    const ReferenceResolver& resolve_;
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
    TemplateFormatter formatter(record, resolve);
    size_t i = 0;
    bool anyReference = false, anyMissing = false;
    std::wstring out;
    while (i < pattern.size()) {
        out += formatter.Parse(pattern, i, L'\xFFFF', anyReference, anyMissing);
        if (i < pattern.size())
            out += pattern[i++];
    }
    return out;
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
