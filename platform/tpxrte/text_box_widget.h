// The widget of a text box. An indicator box (the terminal, the message logs) keeps its lines itself
// and paints only the visible ones, so that a device flooding it costs no text layout; a box the user
// types in is a plain text editor whose appends reach its document at most once a frame.
#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tpxrte/quiet_scroll_bar.h"
#include "platform/tpxrte/text_box_lines.h"

namespace tpx::detail {

// A read-only box (an indicator) never takes typed text or pastes, from the keyboard, the mouse or a drop.
// Every line of the engine's text is one line of the widget.
class TextBoxWidget : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextBoxWidget(QWidget* parent);
    void SetEditable(bool editable);
    void Append(const QString& text);           // shown at the next frame
    void ShowPending();                         // shown now, removals included
    void ReplaceAll(const QString& text);
    void RemoveLines(int first, int count);     // count < 0: to the end
    QString ShownText() const;
    int ShownLineCount() const;
    bool ScrollsToShowText() const;             // some text lies outside the visible part
    bool FollowsTheEnd() const;                 // the last line is in view

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // One line of an indicator laid out in rows of the box's width.
    struct LaidOutLine {
        std::unique_ptr<QTextLayout> layout;
        qreal height = 0;
    };
    // What an indicator's view was laid out for: the layout stands while these do.
    struct ViewKey {
        unsigned long long lines = 0;   // the lines' change count
        int first = -1;                 // the first line in view; -1 at the end
        QSize size;
        QFont font;
        bool operator==(const ViewKey&) const = default;
    };

    void ShowPendingInDocument();
    void StartFrame();
    void PlaceLineBar();
    int LinesInView() const;
    qreal LineHeight() const;
    qreal TextWidth() const;
    LaidOutLine LayOut(QStringView line) const;
    ViewKey CurrentViewKey() const;
    void LayOutView();
    void UpdateText();

    bool editable_ = true;
    QString pending_;      // appends for the document not yet shown
    int dropFront_ = 0;    // lines to take from the document's front at the next frame, before pending_ goes in
    TextBoxLines lines_;   // an indicator's text
    QuietScrollBar lineBar_;   // an indicator's position: its first line in view
    bool linesChanged_ = false;   // an indicator's next frame has lines to show
    bool toEnd_ = false;          // the next frame scrolls an indicator to its last line
    bool showing_ = false;        // a frame moves the line bar and repaints the text itself
    // An indicator's lines in view, laid out by the frame that shows them and drawn by the paint after it.
    std::vector<LaidOutLine> view_;
    std::optional<ViewKey> viewKey_;
    qreal viewTop_ = 0;
    int viewInkRight_ = 0;        // no ink of view_ lies right of this
    int paintedInkRight_ = INT_MAX;   // nor of what the screen shows
    QTimer frame_;
    const int frameMilliseconds_;
    QElapsedTimer sinceShown_;    // since the last frame that showed something; invalid before the first
};

// The text a text box shows for engine bytes: one line break for each line end of the engine's text (LF, CR LF,
// a bare CR), so that its lines and the widget's stay one to one; `afterCR`: the bytes go on from a CR.
QString TextBoxText(const std::string& bytes, bool afterCR = false);

}  // namespace tpx::detail
