// The engine's state, handle lookup, value and text conversions, and start-up.
#include "platform/tpxrte/engine_state.h"

#include <QApplication>
#include <QStringDecoder>
#include <xcb/xcb.h>
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace tpx::detail {

// Holds the one State object the engine's calls share, with the lookups and conversions built on
// it. Handles and ids become pointers into its maps, good only until that entry is erased. Values
// travel as a Value variant: ReadValueArg brings one in from a vararg, AsInt, AsReal and AsText
// convert it, and WriteValue stores it through a caller's pointer. InitTPXRTE tries the X server
// before it makes the application, while EnsureApplication makes one without that test when an
// engine call comes first.
State& S() {
    static State state;
    return state;
}

// The list keeps each name once for UnresolvedCallbacks; the result comes from the static set
// alone, so a name gives true once per process.
bool NoteUnresolved(const std::string& name) {
    static std::set<std::string> warned;
    auto& u = S().unresolved;
    if (std::find(u.begin(), u.end(), name) == u.end()) u.push_back(name);
    return warned.insert(name).second;
}

// The one way the engine's application is made, by the program's start and by any engine call
// that comes first: what a test measures is then what the program shows.
void MakeApplication(char* argv[]) {
    // QApplication keeps a reference to argc and uses the pointers for its whole life, so neither
    // may be a local that ends with this call.
    static int argc = 0;
    static std::vector<char*> args;
    static char name[] = "dorvex";
    args.clear();
    for (char** a = argv; a && *a; ++a) args.push_back(*a);
    if (args.empty()) args.push_back(name);
    argc = static_cast<int>(args.size());
    // Added after argc is taken, so it is not counted: with no arguments argc is 1 and the array
    // holds the name and the null.
    args.push_back(nullptr);
    new QApplication(argc, args.data());
    // Panels are laid out in pixels for a dialog font of about 11 pixels with Arial's widths;
    // Qt's default measures wider and taller, and texts would no longer fit their controls.
    QFont font("Nimbus Sans");
    font.setPixelSize(11);
    QApplication::setFont(font);
    InstallGermanTexts();
}

void EnsureApplication() {
    if (!QCoreApplication::instance()) MakeApplication(nullptr);
}

Panel* FindPanel(int handle) {
    auto it = S().panels.find(handle);
    return it == S().panels.end() ? nullptr : it->second.get();
}

// A wrong panel handle and a wrong control id give different codes. `error` may be null and is
// written only on failure.
Control* FindControl(int panel, int control, int* error) {
    Panel* p = FindPanel(panel);
    if (!p) {
        if (error) *error = UIEHandleInvalid;
        return nullptr;
    }
    auto it = p->controls.find(control);
    if (it == p->controls.end()) {
        if (error) *error = UIEInvalidControl;
        return nullptr;
    }
    return &it->second;
}

// `error` must not be null here: a style mismatch writes it untested.
Control* FindControlOfStyle(int panel, int control, std::initializer_list<int> styles, int* error) {
    Control* c = FindControl(panel, control, error);
    if (c && std::find(styles.begin(), styles.end(), c->style) == styles.end()) {
        *error = UIETypeMismatch;
        return nullptr;
    }
    return c;
}

MenuBar* FindMenuBar(int handle) {
    auto it = S().menuBars.find(handle);
    return it == S().menuBars.end() ? nullptr : it->second.get();
}

QString ToQt(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call, so a Latin-1 text ending in the byte 0xE4 falls through to fromLatin1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return s;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string FromQt(const QString& text) {
    QByteArray b = text.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// "__File" becomes "&File" and "R&D" becomes "R&&D". The underscores need a letter after them, so
// "a__" stays as it is.
QString LabelToQt(const std::string& label) {
    QString in = ToQt(label), out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '&') {
            out += "&&";
        } else if (in[i] == '_' && i + 2 < in.size() && in[i + 1] == '_') {
            out += '&';
            // Passes the second underscore; the marked letter itself is copied by the next round.
            ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool IsIntType(int t) {
    return t == VAL_CHAR || t == VAL_INTEGER || t == VAL_SHORT_INTEGER || t == VAL_UNSIGNED_SHORT_INTEGER ||
           t == VAL_UNSIGNED_INTEGER || t == VAL_UNSIGNED_CHAR;
}

bool IsRealType(int t) { return t == VAL_FLOAT || t == VAL_DOUBLE; }

// Varargs are promoted: a float arrives as double, char and short as int, so these are the types
// to read. The list comes by pointer so that the caller's goes on to its next argument.
Value ReadValueArg(int dataType, va_list* ap) {
    if (IsRealType(dataType)) return va_arg(*ap, double);
    if (dataType == VAL_STRING) {
        const char* s = va_arg(*ap, const char*);
        return std::string(s ? s : "");
    }
    // Read as unsigned so that 4294967295 stays that number in the long long and does not become
    // -1.
    if (dataType == VAL_UNSIGNED_INTEGER) return static_cast<long long>(va_arg(*ap, unsigned int));
    return static_cast<long long>(va_arg(*ap, int));
}

// A real loses its fraction towards zero, 2.9 giving 2 and -2.9 giving -2; a text that does not
// start with a number gives 0.
long long AsInt(const Value& v) {
    if (auto i = std::get_if<long long>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) return static_cast<long long>(*d);
    return std::atoll(std::get<std::string>(v).c_str());
}

double AsReal(const Value& v) {
    if (auto i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&v)) return *d;
    return std::atof(std::get<std::string>(v).c_str());
}

std::string AsText(const Value& v) {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<long long>(&v)) return std::to_string(*i);
    // Fifteen digits hide binary rounding: 0.1 + 0.2 reads 0.3.
    return QString::number(std::get<double>(v), 'g', 15).toStdString();
}

bool ValuesEqual(const Value& a, const Value& b) {
    if (a.index() == 2 || b.index() == 2) return AsText(a) == AsText(b);
    if (a.index() == 1 || b.index() == 1) return AsReal(a) == AsReal(b);
    return AsInt(a) == AsInt(b);
}

// `out` must point to an object of exactly this data type. Narrow integers keep the low bits: 300
// stored as unsigned char is 44.
void WriteValue(int dataType, const Value& v, void* out) {
    if (!out) return;
    switch (dataType) {
        case VAL_CHAR: *static_cast<char*>(out) = static_cast<char>(AsInt(v)); break;
        case VAL_UNSIGNED_CHAR: *static_cast<unsigned char*>(out) = static_cast<unsigned char>(AsInt(v)); break;
        case VAL_SHORT_INTEGER: *static_cast<short*>(out) = static_cast<short>(AsInt(v)); break;
        case VAL_UNSIGNED_SHORT_INTEGER:
            *static_cast<unsigned short*>(out) = static_cast<unsigned short>(AsInt(v));
            break;
        case VAL_UNSIGNED_INTEGER: *static_cast<unsigned*>(out) = static_cast<unsigned>(AsInt(v)); break;
        case VAL_FLOAT: *static_cast<float*>(out) = static_cast<float>(AsReal(v)); break;
        case VAL_DOUBLE: *static_cast<double*>(out) = AsReal(v); break;
        case VAL_STRING: {
            std::string s = AsText(v);
            // Copies the closing zero too; the caller's buffer must have room for the text plus
            // one byte, as no size is passed.
            std::memcpy(out, s.c_str(), s.size() + 1);
            break;
        }
        default: *static_cast<int*>(out) = static_cast<int>(AsInt(v)); break;
    }
}

}  // namespace tpx::detail

namespace tpx {
using namespace detail;

// Each kind of callback has its own map, so one name can stand in all three; registering it again
// replaces the earlier pointer.
void RegisterCallback(std::string_view name, CtrlCallbackPtr cb) { S().ctrlCallbacks[std::string(name)] = cb; }
void RegisterCallback(std::string_view name, PanelCallbackPtr cb) { S().panelCallbacks[std::string(name)] = cb; }
void RegisterCallback(std::string_view name, MenuCallbackPtr cb) { S().menuCallbacks[std::string(name)] = cb; }
std::vector<std::string> UnresolvedCallbacks() { return S().unresolved; }

}  // namespace tpx

namespace {

// A variable set to an empty text counts as not set.
bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Qt aborts when it cannot reach the X server; asking the server first lets the program refuse in its own words.
bool XServerAnswers() {
    if (!Named("DISPLAY")) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect gives a connection object even on failure, so the error is asked from it, and it
    // is released either way.
    const bool answers = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return answers;
}

}  // namespace

extern "C" int InitTPXRTE(void*, char* argv[], void*) {
    using namespace tpx::detail;
    if (!QCoreApplication::instance()) {
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        // A platform named in QT_QPA_PLATFORM decides, so "offscreen" skips the server test;
        // without one, X11 is assumed unless a Wayland display is named.
        const bool x11 = Named("QT_QPA_PLATFORM") ? std::strncmp(platform, "xcb", 3) == 0 : !Named("WAYLAND_DISPLAY");
        if (x11 && !XServerAnswers()) return 0;
        MakeApplication(argv);
    }
    return 1;
}

extern "C" void CloseTPXRTE(void) {}
