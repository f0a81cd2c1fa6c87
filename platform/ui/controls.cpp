/*
 * Builds Qt widgets for dialog controls and makes them answer window messages. CreateControl picks
 * a maker by class name from a shared, locked table, lets it build the control with its widget,
 * and then applies the visible, enabled and tab-stop styles. Messages to a control reach its
 * DefWindowProc, which reads or changes the widget, while ApplyText carries the window text into
 * it. In the other direction, clicks and list choices go through Notify to the parent as
 * WM_COMMAND. A maker attaches the widget before it sets text or sends messages, because those
 * handlers work through Widget().
 */
#include "platform/ui/controls.h"

#include "platform/ui/list_view.h"
#include "platform/ui/rich_edit_window.h"
#include "platform/ui/tree_view.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/dialog_font.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>

namespace ui {
namespace {

// Gives the form in which class names are stored and looked up. The built-in keys of the table are
// written in upper case already, so a key added there in mixed case would never be found.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// Static text drawn as the dialog manager draws it: mnemonic underlined, words wrapped for plain text.
class StaticWidget : public QWidget {
public:
    StaticWidget(QWidget* parent, StaticControl& owner, DWORD style) : QWidget(parent), owner_(owner), style_(style) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const DWORD type = style_ & SS_TYPEMASK;
        // An etched line is a dark row with a light row directly below it; its text is never
        // drawn.
        if (type == SS_ETCHEDHORZ) {
            painter.setPen(palette().color(QPalette::Mid));
            painter.drawLine(0, 0, width() - 1, 0);
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(0, 1, width() - 1, 1);
            return;
        }
        if (type == SS_ICON) {
            if (!owner_.Icon().isNull()) owner_.Icon().paint(&painter, rect(), Qt::AlignLeft | Qt::AlignTop);
            return;
        }
        int flags = Qt::TextWordWrap | Qt::AlignTop;
        // Any type other than SS_CENTER and SS_RIGHT that gets this far is drawn left-aligned.
        flags |= type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        if (!(style_ & SS_NOPREFIX)) flags |= Qt::TextShowMnemonic;
        painter.setFont(font());
        painter.drawText(rect(), flags, DisplayText(owner_.Text(), !(style_ & SS_NOPREFIX)));
    }

private:
    // A plain reference that the widget does not own: painting reads the text and icon from the
    // control, so the control must outlive any paint of this widget.
    StaticControl& owner_;
    // The style as it was at creation; a later style change on the control does not reach this
    // copy.
    DWORD style_;
};

std::unique_ptr<Window> MakeStatic(const ControlCreate& c)
{
    // The control is made before the widget because the widget's constructor takes a reference to
    // it. Moving the unique_ptr out on return leaves the control at the same address.
    auto control = std::make_unique<StaticControl>();
    auto* widget = new StaticWidget(c.parentWidget, *control, c.style);
    widget->setGeometry(c.rect);
    control->Attach(widget, c.parent, c.id, c.style, c.className);
    control->SetWindowText(c.text);
    return control;
}

// Sends the id in the low word and the code in the high word: id 5 with CBN_SELCHANGE (1) arrives
// as 0x00010005. The call is synchronous, so the parent's handler has finished when this returns.
// A control without a parent notifies nobody.
void Notify(Window& control, WORD code)
{
    Window* parent = control.Parent();
    if (!parent) return;
    ::SendMessageW(parent->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(control.GetDlgCtrlID(), code),
                   reinterpret_cast<LPARAM>(control.GetSafeHwnd()));
}

// A check box whose text wraps within its width beside the box, as BS_MULTILINE asks; Qt's never wraps.
class WrappingCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString text = option.text;
        const QRect area = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
        // With the text taken out of the option, the style draws only the box. The text saved
        // above is then drawn with word wrap in the area the style reserves for it.
        option.text.clear();
        painter.drawControl(QStyle::CE_CheckBox, option);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, text);
    }
};

// A push button with the focus shows the dotted rectangle inside its face, as the dialog manager draws it: a
// user who tabs through the buttons sees where Return and Space will go.
class FocusFramedPushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints first; drawn the other way round, the button face would cover the
        // dotted frame.
        QPushButton::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        QPen pen(palette().color(QPalette::ButtonText));
        pen.setStyle(Qt::DotLine);
        pen.setCosmetic(true);
        painter.setPen(pen);
        // An outline drawn with a one-pixel pen ends one pixel beyond the rectangle's width and
        // height, hence 5 rather than 4 on the right and bottom. On a button 75 wide, the frame
        // runs from column 4 to column 70, leaving 4 pixels free on both sides.
        painter.drawRect(rect().adjusted(4, 4, -5, -5));
    }
};

std::unique_ptr<Window> MakeButton(const ControlCreate& c)
{
    auto control = std::make_unique<ButtonControl>();
    QWidget* widget = nullptr;
    // The click handlers capture this raw pointer, so the control must exist for as long as its
    // widget can be clicked. Each handler is tied to the widget as its context object and is
    // disconnected when the widget is destroyed.
    Window* owner = control.get();
    switch (c.style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
        auto* box = (c.style & BS_MULTILINE) ? new WrappingCheckBox(c.parentWidget) : new QCheckBox(c.parentWidget);
        const bool automatic = (c.style & BS_TYPEMASK) == BS_AUTOCHECKBOX || (c.style & BS_TYPEMASK) == BS_AUTO3STATE;
        if (!automatic) box->setCheckable(true);
        // The clicked signal comes from the user or from click(), not from setChecked(). So
        // BM_CLICK notifies the parent, while BM_SETCHECK changes the state silently.
        QObject::connect(box, &QAbstractButton::clicked, box, [owner] { Notify(*owner, BN_CLICKED); });
        widget = box;
        break;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        auto* radio = new QRadioButton(c.parentWidget);
        // Qt's exclusivity works among radio buttons with the same parent widget. For the
        // non-automatic type it is off, which leaves clearing the other buttons to the program.
        radio->setAutoExclusive((c.style & BS_TYPEMASK) == BS_AUTORADIOBUTTON);
        QObject::connect(radio, &QAbstractButton::clicked, radio, [owner] { Notify(*owner, BN_CLICKED); });
        widget = radio;
        break;
    }
    case BS_GROUPBOX: widget = new QGroupBox(c.parentWidget); break;
    // Button types not listed above also become push buttons.
    default: {
        auto* push = new FocusFramedPushButton(c.parentWidget);
        // Inside a QDialog, Qt would otherwise let a push button become the default one when it
        // gets the focus. With this off, the default comes from the style here or from
        // BM_SETSTYLE.
        push->setAutoDefault(false);
        push->setDefault((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        QObject::connect(push, &QAbstractButton::clicked, push, [owner] { Notify(*owner, BN_CLICKED); });
        widget = push;
        break;
    }
    }
    widget->setGeometry(c.rect);
    control->Attach(widget, c.parent, c.id, c.style, c.className);
    control->SetWindowText(c.text);
    return control;
}

std::unique_ptr<Window> MakeEdit(const ControlCreate& c)
{
    auto control = std::make_unique<EditControl>();
    QWidget* widget = nullptr;
    if (c.style & ES_MULTILINE) {
        auto* edit = new QPlainTextEdit(c.parentWidget);
        edit->setReadOnly((c.style & ES_READONLY) != 0);
        // The scroll bars follow the style alone: they are either permanently shown or permanently
        // hidden, whatever the length of the text.
        edit->setVerticalScrollBarPolicy((c.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((c.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // Tab moves on to the next control instead of putting a tab character into the text.
        edit->setTabChangesFocus(true);
        widget = edit;
    } else {
        auto* edit = new QLineEdit(c.parentWidget);
        edit->setReadOnly((c.style & ES_READONLY) != 0);
        if (!(c.style & WS_BORDER) && !(c.exStyle & WS_EX_CLIENTEDGE)) {
            // A borderless read-only edit reads as text on the dialog, as a static would.
            edit->setFrame(false);
            // QLineEdit centres its text vertically by default, while a static's text starts at
            // the top.
            edit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (c.style & ES_READONLY) {
                QPalette palette = edit->palette();
                palette.setColor(QPalette::Base, palette.color(QPalette::Window));
                edit->setPalette(palette);
            }
        }
        widget = edit;
    }
    widget->setGeometry(c.rect);
    control->Attach(widget, c.parent, c.id, c.style, c.className);
    control->SetWindowText(c.text);
    return control;
}

// The closed height is the smaller of the template's height and Qt's size hint: a template height
// of 100 with a hint of 24 gives 24. The window text from the template is not applied to this
// control.
std::unique_ptr<Window> MakeComboBox(const ControlCreate& c)
{
    auto control = std::make_unique<ComboBoxControl>();
    auto* box = new QComboBox(c.parentWidget);
    Window* owner = control.get();
    // Qt emits activated only for a choice made by the user, also when the same item is picked
    // again. That is why CB_SETCURSEL, which goes through setCurrentIndex, sends no notification.
    QObject::connect(box, &QComboBox::activated, box, [owner] { Notify(*owner, CBN_SELCHANGE); });
    // The template's height includes the dropped list; the closed box is one line high.
    box->setGeometry(QRect(c.rect.topLeft(), QSize(c.rect.width(), std::min(c.rect.height(), box->sizeHint().height()))));
    control->Attach(box, c.parent, c.id, c.style, c.className);
    return control;
}

std::unique_ptr<Window> MakeProgress(const ControlCreate& c)
{
    auto control = std::make_unique<ProgressControl>();
    auto* bar = new QProgressBar(c.parentWidget);
    bar->setTextVisible(false);
    bar->setGeometry(c.rect);
    control->Attach(bar, c.parent, c.id, c.style, c.className);
    // Setting the position runs Show, which puts the bar on its fixed scale at the low end before
    // the program sends its first message.
    control->SendMessage(PBM_SETPOS, 0, 0);
    return control;
}

// The fallback of CreateControl when no maker is found for the class name. The widget paints
// nothing of its own, but the window keeps its id, style, class name and text.
std::unique_ptr<Window> MakeBare(const ControlCreate& c)
{
    auto control = std::make_unique<Window>();
    auto* widget = new QWidget(c.parentWidget);
    widget->setGeometry(c.rect);
    control->Attach(widget, c.parent, c.id, c.style, c.className);
    control->SetWindowText(c.text);
    return control;
}

// The lock guards the map, and the keys must be in the form that Upper gives.
struct ControlClasses {
    std::mutex lock;
    std::map<std::wstring, ControlMaker> makers{
        {L"BUTTON", &MakeButton},
        {L"STATIC", &MakeStatic},
        {L"EDIT", &MakeEdit},
        {L"COMBOBOX", &MakeComboBox},
        {L"MSCTLS_PROGRESS32", &MakeProgress},
        {L"RICHEDIT20W", &RichEditWindow::Make},
        {L"RICHEDIT", &RichEditWindow::Make},
        {L"SYSLISTVIEW32", &ListViewControl::Make},
        {L"SYSTREEVIEW32", &TreeViewControl::Make},
        {L"SYSTABCONTROL32", &TabControl::Make},
    };
};

ControlClasses& Classes()
{
    // Created on first use, so a registration made from another file's static initializer finds
    // the table ready. It is never destroyed and so stays usable during shutdown.
    static auto* classes = new ControlClasses;
    return *classes;
}

}  // namespace

void RegisterControlClass(const std::wstring& className, ControlMaker maker)
{
    auto& classes = Classes();
    std::lock_guard guard(classes.lock);
    // Assignment replaces an earlier maker of the same name, including a built-in one; controls
    // already made are not affected.
    classes.makers[Upper(className)] = maker;
}

std::unique_ptr<Window> CreateControl(const ControlCreate& create)
{
    // Only the lookup runs under the lock; the maker is called after its release. The mutex is not
    // recursive, so a maker that creates child controls or registers a class would otherwise block
    // itself.
    ControlMaker maker = &MakeBare;
    {
        auto& classes = Classes();
        std::lock_guard guard(classes.lock);
        auto it = classes.makers.find(Upper(create.className));
        if (it != classes.makers.end()) maker = it->second;
    }
    auto control = maker(create);
    // A maker may return null, or a control without a widget; the styles below are then skipped
    // and the result is passed on as it is.
    if (control && control->Widget()) {
        QWidget* widget = control->Widget();
        widget->setVisible((create.style & WS_VISIBLE) != 0);
        widget->setEnabled((create.style & WS_DISABLED) == 0);
        // This overrides a focus policy set by the maker. Without WS_TABSTOP the control can still
        // take the focus by a click, but Tab passes it by.
        widget->setFocusPolicy((create.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    }
    return control;
}

wchar_t MnemonicOf(const std::wstring& text)
{
    // Comparing i + 1 with the size keeps an ampersand at the very end from counting as a mark and
    // also covers empty text. In "A&&B &Cut" the pair at 1 and 2 is skipped and the mark at 5
    // gives C.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != L'&') continue;
        if (text[i + 1] == L'&') {
            ++i;
            continue;
        }
        return static_cast<wchar_t>(std::towupper(text[i + 1]));
    }
    return 0;
}

QString DisplayText(const std::wstring& text, bool prefix)
{
    QString shown = QString::fromStdWString(text);
    shown.replace("\r\n", "\n");
    if (!prefix) shown.replace('&', "&&");
    return shown;
}

void StaticControl::SetIcon(const QIcon& icon)
{
    icon_ = icon;
    if (Widget()) Widget()->update();
}

void StaticControl::ApplyText()
{
    // The widget keeps no copy of the text; painting reads it from the control, so a repaint is
    // enough.
    if (Widget()) Widget()->update();
}

LRESULT ButtonControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for a group box, since QGroupBox is not a QAbstractButton. BM_GETCHECK then answers
    // BST_UNCHECKED, and BM_SETCHECK and BM_CLICK do nothing.
    auto* button = qobject_cast<QAbstractButton*>(Widget());
    switch (message) {
    case BM_GETCHECK: return button && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        if (button) {
            // Qt ignores setChecked on a button that is not checkable, which is how a push button
            // starts out.
            button->setCheckable(true);
            button->setChecked(wParam == BST_CHECKED);
        }
        return 0;
    case BM_CLICK:
        if (button && button->isEnabled()) button->click();
        return 0;
    case BM_SETSTYLE: {
        // Only the type bits are replaced, the other style bits stay. The widget is not rebuilt;
        // for a push button just its default mark follows the new type.
        SetStyle((Style() & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK));
        if (auto* push = qobject_cast<QPushButton*>(Widget())) push->setDefault((wParam & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        return 0;
    }
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

void ButtonControl::ApplyText()
{
    // A group box has a title instead of a button text and needs its own branch.
    if (auto* group = qobject_cast<QGroupBox*>(Widget())) group->setTitle(QString::fromStdWString(Text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(Widget())) button->setText(QString::fromStdWString(Text()));
}

LRESULT EditControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        // The user may have typed: the widget holds the text.
        if (auto* line = qobject_cast<QLineEdit*>(Widget())) text_ = line->text().toStdWString();
        else if (auto* box = qobject_cast<QPlainTextEdit*>(Widget())) {
            QString plain = box->toPlainText();
            // Each line break counts as two characters for the caller: "a", a break and "b" give a
            // length of 4. WM_GETTEXTLENGTH takes the same path, so the length and the text agree.
            plain.replace("\n", "\r\n");
            text_ = plain.toStdWString();
        }
        return Window::DefWindowProc(message, wParam, lParam);
    case EM_SETREADONLY:
        if (auto* line = qobject_cast<QLineEdit*>(Widget())) line->setReadOnly(wParam != 0);
        else if (auto* box = qobject_cast<QPlainTextEdit*>(Widget())) box->setReadOnly(wParam != 0);
        return TRUE;
    case EM_SETSEL:
        if (auto* line = qobject_cast<QLineEdit*>(Widget())) {
            const int start = static_cast<int>(wParam);
            // A negative end means the end of the text. With "hello", start 0 and end -1 become a
            // selection of 5 characters from 0.
            const int end = static_cast<int>(lParam) < 0 ? line->text().size() : static_cast<int>(lParam);
            line->setSelection(start, end - start);
        }
        return 0;
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

void EditControl::ApplyText()
{
    if (auto* line = qobject_cast<QLineEdit*>(Widget())) line->setText(QString::fromStdWString(Text()));
    else if (auto* box = qobject_cast<QPlainTextEdit*>(Widget())) {
        // The edit breaks lines at CR LF; a lone LF is no line break to it.
        QString text = QString::fromStdWString(Text());
        // The real breaks are parked as U+2029 before the stray CR and LF characters are dealt
        // with. Text "a", CR LF, "b", LF, "c" ends up as "a", a break, then "b c". In another
        // order the two kinds of LF could no longer be told apart.
        text.replace("\r\n", QChar(0x2029));
        text.remove('\r');
        text.replace('\n', ' ');
        text.replace(QChar(0x2029), '\n');
        box->setPlainText(text);
    }
}

LRESULT ComboBoxControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* box = qobject_cast<QComboBox*>(Widget());
    if (!box) return Window::DefWindowProc(message, wParam, lParam);
    const int index = static_cast<int>(wParam);
    switch (message) {
    case CB_ADDSTRING:
        // A null string adds an empty item. The value returned below is the index of the new item,
        // which is the last one.
        box->addItem(QString::fromWCharArray(lParam ? reinterpret_cast<const wchar_t*>(lParam) : L""));
        return box->count() - 1;
    case CB_GETCOUNT: return box->count();
    case CB_GETCURSEL: return box->currentIndex() < 0 ? CB_ERR : box->currentIndex();
    case CB_SETCURSEL:
        // An index outside the list, such as -1, clears the selection; the answer is CB_ERR even
        // when clearing was what the caller wanted.
        if (index < 0 || index >= box->count()) {
            box->setCurrentIndex(-1);
            return CB_ERR;
        }
        box->setCurrentIndex(index);
        return index;
    case CB_GETLBTEXTLEN:
        // The length leaves out the terminating null, so a buffer for CB_GETLBTEXT needs one
        // character more. Both messages convert the item in the same way, and their lengths match.
        return index < 0 || index >= box->count() ? CB_ERR : static_cast<LRESULT>(box->itemText(index).toStdWString().size());
    case CB_GETLBTEXT: {
        if (index < 0 || index >= box->count() || !lParam) return CB_ERR;
        const std::wstring text = box->itemText(index).toStdWString();
        auto* out = reinterpret_cast<wchar_t*>(lParam);
        // std::wstring::copy writes no terminator, so it is added on the next line. No buffer size
        // comes with the message: the caller must provide enough room.
        text.copy(out, text.size());
        out[text.size()] = L'\0';
        return static_cast<LRESULT>(text.size());
    }
    case CB_RESETCONTENT: box->clear(); return 0;
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

LRESULT ProgressControl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Kept before any change, because the messages that move the position answer with the old one.
    const int previous = position_;
    switch (message) {
    case PBM_SETRANGE:
        low_ = LOWORD(lParam);
        high_ = HIWORD(lParam);
        // std::clamp requires its lower bound not to exceed the upper one. If the high end is
        // below the low end, the position becomes the low end.
        position_ = std::clamp(position_, low_, std::max(low_, high_));
        Show();
        return MAKELONG(static_cast<WORD>(low_), static_cast<WORD>(high_));
    case PBM_SETRANGE32: {
        // Taken before the fields are overwritten. Each end is cut to 16 bits, so an old high end
        // of 100000 is reported as 34464.
        const LRESULT old = MAKELONG(static_cast<WORD>(low_), static_cast<WORD>(high_));
        low_ = static_cast<int>(wParam);
        high_ = static_cast<int>(lParam);
        position_ = std::clamp(position_, std::min(low_, high_), std::max(low_, high_));
        Show();
        return old;
    }
    // A nonzero wParam asks for the low end, zero for the high end.
    case PBM_GETRANGE: return wParam ? low_ : high_;
    case PBM_SETPOS:
        position_ = std::clamp(static_cast<int>(wParam), std::min(low_, high_), std::max(low_, high_));
        Show();
        return previous;
    case PBM_DELTAPOS:
        position_ = std::clamp(position_ + static_cast<int>(wParam), std::min(low_, high_), std::max(low_, high_));
        Show();
        return previous;
    case PBM_SETSTEP: {
        const int old = step_;
        step_ = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT: {
        // A step that reaches past the end starts again from the low end.
        const long long next = static_cast<long long>(position_) + step_;
        const long long span = static_cast<long long>(high_) - low_;
        // The overshoot is carried over: in 0 to 100, position 95 with step 10 gives 105 and wraps
        // to 5. Adding the span before the second remainder handles negative steps: 3 with step
        // -10 gives -7 and wraps to 93. Landing exactly on 100 does not wrap, so a full bar can be
        // seen. An empty range goes to the low end.
        if ((next > high_ || next < low_) && span > 0)
            position_ = static_cast<int>(low_ + (((next - low_) % span) + span) % span);
        else if (next > high_ || next < low_)
            position_ = low_;
        else position_ = static_cast<int>(next);
        Show();
        return previous;
    }
    case PBM_GETPOS: return position_;
    default: return Window::DefWindowProc(message, wParam, lParam);
    }
}

void ProgressControl::Show()
{
    auto* bar = qobject_cast<QProgressBar*>(Widget());
    if (!bar) return;
    // QProgressBar takes ints; a 32-bit range is shown as a fraction of a fixed scale.
    constexpr int kScale = 10000;
    bar->setRange(0, kScale);
    // The subtraction is done in double because the distance between two 32-bit ends may not fit
    // an int. Position 50 in 0 to 200 shows as 2500 of 10000; an empty or reversed range shows as
    // 0 and avoids a division by zero.
    const double span = static_cast<double>(high_) - low_;
    bar->setValue(span <= 0 ? 0 : static_cast<int>((static_cast<double>(position_) - low_) * kScale / span));
}

}  // namespace ui
