// Text boxes: text appended by the program, lines found without a pass over the whole text,
// and the widget kept line for line in step with the engine's text.
#include <algorithm>
#include <cstring>

#include "platform/tpxrte/control_widgets.h"
#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

Control* TextBoxControl(int panel, int control, int* error) {
    return FindControlOfStyle(panel, control, {CTRL_TEXT_BOX, CTRL_TEXT_BOX_LS}, error);
}

std::string& HeldText(Control& c) {
    if (!std::holds_alternative<std::string>(c.value)) c.value = AsText(c.value);
    return std::get<std::string>(c.value);
}

TextBoxWidget* TextBoxWidgetOf(Control& c) { return qobject_cast<TextBoxWidget*>(c.widget.data()); }

size_t CountBreaks(const char* from, const char* to) { return static_cast<size_t>(std::count(from, to, '\n')); }

// An empty text has no lines; "A\n" has two, the second empty.
int TextBoxLineCount(const Control& c, const std::string& text) {
    return text.empty() ? 0 : static_cast<int>(c.newlines) + 1;
}

// Where line `index` (0 .. line count) starts: after the index-th line break, looked for from
// whichever end is nearer, so that the terminal's work on its last line does not scan the scroll-back.
size_t TextBoxLineStart(const Control& c, const std::string& text, int index) {
    if (index <= 0) return 0;
    size_t breaks = c.newlines;
    if (static_cast<size_t>(index) <= breaks / 2) {
        size_t at = 0;
        for (int i = 0; i < index; ++i) at = text.find('\n', at) + 1;
        return at;
    }
    size_t fromEnd = breaks - static_cast<size_t>(index) + 1;   // that break, counted from the end
    const char* base = text.data();
    size_t end = text.size();
    for (size_t i = 0; i < fromEnd; ++i) {
        const void* hit = memrchr(base, '\n', end);
        end = static_cast<size_t>(static_cast<const char*>(hit) - base);
    }
    return end + 1;
}

// [start, end) of line index, without its line break.
std::pair<size_t, size_t> TextBoxLineSpan(const Control& c, const std::string& text, int index) {
    size_t start = TextBoxLineStart(c, text, index);
    size_t next = text.find('\n', start);
    return {start, next == std::string::npos ? text.size() : next};
}

// A text box and the span of one of its lines; null and the error code when there is no such line.
Control* TextBoxLine(int panel, int control, int index, int* error, std::pair<size_t, size_t>* span) {
    Control* c = TextBoxControl(panel, control, error);
    if (!c) return nullptr;
    const std::string& all = HeldText(*c);
    if (index < 0 || index >= TextBoxLineCount(*c, all)) {
        *error = UIEIndexOutOfRange;
        return nullptr;
    }
    *span = TextBoxLineSpan(*c, all, index);
    return c;
}

}  // namespace

void AppendToTextBox(Control& c, const std::string& text) {
    HeldText(c).append(text);
    c.newlines += CountBreaks(text.data(), text.data() + text.size());
    if (TextBoxWidget* w = TextBoxWidgetOf(c)) w->Append(TextBoxText(text));
}

void SetTextBoxText(Control& c, std::string text) {
    c.newlines = CountBreaks(text.data(), text.data() + text.size());
    c.value = std::move(text);
    if (TextBoxWidget* w = TextBoxWidgetOf(c)) w->ReplaceAll(TextBoxText(std::get<std::string>(c.value)));
}

void TakeTypedTextBoxText(Control& c, std::string text) {
    c.newlines = CountBreaks(text.data(), text.data() + text.size());
    c.value = std::move(text);
}

void ShowPendingText(Control& c) {
    if (TextBoxWidget* w = TextBoxWidgetOf(c)) w->ShowPending();
}

}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int ResetTextBox(int panel, int control, const char* text) {
    int error = 0;
    Control* c = TextBoxControl(panel, control, &error);
    if (!c) return error;
    SetTextBoxText(*c, text ? text : "");
    return 0;
}

int InsertTextBoxLine(int panel, int control, int index, const char* text) {
    int error = 0;
    Control* c = TextBoxControl(panel, control, &error);
    if (!c) return error;
    const std::string& all = HeldText(*c);
    std::string line = text ? text : "";
    int n = TextBoxLineCount(*c, all);
    if (index == -1 || index == n) {
        AppendToTextBox(*c, (all.empty() || all.back() == '\n' ? "" : "\n") + line);
        return 0;
    }
    if (index < 0 || index > n) return UIEIndexOutOfRange;
    std::string changed = all;
    changed.insert(TextBoxLineStart(*c, all, index), line + "\n");
    SetTextBoxText(*c, std::move(changed));
    return 0;
}

int ReplaceTextBoxLine(int panel, int control, int index, const char* text) {
    int error = 0;
    std::pair<size_t, size_t> span;
    Control* c = TextBoxLine(panel, control, index, &error, &span);
    if (!c) return error;
    std::string changed = HeldText(*c);
    changed.replace(span.first, span.second - span.first, text ? text : "");
    SetTextBoxText(*c, std::move(changed));
    return 0;
}

int DeleteTextBoxLines(int panel, int control, int firstIndex, int count) {
    int error = 0;
    Control* c = TextBoxControl(panel, control, &error);
    if (!c) return error;
    std::string& all = HeldText(*c);
    int n = TextBoxLineCount(*c, all);
    if (n == 0 && firstIndex == 0) return 0;
    if (firstIndex < 0 || firstIndex >= n) return UIEIndexOutOfRange;
    if (count < 0 || count > n - firstIndex) count = n - firstIndex;
    if (count == 0) return 0;
    int after = firstIndex + count;
    size_t from = TextBoxLineStart(*c, all, firstIndex);
    size_t to = after < n ? TextBoxLineStart(*c, all, after) : all.size();
    c->newlines -= CountBreaks(all.data() + from, all.data() + to);
    all.erase(from, to - from);
    if (TextBoxWidget* w = TextBoxWidgetOf(*c)) {
        if (all.empty()) w->ReplaceAll(QString());
        else w->RemoveLines(firstIndex, after < n ? count : -1);
    }
    return 0;
}

int DeleteTextBoxLine(int panel, int control, int index) { return DeleteTextBoxLines(panel, control, index, 1); }

int GetNumTextBoxLines(int panel, int control, int* count) {
    int error = 0;
    Control* c = TextBoxControl(panel, control, &error);
    if (!c) return error;
    if (count) *count = TextBoxLineCount(*c, HeldText(*c));
    return 0;
}

int GetTextBoxLine(int panel, int control, int index, char* buffer) {
    int error = 0;
    std::pair<size_t, size_t> span;
    Control* c = TextBoxLine(panel, control, index, &error, &span);
    if (!c) return error;
    if (buffer) {
        std::memcpy(buffer, HeldText(*c).data() + span.first, span.second - span.first);
        buffer[span.second - span.first] = 0;
    }
    return 0;
}

int GetTextBoxLineLength(int panel, int control, int index, int* length) {
    int error = 0;
    std::pair<size_t, size_t> span;
    Control* c = TextBoxLine(panel, control, index, &error, &span);
    if (!c) return error;
    if (length) *length = static_cast<int>(span.second - span.first);
    return 0;
}

}  // extern "C"
