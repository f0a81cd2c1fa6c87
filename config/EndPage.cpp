/*
 * Turns [EndDialog] and [EndDialogButtons] into the end page's read-me control, check boxes,
 * buttons, executables and exit texts. Read drives the work and stops early when the page is
 * disabled. ReadButton parses buttons and check boxes alike, and its LaunchExe action also feeds
 * the list of end executables, so the order in which Read takes the keys decides the order of that
 * list. GetButton and GetCheckboxForLanguage hand out pointers that this object still owns.
 */
#include "config/EndPage.h"

#include "config/DistributionInfo.h"
#include "config/ResourceModules.h"
#include "config/SplitList.h"
#include "platform/win32/win_app.h"

#include <cwctype>

namespace {

// Both tables hold style, extendedStyle, moreStyle and moreExtendedStyle in that order, because
// ReadReadme copies them by index.
const DWORD kReadmeScrolling[4] = {10551360, 0, 512, 0};
const DWORD kReadmeStatic[4] = {0, 10551360, 0, 512};

bool EndTextIsNoCase(const std::wstring& text, const wchar_t* word)
{
    const std::wstring other(word);
    if (text.size() != other.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::towlower(text[i]) != std::towlower(other[i]))
            return false;
    return true;
}

// Skips spaces only, not tabs. The result is at most text.size() when at starts within the text,
// so a following substr cannot go out of range.
size_t SkipEndBlanks(const std::wstring& text, size_t at)
{
    while (at < text.size() && text[at] == L' ')
        ++at;
    return at;
}

}  // namespace

// The buttons and check boxes are held as raw pointers and owned here; a pointer from a getter
// dies with this object.
CConfigInfo::EndDialogInfo::~EndDialogInfo()
{
    for (ButtonInfo* button : buttons_)
        delete button;
    for (const auto& [language, checkbox] : checkboxes_)
        delete checkbox;
}

void CConfigInfo::EndDialogInfo::Read(IniFileErrors::List& problems)
{
    DialogInfo::Read(problems);
    if (!enabled_)
        return;
    const HMODULE custom = GetCustomResourceModule();
    ReadReadme(custom);

    std::wstring value;
    // This list has to be filled before any check box or button is read, because each LaunchExe
    // action goes to its front. With EndExecute a.exe,b.exe and two buttons that launch c.exe and
    // then d.exe, the list ends as d.exe, c.exe, a.exe, b.exe.
    config_->ReadString(L"EndDialog", L"EndExecute", value, L"", nullptr);
    SplitList(value, L',', endExecutables_);

    // The per-language keys are looked at only when the plain CheckboxText key can be read.
    if (config_->ReadString(L"EndDialog", L"CheckboxText", value, L"", nullptr)) {
        std::wstring defaultState, stateProperty;
        const bool hasState = config_->ReadString(L"EndDialog", L"CheckboxDefaultState", defaultState, L"", nullptr);
        const bool hasProperty = config_->ReadString(L"EndDialog", L"CheckboxStateProp", stateProperty, L"", nullptr);
        const DistributionInfo* distribution = config_->GetDistributionInfo();
        const LANGID first = distribution && !distribution->GetLanguages().empty() ? distribution->GetLanguage(0) : 0;
        SectionMap entries;
        config_->ReadSection(L"EndDialog", entries, false);
        for (const auto& [key, text] : entries) {
            if (key.compare(0, 12, L"CheckboxText") != 0)
                continue;
            // The 12 characters of CheckboxText are followed by a decimal LANGID: CheckboxText1036
            // gives 1036. The bare key gives 0 and is filed under the distribution's first
            // language.
            LANGID language = static_cast<LANGID>(std::wcstol(key.c_str() + 12, nullptr, 10) & 0xFFFF);
            if (language == 0)
                language = first;
            auto* checkbox = new CheckboxInfo;
            ReadButton(text, custom, nullptr, *checkbox);
            // The state and the property are shared by all languages, and are set only when their
            // keys exist, so CheckboxInfo's own defaults survive otherwise.
            if (hasState)
                checkbox->defaultState = std::wcstol(defaultState.c_str(), nullptr, 10) != 0;
            if (hasProperty)
                checkbox->stateProperty = stateProperty;
            // Insert keeps the value already there and would leave the new object without an
            // owner, so a second box for one language is deleted. This happens when the bare key
            // and a numbered key mean the same language.
            if (checkboxes_.Contains(language))
                delete checkbox;
            else
                checkboxes_.Insert(language, checkbox);
        }
    }

    SectionMap buttons;
    config_->ReadSection(L"EndDialogButtons", buttons, false);
    for (const auto& [key, text] : buttons)
        AddButton(text, custom);

    ReadExitText(L"ErrorExit", 269, custom, failureText_);
    ReadExitText(L"UserExit", 270, custom, cancelText_);
}

// The key holds the number of a string in the custom module, not the text itself. Without the key
// the program's own string is used, and a standard exception from loading that one gives an empty
// text.
void CConfigInfo::EndDialogInfo::ReadExitText(const wchar_t* key, UINT programString, HMODULE module, std::wstring& text)
{
    std::wstring value;
    if (config_->ReadString(L"EndDialog", key, value, L"", nullptr)) {
        LoadModuleString(module, static_cast<UINT>(std::wcstol(value.c_str(), nullptr, 10)), text);
        return;
    }
    try {
        LoadModuleString(AfxGetResourceHandle(), programString, text);
    } catch (const std::exception&) {
        text.clear();
    }
}

void CConfigInfo::EndDialogInfo::ReadReadme(HMODULE module)
{
    std::wstring value;
    config_->ReadString(L"EndDialog", L"Readme", value, L"", nullptr);
    std::vector<std::wstring> pieces;
    SplitList(value, L';', pieces);
    // The kind of control must be known before parsing, since ParseTextSpec fills the object in
    // place. The mark is the last piece after a semicolon and must be exactly RTF in capitals.
    if (!pieces.empty() && pieces.back() == L"RTF")
        readme_ = std::make_unique<RTFTextCtrlInfo>();
    else
        readme_ = std::make_unique<TextCtrlInfo>();
    std::wstring rest;
    readme_->valid = ParseTextSpec(value, module, *readme_, rest);
    // A read-me that fails to parse stays allocated with valid false, so after a Read of an
    // enabled page GetReadme is not null and callers must look at valid.
    if (!readme_->valid)
        return;
    if (readme_->defaultRect)
        readme_->rect = RECT{7, 43, 377, 100};
    size_t at = SkipEndBlanks(rest, 0);
    if (at < rest.size() && rest[at] == L';')
        ++at;
    at = SkipEndBlanks(rest, at);
    // The whole remainder must be the word: "; Static" gives the static styles, while an empty
    // remainder or "static;RTF" gives the scrolling ones.
    const DWORD* styles = EndTextIsNoCase(rest.substr(at), L"static") ? kReadmeStatic : kReadmeScrolling;
    readme_->style = styles[0];
    readme_->extendedStyle = styles[1];
    readme_->moreStyle = styles[2];
    readme_->moreExtendedStyle = styles[3];
}

bool CConfigInfo::EndDialogInfo::ReadButton(const std::wstring& value, HMODULE module, const RECT* defaultRect,
                                            ButtonInfo& control)
{
    std::wstring rest;
    if (!ParseTextSpec(value, module, control, rest))
        return false;
    if (control.defaultRect && defaultRect)
        control.rect = *defaultRect;
    if (!rest.empty() && rest[0] == L';')
        rest.erase(0, 1);
    // Both action words are 9 characters long, which is why the comma is expected at index 9 and
    // the target starts at 10. LaunchExe,setup.exe gives kind 1 and the target setup.exe. The
    // words are case-sensitive, and a remainder that starts with neither still succeeds, without
    // an action.
    for (const auto& [word, kind] : {std::pair<const wchar_t*, int>{L"LaunchURL", 0}, {L"LaunchExe", 1}}) {
        if (rest.compare(0, 9, word) != 0)
            continue;
        if (rest.size() <= 9 || rest[9] != L',')
            return false;
        control.actionKind = kind;
        control.actionTarget = rest.substr(10);
        if (kind == 1)
            endExecutables_.insert(endExecutables_.begin(), control.actionTarget);
        return true;
    }
    return true;
}

void CConfigInfo::EndDialogInfo::AddButton(const std::wstring& value, HMODULE module)
{
    // Each button that names no rectangle gets this same one. An entry that ReadButton refuses is
    // dropped without a report.
    const RECT defaultRect{31, 198, 103, 216};
    auto* button = new ButtonInfo;
    if (ReadButton(value, module, &defaultRect, *button))
        buttons_.push_back(button);
    else
        delete button;
}

bool CConfigInfo::EndDialogInfo::GetButton(size_t index, ButtonInfo*& button) const
{
    if (index >= buttons_.size())
        return false;
    button = buttons_[index];
    return true;
}

bool CConfigInfo::EndDialogInfo::GetEndExecutable(size_t index, std::wstring& executable) const
{
    if (index >= endExecutables_.size())
        return false;
    executable = endExecutables_[index];
    return true;
}

bool CConfigInfo::EndDialogInfo::GetCheckboxForLanguage(CheckboxInfo*& checkbox) const
{
    // FindBest throws on an empty map, so this test must come first. Past it some box is always
    // found: a user interface in 3079 takes the box for 1031 when there is none for 3079 or for
    // neutral German.
    if (checkboxes_.IsEmpty())
        return false;
    const DistributionInfo* distribution = config_->GetDistributionInfo();
    const LANGID language = distribution ? distribution->GetUILanguage() : 0;
    const LANGID first = distribution && !distribution->GetLanguages().empty() ? distribution->GetLanguage(0) : 0;
    checkbox = LangIdMap<CheckboxInfo*>::FindBest(language, checkboxes_, first);
    return true;
}

void CConfigInfo::EndDialogInfo::SetCheckboxState(bool state)
{
    // Every language gets the state, so it holds whichever box GetCheckboxForLanguage picks later.
    for (const auto& [language, checkbox] : checkboxes_)
        checkbox->defaultState = state;
}
