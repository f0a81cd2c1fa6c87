// Splitters: moving one moves or stretches the controls attached to it.
#include "platform/tpxrte/engine_state.h"

using namespace tpx::detail;

extern "C" {

// Moves the splitter along its one free axis, top for a horizontal one and left for a vertical
// one, then gives each attached control the same offset. With offset 10, a control at top 50 and
// height 30 goes to top 60 when moved, and keeps top 50 with height 40 when stretched.
int OperateSplitter(int panel, int splitter, int offset) {
    int error = 0;
    Control* s = FindControl(panel, splitter, &error);
    if (!s) return error;
    bool horizontal = s->style == CTRL_HORIZONTAL_SPLITTER;
    if (!horizontal && s->style != CTRL_VERTICAL_SPLITTER) return UIETypeMismatch;
    Panel* p = FindPanel(panel);
    (horizontal ? s->top : s->left) += offset;
    ApplyGeometry(*s);
    for (auto [id, op] : s->attached) {
        Control* c = FindControl(panel, id, nullptr);
        // The list holds ids, not pointers, so an id that no longer resolves is passed over.
        if (!c) continue;
        if (op == VAL_STRETCH_WITH_SPLITTER) (horizontal ? c->height : c->width) += offset;
        else (horizontal ? c->top : c->left) += offset;
        ApplyGeometry(*c);
    }
    (void)p;
    return 0;
}

int AddCtrlToSplitter(int panel, int splitter, int control, int operation, int limit, int reserved) {
    int error = 0;
    Control* s = FindControl(panel, splitter, &error);
    if (!s) return error;
    if (s->style != CTRL_HORIZONTAL_SPLITTER && s->style != CTRL_VERTICAL_SPLITTER) return UIETypeMismatch;
    if (!FindControl(panel, control, &error)) return error;
    if (operation != VAL_MOVE_WITH_SPLITTER && operation != VAL_STRETCH_WITH_SPLITTER) return UIEValueOutOfRange;
    // A control is listed at most once: attaching it again replaces its operation, since two
    // entries would apply each offset twice.
    for (auto& a : s->attached)
        if (a.first == control) {
            a.second = operation;
            return 0;
        }
    s->attached.emplace_back(control, operation);
    return 0;
}

}  // extern "C"
