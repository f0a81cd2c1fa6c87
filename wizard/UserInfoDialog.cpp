/*
 * Fills two edit fields from the first source that has a value and stores what the user leaves in
 * them. OnInitDialog chooses the values and remembers the configured property names,
 * DoDataExchange carries the texts between members and controls, and OnNext trims and stores them.
 * OnNext relies on the property names set by OnInitDialog.
 */
#include "wizard/UserInfoDialog.h"

#include "engine/Distribution.h"
#include "engine/DistributionUtilities.h"
#include "wizard/PageAnswers.h"
#include "wizard/PageServices.h"

#include <initializer_list>

namespace {

// Cuts blanks at both ends only: two spaces, "Ann Lee" and a tab give first 2 and last 8, so 7
// characters. Text of blanks alone returns early, because substr would throw on npos.
std::wstring TrimmedUserText(const std::wstring& text)
{
    const wchar_t* blanks = L" \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::wstring::npos) return std::wstring();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A null distribution or an empty property name gives an empty string, which FirstNonEmpty then
// passes over.
std::wstring SessionValue(CDistribution* distribution, const std::wstring& property)
{
    std::wstring value;
    if (distribution && !property.empty()) distribution->GetProperty(property.c_str(), value);
    return value;
}

std::wstring FirstNonEmpty(std::initializer_list<std::wstring> candidates)
{
    for (const std::wstring& candidate : candidates)
        if (!candidate.empty()) return candidate;
    return std::wstring();
}

}  // namespace


BOOL CUserInfoDialog::OnInitDialog()
{
    auto* record = dynamic_cast<CConfigInfo::UserInfoDialogInfo*>(GetDialogInfo());
    CNestedInstallerDialog::OnInitDialog();
    // In spec-file generation, or without a record of this type, both fields start empty and so do
    // the property names.
    if (!IsSpecFileGenerationMode() && record) {
        nameProperty_ = record->userProperty;
        companyProperty_ = record->companyProperty;
        CDistribution* distribution = PageDistribution();
        CPageAnswers* answers = GetPageAnswers();
        // The order is the precedence: answer, configured default, configured property, then
        // USERNAME. All four are looked up before the call, even when the first one wins.
        name_ = FirstNonEmpty({answers ? answers->GetUserName() : std::wstring(), record->defaultUser,
                               SessionValue(distribution, nameProperty_), SessionValue(distribution, L"USERNAME")});
        company_ = FirstNonEmpty({answers ? answers->GetCompanyName() : std::wstring(), record->defaultCompany,
                                  SessionValue(distribution, companyProperty_),
                                  SessionValue(distribution, L"COMPANYNAME")});
    }
    std::wstring extra;
    RECT rect{0, 0, 0, 0};
    if (record) record->GetExtraText(extra, rect);
    if (ui::Window* edit = GetDlgItem(kExtraText); edit && !extra.empty()) {
        edit->SetWindowText(extra);
        // An empty or inverted rectangle leaves the control where the template put it.
        if (rect.right > rect.left && rect.bottom > rect.top) {
            MapDialogRectScaled(rect);
            MarkWindowScaled(edit->GetSafeHwnd());
            MoveWindow(edit->GetSafeHwnd(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        }
        ShowWindow(edit->GetSafeHwnd(), SW_SHOW);
    }
    // Must follow the choice of values above, since this copies the members into the edit fields.
    UpdateData(false);
    return TRUE;
}

void CUserInfoDialog::DoDataExchange(ui::DataExchange& dx)
{
    ui::DDX_Text(dx, kNameEdit, name_);
    ui::DDX_Text(dx, kCompanyEdit, company_);
}

LRESULT CUserInfoDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    // The base class handles the message first. WM_NEXTDLGCTL with TRUE takes a window handle and,
    // unlike a bare SetFocus, keeps the dialog's default button in step.
    if (message == WM_SHOWWINDOW && wParam) {
        if (ui::Window* name = GetDlgItem(kNameEdit))
            SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(name->GetSafeHwnd()), TRUE);
        if (IsSpecFileGenerationMode()) ShowSpecFileHelp();
    }
    return result;
}

bool CUserInfoDialog::OnNext()
{
    UpdateData(true);
    // Only the members are trimmed; the edit fields keep the text as typed.
    name_ = TrimmedUserText(name_);
    company_ = TrimmedUserText(company_);
    // Generation ends here, so the answers are written without touching the session's properties.
    if (IsSpecFileGenerationMode()) {
        if (CPageAnswers* answers = GetPageAnswers()) {
            answers->ClearSection(L"UserInfo");
            answers->WriteValue(L"UserInfo", L"Name", name_.c_str());
            answers->WriteValue(L"UserInfo", L"Company", company_.c_str());
        }
        return true;
    }
    if (CDistribution* distribution = PageDistribution()) {
        // Without a configured name only the standard property is set. Empty texts are stored too,
        // and the page never holds Next back.
        if (!nameProperty_.empty()) distribution->SetProperty(nameProperty_.c_str(), name_.c_str());
        distribution->SetProperty(L"USERNAME", name_.c_str());
        if (!companyProperty_.empty()) distribution->SetProperty(companyProperty_.c_str(), company_.c_str());
        distribution->SetProperty(L"COMPANYNAME", company_.c_str());
    }
    return true;
}

void CUserInfoDialog::SetupSpecFileHelp()
{
    if (CSpecFileGenHelpDlg* help = GetSpecFileHelp()) help->SetText(PageString(194));
}
