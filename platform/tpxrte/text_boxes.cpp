// Text boxes: text appended by the program, lines found without a pass over the whole text,
// and the widget kept line for line in step with the engine's text.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/tpxrte/byte_runs.h"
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

// A line ends at LF, at CR LF and at a bare CR, as the devices and the program's own texts end them; `afterCR`:
// the text goes on from a CR, so a first LF completes that line end.
size_t CountBreaks(std::string_view text, bool afterCR) {
    const size_t crs = CountByte(text.data(), text.size(), '\r');
    size_t breaks = crs + CountByte(text.data(), text.size(), '\n');
    if (afterCR && !text.empty() && text.front() == '\n') --breaks;
    // A CR LF is one break.
    for (size_t at = crs ? text.find('\r') : std::string_view::npos; at != std::string_view::npos;
         at = text.find('\r', at + 1))
        breaks -= at + 1 < text.size() && text[at + 1] == '\n';
    return breaks;
}

bool EndsWithBreak(const std::string& text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

// The break at `at` (a CR or LF): where the next line starts.
size_t AfterBreak(const std::string& text, size_t at) {
    return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? at + 2 : at + 1;
}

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
        for (int i = 0; i < index; ++i) at = AfterBreak(text, text.find_first_of("\r\n", at));
        return at;
    }
    size_t fromEnd = breaks - static_cast<size_t>(index) + 1;   // that break, counted from the end
    size_t end = text.size();
    size_t start = end;
    for (size_t i = 0; i < fromEnd; ++i) {
        size_t hit = end - 1;
        while (text[hit] != '\n' && text[hit] != '\r') --hit;
        // A CR LF is one break, found at its LF.
        if (text[hit] == '\n' && hit > 0 && text[hit - 1] == '\r') --hit;
        start = AfterBreak(text, hit);
        end = hit;
    }
    return start;
}

// [start, end) of line index, without its line break.
std::pair<size_t, size_t> TextBoxLineSpan(const Control& c, const std::string& text, int index) {
    size_t start = TextBoxLineStart(c, text, index);
    size_t next = text.find_first_of("\r\n", start);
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
    std::string& held = HeldText(c);
    const bool afterCR = !held.empty() && held.back() == '\r';
    held.append(text);
    c.newlines += CountBreaks(text, afterCR);
    if (TextBoxWidget* w = TextBoxWidgetOf(c)) w->Append(TextBoxText(text, afterCR));
}

void SetTextBoxText(Control& c, std::string text) {
    c.newlines = CountBreaks(text, false);
    c.value = std::move(text);
    if (TextBoxWidget* w = TextBoxWidgetOf(c)) w->ReplaceAll(TextBoxText(std::get<std::string>(c.value)));
}

void TakeTypedTextBoxText(Control& c, std::string text) {
    c.newlines = CountBreaks(text, false);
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
        AppendToTextBox(*c, (all.empty() || EndsWithBreak(all) ? "" : "\n") + line);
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
    // A bare CR before the lines and an LF after them would join into one line end: the lines are counted again.
    if (from > 0 && all[from - 1] == '\r' && to < all.size() && all[to] == '\n') {
        std::string changed = all;
        changed.erase(from, to - from);
        SetTextBoxText(*c, std::move(changed));
        return 0;
    }
    // Whole lines go, each with its break; the last line of the text has none.
    c->newlines -= static_cast<size_t>(after < n ? count : count - 1);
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
