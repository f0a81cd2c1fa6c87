#include "platform/ui/message_box_window.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_map.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/user32.h"
#include "platform/win32/sync.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <vector>

namespace ui {
namespace {

constexpr int kIconId = 20;
constexpr int kTextId = 0xFFF;
constexpr UINT kShowBox = WM_USER + 0x0B01;  // lParam a BoxJob; answered with the box's answer

struct ButtonTexts {
    WORD primaryLanguage;
    const wchar_t* ok;
    const wchar_t* cancel;
    const wchar_t* abort;
    const wchar_t* retry;
    const wchar_t* ignore;
    const wchar_t* yes;
    const wchar_t* no;
    const wchar_t* tryAgain;
    const wchar_t* continueText;
};

// The button texts of the languages the program has its own strings in.
const ButtonTexts kButtonTexts[] = {
    {0x09, L"OK", L"Cancel", L"&Abort", L"&Retry", L"&Ignore", L"&Yes", L"&No", L"&Try Again", L"&Continue"},
    {0x07, L"OK", L"Abbrechen", L"&Abbrechen", L"&Wiederholen", L"&Ignorieren", L"&Ja", L"&Nein", L"&Wiederholen",
     L"&Weiter"},
    {0x0C, L"OK", L"Annuler", L"&Abandonner", L"&Recommencer", L"&Ignorer", L"&Oui", L"&Non", L"&R\u00E9essayer",
     L"&Continuer"},
    {0x11, L"OK", L"\u30AD\u30E3\u30F3\u30BB\u30EB", L"\u4E2D\u6B62(&A)", L"\u518D\u8A66\u884C(&R)",
     L"\u7121\u8996(&I)", L"\u306F\u3044(&Y)", L"\u3044\u3044\u3048(&N)", L"\u518D\u5B9F\u884C(&T)",
     L"\u7D9A\u884C(&C)"},
    {0x12, L"\uD655\uC778", L"\uCDE8\uC18C", L"\uC911\uB2E8(&A)", L"\uB2E4\uC2DC \uC2DC\uB3C4(&R)",
     L"\uBB34\uC2DC(&I)", L"\uC608(&Y)", L"\uC544\uB2C8\uC694(&N)", L"\uB2E4\uC2DC \uC2DC\uB3C4(&T)",
     L"\uACC4\uC18D(&C)"},
    {0x04, L"\u786E\u5B9A", L"\u53D6\u6D88", L"\u4E2D\u6B62(&A)", L"\u91CD\u8BD5(&R)", L"\u5FFD\u7565(&I)",
     L"\u662F(&Y)", L"\u5426(&N)", L"\u91CD\u8BD5(&T)", L"\u7EE7\u7EED(&C)"},
};

QStyle::StandardPixmap IconOf(UINT type)
{
    switch (type & 0xF0u) {
    case MB_ICONHAND: return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION: return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION: return QStyle::SP_MessageBoxWarning;
    case MB_ICONASTERISK: return QStyle::SP_MessageBoxInformation;
    default: return QStyle::SP_CustomBase;  // none
    }
}

std::vector<QWidget*> shownBoxes;  // window thread only, innermost last

// A window system activates the box after it shows and may then focus its first button: on that first
// activation the default button takes the focus.
class DefaultButtonFocus : public QObject {
public:
    DefaultButtonFocus(QWidget* box, QWidget* button) : QObject(box), box_(box), button_(button) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == box_ && event->type() == QEvent::WindowActivate && !chosen_) {
            chosen_ = true;
            QTimer::singleShot(0, button_, [button = button_] {
                if (button) button->setFocus(Qt::ActiveWindowFocusReason);
            });
        }
        return false;
    }

private:
    QWidget* box_;
    QPointer<QWidget> button_;
    bool chosen_ = false;
};

class MessageBoxDialog : public Dialog {
public:
    MessageBoxDialog(const win32::MessageBoxRequest& request, LANGID language)
        : request_(request), language_(language), buttons_(win32::MessageBoxButtons(request.type))
    {
    }

    INT_PTR Show(Window* owner)
    {
        DialogTemplate t;
        t.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.caption = request_.caption;
        t.hasFont = true;
        t.pointSize = 8;
        t.face = L"MS Shell Dlg";
        t.cx = 200;
        t.cy = 60;
        const bool icon = IconOf(request_.type) != QStyle::SP_CustomBase;
        if (icon) t.items.push_back({0, 0, WS_CHILD | WS_VISIBLE | SS_ICON, 7, 7, 21, 20, kIconId, L"Static", L"", 0, {}});
        t.items.push_back({0, 0, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 7, 7, 100, 8,
                           kTextId, L"Static", request_.text, 0, {}});
        const int defaultAnswer = win32::DefaultMessageBoxAnswer(request_.type);
        for (int answer : buttons_) {
            const DWORD kind = answer == defaultAnswer ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
            t.items.push_back({0, 0, WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, 0, 30, 50, 14,
                               static_cast<DWORD>(answer), L"Button", MessageBoxButtonText(answer, language_), 0, {}});
        }
        return DoModalIndirect(t, owner);
    }

protected:
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        if (auto* icon = dynamic_cast<StaticControl*>(GetDlgItem(kIconId)))
            icon->SetIcon(QApplication::style()->standardIcon(IconOf(request_.type)));
        Layout();
        shownBoxes.push_back(Widget());
        // The default button has the focus, as the box's own dialog manager gives it.
        if (Window* button = GetDlgItem(win32::DefaultMessageBoxAnswer(request_.type))) {
            SetFocus(button->GetSafeHwnd());
            Widget()->installEventFilter(new DefaultButtonFocus(Widget(), button->Widget()));
            return FALSE;
        }
        return TRUE;
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
            const int id = LOWORD(wParam);
            // Escape and the close box arrive as Cancel, which a box without Cancel answers its own way.
            const bool button = std::find(buttons_.begin(), buttons_.end(), id) != buttons_.end();
            const int answer = button ? id : id == IDCANCEL ? win32::MessageBoxEscapeAnswer(request_.type) : 0;
            if (answer) EndDialog(answer);
            return 0;
        }
        if (message == WM_DESTROY) std::erase(shownBoxes, Widget());
        return Dialog::WindowProc(message, wParam, lParam);
    }

private:
    // Icon and text side by side, the text no wider than most of the screen, the buttons in a centred row below.
    void Layout()
    {
        const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                            : QRect(0, 0, 1024, 768);
        const RECT margins = MapDialogRect(0, 0, 7, 7);
        const RECT button = MapDialogRect(0, 0, 50, 14);
        const RECT gap = MapDialogRect(0, 0, 4, 0);
        const int mx = margins.right, my = margins.bottom;
        const QFontMetrics metrics(QFontFromHandle(GetFont()));
        const QString text = DisplayText(request_.text, false);

        Window* icon = GetDlgItem(kIconId);
        const int iconSize = icon ? 32 : 0;
        const int textLeft = mx + (icon ? iconSize + mx : 0);
        const int widest = std::max(metrics.averageCharWidth() * 20, area.width() * 5 / 8 - textLeft - mx);
        const QRect natural = metrics.boundingRect(QRect(0, 0, widest, 1 << 20), Qt::TextWordWrap, text);
        // One pixel to spare: a line measured to the pixel may wrap once drawn.
        const QSize textSize(std::min(widest, natural.width() + 1), natural.height());
        const int bodyHeight = std::max(iconSize, textSize.height());
        const int textTop = my + (bodyHeight - textSize.height()) / 2;

        int buttonWidth = button.right;
        for (int answer : buttons_)
            buttonWidth = std::max(buttonWidth, metrics.horizontalAdvance(DisplayText(MessageBoxButtonText(answer, language_), true)) + 2 * mx);
        const int count = static_cast<int>(buttons_.size());
        const int rowWidth = count * buttonWidth + (count - 1) * gap.right;
        const int clientWidth = std::max({textLeft + textSize.width() + mx, rowWidth + 2 * mx, CaptionWidth()});
        const int buttonsTop = my + bodyHeight + my + my / 2;
        const int clientHeight = std::min(buttonsTop + button.bottom + my, area.height());

        if (icon) icon->Widget()->setGeometry(mx, my, iconSize, iconSize);
        GetDlgItem(kTextId)->Widget()->setGeometry(textLeft, textTop, textSize.width(), textSize.height());
        int x = (clientWidth - rowWidth) / 2;
        for (int answer : buttons_) {
            GetDlgItem(answer)->Widget()->setGeometry(x, buttonsTop, buttonWidth, button.bottom);
            x += buttonWidth + gap.right;
        }
        Widget()->setFixedSize(clientWidth, clientHeight);
    }

    // A short text must not cut the caption: window managers draw it in a bold face beside the window's icon and
    // up to three buttons, each about a title bar high, with some padding (openbox cut a caption that had room for
    // the icon and the close box alone).
    int CaptionWidth() const
    {
        QFont bold = QFontFromHandle(GetFont());
        bold.setBold(true);
        const int bar = Widget()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, Widget());
        return QFontMetrics(bold).horizontalAdvance(QString::fromStdWString(request_.caption)) + 5 * bar;
    }

    win32::MessageBoxRequest request_;
    LANGID language_;
    std::vector<int> buttons_;
};

int RunBox(const win32::MessageBoxRequest& request, LANGID language)
{
    Window* owner = Window::FromHandle(request.owner);
    MessageBoxDialog box(request, language);
    const INT_PTR answer = box.Show(owner);
    if (answer > 0) return static_cast<int>(answer);
    // Ended without an answer (the thread was told to quit): what Escape would have given, else the default.
    const int escape = win32::MessageBoxEscapeAnswer(request.type);
    return escape ? escape : win32::DefaultMessageBoxAnswer(request.type);
}

struct BoxJob {
    const win32::MessageBoxRequest* request;
    LANGID language;
};

// The window thread's receiver of other threads' boxes.
class BoxReceiver : public Window {
    UI_DECLARE_MESSAGE_MAP()

protected:
    LRESULT OnShowBox(WPARAM, LPARAM lParam)
    {
        const auto* job = reinterpret_cast<const BoxJob*>(lParam);
        return RunBox(*job->request, job->language);
    }
};

UI_BEGIN_MESSAGE_MAP(BoxReceiver, Window)
    OnMessage<&ThisClass::OnShowBox>(kShowBox),
UI_END_MESSAGE_MAP()

BoxReceiver* receiver = nullptr;
std::atomic<DWORD> receiverThread{0};

}  // namespace

std::wstring MessageBoxButtonText(int answer, LANGID language)
{
    const ButtonTexts* texts = &kButtonTexts[0];
    for (const ButtonTexts& row : kButtonTexts)
        if (row.primaryLanguage == PRIMARYLANGID(language)) texts = &row;
    switch (answer) {
    case IDOK: return texts->ok;
    case IDCANCEL: return texts->cancel;
    case IDABORT: return texts->abort;
    case IDRETRY: return texts->retry;
    case IDIGNORE: return texts->ignore;
    case IDYES: return texts->yes;
    case IDNO: return texts->no;
    case IDTRYAGAIN: return texts->tryAgain;
    case IDCONTINUE: return texts->continueText;
    default: return {};
    }
}

void PrepareMessageBoxWindow()
{
    EnsureApplication();
    if (!receiver) {
        receiver = new BoxReceiver;
        receiver->Attach(new QWidget, nullptr, 0, 0, L"MessageBoxes");
    }
    receiverThread = GetCurrentThreadId();
}

int ShowMessageBoxWindow(const win32::MessageBoxRequest& request, LANGID language)
{
    const DWORD thread = GetCurrentThreadId();
    if (thread == receiverThread.load() ||
        (QApplication::instance() && QApplication::instance()->thread() == QThread::currentThread()))
        return RunBox(request, language);
    if (!receiverThread.load()) return 0;
    // A worker never touches a window: the window thread shows the box, the worker waits for its answer.
    BoxJob job{&request, language};
    return static_cast<int>(::SendMessageW(receiver->GetSafeHwnd(), kShowBox, 0, reinterpret_cast<LPARAM>(&job)));
}

QWidget* ActiveMessageBox() { return shownBoxes.empty() ? nullptr : shownBoxes.back(); }

}  // namespace ui
