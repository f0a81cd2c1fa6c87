// The fatal-error box (dialog 235): the message sized to its text beside an icon, OK, and a Details button that
// unfolds the report below; Ctrl+Shift+D unfolds it also when no button is offered. Its own errors are not fed
// back into the reporter: it derives from the plain dialog.
#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

#include <QRect>
#include <memory>
#include <string>

class CFatalErrorDialog : public ui::Dialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    // Icon kinds: 16 stop, 32 question, 48 exclamation, 64 information; anything else shows none.
    CFatalErrorDialog(ui::Window* parent, int iconKind);

    void SetTitle(const std::wstring& text);
    void SetMessage(const std::wstring& text) { message_ = WithCarriageReturns(text); }
    void SetDetails(const std::wstring& text);
    void OfferDetailsButton(bool offer) { offerDetails_ = offer; }

    bool DetailsShown() const { return detailsShown_; }
    int IconKind() const { return iconKind_; }
    QRect MessageRect() const { return messageRect_; }
    const std::wstring& Message() const { return message_; }
    void ToggleDetails();

    // A line feed without its carriage return gets one (a line feed at the very start excepted).
    static std::wstring WithCarriageReturns(const std::wstring& text);

    BOOL PreTranslateMessage(MSG* message) override;

protected:
    BOOL OnInitDialog() override;

private:
    LRESULT OnSize(WPARAM wParam, LPARAM lParam);
    void Layout();
    QSize MeasureMessage(int width) const;

    std::wstring caption_;
    std::wstring details_;
    std::wstring message_;
    std::wstring detailsLabel_;
    QRect messageRect_;
    int iconKind_;
    bool detailsShown_ = false;
    bool offerDetails_ = true;
    std::unique_ptr<ui::Window> messageText_;
    int margin_ = 0;
    int marginY_ = 0;
    int detailsHeight_ = 0;
};

// Lets ReportFatalError show this dialog: on the window thread directly, from any other thread by a blocking
// send to the window thread. Call on the window thread.
// The removal gives the reports back to the presenter that was installed before.
void InstallFatalErrorPresenter();
void RemoveFatalErrorPresenter();
// The dialog for one report, modal on the calling (window) thread.
void ShowFatalErrorReport(const std::wstring& caption, const std::wstring& message, const std::wstring& details,
                          bool offerDetails);
