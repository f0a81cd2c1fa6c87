// The text box widget: an indicator's own lines painted as they come into view, and the editor of a hot box.
#include "platform/tpxrte/text_box_widget.h"

#include <QBackingStore>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/tpxrte/byte_runs.h"
#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

int FrameMilliseconds() {
    QScreen* screen = QGuiApplication::primaryScreen();
    double hz = screen ? screen->refreshRate() : 60.0;
    if (!(hz >= 20.0 && hz <= 240.0)) hz = 60.0;
    return static_cast<int>(std::lround(1000.0 / hz));
}

// Index of the character after the n-th line break of `text`, or -1 when it has fewer.
qsizetype AfterNthBreak(const QString& text, qsizetype n) {
    qsizetype at = 0;
    for (qsizetype i = 0; i < n; ++i) {
        at = text.indexOf(QChar('\n'), at);
        if (at < 0) return -1;
        ++at;
    }
    return at;
}

}  // namespace

TextBoxWidget::TextBoxWidget(QWidget* parent)
    : QPlainTextEdit(parent), lineBar_(Qt::Vertical, this), frameMilliseconds_(FrameMilliseconds()) {
    // An undo history would keep every byte a device ever sent.
    document()->setUndoRedoEnabled(false);
    frame_.setSingleShot(true);
    QObject::connect(&frame_, &QTimer::timeout, this, [this] { ShowPending(); });
    QObject::connect(&lineBar_, &QScrollBar::valueChanged, this, [this] {
        if (!showing_) viewport()->update();
    });
    lineBar_.setSingleStep(1);
    lineBar_.hide();
    SetEditable(false);
}

void TextBoxWidget::SetEditable(bool editable) {
    if (editable == editable_) return;
    ShowPending();
    QSignalBlocker block(this);
    if (editable) {
        const QString text = lines_.Joined();
        lines_.Clear();
        editable_ = true;
        setPlainText(text);
        moveCursor(QTextCursor::End);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        lines_.Clear();
        lines_.Append(toPlainText());
        editable_ = false;
        clear();
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    setReadOnly(!editable);
    toEnd_ = true;
    PlaceLineBar();
    if (!editable_) lineBar_.setValue(lineBar_.maximum());
    viewport()->update();
}

void TextBoxWidget::Append(const QString& text) {
    if (text.isEmpty()) return;
    if (editable_) pending_ += text;
    else lines_.Append(text);
    toEnd_ = true;
    linesChanged_ = !editable_;
    StartFrame();
}

// A frame at most every refresh of the screen, the first after a pause at once: a port's batch then wakes the
// event loop once, not again for its frame, and a device's short reply shows as soon as it is read. The frame
// runs after the event that appended, so that the rest of that event's changes (a trim) shows with it.
void TextBoxWidget::StartFrame() {
    if (frame_.isActive()) return;
    const qint64 frame = frameMilliseconds_;
    const qint64 rest = sinceShown_.isValid() ? frame - sinceShown_.elapsed() : 0;
    // A port paces its batches by the frame too, each a little early or late: those go at once.
    frame_.start(static_cast<int>(rest <= frame / 4 ? 0 : rest));
}

void TextBoxWidget::ShowPending() {
    frame_.stop();
    if (editable_) {
        ShowPendingInDocument();
        return;
    }
    if (!linesChanged_) return;
    linesChanged_ = false;
    sinceShown_.start();
    // Once a frame however many appends came: the scroll range, the position and one repaint.
    showing_ = true;
    lineBar_.Quietly([this] {
        PlaceLineBar();
        if (toEnd_) lineBar_.setValue(lineBar_.maximum());
    });
    showing_ = false;
    toEnd_ = false;
    UpdateText();
}

// A device's lines are short: the text's repaint covers where text stands now and where it will, not the
// whole box, whose background fill cost a third of each frame's paint.
void TextBoxWidget::UpdateText() {
    if (!viewport()->isVisible()) {
        viewport()->update();
        return;
    }
    LayOutView();
    const int right = std::min(std::max(paintedInkRight_, viewInkRight_), viewport()->width());
    viewport()->update(QRect(0, 0, right, viewport()->height()));
}

void TextBoxWidget::ShowPendingInDocument() {
    if (pending_.isEmpty() && dropFront_ == 0) return;
    sinceShown_.start();
    QString text = std::move(pending_);
    pending_.clear();
    const int drop = dropFront_;
    dropFront_ = 0;
    QSignalBlocker block(this);
    QTextDocument* doc = document();
    QTextCursor cur(doc);
    const int blocks = doc->blockCount();
    if (drop > 0 && drop < blocks) {
        cur.setPosition(doc->findBlockByNumber(drop).position(), QTextCursor::KeepAnchor);
        cur.removeSelectedText();
    } else if (drop > 0) {
        // The document's last block goes on in the pending text: its rest and the lines after it go too,
        // and never reach the document.
        cur.select(QTextCursor::Document);
        cur.removeSelectedText();
        const qsizetype from = AfterNthBreak(text, static_cast<qsizetype>(drop) - blocks + 1);
        text = from < 0 ? QString() : text.mid(from);
    }
    // The removal at the front and the append at the end stay two edits: as one, the document would take
    // every block between them as changed. Either way there is one layout and one repaint a frame.
    cur.movePosition(QTextCursor::End);
    if (!text.isEmpty()) cur.insertText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TextBoxWidget::ReplaceAll(const QString& text) {
    frame_.stop();
    pending_.clear();
    dropFront_ = 0;
    if (!editable_) {
        lines_.Clear();
        lines_.Append(text);
        toEnd_ = true;
        linesChanged_ = true;
        ShowPending();
        return;
    }
    QSignalBlocker block(this);
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

void TextBoxWidget::RemoveLines(int first, int count) {
    if (!editable_) {
        lines_.Remove(first, count);
        linesChanged_ = true;
        StartFrame();
        return;
    }
    // The oldest lines (a terminal's scroll-back) go at the next frame with what came meanwhile, so that
    // lines dropped before a frame never reach the document.
    if (first == 0 && count > 0) {
        dropFront_ += count;
        StartFrame();
        return;
    }
    ShowPending();
    QTextDocument* doc = document();
    QTextBlock from = doc->findBlockByNumber(first);
    if (!from.isValid()) return;
    QTextBlock after = count < 0 ? QTextBlock() : doc->findBlockByNumber(first + count);
    QTextCursor cur(doc);
    cur.setPosition(from.position());
    if (after.isValid()) cur.setPosition(after.position(), QTextCursor::KeepAnchor);
    else cur.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QSignalBlocker block(this);
    cur.removeSelectedText();
}

QString TextBoxWidget::ShownText() const { return editable_ ? toPlainText() : lines_.Joined(); }

int TextBoxWidget::ShownLineCount() const {
    return editable_ ? document()->blockCount() : static_cast<int>(lines_.Count());
}

bool TextBoxWidget::ScrollsToShowText() const {
    if (editable_) return verticalScrollBar()->maximum() > 0 || horizontalScrollBar()->maximum() > 0;
    const qreal room = viewport()->height() - 2 * document()->documentMargin();
    qreal height = 0;
    for (qsizetype i = 0; i < lines_.Count() && height <= room; ++i) height += LayOut(lines_.Line(i)).height;
    return height > room;
}

bool TextBoxWidget::FollowsTheEnd() const {
    const QScrollBar* bar = editable_ ? verticalScrollBar() : &lineBar_;
    return bar->value() == bar->maximum();
}

qreal TextBoxWidget::LineHeight() const { return QFontMetricsF(font()).lineSpacing(); }

qreal TextBoxWidget::TextWidth() const {
    return std::max<qreal>(1, viewport()->width() - 2 * document()->documentMargin());
}

int TextBoxWidget::LinesInView() const {
    const qreal room = viewport()->height() - 2 * document()->documentMargin();
    return std::max(1, static_cast<int>(room / LineHeight()));
}

void TextBoxWidget::PlaceLineBar() {
    const int barWidth = lineBar_.sizeHint().width();
    const int lines = static_cast<int>(lines_.Count());
    const int inView = LinesInView();
    const bool needed = !editable_ && lines > inView;
    if (needed == lineBar_.isHidden()) {
        setViewportMargins(0, 0, needed ? barWidth : 0, 0);
        lineBar_.setVisible(needed);
    }
    const QRect room = contentsRect();
    lineBar_.setGeometry(room.right() + 1 - barWidth, room.top(), barWidth, room.height());
    lineBar_.setPageStep(inView);
    lineBar_.setRange(0, needed ? lines - inView : 0);
}

// One line laid out in rows of the box's width, as the editor wraps: at word boundaries where it can, anywhere
// where a word is wider than the box. Its glyphs are kept for the paint: without them drawing shapes the text
// again.
TextBoxWidget::LaidOutLine TextBoxWidget::LayOut(QStringView line) const {
    // An empty line is one empty row: the terminal shows one after every line a device ends with CR LF.
    if (line.isEmpty()) return {nullptr, LineHeight()};
    LaidOutLine out{std::make_unique<QTextLayout>(line.toString(), font()), 0};
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    out.layout->setTextOption(option);
    out.layout->setCacheEnabled(true);
    const qreal width = TextWidth(), rowHeight = LineHeight();
    out.layout->beginLayout();
    for (QTextLine row = out.layout->createLine(); row.isValid(); row = out.layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, out.height));
        out.height += rowHeight;
    }
    out.layout->endLayout();
    return out;
}

TextBoxWidget::ViewKey TextBoxWidget::CurrentViewKey() const {
    const bool atEnd = lineBar_.value() >= lineBar_.maximum();
    return {lines_.Changes(), atEnd ? -1 : lineBar_.value(), viewport()->size(), font()};
}

// Only the lines in view are laid out: from the first line the bar gives, or, at the end, upwards from the last
// line so that it shows whole however its neighbours wrap.
void TextBoxWidget::LayOutView() {
    const ViewKey key = CurrentViewKey();
    if (viewKey_ && *viewKey_ == key) return;
    viewKey_ = key;
    view_.clear();
    const qreal margin = document()->documentMargin();
    const qreal bottom = viewport()->height() - margin;
    qreal height = 0;
    if (key.first < 0) {
        for (qsizetype i = lines_.Count() - 1; i >= 0 && height < bottom - margin; --i) {
            view_.push_back(LayOut(lines_.Line(i)));
            height += view_.back().height;
        }
        std::reverse(view_.begin(), view_.end());
        viewTop_ = std::min(margin, bottom - height);
    } else {
        for (qsizetype i = key.first; i < lines_.Count() && margin + height < bottom; ++i) {
            view_.push_back(LayOut(lines_.Line(i)));
            height += view_.back().height;
        }
        viewTop_ = margin;
    }
    // A glyph's ink may reach past its advance (italics, a wide last letter): a line's height is room enough.
    qreal right = 0;
    for (const LaidOutLine& line : view_)
        for (int row = 0; line.layout && row < line.layout->lineCount(); ++row)
            right = std::max(right, line.layout->lineAt(row).naturalTextRect().right());
    viewInkRight_ = view_.empty() ? 0 : static_cast<int>(std::ceil(margin + right + LineHeight()));
}

void TextBoxWidget::paintEvent(QPaintEvent* e) {
    if (editable_) {
        paintedInkRight_ = INT_MAX;
        QPlainTextEdit::paintEvent(e);
        return;
    }
    LayOutView();
    QPainter painter(viewport());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    const qreal margin = document()->documentMargin();
    qreal top = viewTop_;
    for (const LaidOutLine& line : view_) {
        if (line.layout) line.layout->draw(&painter, QPointF(margin, top));
        top += line.height;
    }
    // A grab paints elsewhere; on the window, what it showed outside the painted part stays.
    QBackingStore* store = viewport()->backingStore();
    if (!store || painter.paintEngine()->paintDevice() != store->paintDevice()) return;
    const QRect before(0, 0, std::min(paintedInkRight_, viewport()->width()), viewport()->height());
    paintedInkRight_ = (QRegion(before) - e->region()).isEmpty() ? viewInkRight_ : std::max(paintedInkRight_, viewInkRight_);
}

void TextBoxWidget::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    if (editable_) return;
    const bool atEnd = lineBar_.value() >= lineBar_.maximum();
    PlaceLineBar();
    if (atEnd) lineBar_.setValue(lineBar_.maximum());
}

void TextBoxWidget::wheelEvent(QWheelEvent* e) {
    if (editable_) QPlainTextEdit::wheelEvent(e);
    else QCoreApplication::sendEvent(&lineBar_, e);
}

void TextBoxWidget::keyPressEvent(QKeyEvent* e) {
    if (!editable_) {
        // An indicator's keys only move its view.
        if (e->matches(QKeySequence::MoveToPreviousPage)) lineBar_.triggerAction(QAbstractSlider::SliderPageStepSub);
        else if (e->matches(QKeySequence::MoveToNextPage)) lineBar_.triggerAction(QAbstractSlider::SliderPageStepAdd);
        else if (e->matches(QKeySequence::MoveToStartOfDocument)) lineBar_.triggerAction(QAbstractSlider::SliderToMinimum);
        else if (e->matches(QKeySequence::MoveToEndOfDocument)) lineBar_.triggerAction(QAbstractSlider::SliderToMaximum);
        else {
            e->ignore();
            return;
        }
        e->accept();
        return;
    }
    // The user edits the text as the engine holds it, appends not yet shown included.
    ShowPending();
    // Pasting takes plain text only: Qt's own paste of the clipboard's data fails when the X
    // clipboard is empty.
    if (e->matches(QKeySequence::Paste)) {
        QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty()) insertPlainText(text);
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TextBoxWidget::mouseReleaseEvent(QMouseEvent* e) {
    // The middle button pastes the X selection, as plain text for the same reason as the keys.
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (editable_) {
            ShowPending();
            QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
            if (!text.isEmpty()) {
                setTextCursor(cursorForPosition(e->position().toPoint()));
                insertPlainText(text);
            }
        }
        e->accept();
        return;
    }
    QPlainTextEdit::mouseReleaseEvent(e);
}

// Qt's own paste hands on what the X clipboard gives, which is nothing when it is empty.
bool TextBoxWidget::canInsertFromMimeData(const QMimeData* source) const {
    return source && editable_ && QPlainTextEdit::canInsertFromMimeData(source);
}

void TextBoxWidget::insertFromMimeData(const QMimeData* source) {
    if (!source || !editable_) return;
    ShowPending();
    QPlainTextEdit::insertFromMimeData(source);
}

QString TextBoxText(const std::string& bytes, bool afterCR) {
    // Most text is ASCII without a CR (the terminal ends its lines with LF): it stands as it is.
    if (std::memchr(bytes.data(), '\r', bytes.size()) == nullptr && AsciiPrefix(bytes.data(), bytes.size()) == bytes.size() &&
        !(afterCR && !bytes.empty() && bytes.front() == '\n'))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Rewritten in place: received text comes by the megabyte.
    QString text = ToQt(bytes);
    QChar* const begin = text.data();
    QChar* out = begin;
    bool afterInputCR = afterCR;
    for (const QChar* in = begin, *end = begin + text.size(); in != end; ++in) {
        QChar ch = *in;
        // Nearly every character stands as it is.
        if (ch.unicode() > '\r' && ch.unicode() < QChar::ParagraphSeparator) {
            afterInputCR = false;
            *out++ = ch;
            continue;
        }
        // Each line end (LF, CR LF, a bare CR) is one line break of the widget.
        if (ch == QChar('\n') && afterInputCR) {
            afterInputCR = false;
            continue;
        }
        afterInputCR = ch == QChar('\r');
        if (afterInputCR) ch = QChar('\n');
        // Characters a text document would take as block or frame breaks.
        else if (ch == QChar::ParagraphSeparator || ch.unicode() == 0xFDD0 || ch.unicode() == 0xFDD1)
            ch = QChar::ReplacementCharacter;
        *out++ = ch;
    }
    text.truncate(out - begin);
    return text;
}

}  // namespace tpx::detail
