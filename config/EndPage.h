// The end page's settings: the read-me text, the buttons and per-language check boxes, the end executables, and
// the failure and cancellation texts.
#pragma once

#include "config/DialogInfo.h"
#include "config/LangIdMap.h"

#include <memory>
#include <string>
#include <vector>

class CConfigInfo::EndDialogInfo : public CConfigInfo::DialogInfo {
public:
    using DialogInfo::DialogInfo;
    ~EndDialogInfo() override;
    void Read(IniFileErrors::List& problems) override;

    bool GetButton(size_t index, ButtonInfo*& button) const;
    bool GetEndExecutable(size_t index, std::wstring& executable) const;
    // The check box of the distribution's language; false when there is none.
    bool GetCheckboxForLanguage(CheckboxInfo*& checkbox) const;
    void SetCheckboxState(bool state);
    // A control's text and rectangle (the default one when it names none) and its action; false for an empty value
    // or an action word without its ','.
    bool ReadButton(const std::wstring& value, HMODULE module, const RECT* defaultRect, ButtonInfo& control);
    void AddButton(const std::wstring& value, HMODULE module);

    const TextCtrlInfo* GetReadme() const { return readme_.get(); }
    const std::vector<std::wstring>& GetEndExecutables() const { return endExecutables_; }
    const std::wstring& GetFailureText() const { return failureText_; }
    const std::wstring& GetCancelText() const { return cancelText_; }
    const LangIdMap<CheckboxInfo*>& GetCheckboxes() const { return checkboxes_; }
    size_t GetButtonCount() const { return buttons_.size(); }

private:
    void ReadReadme(HMODULE module);
    void ReadExitText(const wchar_t* key, UINT programString, HMODULE module, std::wstring& text);

    std::unique_ptr<TextCtrlInfo> readme_;
    std::vector<ButtonInfo*> buttons_;
    std::vector<std::wstring> endExecutables_;
    std::wstring failureText_;
    std::wstring cancelText_;
    LangIdMap<CheckboxInfo*> checkboxes_;
};
