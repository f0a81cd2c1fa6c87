// Controls: widgets built from the resource or by NewCtrl, values and attributes.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QTextCursor>
#include <cstdarg>
#include <cstring>
#include <sstream>

#include "platform/tpxrte/control_widgets.h"
#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// Keeps each control as a model, the Control, and pushes that model into a Qt widget. BuildControl
// fills the model from kKinds and the resource, has CreateWidget make the widget, and finishes
// with RefreshControl and ApplyGeometry, which later changes made by the program use as well. User
// input runs the other way: a widget's signal reaches TakeUserValue or SelectIndexFromUser, which
// update the model before the callbacks run. RefreshControl blocks the widget's signals, so
// changes made by the program do not return as user input.
struct KindInfo {
    const char* kind;
    int style;
    int dataType;
    int width, height;
    bool separateLabel;
};

// Searched by kind name for resource controls and by style for NewCtrl. The sizes are defaults
// that a resource's size entry replaces; ApplyGeometry works out a zero size for message texts,
// check boxes and radio buttons from the text.
const KindInfo kKinds[] = {
    {"numeric", CTRL_NUMERIC, VAL_INTEGER, 80, 22, true},
    {"string", CTRL_STRING, VAL_STRING, 160, 22, true},
    {"textmsg", CTRL_TEXT_MSG, VAL_STRING, 0, 0, false},
    {"button", CTRL_COMMAND_BUTTON, VAL_INTEGER, 100, 26, false},
    {"toggle", CTRL_TOGGLE_BUTTON, VAL_INTEGER, 100, 26, false},
    {"checkbox", CTRL_CHECK_BOX, VAL_INTEGER, 0, 20, false},   // as wide as its text
    {"led", CTRL_LED, VAL_INTEGER, 16, 16, true},
    {"ring", CTRL_RING, VAL_INTEGER, 100, 22, true},
    {"list", CTRL_LIST, VAL_INTEGER, 200, 120, true},
    {"timer", CTRL_TIMER, VAL_INTEGER, 0, 0, false},
    {"stripchart", CTRL_STRIP_CHART, VAL_DOUBLE, 300, 150, true},
    {"graph", CTRL_GRAPH, VAL_DOUBLE, 300, 200, true},
    {"hsplitter", CTRL_HORIZONTAL_SPLITTER, VAL_INTEGER, 400, 4, false},
    {"vsplitter", CTRL_VERTICAL_SPLITTER, VAL_INTEGER, 4, 300, false},
    {"tab", CTRL_TAB, VAL_INTEGER, 300, 200, false},
    {"picture", CTRL_PICTURE, VAL_INTEGER, 100, 100, false},
    {"decoration", CTRL_DECORATION, VAL_INTEGER, 100, 50, false},
    {"slide", CTRL_SLIDE, VAL_INTEGER, 100, 30, true},
    {"progress", CTRL_PROGRESS_BAR, VAL_INTEGER, 150, 20, true},
    {"textbox", CTRL_TEXT_BOX, VAL_STRING, 300, 150, true},
    {"radio", CTRL_ROUND_RADIO_BUTTON, VAL_INTEGER, 15, 15, false},
    {"knob", CTRL_NUMERIC_KNOB, VAL_INTEGER, 60, 60, true},
    {"switch", CTRL_BINARY_SWITCH, VAL_INTEGER, 100, 26, true},
    {"colornum", CTRL_COLOR_NUMERIC, VAL_INTEGER, 40, 22, true},
};

const KindInfo* InfoByKind(const std::string& kind) {
    for (const auto& k : kKinds)
        if (kind == k.kind) return &k;
    return nullptr;
}

// Both text box styles share one row. The result is null for a style without a row, and
// BuildControl uses it unchecked, so NewCtrl tests the style first.
const KindInfo* InfoByStyle(int style) {
    if (style == CTRL_TEXT_BOX_LS) style = CTRL_TEXT_BOX;
    for (const auto& k : kKinds)
        if (style == k.style) return &k;
    return nullptr;
}

// Styles listed here carry no value: SetValue and GetCtrlVal answer them with UIEInvalidAttribute.
bool HasValue(const Control& c) {
    switch (c.style) {
        case CTRL_TIMER: case CTRL_STRIP_CHART: case CTRL_GRAPH: case CTRL_HORIZONTAL_SPLITTER:
        case CTRL_VERTICAL_SPLITTER: case CTRL_TAB: case CTRL_PICTURE: case CTRL_DECORATION:
            return false;
        default: return true;
    }
}

bool IsListKind(const Control& c) { return c.style == CTRL_RING || c.style == CTRL_LIST; }
bool IsTextBox(const Control& c) { return c.style == CTRL_TEXT_BOX || c.style == CTRL_TEXT_BOX_LS; }
// Decides which controls accept the minimum, maximum and increment attributes, for reading and for
// writing alike.
bool HasRange(const Control& c) {
    return c.style == CTRL_NUMERIC || c.style == CTRL_SLIDE || c.style == CTRL_PROGRESS_BAR ||
           c.style == CTRL_NUMERIC_KNOB;
}
// These styles draw their own label, so the table gives them no separate label widget and
// RefreshControl applies the label's colour and italics to the widget itself.
bool LabelInWidget(const Control& c) {
    return c.style == CTRL_COMMAND_BUTTON || c.style == CTRL_TOGGLE_BUTTON || c.style == CTRL_CHECK_BOX ||
           c.style == CTRL_ROUND_RADIO_BUTTON;
}

Value ParseValue(int dataType, const std::string& text) {
    if (dataType == VAL_STRING) return text;
    if (IsRealType(dataType)) return std::strtod(text.c_str(), nullptr);
    // Base 0 lets the text choose its own base: "0x1F" gives 31, "010" gives 8, and text that
    // starts with no number gives 0.
    return std::strtoll(text.c_str(), nullptr, 0);
}

// Keeps a stored value in the form its data type calls for: text, real or integer. Integers are
// not cut to the width of a char or short here.
Value Coerce(int dataType, const Value& v) {
    if (dataType == VAL_STRING) return AsText(v);
    if (IsRealType(dataType)) return AsReal(v);
    return AsInt(v);
}

QColor Rgb(int c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// A control's own text colour for its enabled look only: dimmed, it keeps the style's grey.
void SetEnabledColor(QPalette& pal, QPalette::ColorRole role, const QColor& color) {
    pal.setColor(QPalette::Active, role, color);
    pal.setColor(QPalette::Inactive, role, color);
}

int ParseInt(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 0)); }

// The value the user gave a widget, taken into the model, then the events.
void TakeUserValue(int panel, int control, const Value& v, bool commit) {
    int error = 0;
    // Signals carry the panel handle and control id instead of a pointer, so one that arrives
    // after the control was discarded finds nothing and is dropped.
    Control* c = FindControl(panel, control, &error);
    if (!c) return;
    // Typed text has its own way into the model, apart from AppendToTextBox, which program text
    // takes.
    if (IsTextBox(*c)) TakeTypedTextBoxText(*c, AsText(v));
    else c->value = Coerce(c->dataType, v);
    // A switch's text and a colour numeric's swatch follow the value.
    if (c->style == CTRL_BINARY_SWITCH || c->style == CTRL_COLOR_NUMERIC) RefreshControl(*FindPanel(panel), *c);
    // A nonzero result from the callback holds back the commit. The callback may also discard the
    // control, so c must not be used after this call.
    if (CallCtrl(panel, control, EVENT_VAL_CHANGED, 0, 0) != 0 || !commit) return;
    UserCommit(panel, control);
}

void SelectIndexFromUser(int panel, int control, int index, bool commit) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    // A list with no current row reports index -1, which is ignored here, so the model keeps its
    // last selection.
    if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return;
    c->index = index;
    c->value = c->items[index].value;
    c->unknownValue = false;
    if (CallCtrl(panel, control, EVENT_VAL_CHANGED, 0, 0) != 0 || !commit) return;
    UserCommit(panel, control);
}

// Makes the widget and connects its signals, leaving its look and contents to RefreshControl. A
// timer has no widget and gets null, so callers must test the result. The handlers capture the
// handle and id by value because they outlive this call.
QWidget* CreateWidget(Panel& p, Control& c) {
    QWidget* parent = p.canvas;
    int ph = p.handle, id = c.id;
    switch (c.style) {
        case CTRL_NUMERIC: {
            auto w = new QDoubleSpinBox(parent);
            // Without this the box would report each digit: typing 120 would commit 1, 12 and 120
            // instead of one value.
            w->setKeyboardTracking(false);
            QObject::connect(w, &QDoubleSpinBox::valueChanged, [ph, id](double v) { TakeUserValue(ph, id, v, true); });
            return w;
        }
        case CTRL_STRING: {
            auto w = new QLineEdit(parent);
            QObject::connect(w, &QLineEdit::editingFinished, [ph, id, w] {
                int e = 0;
                Control* cc = FindControl(ph, id, &e);
                // editingFinished comes on Enter and again when the focus leaves, even for
                // unchanged text; comparing with the model keeps one edit from being committed
                // twice.
                if (cc && AsText(cc->value) != FromQt(w->text())) TakeUserValue(ph, id, FromQt(w->text()), true);
            });
            return w;
        }
        case CTRL_TEXT_MSG: return new QLabel(parent);
        case CTRL_COMMAND_BUTTON: {
            auto w = new QPushButton(parent);
            QObject::connect(w, &QPushButton::clicked, [ph, id] { UserCommit(ph, id); });
            return w;
        }
        case CTRL_TOGGLE_BUTTON: {
            auto w = new QPushButton(parent);
            w->setCheckable(true);
            // clicked is used because, unlike toggled, it does not fire when setChecked changes
            // the state from code.
            QObject::connect(w, &QPushButton::clicked, [ph, id](bool on) { TakeUserValue(ph, id, on ? 1LL : 0LL, true); });
            return w;
        }
        case CTRL_CHECK_BOX: {
            auto w = new CheckBoxWidget(parent);
            QObject::connect(w, &QCheckBox::clicked, [ph, id](bool on) { TakeUserValue(ph, id, on ? 1LL : 0LL, true); });
            return w;
        }
        case CTRL_ROUND_RADIO_BUTTON: {
            auto w = new RadioButtonWidget(parent);
            // Qt makes radio buttons under one parent exclude each other by default. Here each
            // button holds its own value, and a click on one must not change another behind the
            // model's back.
            w->setAutoExclusive(false);
            QObject::connect(w, &QRadioButton::clicked, [ph, id](bool on) { TakeUserValue(ph, id, on ? 1LL : 0LL, true); });
            return w;
        }
        // The widget keeps the address of this control, so DiscardCtrl has to detach it before the
        // control is erased.
        case CTRL_LED: return new LedWidget(&c, parent);
        case CTRL_COLOR_NUMERIC: {
            auto w = new QPushButton(parent);
            QObject::connect(w, &QPushButton::clicked, [ph, id, w] {
                auto dialog = new QColorDialog(w->palette().color(QPalette::Button), w);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                QObject::connect(dialog, &QColorDialog::colorSelected, [ph, id](const QColor& col) {
                    // rgb() carries the alpha value in its top byte; the mask leaves the 0xRRGGBB
                    // form the model uses.
                    TakeUserValue(ph, id, static_cast<long long>(col.rgb() & 0xFFFFFF), true);
                });
                dialog->open();
            });
            return w;
        }
        case CTRL_RING: {
            auto w = new QComboBox(parent);
            // activated fires only for the user's choice, and also when the entry already shown is
            // picked again, which then raises the events anew.
            QObject::connect(w, &QComboBox::activated, [ph, id](int i) { SelectIndexFromUser(ph, id, i, true); });
            return w;
        }
        case CTRL_LIST: {
            auto w = new QListWidget(parent);
            // Moving through the rows changes the value without a commit; activating a row commits
            // it. Activation goes through the same function, so it raises the value-changed event
            // too, even for a row that is already selected.
            QObject::connect(w, &QListWidget::currentRowChanged, [ph, id](int i) { SelectIndexFromUser(ph, id, i, false); });
            QObject::connect(w, &QListWidget::itemActivated, [ph, id, w](QListWidgetItem* it) {
                SelectIndexFromUser(ph, id, w->row(it), true);
            });
            return w;
        }
        case CTRL_TIMER: return nullptr;
        case CTRL_STRIP_CHART:
        case CTRL_GRAPH:
            c.graph = std::make_unique<GraphData>();
            // A chart made by NewCtrl starts with this single empty trace; for a resource chart
            // BuildControl replaces it with as many as the resource asks for.
            c.graph->strip.resize(1);
            return new ChartWidget(c.graph.get(), c.style == CTRL_STRIP_CHART, parent);
        case CTRL_HORIZONTAL_SPLITTER:
        case CTRL_VERTICAL_SPLITTER: {
            auto w = new QFrame(parent);
            w->setFrameShape(c.style == CTRL_HORIZONTAL_SPLITTER ? QFrame::HLine : QFrame::VLine);
            return w;
        }
        case CTRL_TAB: return new QTabWidget(parent);
        case CTRL_PICTURE: return new QLabel(parent);
        case CTRL_DECORATION: {
            auto w = new QFrame(parent);
            w->setFrameShape(QFrame::Box);
            return w;
        }
        case CTRL_SLIDE: {
            auto w = new QSlider(Qt::Horizontal, parent);
            // The slider reports each step of a drag, so one drag can produce many value changes
            // and commits.
            QObject::connect(w, &QSlider::valueChanged, [ph, id](int v) { TakeUserValue(ph, id, static_cast<long long>(v), true); });
            return w;
        }
        case CTRL_PROGRESS_BAR: return new QProgressBar(parent);
        case CTRL_NUMERIC_KNOB: {
            auto w = new QDial(parent);
            QObject::connect(w, &QDial::valueChanged, [ph, id](int v) { TakeUserValue(ph, id, static_cast<long long>(v), true); });
            return w;
        }
        case CTRL_BINARY_SWITCH: {
            auto w = new QPushButton(parent);
            w->setCheckable(true);
            QObject::connect(w, &QPushButton::clicked, [ph, id](bool on) { TakeUserValue(ph, id, on ? 1LL : 0LL, true); });
            return w;
        }
        default: {  // text boxes
            auto w = new TextBoxWidget(parent);
            QObject::connect(w, &QPlainTextEdit::textChanged, [ph, id, w] {
                // Typing reports a changed value each time but does not commit the control.
                TakeUserValue(ph, id, FromQt(w->toPlainText()), false);
            });
            return w;
        }
    }
}

}  // namespace

// Places the widget and its separate label from the model. Sizes grown to fit a text go to the
// widget alone; c.width and c.height keep what the program or the resource set. The text and font
// should already be in the widget, since the measurements depend on them.
void ApplyGeometry(Control& c) {
    if (c.widget) {
        int w = c.width, h = c.height;
        // A box's text reads beside it: the control takes the room its text needs.
        if (c.style == CTRL_ROUND_RADIO_BUTTON || c.style == CTRL_CHECK_BOX) {
            w = std::max(w, c.widget->sizeHint().width());
            h = std::max(h, c.widget->fontMetrics().height());
        }
        // Only the missing dimension is measured: a width of 200 with height 0 keeps the 200 and
        // takes the height from the text.
        if (c.style == CTRL_TEXT_MSG && (w == 0 || h == 0)) {
            c.widget->adjustSize();
            if (w == 0) w = c.widget->width();
            if (h == 0) h = c.widget->height();
        }
        c.widget->setGeometry(c.left, c.top, w, h);
    }
    if (c.labelWidget) {
        // The label must have its final size before it is placed. A side label is centred on the
        // control's height: top 100, height 22 and a label 16 high put it at 103.
        c.labelWidget->adjustSize();
        const int lw = c.labelWidget->width(), lh = c.labelWidget->height();
        switch (c.labelSide) {
            case LabelSide::Left: c.labelWidget->move(c.left - lw - 4, c.top + (c.height - lh) / 2); break;
            case LabelSide::Right: c.labelWidget->move(c.left + c.width + 4, c.top + (c.height - lh) / 2); break;
            case LabelSide::Top: c.labelWidget->move(c.left, c.top - lh - 1); break;
        }
    }
}

// Copies the whole model into the widget and label, so any caller that changed a field can simply
// call it again. It does not move or size anything; a change that affects the size needs
// ApplyGeometry after it. A timer has no widget and ends early.
void RefreshControl(Panel& p, Control& c) {
    QWidget* w = c.widget;
    if (c.labelWidget) {
        c.labelWidget->setText(LabelToQt(c.label));
        QFont f = c.labelWidget->font();
        f.setItalic(c.labelItalic);
        f.setBold(c.labelBold);
        if (c.labelPointSize > 0) f.setPointSize(c.labelPointSize);
        c.labelWidget->setFont(f);
        QPalette pal = c.labelWidget->palette();
        SetEnabledColor(pal, QPalette::WindowText, Rgb(c.labelColor));
        c.labelWidget->setPalette(pal);
        c.labelWidget->setVisible(c.visible && c.labelVisible && !c.label.empty());
        c.labelWidget->setEnabled(!c.dimmed);
    }
    if (!w) return;
    // Setting values, clearing lists and choosing rows all emit signals. Unblocked, they would
    // reach the handlers from CreateWidget and be taken for user input, with callbacks run for the
    // program's own changes.
    QSignalBlocker block(w);
    w->setVisible(c.visible);
    w->setEnabled(!c.dimmed);
    QFont f = w->font();
    if (!c.font.empty()) {
        f.setFamily(ToQt(c.font));
        if (c.font.find("Courier") != std::string::npos) f.setStyleHint(QFont::Monospace);
    }
    if (c.textPointSize > 0) f.setPointSize(c.textPointSize);
    f.setBold(c.textBold);
    f.setItalic(LabelInWidget(c) ? c.labelItalic : c.textItalic);
    w->setFont(f);
    QPalette pal = w->palette();
    int color = LabelInWidget(c) ? c.labelColor : c.textColor;
    SetEnabledColor(pal, QPalette::WindowText, Rgb(color));
    SetEnabledColor(pal, QPalette::ButtonText, Rgb(color));
    SetEnabledColor(pal, QPalette::Text, Rgb(c.textColor));
    w->setPalette(pal);
    bool readOnly = c.mode == VAL_INDICATOR;
    switch (c.style) {
        case CTRL_NUMERIC: {
            auto sb = static_cast<QDoubleSpinBox*>(w);
            // Comes before the range and value, since the spin box rounds both to the number of
            // decimals it has at that moment.
            sb->setDecimals(IsRealType(c.dataType) ? c.precision : 0);
            double v = AsReal(c.value);
            // A numeric without limits needs a wide range set, because Qt's own default stops at
            // 99.99.
            double lo = c.hasRange ? AsReal(c.min) : -1e15, hi = c.hasRange ? AsReal(c.max) : 1e15;
            // The spin box would clamp a value outside its range, and the display would then
            // differ from the model. The range is stretched instead: a value of 150 with limits 0
            // to 100 gives 0 to 150.
            sb->setRange(std::min(lo, v), std::max(hi, v));
            sb->setSingleStep(AsReal(c.incr));
            sb->setLocale(S().localizedDecimal ? QLocale::system() : QLocale::c());
            sb->setValue(v);
            sb->setReadOnly(readOnly);
            break;
        }
        case CTRL_STRING: {
            auto le = static_cast<QLineEdit*>(w);
            le->setText(ToQt(AsText(c.value)));
            le->setReadOnly(readOnly);
            le->setEchoMode(c.masked ? QLineEdit::Password : QLineEdit::Normal);
            break;
        }
        case CTRL_TEXT_MSG: {
            // A fixed text breaks its lines at CR, CR LF and LF, and wraps within a rectangle
            // the resource gives it.
            QString text = ToQt(AsText(c.value));
            // CR LF has to go first; replacing lone CRs first would turn each pair into two line
            // breaks.
            text.replace("\r\n", "\n").replace('\r', '\n');
            auto label = static_cast<QLabel*>(w);
            label->setWordWrap(c.width > 0 && c.height > 0);
            label->setText(text);
            break;
        }
        case CTRL_COMMAND_BUTTON: static_cast<QPushButton*>(w)->setText(LabelToQt(c.label)); break;
        case CTRL_TOGGLE_BUTTON:
        case CTRL_CHECK_BOX:
        case CTRL_ROUND_RADIO_BUTTON: {
            auto b = static_cast<QAbstractButton*>(w);
            b->setText(LabelToQt(c.label));
            b->setChecked(AsInt(c.value) != 0);
            break;
        }
        case CTRL_LED: w->update(); break;
        case CTRL_COLOR_NUMERIC: {
            QPalette pal = w->palette();
            // The swatch is the button colour of the palette, the same colour the colour dialog
            // starts from when the button is clicked.
            pal.setColor(QPalette::Button, Rgb(static_cast<int>(AsInt(c.value))));
            w->setPalette(pal);
            w->setAutoFillBackground(true);
            break;
        }
        case CTRL_RING: {
            auto cb = static_cast<QComboBox*>(w);
            cb->clear();
            for (const auto& item : c.items) cb->addItem(ToQt(item.label));
            // Qt shows the placeholder only while no entry is current, which is the case for an
            // unknown value, as SetValue sets the index to -1 then.
            cb->setPlaceholderText(c.unknownValue ? ToQt("unbekannt (" + AsText(c.value) + ")") : QString());
            cb->setCurrentIndex(c.index);
            break;
        }
        case CTRL_LIST: {
            auto lw = static_cast<QListWidget*>(w);
            // The rows are rebuilt on each refresh, which loses the selection, so the current row
            // is set last.
            lw->clear();
            for (const auto& item : c.items) lw->addItem(ToQt(item.label));
            lw->setCurrentRow(c.index);
            break;
        }
        case CTRL_BINARY_SWITCH: {
            auto b = static_cast<QPushButton*>(w);
            b->setChecked(AsInt(c.value) != 0);
            b->setText(ToQt(AsInt(c.value) != 0 ? c.onText : c.offText));
            break;
        }
        case CTRL_NUMERIC_KNOB:
        case CTRL_SLIDE: {
            auto sl = static_cast<QAbstractSlider*>(w);
            // The range goes first because the slider clamps a new value to the range it has at
            // that moment.
            sl->setRange(static_cast<int>(AsInt(c.min)), static_cast<int>(AsInt(c.max)));
            sl->setValue(static_cast<int>(AsInt(c.value)));
            break;
        }
        case CTRL_PROGRESS_BAR: {
            auto pb = static_cast<QProgressBar*>(w);
            pb->setRange(static_cast<int>(AsInt(c.min)), static_cast<int>(AsInt(c.max)));
            long long v = AsInt(c.value);
            // A progress bar ignores a value outside its range and would stay where it was;
            // clamped, 130 on a bar from 0 to 100 shows it full.
            pb->setValue(static_cast<int>(std::clamp<long long>(v, AsInt(c.min), AsInt(c.max))));
            break;
        }
        case CTRL_TEXT_BOX:
        case CTRL_TEXT_BOX_LS: {
            // Its text reaches the widget through the text box calls only.
            static_cast<TextBoxWidget*>(w)->SetEditable(!readOnly);
            break;
        }
        case CTRL_PICTURE: static_cast<QLabel*>(w)->setText(LabelToQt(c.label)); break;
        case CTRL_STRIP_CHART:
        case CTRL_GRAPH: w->update(); break;
        default: break;
    }
    (void)p;
}

// Takes a control from its table defaults to a live widget, with def null when NewCtrl makes it.
// The order matters: the data type before the values that depend on it, the model before the
// widget, and the timer last, once its interval and enabled flag are known. The caller has already
// set the id that the signal handlers capture.
void BuildControl(Panel& p, Control& c, const UirControl* def) {
    const KindInfo* info = def ? InfoByKind(def->kind) : InfoByStyle(c.style);
    c.style = info->style;
    c.kind = info->kind;
    c.dataType = info->dataType;
    c.width = info->width;
    c.height = info->height;
    c.labelSide = LabelSide::Top;
    // These three styles always work within a range, so they start from 0 to 10, or 0 to 100 for a
    // progress bar, until a resource says otherwise.
    if (c.style == CTRL_SLIDE || c.style == CTRL_PROGRESS_BAR || c.style == CTRL_NUMERIC_KNOB) {
        c.min = 0LL;
        c.max = c.style == CTRL_PROGRESS_BAR ? 100LL : 10LL;
        c.hasRange = true;
    }
    if (def) {
        // The data type is looked for in a pass of its own, because value, min, max and entry are
        // parsed by it and may stand before it in the resource.
        for (const auto& prop : def->props) {
            const std::string& k = prop.key;
            const std::string& v = prop.value;
            if (k == "datatype") {
                static const std::pair<const char*, int> kTypes[] = {
                    {"char", VAL_CHAR}, {"int", VAL_INTEGER}, {"short", VAL_SHORT_INTEGER}, {"float", VAL_FLOAT},
                    {"double", VAL_DOUBLE}, {"string", VAL_STRING}, {"ushort", VAL_UNSIGNED_SHORT_INTEGER},
                    {"uint", VAL_UNSIGNED_INTEGER}, {"uchar", VAL_UNSIGNED_CHAR}};
                for (const auto& [name, type] : kTypes)
                    if (v == name) c.dataType = type;
            }
        }
        // Brings the defaults into the form of the data type just found, so that properties the
        // resource leaves out still match it.
        c.min = Coerce(c.dataType, c.min);
        c.max = Coerce(c.dataType, c.max);
        c.incr = Coerce(c.dataType, 1LL);
        c.value = c.dataType == VAL_STRING ? Value(std::string()) : Coerce(c.dataType, 0LL);
        for (const auto& prop : def->props) {
            const std::string& k = prop.key;
            const std::string& v = prop.value;
            // Serves the two properties made of a pair of numbers. Position is top then left, so
            // "12 40" gives top 12 and left 40; size is width then height.
            std::istringstream two(v);
            if (k == "label") c.label = v;
            else if (k == "position") two >> c.top >> c.left;
            else if (k == "size") two >> c.width >> c.height;
            else if (k == "value") c.value = ParseValue(c.dataType, v);
            else if (k == "min") { c.min = ParseValue(c.dataType, v); c.hasRange = true; }
            else if (k == "max") { c.max = ParseValue(c.dataType, v); c.hasRange = true; }
            else if (k == "increment") c.incr = ParseValue(c.dataType, v);
            else if (k == "precision") c.precision = ParseInt(v);
            else if (k == "mode") c.mode = v == "indicator" ? VAL_INDICATOR : v == "normal" ? VAL_NORMAL : VAL_HOT;
            else if (k == "visible") c.visible = ParseInt(v) != 0;
            else if (k == "dimmed") c.dimmed = ParseInt(v) != 0;
            else if (k == "masked") c.masked = ParseInt(v) != 0;
            else if (k == "keeptab") c.keepTab = ParseInt(v) != 0;
            else if (k == "font") c.font = v;
            else if (k == "pointsize") c.textPointSize = ParseInt(v);
            else if (k == "color") c.textColor = ParseInt(v);
            else if (k == "labelcolor") c.labelColor = ParseInt(v);
            else if (k == "oncolor") c.onColor = ParseInt(v);
            else if (k == "offcolor") c.offColor = ParseInt(v);
            else if (k == "ontext") c.onText = v;
            else if (k == "offtext") c.offText = v;
            else if (k == "interval") c.interval = std::strtod(v.c_str(), nullptr);
            else if (k == "enabled") c.enabled = ParseInt(v) != 0;
            else if (k == "labelvisible") c.labelVisible = ParseInt(v) != 0;
            else if (k == "labelpos") c.labelSide = v == "left" ? LabelSide::Left : v == "right" ? LabelSide::Right : LabelSide::Top;
            else if (k == "entry") {
                // Splits at the last bar, so a label may contain bars itself: "A|B | 5" gives the
                // label "A|B" and the value 5. An entry without a bar uses its label as its value
                // too.
                size_t bar = v.rfind('|');
                std::string label = v.substr(0, bar), value = bar == std::string::npos ? "" : v.substr(bar + 1);
                while (!label.empty() && label.back() == ' ') label.pop_back();
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                c.items.push_back({label, ParseValue(c.dataType, bar == std::string::npos ? label : value)});
            }
        }
        // The first entry becomes the selection once all entries are read, and it replaces any
        // value the resource gave.
        if (IsListKind(c) && !c.items.empty()) {
            c.index = 0;
            c.value = c.items[0].value;
        }
    }
    if (!def && c.dataType == VAL_STRING) c.value = std::string();
    c.widget = CreateWidget(p, c);
    if (c.graph && def) {
        if (auto t = FindProp(def->props, "traces")) c.graph->traces = std::max(1, ParseInt(t->value));
        if (auto pts = FindProp(def->props, "points")) c.graph->pointsPerScreen = std::max(2, ParseInt(pts->value));
        // Strip data and the per-trace lists are all sized to the trace count together, since they
        // are indexed by trace number. The seven colours repeat, so trace 7, counted from 0, is
        // red again.
        c.graph->strip.assign(c.graph->traces, {});
        static const int kColors[] = {VAL_RED, VAL_GREEN, VAL_BLUE, VAL_YELLOW, VAL_MAGENTA, VAL_CYAN, VAL_WHITE};
        for (int t = 0; t < c.graph->traces; ++t) {
            c.graph->traceColor.push_back(kColors[t % 7]);
            c.graph->traceVisible.push_back(1);
            c.graph->traceStyle.push_back(VAL_THIN_LINE);
            c.graph->traceLabel.emplace_back();
        }
    }
    if (info->separateLabel) c.labelWidget = new QLabel(p.canvas);
    if (c.style == CTRL_TIMER) {
        if (def) {
            if (auto cb = FindProp(def->props, "callback")) (void)cb;
        }
    }
    if (def) {
        if (auto cb = FindProp(def->props, "callback")) {
            // The name is looked up once, here, so a callback has to be registered before the
            // control is built; otherwise the control is left without one.
            auto it = S().ctrlCallbacks.find(cb->value);
            if (it != S().ctrlCallbacks.end()) {
                c.callback = it->second;
            } else {
                if (NoteUnresolved(cb->value))
                    qWarning("tpxrte: callback '%s' of %s_%s is not registered", cb->value.c_str(), p.constName.c_str(),
                         c.constName.c_str());
            }
        }
    }
    if (def && c.widget) {
        // A key that commits the control while its window is active and it is shown and undimmed.
        if (auto key = FindProp(def->props, "shortcut")) {
            auto shortcut = new QShortcut(QKeySequence(ToQt(key->value)), c.widget);
            int ph = p.handle, id = c.id;
            QObject::connect(shortcut, &QShortcut::activated, [ph, id] { UserCommit(ph, id); });
        }
    }
    if (c.widget) WatchWidget(c.widget);
    // RefreshControl does not carry a text box's text, so the starting text has to be set
    // separately here.
    if (IsTextBox(c)) SetTextBoxText(c, AsText(c.value));
    // Frames and boxes lie under the controls they frame, whatever their order in the resource.
    if (c.style == CTRL_DECORATION && c.widget) c.widget->lower();
    // The refresh comes before the geometry because a text's or box's size is measured from the
    // text and font the refresh puts in.
    RefreshControl(p, c);
    ApplyGeometry(c);
    if (def) {
        if (auto sp = FindProp(def->props, "splitter")) {
            std::istringstream in(sp->value);
            std::string name, op;
            in >> name >> op;
            // The link is recorded on the splitter, not on this control, and the splitter must
            // already be in p.controls under that name to be found. An operation other than
            // "stretch" means move.
            for (auto& [sid, s] : p.controls)
                if (s.constName == name)
                    s.attached.emplace_back(c.id, op == "stretch" ? VAL_STRETCH_WITH_SPLITTER : VAL_MOVE_WITH_SPLITTER);
        }
    }
    if (c.style == CTRL_TIMER) ScheduleTimer(p.handle, c);
}

// Sets a value on the program's behalf, and its meaning depends on the style. A text box appends
// the text instead of replacing it, a ring or list selects the entry with that value, and other
// controls store the value in the form of their data type. No callback is called from here.
int SetValue(Panel& p, Control& c, const Value& v) {
    if (!HasValue(c)) return UIEInvalidAttribute;
    if (IsTextBox(c)) {
        // Received text comes by the megabyte: appended without a copy of it first.
        if (const auto* text = std::get_if<std::string>(&v)) AppendToTextBox(c, *text);
        else AppendToTextBox(c, AsText(v));
        return 0;
    }
    if (IsListKind(c)) {
        // Where several entries share a value, the first one is selected.
        for (size_t i = 0; i < c.items.size(); ++i)
            if (ValuesEqual(c.items[i].value, v)) {
                c.index = static_cast<int>(i);
                c.value = c.items[i].value;
                c.unknownValue = false;
                RefreshControl(p, c);
                return 0;
            }
        // A ring given a value none of its entries has shows it as unknown and holds it, so that
        // reading the control back never turns it into the entry that happened to show before.
        if (c.style == CTRL_RING) {
            c.index = -1;
            c.value = Coerce(c.dataType, v);
            c.unknownValue = true;
            RefreshControl(p, c);
        }
        // Reached by both styles when no entry matches: the ring has taken the value on as
        // unknown, while a list keeps its old selection. The caller gets the error in either case.
        return UIEValueOutOfRange;
    }
    c.value = Coerce(c.dataType, v);
    if (c.style == CTRL_TEXT_MSG) ApplyGeometry(c);
    RefreshControl(p, c);
    return 0;
}

}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int SetCtrlVal(int panel, int control, ...) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    if (!c) return error;
    va_list ap;
    va_start(ap, control);
    // The control's data type decides how the variable argument is read, so the caller must pass
    // that very type: a double for a real control, a string pointer for a string one.
    Value v = ReadValueArg(c->dataType, &ap);
    va_end(ap);
    return SetValue(*FindPanel(panel), *c, v);
}

int GetCtrlVal(int panel, int control, void* value) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    if (!c) return error;
    if (!HasValue(*c)) return UIEInvalidAttribute;
    // A list with nothing selected has no value to give. A ring holding an unknown value also has
    // index -1, but it still returns the value it was given.
    if (IsListKind(*c) && c->index < 0 && !c->unknownValue) return UIEIndexOutOfRange;
    WriteValue(c->dataType, c->value, value);
    return 0;
}

// Changes one attribute in the model and then refreshes the widget. The variable argument's type
// depends on the attribute, and for value and range attributes on the control's data type. Errors
// are gathered in rc instead of returned at once, so that va_end is reached on each path after
// va_start.
int SetCtrlAttribute(int panel, int control, int attribute, ...) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    if (!c) return error;
    Panel& p = *FindPanel(panel);
    va_list ap;
    va_start(ap, attribute);
    int rc = 0;
    auto text = [&] {
        const char* s = va_arg(ap, const char*);
        // A null text pointer counts as an empty text.
        return std::string(s ? s : "");
    };
    switch (attribute) {
        case ATTR_CTRL_VAL: {
            Value v = ReadValueArg(c->dataType, &ap);
            rc = SetValue(p, *c, v);
            break;
        }
        case ATTR_MIN_VALUE:
        case ATTR_MAX_VALUE:
        case ATTR_INCR_VALUE: {
            if (!HasRange(*c)) { rc = UIEInvalidAttribute; break; }
            Value v = Coerce(c->dataType, ReadValueArg(c->dataType == VAL_STRING ? VAL_INTEGER : c->dataType, &ap));
            (attribute == ATTR_MIN_VALUE ? c->min : attribute == ATTR_MAX_VALUE ? c->max : c->incr) = v;
            // A minimum or maximum switches the limits on for a numeric control; an increment
            // alone leaves it without limits.
            if (attribute != ATTR_INCR_VALUE) c->hasRange = true;
            break;
        }
        case ATTR_LABEL_TEXT: c->label = text(); break;
        case ATTR_VISIBLE: c->visible = va_arg(ap, int) != 0; break;
        case ATTR_DIMMED: c->dimmed = va_arg(ap, int) != 0; break;
        case ATTR_TOP: c->top = va_arg(ap, int); break;
        case ATTR_LEFT: c->left = va_arg(ap, int); break;
        case ATTR_WIDTH: c->width = va_arg(ap, int); break;
        case ATTR_HEIGHT: c->height = va_arg(ap, int); break;
        case ATTR_TEXT_COLOR: c->textColor = va_arg(ap, int); break;
        case ATTR_TEXT_ITALIC: c->textItalic = va_arg(ap, int) != 0; break;
        case ATTR_TEXT_BOLD: c->textBold = va_arg(ap, int) != 0; break;
        case ATTR_TEXT_POINT_SIZE: c->textPointSize = va_arg(ap, int); break;
        case ATTR_TEXT_FONT: c->font = text(); break;
        case ATTR_LABEL_COLOR: c->labelColor = va_arg(ap, int); break;
        case ATTR_LABEL_ITALIC: c->labelItalic = va_arg(ap, int) != 0; break;
        case ATTR_LABEL_BOLD: c->labelBold = va_arg(ap, int) != 0; break;
        case ATTR_LABEL_POINT_SIZE: c->labelPointSize = va_arg(ap, int); break;
        case ATTR_ON_COLOR: c->onColor = va_arg(ap, int); break;
        case ATTR_OFF_COLOR: c->offColor = va_arg(ap, int); break;
        case ATTR_ON_TEXT: c->onText = text(); break;
        case ATTR_OFF_TEXT: c->offText = text(); break;
        case ATTR_CALLBACK_DATA: c->callbackData = va_arg(ap, void*); break;
        case ATTR_CALLBACK_FUNCTION_POINTER: c->callback = va_arg(ap, CtrlCallbackPtr); break;
        case ATTR_CTRL_MODE: {
            int m = va_arg(ap, int);
            // Accepts whatever lies between the two constants; an invalid mode leaves the old one
            // in force.
            if (m < VAL_INDICATOR || m > VAL_VALIDATE) rc = UIEValueOutOfRange;
            else c->mode = m;
            break;
        }
        case ATTR_PRECISION: c->precision = va_arg(ap, int); break;
        case ATTR_CTRL_INDEX: {
            int i = va_arg(ap, int);
            rc = SetCtrlIndex(panel, control, i);
            break;
        }
        case ATTR_INTERVAL: {
            double s = va_arg(ap, double);
            // Zero, negative and NaN intervals are refused, and the timer keeps the interval it
            // had.
            if (c->style != CTRL_TIMER || !(s > 0)) { rc = c->style != CTRL_TIMER ? UIEInvalidAttribute : UIEValueOutOfRange; break; }
            c->interval = s;
            ScheduleTimer(panel, *c);
            break;
        }
        case ATTR_ENABLED: {
            int on = va_arg(ap, int);
            if (c->style != CTRL_TIMER) { rc = UIEInvalidAttribute; break; }
            bool was = c->enabled;
            c->enabled = on != 0;
            // Only a real change reschedules, so enabling a timer that is already running does not
            // disturb its schedule.
            if (c->enabled != was) ScheduleTimer(panel, *c);
            break;
        }
        case ATTR_POINTS_PER_SCREEN:
        case ATTR_NUM_TRACES: {
            int n = va_arg(ap, int);
            if (!c->graph || n < 1) { rc = c->graph ? UIEValueOutOfRange : UIEInvalidAttribute; break; }
            if (attribute == ATTR_POINTS_PER_SCREEN) {
                // A chart accepts 1 but keeps at least 2 points, the least that spans an axis.
                c->graph->pointsPerScreen = std::max(2, n);
            } else {
                c->graph->traces = n;
                // A new trace count drops the points of all traces. The traces that remain keep
                // their colour, style, visibility and label; added ones start red, thin and
                // visible.
                c->graph->strip.assign(n, {});
                c->graph->traceColor.resize(n, VAL_RED);
                c->graph->traceVisible.resize(n, 1);
                c->graph->traceStyle.resize(n, VAL_THIN_LINE);
                c->graph->traceLabel.resize(n);
            }
            break;
        }
        default: rc = UIEInvalidAttribute;
    }
    va_end(ap);
    // A refused attribute leaves the widget as it is. The ones left out here either have no look
    // of their own or, like the value, were already passed on by SetValue.
    if (rc == 0 && attribute != ATTR_CTRL_VAL && attribute != ATTR_CALLBACK_DATA &&
        attribute != ATTR_CALLBACK_FUNCTION_POINTER && attribute != ATTR_INTERVAL && attribute != ATTR_ENABLED) {
        RefreshControl(p, *c);
        ApplyGeometry(*c);
    }
    return rc;
}

// Reads one attribute from the model into the caller's buffer. The attribute decides what the
// buffer must be: mostly an int, a double for the interval, a pointer for the callback and its
// data, characters for texts, and the control's own data type for the value and range.
int GetCtrlAttribute(int panel, int control, int attribute, void* value) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    if (!c) return error;
    if (!value) return UIEValueOutOfRange;
    auto putInt = [&](long long v) { *static_cast<int*>(value) = static_cast<int>(v); return 0; };
    // The terminating zero is copied too, so a label of 5 bytes needs a buffer of 6.
    auto putText = [&](const std::string& s) { std::memcpy(value, s.c_str(), s.size() + 1); return 0; };
    switch (attribute) {
        case ATTR_CTRL_VAL: return GetCtrlVal(panel, control, value);
        case ATTR_MIN_VALUE: if (!HasRange(*c)) return UIEInvalidAttribute; WriteValue(c->dataType, c->min, value); return 0;
        case ATTR_MAX_VALUE: if (!HasRange(*c)) return UIEInvalidAttribute; WriteValue(c->dataType, c->max, value); return 0;
        case ATTR_INCR_VALUE: if (!HasRange(*c)) return UIEInvalidAttribute; WriteValue(c->dataType, c->incr, value); return 0;
        case ATTR_LABEL_TEXT: return putText(c->label);
        case ATTR_CONSTANT_NAME: return putText(c->constName);
        case ATTR_VISIBLE: return putInt(c->visible);
        case ATTR_DIMMED: return putInt(c->dimmed);
        case ATTR_TOP: return putInt(c->top);
        case ATTR_LEFT: return putInt(c->left);
        case ATTR_WIDTH: return putInt(c->width);
        case ATTR_HEIGHT: return putInt(c->height);
        case ATTR_TEXT_COLOR: return putInt(c->textColor);
        case ATTR_TEXT_ITALIC: return putInt(c->textItalic);
        case ATTR_TEXT_BOLD: return putInt(c->textBold);
        case ATTR_TEXT_POINT_SIZE: return putInt(c->textPointSize);
        case ATTR_TEXT_FONT: return putText(c->font);
        case ATTR_LABEL_COLOR: return putInt(c->labelColor);
        case ATTR_LABEL_ITALIC: return putInt(c->labelItalic);
        case ATTR_LABEL_BOLD: return putInt(c->labelBold);
        case ATTR_LABEL_POINT_SIZE: return putInt(c->labelPointSize);
        case ATTR_ON_COLOR: return putInt(c->onColor);
        case ATTR_OFF_COLOR: return putInt(c->offColor);
        case ATTR_ON_TEXT: return putText(c->onText);
        case ATTR_OFF_TEXT: return putText(c->offText);
        case ATTR_CALLBACK_DATA: *static_cast<void**>(value) = c->callbackData; return 0;
        case ATTR_CALLBACK_FUNCTION_POINTER: *static_cast<CtrlCallbackPtr*>(value) = c->callback; return 0;
        case ATTR_CTRL_STYLE: return putInt(c->style);
        case ATTR_CTRL_MODE: return putInt(c->mode);
        case ATTR_DATA_TYPE: return putInt(c->dataType);
        case ATTR_PRECISION: return putInt(c->precision);
        case ATTR_STRING_TEXT_LENGTH:
            if (c->dataType != VAL_STRING) return UIEInvalidAttribute;
            // A terminal's text runs to megabytes: its length is read without a copy of it.
            if (const auto* text = std::get_if<std::string>(&c->value)) return putInt(static_cast<long long>(text->size()));
            // The length counts bytes without the terminating zero, so a buffer for the text needs
            // one more.
            return putInt(static_cast<long long>(AsText(c->value).size()));
        case ATTR_CTRL_INDEX: if (!IsListKind(*c)) return UIETypeMismatch; return putInt(c->index);
        case ATTR_NUM_ITEMS: if (!IsListKind(*c)) return UIETypeMismatch; return putInt(static_cast<long long>(c->items.size()));
        case ATTR_INTERVAL: if (c->style != CTRL_TIMER) return UIEInvalidAttribute; *static_cast<double*>(value) = c->interval; return 0;
        case ATTR_ENABLED: if (c->style != CTRL_TIMER) return UIEInvalidAttribute; return putInt(c->enabled);
        case ATTR_NUM_TRACES: if (!c->graph) return UIEInvalidAttribute; return putInt(c->graph->traces);
        case ATTR_POINTS_PER_SCREEN: if (!c->graph) return UIEInvalidAttribute; return putInt(c->graph->pointsPerScreen);
        default: return UIEInvalidAttribute;
    }
}

int SetActiveCtrl(int panel, int control) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    if (!c) return error;
    if (!c->widget) return UIEInvalidControl;
    c->widget->setFocus(Qt::OtherFocusReason);
    // The choice is also noted on the window, because GetActiveCtrl falls back on it when the
    // window's focus leads to no control of the panel.
    FindPanel(panel)->window->setProperty("tpxActiveCtrl", control);
    return 0;
}

int GetActiveCtrl(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    // The focus may lie in a control's own popup (a ring's open list), a window of its own whose
    // parent is the control.
    for (QWidget* f = p->window->focusWidget(); f && f != p->window; f = f->parentWidget()) {
        for (auto& [id, c] : p->controls)
            if (c.widget == f) return id;
    }
    QVariant v = p->window->property("tpxActiveCtrl");
    // The remembered control may have been discarded since, so its id counts only while the panel
    // still has it; otherwise 0 stands for none.
    if (v.isValid() && p->controls.count(v.toInt())) return v.toInt();
    return 0;
}

int NewCtrl(int panel, int style, const char* label, int top, int left) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    // The style is tested before the entry is made, so a refused call leaves no half-built control
    // in the panel.
    if (!InfoByStyle(style)) return UIEValueOutOfRange;
    // Ids come from a running counter and not from the gaps DiscardCtrl leaves, so a handler that
    // still holds an old id does not reach a newer control.
    int id = p->nextCtrlId++;
    Control& c = p->controls[id];
    c.id = id;
    c.style = style;
    BuildControl(*p, c, nullptr);
    c.style = style;   // keeps CTRL_TEXT_BOX_LS apart from CTRL_TEXT_BOX
    c.label = label ? label : "";
    c.top = top;
    c.left = left;
    // BuildControl has already refreshed and placed the control, but without its label and
    // position, so both steps are repeated now that these are known.
    RefreshControl(*p, c);
    ApplyGeometry(c);
    if (p->window->isVisible() && c.widget) c.widget->show();
    return id;
}

// Removes a control in a fixed order: the splitters' references, the widgets' pointers into the
// model, the widgets, the timer, and the model entry last. Pointers to the control are invalid
// afterwards.
int DiscardCtrl(int panel, int control) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    if (!c) return error;
    Panel* p = FindPanel(panel);
    for (auto& [id, other] : p->controls) {
        auto& a = other.attached;
        a.erase(std::remove_if(a.begin(), a.end(), [&](auto& e) { return e.first == control; }), a.end());
    }
    // The widgets live on until the event loop deletes them, after the model is gone; detached,
    // they cannot read the erased control or its graph in a late paint.
    if (auto led = qobject_cast<LedWidget*>(c->widget.data())) led->Detach();
    if (auto chart = qobject_cast<ChartWidget*>(c->widget.data())) chart->Detach();
    for (QWidget* w : {static_cast<QWidget*>(c->widget.data()), static_cast<QWidget*>(c->labelWidget.data())})
        if (w) {
            w->hide();
            // Deletion is deferred because this call may come from a callback that runs inside the
            // widget's own signal.
            w->deleteLater();
        }
    // The timer is switched off in the model first, so that ScheduleTimer sees it as disabled
    // while the control still exists.
    c->enabled = false;
    ScheduleTimer(panel, *c);
    p->controls.erase(control);
    return 0;
}

int InstallCtrlCallback(int panel, int control, CtrlCallbackPtr callback, void* callbackData) {
    int error = 0;
    Control* c = FindControl(panel, control, &error);
    if (!c) return error;
    // The callback and its data are replaced together, so the new function is not left with data
    // meant for the old one.
    c->callback = callback;
    c->callbackData = callbackData;
    return 0;
}

}  // extern "C"
