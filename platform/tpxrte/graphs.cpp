// Graphs and strip charts: plots, traces and axis scaling.
#include <cstdarg>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// Keeps the data behind graph and strip chart controls and asks their widgets to repaint after
// changes. A call first resolves panel and control to a control that carries graph data, then
// checks its arguments, changes that data and requests a redraw. Numeric input of several C types
// is converted to double on the way in, so storage knows only one type. Graphs collect separate
// plots with handles, while strip charts hold a scrolling queue of points per trace.
Control* Chart(int panel, int control, int style, int* error) {
    Control* c = FindControl(panel, control, error);
    // A style of 0 accepts both kinds of chart. When FindControl returns null, the error it
    // reported is left as it is.
    if (c && (!c->graph || (style && c->style != style))) {
        *error = UIETypeMismatch;
        return nullptr;
    }
    return c;
}

// The type code must match the real element type of the data, because it alone decides how the
// pointer is read. With n of 0 nothing is read and even an unknown type succeeds; otherwise an
// unknown type returns false.
bool ReadArray(const void* data, size_t n, int type, std::vector<double>* out) {
    out->resize(n);
    for (size_t i = 0; i < n; ++i) {
        switch (type) {
            case VAL_CHAR: (*out)[i] = static_cast<const char*>(data)[i]; break;
            case VAL_UNSIGNED_CHAR: (*out)[i] = static_cast<const unsigned char*>(data)[i]; break;
            case VAL_SHORT_INTEGER: (*out)[i] = static_cast<const short*>(data)[i]; break;
            case VAL_UNSIGNED_SHORT_INTEGER: (*out)[i] = static_cast<const unsigned short*>(data)[i]; break;
            case VAL_INTEGER: (*out)[i] = static_cast<const int*>(data)[i]; break;
            case VAL_UNSIGNED_INTEGER: (*out)[i] = static_cast<const unsigned*>(data)[i]; break;
            case VAL_FLOAT: (*out)[i] = static_cast<const float*>(data)[i]; break;
            case VAL_DOUBLE: (*out)[i] = static_cast<const double*>(data)[i]; break;
            default: return false;
        }
    }
    return true;
}

void Redraw(Control& c) {
    // update() only schedules a repaint, so several changes in a row can end in one paint. The
    // control may have no widget, in which case just the data changes.
    if (c.widget) c.widget->update();
}

}  // namespace
}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

// numberOfPoints counts the points of all traces together. Negative values of startingIndex and
// skipCount are treated as 0.
int PlotStripChart(int panel, int control, const void* yArray, size_t numberOfPoints, int startingIndex,
                   int skipCount, int yArrayDataType) {
    int error = 0;
    Control* c = Chart(panel, control, CTRL_STRIP_CHART, &error);
    if (!c) return error;
    if (!yArray && numberOfPoints) return UIEValueOutOfRange;
    std::vector<double> ys;
    std::vector<double> raw;
    // the points are taken from startingIndex on, skipping skipCount after each
    size_t span = static_cast<size_t>(std::max(0, startingIndex)) +
                  (numberOfPoints ? (numberOfPoints - 1) * (1 + static_cast<size_t>(std::max(0, skipCount))) + 1 : 0);
    // The span is the smallest stretch of the array that includes the last point wanted. With
    // startingIndex 2, skipCount 1 and 3 points it is 2 + 2 * 2 + 1 = 7 elements, of which 2, 4
    // and 6 are used.
    if (!ReadArray(yArray, span, yArrayDataType, &raw)) return UIEValueOutOfRange;
    for (size_t i = 0; i < numberOfPoints; ++i)
        ys.push_back(raw[static_cast<size_t>(std::max(0, startingIndex)) + i * (1 + std::max(0, skipCount))]);
    GraphData& g = *c->graph;
    for (size_t i = 0; i < ys.size(); ++i) {
        // Points are interleaved: with 2 traces, points 0, 2, 4 go to the first and 1, 3, 5 to the
        // second. The count restarts with every call, so a call begins with the first trace again.
        auto& trace = g.strip[i % g.traces];
        // Once a trace is longer than the screen, its oldest points drop off the front, which
        // makes the chart scroll.
        trace.push_back(ys[i]);
        while (static_cast<int>(trace.size()) > g.pointsPerScreen) trace.pop_front();
    }
    Redraw(*c);
    return 0;
}

int ClearStripChart(int panel, int control) {
    int error = 0;
    Control* c = Chart(panel, control, CTRL_STRIP_CHART, &error);
    if (!c) return error;
    // Only the points go; the traces keep their number, colours, styles and labels.
    for (auto& t : c->graph->strip) t.clear();
    Redraw(*c);
    return 0;
}

int PlotWaveform(int panel, int control, const void* waveformArray, size_t numberOfPoints, int waveformDataType,
                 double yGain, double yOffset, double initialX, double xIncrement, int plotStyle, int pointStyle,
                 int lineStyle, int pointFrequency, int color) {
    int error = 0;
    Control* c = Chart(panel, control, CTRL_GRAPH, &error);
    if (!c) return error;
    GraphPlot plot;
    if (!waveformArray && numberOfPoints) return UIEValueOutOfRange;
    // All checks come before a handle is taken, so a rejected call leaves the graph and its
    // numbering as they were.
    if (!ReadArray(waveformArray, numberOfPoints, waveformDataType, &plot.ys)) return UIEValueOutOfRange;
    for (size_t i = 0; i < plot.ys.size(); ++i) {
        // Gain is applied before offset, and x comes from the position. With yGain 2, yOffset 1,
        // initialX 10 and xIncrement 0.5, a third sample of 3 is stored as x 11, y 7.
        plot.ys[i] = plot.ys[i] * yGain + yOffset;
        plot.xs.push_back(initialX + static_cast<double>(i) * xIncrement);
    }
    plot.color = color;
    // Handles come from a running counter, not from the position in the list, so deleting a plot
    // doesn't change the handles of the others.
    plot.handle = c->graph->nextPlot++;
    c->graph->plots.push_back(std::move(plot));
    Redraw(*c);
    return c->graph->plots.back().handle;
}

int PlotXY(int panel, int control, const void* xArray, const void* yArray, size_t numberOfPoints, int xDataType,
           int yDataType, int plotStyle, int pointStyle, int lineStyle, int pointFrequency, int color) {
    int error = 0;
    Control* c = Chart(panel, control, CTRL_GRAPH, &error);
    if (!c) return error;
    GraphPlot plot;
    if ((!xArray || !yArray) && numberOfPoints) return UIEValueOutOfRange;
    // The two arrays may have different element types; each is converted by its own code.
    if (!ReadArray(xArray, numberOfPoints, xDataType, &plot.xs) ||
        !ReadArray(yArray, numberOfPoints, yDataType, &plot.ys))
        return UIEValueOutOfRange;
    plot.color = color;
    plot.handle = c->graph->nextPlot++;
    c->graph->plots.push_back(std::move(plot));
    Redraw(*c);
    return c->graph->plots.back().handle;
}

int DeleteGraphPlot(int panel, int control, int plotHandle, int refresh) {
    int error = 0;
    Control* c = Chart(panel, control, CTRL_GRAPH, &error);
    if (!c) return error;
    auto& plots = c->graph->plots;
    // Removing all plots succeeds on an empty graph too, whereas an unknown single handle is an
    // error.
    if (plotHandle == VAL_ALL_PLOTS) {
        plots.clear();
    } else {
        auto it = std::find_if(plots.begin(), plots.end(), [&](const GraphPlot& p) { return p.handle == plotHandle; });
        if (it == plots.end()) return UIEValueOutOfRange;
        plots.erase(it);
    }
    // Without refresh the plot is gone from the data, but the screen may show it until the next
    // repaint. This lets a caller delete several plots first and draw once.
    if (refresh) Redraw(*c);
    return 0;
}

int SetAxisScalingMode(int panel, int control, int axis, int axisScaling, double min, double max) {
    int error = 0;
    Control* c = Chart(panel, control, 0, &error);
    if (!c) return error;
    // The axis is used directly as an array index below, so this check also guards the accesses.
    if (axis < VAL_XAXIS || axis > VAL_RIGHT_YAXIS) return UIEValueOutOfRange;
    if (axisScaling < VAL_MANUAL || axisScaling > VAL_LOCK) return UIEValueOutOfRange;
    // Written as a negation so that NaN limits are refused along with equal or reversed ones.
    if (axisScaling == VAL_MANUAL && !(max > min)) return UIEValueOutOfRange;
    c->graph->scaling[axis] = axisScaling;
    // The other modes ignore min and max and leave the stored range alone.
    if (axisScaling == VAL_MANUAL) {
        c->graph->min[axis] = min;
        c->graph->max[axis] = max;
    }
    Redraw(*c);
    return 0;
}

// Reports the stored limits; it doesn't work them out from the plotted data. Any of the three
// outputs may be null.
int GetAxisScalingMode(int panel, int control, int axis, int* axisScaling, double* min, double* max) {
    int error = 0;
    Control* c = Chart(panel, control, 0, &error);
    if (!c) return error;
    if (axis < VAL_XAXIS || axis > VAL_RIGHT_YAXIS) return UIEValueOutOfRange;
    if (axisScaling) *axisScaling = c->graph->scaling[axis];
    if (min) *min = c->graph->min[axis];
    if (max) *max = c->graph->max[axis];
    return 0;
}

// The attribute decides the type of the extra argument: a string for the label, an int for the
// other three. Traces are numbered from 1 but stored from 0.
int SetTraceAttribute(int panel, int control, int trace, int attribute, ...) {
    int error = 0;
    Control* c = Chart(panel, control, CTRL_STRIP_CHART, &error);
    if (!c) return error;
    GraphData& g = *c->graph;
    if (trace < 1 || trace > g.traces) return UIEIndexOutOfRange;
    va_list ap;
    va_start(ap, attribute);
    int rc = 0;
    switch (attribute) {
        case ATTR_TRACE_COLOR: g.traceColor[trace - 1] = va_arg(ap, int); break;
        case ATTR_TRACE_VISIBLE: g.traceVisible[trace - 1] = va_arg(ap, int) != 0; break;
        case ATTR_PLOT_STYLE: {
            int style = va_arg(ap, int);
            // A rejected value sets rc instead of returning, so that va_end below is still
            // reached.
            if (style < VAL_THIN_LINE || style > VAL_FAT_LINE) rc = UIEValueOutOfRange;
            else g.traceStyle[trace - 1] = style;
            break;
        }
        case ATTR_TRACE_LABEL: {
            const char* s = va_arg(ap, const char*);
            g.traceLabel[trace - 1] = s ? s : "";
            break;
        }
        default: rc = UIEInvalidAttribute;
    }
    va_end(ap);
    Redraw(*c);
    return rc;
}

// value must point to an int, or for the label to a buffer with room for the text and its NUL.
int GetTraceAttribute(int panel, int control, int trace, int attribute, void* value) {
    int error = 0;
    Control* c = Chart(panel, control, CTRL_STRIP_CHART, &error);
    if (!c) return error;
    GraphData& g = *c->graph;
    if (trace < 1 || trace > g.traces) return UIEIndexOutOfRange;
    if (!value) return UIEValueOutOfRange;
    switch (attribute) {
        case ATTR_TRACE_COLOR: *static_cast<int*>(value) = g.traceColor[trace - 1]; return 0;
        case ATTR_TRACE_VISIBLE: *static_cast<int*>(value) = g.traceVisible[trace - 1]; return 0;
        case ATTR_PLOT_STYLE: *static_cast<int*>(value) = g.traceStyle[trace - 1]; return 0;
        case ATTR_TRACE_LABEL:
            std::memcpy(value, g.traceLabel[trace - 1].c_str(), g.traceLabel[trace - 1].size() + 1);
            return 0;
        default: return UIEInvalidAttribute;
    }
}

}  // extern "C"

// Returns copies, so the caller can keep them while the chart changes. A control that can't be
// found or isn't a chart gives an empty result, the same as a graph without plots.
std::vector<tpx::GraphPlotPoints> tpx::GraphPlots(int panel, int control) {
    std::vector<GraphPlotPoints> plots;
    int error = 0;
    Control* c = Chart(panel, control, 0, &error);
    if (!c) return plots;
    const GraphData& g = *c->graph;
    // A strip chart gives one entry per trace, its handle the trace number, x the point index.
    if (c->style == CTRL_STRIP_CHART) {
        for (int t = 0; t < g.traces; ++t) {
            GraphPlotPoints trace{t + 1, g.traceColor[t], {}, {g.strip[t].begin(), g.strip[t].end()}};
            // x counts from the oldest point still held. If 150 points went to a trace with a
            // screen of 100, x runs from 0 to 99 for the points 50 to 149.
            for (size_t i = 0; i < trace.ys.size(); ++i) trace.xs.push_back(static_cast<double>(i));
            plots.push_back(std::move(trace));
        }
        return plots;
    }
    for (const GraphPlot& p : g.plots) plots.push_back({p.handle, p.color, p.xs, p.ys});
    return plots;
}
