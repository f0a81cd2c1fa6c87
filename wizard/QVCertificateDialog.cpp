/*
 * Asks whether a certificate should be installed and remembers the answer. ShouldShow decides from
 * the distribution's properties and the stored always-trust setting whether the page is needed.
 * OnInitDialog fills the controls from the distribution, and OnNext writes the choice back to both
 * places.
 */
#include "wizard/QVCertificateDialog.h"

#include "engine/Distribution.h"
#include "wizard/PageServices.h"

namespace {

// Kinds 1 and 2 give names of properties, kinds 3 and 4 texts to display. Empty without a
// distribution.
std::wstring CertificateText(CDistribution* distribution, int kind)
{
    std::wstring text;
    if (distribution) distribution->GetCertificateString(kind, text);
    return text;
}

std::wstring CertificatePropertyValue(CDistribution* distribution, const std::wstring& property)
{
    std::wstring value;
    if (distribution && !property.empty()) distribution->GetProperty(property.c_str(), value);
    return value;
}

}  // namespace


UINT CQVCertificateDialog::GetSubtitleId()
{
    CDistribution* distribution = PageDistribution();
    return distribution ? static_cast<UINT>(distribution->GetCertificateTextId()) : 198;
}

bool CQVCertificateDialog::ShouldShow()
{
    // Once shown, the page stays in the sequence. Otherwise the setting stored by OnNext could
    // hide it when the user goes back.
    if (shown_) return true;
    CDistribution* distribution = PageDistribution();
    if (!distribution) return false;
    const std::wstring included = CertificatePropertyValue(distribution, CertificateText(distribution, 2));
    // VersionNT 502 is Windows Server 2003; older systems skip the page.
    if (distribution->EvaluateCondition(L"VersionNT < 502") == 1 || included.empty()) return false;
    std::wstring alwaysTrust;
    distribution->AccessAlwaysTrustSetting(true, alwaysTrust);
    // A stored consent hides the page unless the property demands it.
    if (alwaysTrust == L"1" && CertificatePropertyValue(distribution, L"QVDISPLAYQVCERTIFICATE") != L"1") return false;
    shown_ = true;
    return true;
}

BOOL CQVCertificateDialog::OnInitDialog()
{
    CNestedInstallerDialog::OnInitDialog();
    checkbox_ = GetDlgItem(kCheckbox);
    explanation_ = GetDlgItem(kExplanation);
    CDistribution* distribution = PageDistribution();
    const std::wstring install = CertificatePropertyValue(distribution, CertificateText(distribution, 1));
    // An unset property counts as consent, so the box starts checked.
    checkbox_->SendMessage(BM_SETCHECK, install.empty() || install == L"1" ? BST_CHECKED : 0);
    const std::wstring checkboxText = CertificateText(distribution, 3);
    if (!checkboxText.empty()) checkbox_->SetWindowText(checkboxText);
    explanation_->SetWindowText(CertificateText(distribution, 4));
    return TRUE;
}

bool CQVCertificateDialog::OnNext()
{
    CDistribution* distribution = PageDistribution();
    if (!distribution) return true;
    const bool trust = checkbox_ && checkbox_->SendMessage(BM_GETCHECK) == BST_CHECKED;
    const std::wstring property = CertificateText(distribution, 1);
    if (!property.empty()) distribution->SetProperty(property.c_str(), trust ? L"1" : L"0");
    // An empty text deletes the setting, so that the next installer asks again.
    std::wstring setting = trust ? L"1" : L"";
    distribution->AccessAlwaysTrustSetting(false, setting);
    return true;
}
