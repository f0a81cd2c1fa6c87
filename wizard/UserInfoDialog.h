// Page 2, the user's name and organisation: start values from the answer file, the configuration or the
// installer session; on Next they become installer properties, or answers in a generated answer file.
#pragma once

#include "config/PageSettings.h"
#include "wizard/BaseDialog.h"

#include <string>

class CUserInfoDialog : public CBaseDialog {
public:
    static constexpr int kPage = 2;
    static constexpr UINT kTemplate = 141;
    static constexpr int kNameEdit = 1033;
    static constexpr int kCompanyEdit = 1034;
    static constexpr int kExtraText = 1088;

    explicit CUserInfoDialog(ui::Window* frame) : CBaseDialog(kTemplate, frame) {}

    UINT GetTitleId() const { return 106; }
    UINT GetSubtitleId() const { return 107; }
    bool OnNext();
    // The answer-file help's text.
    std::wstring SpecFileHelpText() const;

    const std::wstring& GetName() const { return name_; }
    const std::wstring& GetCompany() const { return company_; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::wstring name_;
    std::wstring company_;
    std::wstring nameProperty_;
    std::wstring companyProperty_;
};
