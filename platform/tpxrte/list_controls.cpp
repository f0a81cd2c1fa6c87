// Rings, list boxes and text boxes: items, selection and lines.
#include <QListWidget>
#include <QMainWindow>
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

Control* ListCtrl(int panel, int control, int* error) {
    Control* c = FindControl(panel, control, error);
    if (c && c->style != CTRL_RING && c->style != CTRL_LIST) {
        *error = UIETypeMismatch;
        return nullptr;
    }
    return c;
}

Control* TextBox(int panel, int control, int* error) {
    Control* c = FindControl(panel, control, error);
    if (c && c->style != CTRL_TEXT_BOX && c->style != CTRL_TEXT_BOX_LS) {
        *error = UIETypeMismatch;
        return nullptr;
    }
    return c;
}

void Changed(int panel, Control& c) { RefreshControl(*FindPanel(panel), c); }

// Line i of a text box spans [start, end) and is followed by its '\n' when it has one.
// An empty text has no lines; "A\n" has two, the second empty.
// One plain pass: a terminal asks this for every chunk it shows, so no call per line.
std::vector<std::pair<size_t, size_t>> Lines(const std::string& text) {
    std::vector<std::pair<size_t, size_t>> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            lines.emplace_back(start, i);
            start = i + 1;
        }
    }
    lines.emplace_back(start, text.size());
    return lines;
}

int LineCount(const std::string& text) {
    return text.empty() ? 0 : static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace
}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int InsertListItem(int panel, int control, int index, const char* label, ...) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    int n = static_cast<int>(c->items.size());
    if (index == -1) index = n;
    if (index < 0 || index > n) return UIEIndexOutOfRange;
    va_list ap;
    va_start(ap, label);
    Value v = ReadValueArg(c->dataType, &ap);
    va_end(ap);
    c->items.insert(c->items.begin() + index, {label ? label : "", v});
    if (c->index < 0) c->index = 0;
    else if (index <= c->index && n > 0) ++c->index;
    c->value = c->items[c->index].value;
    Changed(panel, *c);
    return 0;
}

int ReplaceListItem(int panel, int control, int index, const char* label, ...) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return UIEIndexOutOfRange;
    va_list ap;
    va_start(ap, label);
    Value v = ReadValueArg(c->dataType, &ap);
    va_end(ap);
    c->items[index] = {label ? label : "", v};
    if (index == c->index) c->value = v;
    Changed(panel, *c);
    return 0;
}

int DeleteListItem(int panel, int control, int index, int count) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    int n = static_cast<int>(c->items.size());
    if (index < 0 || index >= n) return UIEIndexOutOfRange;
    if (count < 0 || index + count > n) count = n - index;
    c->items.erase(c->items.begin() + index, c->items.begin() + index + count);
    if (c->items.empty()) {
        c->index = -1;
    } else {
        if (c->index >= index + count) c->index -= count;
        else if (c->index >= index) c->index = std::min(index, static_cast<int>(c->items.size()) - 1);
        c->value = c->items[c->index].value;
    }
    Changed(panel, *c);
    return 0;
}

int ClearListCtrl(int panel, int control) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    c->items.clear();
    c->index = -1;
    Changed(panel, *c);
    return 0;
}

int GetNumListItems(int panel, int control, int* count) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    if (count) *count = static_cast<int>(c->items.size());
    return 0;
}

int GetCtrlIndex(int panel, int control, int* index) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    if (index) *index = c->index;
    return 0;
}

int SetCtrlIndex(int panel, int control, int index) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return UIEIndexOutOfRange;
    c->index = index;
    c->value = c->items[index].value;
    Changed(panel, *c);
    return 0;
}

int GetIndexFromValue(int panel, int control, int* index, ...) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    va_list ap;
    va_start(ap, index);
    Value v = ReadValueArg(c->dataType, &ap);
    va_end(ap);
    int found = -1;
    for (size_t i = 0; i < c->items.size() && found < 0; ++i)
        if (ValuesEqual(c->items[i].value, v)) found = static_cast<int>(i);
    if (index) *index = found;
    return found < 0 ? UIEValueOutOfRange : 0;
}

int GetLabelFromIndex(int panel, int control, int index, char* label) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return UIEIndexOutOfRange;
    if (label) std::memcpy(label, c->items[index].label.c_str(), c->items[index].label.size() + 1);
    return 0;
}

int GetLabelLengthFromIndex(int panel, int control, int index, int* length) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return UIEIndexOutOfRange;
    if (length) *length = static_cast<int>(c->items[index].label.size());
    return 0;
}

int GetValueFromIndex(int panel, int control, int index, void* value) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return UIEIndexOutOfRange;
    WriteValue(c->dataType, c->items[index].value, value);
    return 0;
}

Point MakePoint(int x, int y) { return Point{x, y}; }

int GetIndexFromPoint(int panel, int control, Point point, int* index, int* area, int* column) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    int found = -1;
    if (auto lw = qobject_cast<QListWidget*>(c->widget.data())) {
        QPoint inViewport = lw->viewport()->mapFrom(FindPanel(panel)->canvas, QPoint(point.x, point.y));
        if (QListWidgetItem* it = lw->itemAt(inViewport)) found = lw->row(it);
    }
    if (index) *index = found;
    if (area) *area = found >= 0 ? 1 : 0;
    if (column) *column = 0;
    return 0;
}

int ResetTextBox(int panel, int control, const char* text) {
    int error = 0;
    Control* c = TextBox(panel, control, &error);
    if (!c) return error;
    c->value = std::string(text ? text : "");
    Changed(panel, *c);
    return 0;
}

int InsertTextBoxLine(int panel, int control, int index, const char* text) {
    int error = 0;
    Control* c = TextBox(panel, control, &error);
    if (!c) return error;
    std::string all = AsText(c->value), line = text ? text : "";
    auto lines = Lines(all);
    int n = static_cast<int>(lines.size());
    if (index == -1 || index == n) {
        AppendToTextBox(*c, (all.empty() || all.back() == '\n' ? "" : "\n") + line);
        return 0;
    }
    if (index < 0 || index > n) return UIEIndexOutOfRange;
    all.insert(lines[index].first, line + "\n");
    c->value = all;
    Changed(panel, *c);
    return 0;
}

int ReplaceTextBoxLine(int panel, int control, int index, const char* text) {
    int error = 0;
    Control* c = TextBox(panel, control, &error);
    if (!c) return error;
    std::string all = AsText(c->value);
    auto lines = Lines(all);
    if (index < 0 || index >= static_cast<int>(lines.size())) return UIEIndexOutOfRange;
    all.replace(lines[index].first, lines[index].second - lines[index].first, text ? text : "");
    c->value = all;
    Changed(panel, *c);
    return 0;
}

int DeleteTextBoxLines(int panel, int control, int firstIndex, int count) {
    int error = 0;
    Control* c = TextBox(panel, control, &error);
    if (!c) return error;
    std::string all = AsText(c->value);
    auto lines = Lines(all);
    int n = static_cast<int>(lines.size());
    if (n == 0 && firstIndex == 0) return 0;
    if (firstIndex < 0 || firstIndex >= n) return UIEIndexOutOfRange;
    if (count < 0 || firstIndex + count > n) count = n - firstIndex;
    if (count == 0) return 0;
    size_t from = lines[firstIndex].first;
    int last = firstIndex + count - 1;
    size_t to = last + 1 < n ? lines[last + 1].first : all.size();
    all.erase(from, to - from);
    c->value = all;
    Changed(panel, *c);
    return 0;
}

int DeleteTextBoxLine(int panel, int control, int index) { return DeleteTextBoxLines(panel, control, index, 1); }

int GetNumTextBoxLines(int panel, int control, int* count) {
    int error = 0;
    Control* c = TextBox(panel, control, &error);
    if (!c) return error;
    if (count) {
        const auto* held = std::get_if<std::string>(&c->value);
        *count = LineCount(held ? *held : AsText(c->value));
    }
    return 0;
}

int GetTextBoxLine(int panel, int control, int index, char* buffer) {
    int error = 0;
    Control* c = TextBox(panel, control, &error);
    if (!c) return error;
    std::string all = AsText(c->value);
    auto lines = Lines(all);
    if (index < 0 || index >= static_cast<int>(lines.size())) return UIEIndexOutOfRange;
    std::string line = all.substr(lines[index].first, lines[index].second - lines[index].first);
    if (buffer) std::memcpy(buffer, line.c_str(), line.size() + 1);
    return 0;
}

int GetTextBoxLineLength(int panel, int control, int index, int* length) {
    int error = 0;
    Control* c = TextBox(panel, control, &error);
    if (!c) return error;
    auto lines = Lines(AsText(c->value));
    if (index < 0 || index >= static_cast<int>(lines.size())) return UIEIndexOutOfRange;
    if (length) *length = static_cast<int>(lines[index].second - lines[index].first);
    return 0;
}

}  // extern "C"
