// ui::RichEditControl: the rich edit ("RichEdit20W", "RICHEDIT") over a QTextEdit. Callers talk to it only
// through HandleMessage with the rich edit's messages: streaming in and out (RTF through our reader and writer, or
// text), character and paragraph formats, selection, text limit, read-only, URL detection and EN_LINK to the
// callback its owner sets.
#pragma once

#include "platform/ui/rich_edit_format.h"
#include "platform/ui/rich_edit_types.h"

#include <QTextEdit>

#include <functional>
#include <utility>
#include <vector>

namespace ui {

class RichEditControl : public QTextEdit {
    Q_OBJECT
public:
    // style: the window and edit-control style bits (read-only, scroll bars).
    explicit RichEditControl(QWidget* parent = nullptr, DWORD style = 0);

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Where EN_LINK goes while ENM_LINK is in the event mask; its result is the notification's result (non-zero:
    // the control leaves the mouse message alone).
    using NotifyHandler = std::function<LRESULT(const NMHDR& header)>;
    void SetNotifyHandler(NotifyHandler handler) { notify_ = std::move(handler); }
    // The window handle and control id notifications carry.
    void SetNotifyIdentity(HWND window, UINT_PTR id)
    {
        window_ = window;
        id_ = id;
    }

    // The links URL detection found, as character ranges.
    const std::vector<CHARRANGE>& Links() const { return links_; }

    static constexpr LONG kDefaultTextLimit = 32767;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    LRESULT StreamIn(DWORD format, EDITSTREAM* stream);
    LRESULT StreamOut(DWORD format, EDITSTREAM* stream);
    LRESULT SetCharFormat(WPARAM scope, const CHARFORMATW* record);
    LRESULT GetCharFormat(WPARAM scope, CHARFORMATW* record);
    LRESULT SetParaFormat(const PARAFORMAT* record);
    LRESULT GetParaFormat(PARAFORMAT* record);
    LRESULT ReplaceSelection(const QString& text);
    LRESULT GetTextLengthEx(const GETTEXTLENGTHEX* request);
    LRESULT GetTextRange(TEXTRANGEW* range);
    void SetSelection(LONG start, LONG end);
    LONG TextLength() const { return document()->characterCount() - 1; }
    // Characters an insertion may add in place of the selection.
    LONG Room() const;
    int InsertPlainText(QTextCursor& cursor, const QString& text);
    void DetectLinks();
    bool MouseOverLink(QMouseEvent* event, UINT message);

    RichCharProps defaultChars_;
    LONG textLimit_ = kDefaultTextLimit;
    DWORD eventMask_ = 0;
    bool autoUrl_ = false;
    std::vector<CHARRANGE> links_;
    NotifyHandler notify_;
    HWND window_ = nullptr;
    UINT_PTR id_ = 0;
};

}  // namespace ui
