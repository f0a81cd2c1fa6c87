// Rings and list boxes: items and selection.
#include <QListWidget>
#include <QMainWindow>
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// Manages the entries of ring and list box controls, each entry a label with a value, and keeps
// the selected index and the control's value in step with them. Calls resolve the control, check
// the index, which counts from 0, and after a change refresh the widget from the stored entries.
// Values travel as variadic arguments or untyped pointers whose real type is the control's data
// type. A control may also hold a value that no entry carries; a flag marks that state until a
// matching entry is inserted or one is selected.
Control* ListCtrl(int panel, int control, int* error) {
    return FindControlOfStyle(panel, control, {CTRL_RING, CTRL_LIST}, error);
}

// The panel is dereferenced unchecked, so call this only after ListCtrl has found a control on the
// same panel.
void ListChanged(int panel, Control& c) { RefreshControl(*FindPanel(panel), c); }

}  // namespace
}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int InsertListItem(int panel, int control, int index, const char* label, ...) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    int n = static_cast<int>(c->items.size());
    // -1 appends. Otherwise the new entry goes in front of the one at index, and index n is
    // allowed and appends as well.
    if (index == -1) index = n;
    if (index < 0 || index > n) return UIEIndexOutOfRange;
    va_list ap;
    va_start(ap, label);
    // The caller must pass the value in the control's own data type, since nothing else tells how
    // to read it.
    Value v = ReadValueArg(c->dataType, &ap);
    va_end(ap);
    c->items.insert(c->items.begin() + index, {label ? label : "", v});
    if (c->unknownValue) {
        // An unknown value stays what it is until an entry carries it.
        if (ValuesEqual(v, c->value)) {
            c->index = index;
            c->unknownValue = false;
        }
        ListChanged(panel, *c);
        return 0;
    }
    // The first entry of an empty list becomes the selection. Later, an insertion at or before the
    // selected entry moves the index along, so the same entry stays selected: with 2 selected,
    // inserting at 1 or 2 makes it 3.
    if (c->index < 0) c->index = 0;
    else if (index <= c->index && n > 0) ++c->index;
    c->value = c->items[c->index].value;
    ListChanged(panel, *c);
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
    // Replacing the selected entry changes the control's value too.
    if (index == c->index) c->value = v;
    ListChanged(panel, *c);
    return 0;
}

int DeleteListItem(int panel, int control, int index, int count) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    int n = static_cast<int>(c->items.size());
    if (index < 0 || index >= n) return UIEIndexOutOfRange;
    // A negative count, or one that runs past the end, means everything from index on.
    if (count < 0 || index + count > n) count = n - index;
    c->items.erase(c->items.begin() + index, c->items.begin() + index + count);
    if (c->items.empty()) {
        // The value is kept when the list becomes empty; only the index shows that nothing is
        // selected.
        c->index = -1;
    } else if (c->index >= 0) {
        // A selection behind the gap moves up: deleting 3 entries at 4 turns 8 into 5. A selection
        // inside the gap goes to the entry that took its place, or to the last one: with 10
        // entries, deleting 2 at 8 turns 9 into 7.
        if (c->index >= index + count) c->index -= count;
        else if (c->index >= index) c->index = std::min(index, static_cast<int>(c->items.size()) - 1);
        c->value = c->items[c->index].value;
    }
    ListChanged(panel, *c);
    return 0;
}

int ClearListCtrl(int panel, int control) {
    int error = 0;
    Control* c = ListCtrl(panel, control, &error);
    if (!c) return error;
    c->items.clear();
    // With the index at -1 the next insertion selects its entry, unless the control holds an
    // unknown value.
    c->index = -1;
    ListChanged(panel, *c);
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
    // The value now comes from a real entry, so later insertions adjust the selection normally
    // again.
    c->unknownValue = false;
    ListChanged(panel, *c);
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
    // The first match wins if several entries share the value. Without one, index receives -1 and
    // the call returns an error.
    for (size_t i = 0; i < c->items.size() && found < 0; ++i)
        if (ValuesEqual(c->items[i].value, v)) found = static_cast<int>(i);
    if (index) *index = found;
    return found < 0 ? UIEValueOutOfRange : 0;
}

// The label buffer needs the length from GetLabelLengthFromIndex plus one byte for the NUL.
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
    // Writes in the control's data type, so value must point to storage of that type.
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
        // The point is given in the coordinates of the panel's canvas, while itemAt() expects
        // those of the scrolled viewport.
        QPoint inViewport = lw->viewport()->mapFrom(FindPanel(panel)->canvas, QPoint(point.x, point.y));
        if (QListWidgetItem* it = lw->itemAt(inViewport)) found = lw->row(it);
    }
    // A miss, or a widget that isn't a QListWidget, isn't an error: index is -1, area is 0 and the
    // call returns 0.
    if (index) *index = found;
    if (area) *area = found >= 0 ? 1 : 0;
    if (column) *column = 0;
    return 0;
}

}  // extern "C"
