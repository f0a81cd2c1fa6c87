// Page 2, the user's name and organisation: start values from the answer file, the configuration or the
// installer session; on Next they become installer properties, or answers in a generated answer file.
#pragma once

#include "config/PageSettings.h"
#include "wizard/NestedInstallerDialog.h"

#include <string>

class CUserInfoDialog : public CNestedInstallerDialog {
public:
    static constexpr int kPage = 2;
    static constexpr UINT kTemplate = 141;
    static constexpr int kNameEdit = 1033;
    static constexpr int kCompanyEdit = 1034;
    static constexpr int kExtraText = 1088;

    CUserInfoDialog(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame) {}

    UINT GetTitleId() override { return 106; }
    UINT GetSubtitleId() override { return 107; }
    bool OnNext() override;
    void SetupSpecFileHelp() override;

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
