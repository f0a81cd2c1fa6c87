// Pages 4 and 8, the extra information the merged package attaches to features (QVExtraFeatureInfo): texts,
// warnings and fatal conditions, each shown on one page only; page 8 also carries the opt-in for the product-
// notification search and stops the wizard on a fatal row.
#pragma once

#include "platform/ui/rich_edit_types.h"
#include "wizard/Label.h"
#include "wizard/NestedInstallerDialog.h"

#include <functional>
#include <string>
#include <vector>

class CFeature;

namespace ui {
class RichEditControl;
}

class CFeatureInfoDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr UINT kTemplate = 239;
    static constexpr int kEarlyPage = 4;
    static constexpr int kLatePage = 8;
    static constexpr int kRichEdit = 1077;
    static constexpr int kOptIn = 1124;
    static constexpr int kPrivacy = 1125;
    static constexpr int kNote = 1140;
    static constexpr const wchar_t* kPrivacyAddress = L"https://www.quorvant.com/privacy";

    struct ExtraFeatureInfoRow {
        CFeature* feature = nullptr;
        // 1 fatal, 2 meant for page 4, 4 the texts are RTF.
        int attributes = 0;
        std::wstring condition;
        std::wstring header;
        std::wstring info;
    };
    // In the pre-order of the features in the tree; a feature's rows keep the order they came in.
    using ExtraFeatureInfoMap = std::vector<ExtraFeatureInfoRow>;

    CFeatureInfoDialog(eDialogState state, CTopDialog* frame);
    ~CFeatureInfoDialog() override;

    UINT GetTitleId() override { return isFatal_ ? 121 : 118; }
    UINT GetSubtitleId() override;
    bool GetTextItem(CConfigInfo::DialogInfo* info, size_t index, const LOGFONTW& defaultFont, std::wstring& text,
                     RECT& rect, LOGFONTW& font, UINT& format, COLORREF& colour) override;
    bool ShouldShow() override;
    void PrepareToShow() override;
    void OnActivatePage() override;
    bool OnNext() override;
    void ResetNavigationButtons() override;
    void OnExtraButton(UINT commandId) override;
    void SetupSpecFileHelp() override;

    bool IsFatal() const { return isFatal_; }
    const ExtraFeatureInfoMap& Rows() const { return rows_; }
    bool IsOptInShown() const { return optInShown_; }
    UINT ExtraButtonId() const { return extraButton_; }
    // The page's section name in setup.ini and in the install cache.
    const wchar_t* Section() const { return GetDialogState() == kEarlyPage ? L"FeatureInfo1" : L"FeatureInfo"; }

    // Every bracketed reference of an RTF text (nesting counted, "\[" and "\]" taken literally) replaced by its
    // formatted value, escaped for RTF.
    static void ExpandRtfReferences(std::wstring& text, const std::function<std::wstring(const std::wstring&)>& format);
    static std::wstring EscapeRtf(std::wstring text);
    // How far the text's bottom edge moves up for the opt-in at an applied resolution.
    static int NotificationMargin(DWORD appliedDpi);
    // The user's AppliedDPI; 96 when missing or unreadable.
    static DWORD GetAppliedDpi();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void FillRows();
    void CollectRows();
    void WriteRows();
    void MarkRowsDisplayed();
    void InitNotificationCheckbox();
    void LayoutNotificationControls();
    void MoveOptInControls(int dy);
    std::wstring FormatText(const std::wstring& text) const;
    std::wstring ExpandRtf(std::wstring text) const;
    // Header and info as RTF documents in the dialog font.
    void WrapRowInRtf(std::wstring& header, std::wstring& info) const;
    bool GeneratingSpecFile() const;
    ui::RichEditControl* Edit() const;
    void OnLink(NMHDR* header, LRESULT* result);

    ui::Window* richEdit_ = nullptr;
    ui::Window* optIn_ = nullptr;
    CLabel note_;
    CLabel privacy_;
    ExtraFeatureInfoMap rows_;
    bool isFatal_ = false;
    UINT extraButton_ = 0;
    bool layoutDone_ = false;
    bool optInShown_ = false;
};

// For the pages' rich-edit links: opens a web or mail address with the shell, or logs why it does not.
void OpenRichEditLink(HWND owner, const std::wstring& link);
// The text of a character range of a rich edit.
std::wstring RichEditRangeText(ui::Window& richEdit, const CHARRANGE& range);
