/*
 * Builds a wizard page with one row per install type, each a radio button with a dividing line, an
 * icon square and a wrapped description, and turns the chosen type into a feature selection in the
 * distribution. ShouldShow runs on the configuration record alone and can apply a hidden page's
 * type without creating any rows. On a visible page, OnInitDialog creates and places the rows,
 * clicks and radios settle the choice, and OnNext reads it back and applies it. The shared
 * selected_ index counts rows and record types alike, with a negative value meaning no choice.
 */
#include "wizard/InstallationTypeDialog.h"

#include "app/OrlaInstallerApp.h"
#include "config/LinkedDistributionInfo.h"
#include "engine/Distribution.h"
#include "engine/DistributionUtilities.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_font.h"
#include "wizard/PageAnswers.h"
#include "wizard/TopDialog.h"
#include "wizard/PageServices.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace {

constexpr DWORD kTypeRadioStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;

// Hands the page the left-button releases that land on it, not on a control.
class InstallTypeClicks : public QObject {
public:
    explicit InstallTypeClicks(CInstallationTypeDialog& page) : page_(page) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The position is packed into two 16-bit halves, and WindowProc casts each half back to a
        // signed short. A release at x = -5, left of the page after a drag, travels as 0xFFFB and
        // comes out as -5 again.
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                ::SendMessageW(page_.GetSafeHwnd(), WM_LBUTTONUP, 0,
                               MAKELPARAM(mouse->position().toPoint().x(), mouse->position().toPoint().y()));
        }
        // False lets the page's widget handle the release as usual; the filter only listens.
        return false;
    }

private:
    CInstallationTypeDialog& page_;
};

QFont WindowFont(const ui::Window& window)
{
    return window.GetFont() ? ui::QFontFromHandle(window.GetFont()) : window.Widget()->font();
}

}  // namespace

int InstallTypeOption::RadioBoxWidth()
{
    // Read from the style once, at the first call; a later style change does not alter the width.
    static const int width = QApplication::style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth);
    return width;
}

// Places one row with its top left corner at the given point and returns its height. It can be
// called repeatedly because each call recomputes all the geometry: OnInitDialog calls it first to
// add up heights, then again with the final positions.
int InstallTypeOption::Layout(QPoint at, int clientWidth)
{
    origin = at;
    rightLimit = clientWidth - kRightMargin;
    const QFontMetrics metrics(WindowFont(*radio));
    // The ampersand only marks the access key and is not drawn as text, so it must not count
    // towards the width.
    const QString radioText = ui::DisplayText(radio->Text(), true).remove(QLatin1Char('&'));
    const int textWidth = metrics.horizontalAdvance(radioText);
    // With text 100 wide and an indicator of 13, the radio is 120 wide; placed at x = 20 it ends
    // at 140, where the dividing line begins.
    const QRect radioRect(at.x(), at.y(), textWidth + RadioBoxWidth() + 7, metrics.height());
    radio->Widget()->setGeometry(radioRect);

    const int radioBottom = radioRect.y() + radioRect.height();
    const int radioRight = radioRect.x() + radioRect.width();
    iconRect = QRect(at.x(), radioBottom, kIconSize, kIconSize);
    const int middle = radioRect.y() + radioRect.height() / 2;
    lineStart = QPoint(radioRight, middle);
    lineEnd = QPoint(rightLimit, middle);

    const QFontMetrics labelMetrics(WindowFont(*label));
    const int left = at.x() + kIconSize + kSpacing;
    const int top = radioBottom + kSpacing;
    // The height limit is large enough not to matter, so the available width alone decides where
    // the text wraps, and the measured height is what the label needs.
    const QRect measured = labelMetrics.boundingRect(QRect(left, top, rightLimit - left, 100000),
                                                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                                     QString::fromStdWString(label->Text()));
    label->Widget()->setGeometry(QRect(left, top, measured.width(), measured.height()));
    // The taller of icon and description ends the row, so a one-line description still leaves room
    // for the whole icon.
    rowBottom = std::max(radioBottom + kIconSize, top + measured.height());
    return rowBottom - at.y();
}


UI_BEGIN_MESSAGE_MAP(CInstallationTypeDialog, CNestedInstallerDialog)
    ui::OnCommand<&ThisClass::OnRadioClicked>(0),
UI_END_MESSAGE_MAP()

CInstallationTypeDialog::CInstallationTypeDialog(eDialogState state, CTopDialog* frame)
    : CNestedInstallerDialog(kTemplate, state, frame)
{
}

CInstallationTypeDialog::~CInstallationTypeDialog()
{
    // The window goes while the row controls it holds are still here.
    if (GetSafeHwnd()) DestroyWindow();
    // The filter was made without a parent object, so the page has to delete it.
    delete clicks_;
}

// Gives null when the page has no dialog information or has one of another kind, so callers test
// the result before using it.
CConfigInfo::InstallTypeDialogInfo* CInstallationTypeDialog::Record() const
{
    return dynamic_cast<CConfigInfo::InstallTypeDialogInfo*>(GetDialogInfo());
}

BOOL CInstallationTypeDialog::OnInitDialog()
{
    CConfigInfo::InstallTypeDialogInfo* record = Record();
    CNestedInstallerDialog::OnInitDialog();
    ui::Window* frame = GetTopDialog();
    ui::Window* cancel = frame ? frame->ChildById(2) : nullptr;
    // The rows take the font of the frame's Cancel button so that they match the frame, and fall
    // back to the application font without one.
    rowFont_ = cancel && cancel->GetFont() ? cancel->GetFont() : ApplicationDialogFont();

    const size_t count = record ? record->GetInstallTypeCount() : 0;
    for (size_t i = 0; i < count; ++i) {
        auto row = std::make_unique<InstallTypeOption>();
        // The row points into the record instead of copying the type, so the record must outlive
        // the rows.
        row->type = &record->GetInstallType(i);
        ui::ControlCreate description{this, Widget(), L"Static", row->type->text, 0, WS_CHILD | WS_VISIBLE,
                                      0, 0xFFFF, QRect()};
        controls_.push_back(ui::CreateControl(description));
        row->label = controls_.back().get();
        // WS_GROUP on the first radio alone starts one group that the later ones join, which lets
        // the automatic radio buttons clear each other when the user picks one.
        ui::ControlCreate radio{this, Widget(), L"Button", row->type->label, 0,
                                kTypeRadioStyle | (i == 0 ? WS_GROUP : 0), 0, 0, QRect()};
        controls_.push_back(ui::CreateControl(radio));
        row->radio = controls_.back().get();
        for (ui::Window* control : {row->label, row->radio}) {
            MarkWindowScaled(control->GetSafeHwnd());
            control->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(rowFont_), TRUE);
        }
        // The program carries no icon of its own yet: the row keeps an empty icon and draws none.
        rows_.push_back(std::move(row));
    }

    // The rows are laid out once, so in the area the page will have in the frame, not its template's.
    if (GetTopDialog()) FitToFrame();
    const int clientWidth = Widget()->width();
    const int clientHeight = Widget()->height();
    int heights = 0;
    for (auto& row : rows_) heights += row->Layout(QPoint(0, 0), clientWidth);
    measuredHeight_ = heights;
    int& graphicBottom = bannerBottom_;
    if (record && record->GetGraphicCount() > 0) {
        RECT target = record->GetGraphicRecord(0)->target;
        MapDialogRectScaled(target);
        record->GetGraphicRecord(0)->AnchorToClient(target, RECT{0, 0, clientWidth, clientHeight});
        graphicBottom = target.bottom;
    }
    // Centres the rows between the graphic and the bottom edge, moved up by half of the two
    // margins. With a client height of 400, a graphic ending at 60, rows of 200 and margins of 10
    // each, y is (400 + 60 - 20 - 200) / 2 = 120.
    int y = (clientHeight + graphicBottom - kBottomMargin - kTopMargin - heights) / 2;
    if (y < kTopMargin) y = kTopMargin + graphicBottom;
    for (auto& row : rows_) y += row->Layout(QPoint(kLeftPosition, y), clientWidth);

    if (!rows_.empty() && selected_ < 0) selected_ = 0;
    // An index beyond the rows checks nothing here; the page then falls back to the first row when
    // it is shown.
    if (selected_ >= 0 && static_cast<size_t>(selected_) < rows_.size())
        rows_[static_cast<size_t>(selected_)]->radio->SendMessage(BM_SETCHECK, BST_CHECKED);
    clicks_ = new InstallTypeClicks(*this);
    Widget()->installEventFilter(clicks_);
    return TRUE;
}

LRESULT CInstallationTypeDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONUP)
        ClickAt(QPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))));
    const LRESULT result = CNestedInstallerDialog::WindowProc(message, wParam, lParam);
    if (message == WM_SHOWWINDOW && wParam && IsSpecFileGenerationMode()) ShowSpecFileHelp();
    // Runs after the base class has handled the message. It makes sure one radio is checked
    // whenever the page appears, then gives it the keyboard focus.
    if (message == WM_SHOWWINDOW && wParam && !rows_.empty()) {
        ui::Window* checked = nullptr;
        for (auto& row : rows_)
            if (row->radio->SendMessage(BM_GETCHECK) == BST_CHECKED) checked = row->radio;
        if (!checked) {
            checked = rows_.front()->radio;
            checked->SendMessage(BM_SETCHECK, BST_CHECKED);
        }
        SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(checked->GetSafeHwnd()), TRUE);
    }
    return result;
}

void CInstallationTypeDialog::ClickAt(QPoint point)
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!rows_[i]->iconRect.contains(point)) continue;
        const bool changed = selected_ != static_cast<int>(i);
        selected_ = static_cast<int>(i);
        // Setting a check by message does not clear the other radios of the group, so all are
        // cleared first.
        for (auto& row : rows_) row->radio->SendMessage(BM_SETCHECK, 0);
        rows_[i]->radio->SendMessage(BM_SETCHECK, BST_CHECKED);
        // Clicking the icon of the row already selected does not report a changed selection.
        if (changed)
            if (CDistribution* distribution = PageDistribution()) distribution->SetSelectionChanged();
        return;
    }
}

void CInstallationTypeDialog::OnPaintExtra(QPainter& painter)
{
    const QPalette palette = Widget()->palette();
    for (const auto& row : rows_) {
        if (!row->icon.isNull()) row->icon.paint(&painter, row->iconRect);
        painter.setPen(palette.color(QPalette::Light));
        painter.drawLine(row->lineStart, row->lineEnd);
        painter.setPen(palette.color(QPalette::Mid));
        // The darker line sits one pixel above the light one, which makes the divider look
        // engraved.
        painter.drawLine(row->lineStart - QPoint(0, 1), row->lineEnd - QPoint(0, 1));
    }
}

void CInstallationTypeDialog::ApplyType(const CConfigInfo::InstallType& type)
{
    CDistribution* distribution = PageDistribution();
    if (!distribution) return;
    BeginWaitCursor();
    distribution->SetInstallLevel(type.level, false, false);
    // Dependencies are examined after the level is set, because the level decides which features
    // are selected.
    distribution->FindBrokenDependencies();
    CConfigInfo* config = PageConfig();
    if (CConfigInfo::LinkedDistributionInfo* linked = config ? config->GetLinkedDistributionInfo() : nullptr) {
        auto& map = linked->GetLinkedDistributions();
        for (size_t i = 0; i < map.GetCount(); ++i) map.GetAt(i).SetCustomSelection(type.custom);
    }
    EndWaitCursor();
}

bool CInstallationTypeDialog::ShouldShow()
{
    CConfigInfo::InstallTypeDialogInfo* record = Record();
    if (!record) return true;
    selected_ = record->GetSelectedType();
    if (!record->hidden || selected_ < 0) return true;
    const CConfigInfo::InstallType& type = record->GetInstallType(static_cast<size_t>(selected_));
    if (type.level != 0) ApplyType(type);
    if (!type.custom) {
        if (CPageAnswers* answers = GetPageAnswers()) answers->DisableDialog(7);
        if (CDistribution* distribution = PageDistribution()) distribution->CheckDiskSpace(GetSafeHwnd());
    }
    return false;
}

// Decides for state 7 only, and returns false for other states to leave them undecided. A valid
// type that is not custom hides that state; a custom type, a missing record or an index out of
// range shows it.
bool CInstallationTypeDialog::VetoState(eDialogState state, bool& show)
{
    if (state != 7) return false;
    // The record's types are the rows' types, and a hidden page has only the record.
    CConfigInfo::InstallTypeDialogInfo* record = Record();
    const bool valid = record && selected_ >= 0 && static_cast<size_t>(selected_) < record->GetInstallTypeCount();
    show = !valid || record->GetInstallType(static_cast<size_t>(selected_)).custom;
    return true;
}

bool CInstallationTypeDialog::OnNext()
{
    // The radios have the last word, so a choice made from the keyboard counts as much as a click
    // on an icon.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->radio->SendMessage(BM_GETCHECK) == BST_CHECKED) selected_ = static_cast<int>(i);
    if (rows_.empty() || selected_ < 0) return true;
    const CConfigInfo::InstallType& type = *rows_[static_cast<size_t>(selected_)]->type;
    if (IsSpecFileGenerationMode()) {
        if (CPageAnswers* answers = GetPageAnswers()) {
            // Clearing the section first removes a HideDialog value from an earlier pass when the
            // box is no longer checked. In this mode the choice is only written down and the
            // distribution stays untouched.
            answers->ClearSection(L"InstallationType");
            answers->WriteValue(L"InstallationType", L"DefaultRadioButton", type.name.c_str());
            if (GetSpecFileHelp() && GetSpecFileHelp()->IsChecked()) answers->WriteValue(L"InstallationType", L"HideDialog", L"1");
        }
        return true;
    }
    CDistribution* distribution = PageDistribution();
    if (type.level != 0) {
        // A type with a level of its own sets it. Level 0 on a type that is not custom means the
        // application's level, and on a custom type it leaves the present selection alone.
        ApplyType(type);
    } else if (!type.custom && distribution) {
        COrlaInstallerApp* app = GetOrlaApp();
        BeginWaitCursor();
        distribution->SetInstallLevel(app ? app->GetInstallLevel() : 0, false, false);
        distribution->FindBrokenDependencies();
        EndWaitCursor();
    }
    // Types that are not custom check disk space here, and the result becomes the page's answer to
    // Next.
    if (!type.custom && distribution) return distribution->CheckDiskSpace(GetSafeHwnd());
    return true;
}

void CInstallationTypeDialog::SetupSpecFileHelp()
{
    // This is the checkbox that OnNext reads to decide whether to write HideDialog.
    if (CSpecFileGenHelpDlg* help = GetSpecFileHelp()) help->SetCheckboxText(PageString(5009));
}
