// Feature references in a condition, replaced by the features' states.
#include "engine/FeatureConditionText.h"

#include "app/InstallerErrors.h"
#include "feature/Feature.h"

#include <cwctype>

namespace {

bool IsFeatureKeyCharacter(wchar_t ch)
{
    return std::iswalnum(static_cast<wint_t>(ch)) || ch == L'.' || ch == L'_';
}

// Scans the text once from left to right, switching `quoted` at each double quote, and writes the
// state over the marker and its key. With Main's action state 3, "&Main=3" becomes "3=3".
void ReplaceOneMarker(std::wstring& text, wchar_t marker, const std::function<CFeature*(const std::wstring&)>& find)
{
    bool quoted = false;
    size_t position = 0;
    while (position < text.size()) {
        const wchar_t ch = text[position];
        if (ch == L'"')
            quoted = !quoted;
        if (quoted || ch != marker) {
            ++position;
            continue;
        }
        size_t end = position + 1;
        // The key runs to the first character that is not alphanumeric, a dot or an underscore, so
        // "&A.B_1=3" looks up "A.B_1".
        while (end < text.size() && IsFeatureKeyCharacter(text[end]))
            ++end;
        const std::wstring key = text.substr(position + 1, end - position - 1);
        CFeature* feature = nullptr;
        try {
            feature = find(key);
        } catch (const ObjectNotFound&) {
        }
        // For an unknown key, whether `find` raises or answers null, only the marker is passed,
        // and the scan goes on with the text behind it.
        if (feature == nullptr) {
            ++position;
            continue;
        }
        const int state = marker == L'&' ? feature->GetActionState() : feature->GetInstalledState();
        const std::wstring number = std::to_wstring(state);
        text.replace(position, end - position, number);
        // The number may be shorter or longer than the reference, so the scan resumes right behind
        // it.
        position += number.size();
    }
}

} // namespace

std::wstring ReplaceFeatureStateReferences(const std::wstring& condition,
                                           const std::function<CFeature*(const std::wstring&)>& find)
{
    std::wstring text = condition;
    ReplaceOneMarker(text, L'&', find);
    ReplaceOneMarker(text, L'!', find);
    return text;
}
