// Install command lines: a name runs up to '='; a value is quoted (a doubled quote stands for one) or runs
// up to the next blank.
#include "platform/installer/install_command_line.h"

namespace msi_service {
namespace {

// Turns install command line text into name and value pairs, and takes apart the property values
// that list items or name transforms. The parser walks the text once with a single index and gives
// up at the first malformed piece, so a caller gets the whole line or nothing. The functions after
// it share no state and work on plain strings.
bool IsCommandLineBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

} // namespace

std::optional<PropertyAssignments> ParseInstallCommandLine(std::wstring_view text)
{
    PropertyAssignments result;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && IsCommandLineBlank(text[i]))
            ++i;
        // Only blanks were left. An empty text therefore gives an empty list, not nullopt.
        if (i == text.size())
            return result;
        size_t nameStart = i;
        while (i < text.size() && text[i] != L'=' && !IsCommandLineBlank(text[i]) && text[i] != L'"')
            ++i;
        // An empty name, a missing '=' or a blank before it fails the whole line: =1, A and A =1
        // are all refused.
        if (i == nameStart || i == text.size() || text[i] != L'=')
            return std::nullopt;
        std::wstring name(text.substr(nameStart, i - nameStart));
        ++i;
        std::wstring value;
        if (i < text.size() && text[i] == L'"') {
            ++i;
            for (;;) {
                if (i == text.size())
                    return std::nullopt;  // unterminated quote
                if (text[i] == L'"') {
                    // One character of lookahead tells the two cases apart: "a ""b""" yields a
                    // "b", because each doubled quote adds one and the last single quote ends the
                    // value.
                    if (i + 1 < text.size() && text[i + 1] == L'"') {
                        value += L'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            if (i < text.size() && !IsCommandLineBlank(text[i]))
                return std::nullopt;  // text glued to a closing quote
        } else {
            while (i < text.size() && !IsCommandLineBlank(text[i])) {
                if (text[i] == L'"')
                    return std::nullopt;
                value += text[i++];
            }
        }
        result.emplace_back(std::move(name), std::move(value));
    }
}

std::vector<std::wstring> SplitPropertyList(std::wstring_view list)
{
    std::vector<std::wstring> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t semicolon = list.find(L';', start);
        std::wstring_view item = list.substr(start, semicolon == std::wstring_view::npos ? std::wstring_view::npos : semicolon - start);
        if (!item.empty())
            items.emplace_back(item);
        // The last item has no semicolon after it. For "a;;b;" the final pass starts at
        // list.size(), finds an empty item and stops here, leaving a and b.
        if (semicolon == std::wstring_view::npos)
            break;
        start = semicolon + 1;
    }
    return items;
}

std::wstring TransformFilePath(const std::wstring& packagePath, const std::wstring& name)
{
    const bool absolute = name.size() > 1 && (name[1] == L':' || (name[0] == L'\\' && name[1] == L'\\'));
    // A packagePath without a separator gives npos, and npos + 1 wraps to 0, so the folder part is
    // empty and the name is returned unchanged.
    return absolute ? name : packagePath.substr(0, packagePath.find_last_of(L"\\/") + 1) + name;
}

bool CarriedTransform(const std::wstring& name)
{
    return name.size() > 1 && name[0] == L':';
}

} // namespace msi_service
