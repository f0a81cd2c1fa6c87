// A window of the user interface: one Qt widget bound to one handle of the window table, whose messages go
// through the class's message map (message_map.h) and then the window's default handling.
#pragma once

#include "platform/ui/message_map.h"
#include "platform/win32/gdi_fonts.h"

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ui {

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND GetSafeHwnd() const { return handle_; }
    QWidget* Widget() const { return widget_; }
    int GetDlgCtrlID() const { return id_; }
    DWORD Style() const { return style_; }
    void SetStyle(DWORD style) { style_ = style; }
    const std::wstring& ClassName() const { return className_; }
    // The object that handles a handle's messages first, or null.
    static Window* FromHandle(HWND window);
    // The window of a widget of ours, or of its nearest ancestor that is one.
    static Window* FromWidget(const QWidget* widget);

    // Binds a widget to a new handle: the widget's parent window (if any) becomes the window's parent.
    HWND Attach(QWidget* widget, Window* parent, int id, DWORD style, std::wstring className);
    // Handles the window's messages before its present object, which gets what this one leaves.
    bool SubclassWindow(HWND window);
    bool SubclassDlgItem(int id, Window* parent);
    // Destroys the window and its children (WM_DESTROY to each, handles unbound, widgets deleted).
    void DestroyWindow();

    Window* Parent() const { return parent_; }
    // The child windows in creation order.
    const std::vector<Window*>& Children() const { return children_; }
    Window* ChildById(int id) const;
    // Moves a child just before another in the child order (the tab order of a dialog); false when either is
    // not a child of this window.
    bool PlaceChildBefore(Window& child, const Window& before);
    Window* TopLevel();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // A key or mouse message on its way to this window or one of its children; TRUE when it was used up.
    virtual BOOL PreTranslateMessage(MSG* message);
    virtual const MessageMap* GetMessageMap() const;
    static const MessageMap* ClassMessageMap();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    std::wstring GetWindowText() const;
    void SetWindowText(const std::wstring& text);
    HFONT GetFont() const { return font_; }

    // The text as the window last took it (WM_SETTEXT).
    const std::wstring& Text() const { return text_; }

protected:
    // What a window does with a message its map left: text, font, enabling, closing.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Shows the new text or font on the widget.
    virtual void ApplyText();
    virtual void ApplyFont();
    // Called after WM_DESTROY; the object may delete itself here.
    virtual void PostNcDestroy() {}
    // Runs the map of this object's class chain; true when an entry took the message.
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // A notification from a child, offered back to the child first (reflection).
    bool ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    std::wstring text_;
    HFONT font_ = nullptr;

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Unbind();

    HWND handle_ = nullptr;
    QWidget* widget_ = nullptr;
    Window* parent_ = nullptr;
    std::vector<Window*> children_;
    Window* previous_ = nullptr;  // the object this one subclassed
    Window* next_ = nullptr;      // the object that subclassed this one
    int id_ = 0;
    DWORD style_ = 0;
    std::wstring className_;
    bool destroying_ = false;
    // The widget's destruction may come after this object's: it looks the object up through this cell.
    std::shared_ptr<Window*> self_ = std::make_shared<Window*>(this);
};

// Tells a top-level window of ours that it gained or lost the activation (WM_ACTIVATE, lParam the other window),
// once per change.
void ReportActivation(QWidget* window, bool active, HWND other);

// The message being handled on this thread: its time and the keys held (GetMessageTime, GetKeyState).
void SetCurrentMessageTime(LONG time);
void SetCurrentKeyState(bool shift, bool control, bool alt);

}  // namespace ui
