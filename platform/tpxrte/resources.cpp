// Panel resources by file name: embedded texts first, then files; each parsed once.
#include <QFileInfo>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/tpxrte/engine_state.h"

namespace tpx {
namespace {

// Drops the directory and the case: "panels/Main.UIR" and "main.uir" give the same key and so
// share one entry.
std::string Key(std::string_view fileName) {
    QString name = QFileInfo(QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size()))).fileName();
    return name.toLower().toStdString();
}

// Built on first use, so a registration made during static initialisation already finds a map.
std::map<std::string, std::string>& Texts() {
    static std::map<std::string, std::string> texts;
    return texts;
}

std::map<std::string, std::shared_ptr<const UirResource>>& Parsed() {
    static std::map<std::string, std::shared_ptr<const UirResource>> parsed;
    return parsed;
}

}  // namespace

bool RegisterResource(std::string_view fileName, std::string_view text) {
    std::string key = Key(fileName);
    Texts()[key] = std::string(text);
    // Without this, GetResource would go on returning the parse of the replaced text.
    Parsed().erase(key);
    return true;
}

namespace detail {

// nullptr with *error set when the resource is missing or malformed.
std::shared_ptr<const UirResource> GetResource(const char* fileName, int* error) {
    if (!fileName) {
        *error = UIEResourceNotFound;
        return nullptr;
    }
    std::string key = Key(fileName);
    std::string text;
    bool fromFile = false;
    if (auto it = Texts().find(key); it != Texts().end()) {
        if (auto p = Parsed().find(key); p != Parsed().end()) return p->second;
        text = it->second;
    } else {
        // Opens the name as given, not the key, so here the directory counts.
        std::ifstream in(fileName, std::ios::binary);
        if (!in) {
            *error = UIEResourceNotFound;
            return nullptr;
        }
        std::stringstream ss;
        // An empty file sets the failbit of ss, yet str() still yields an empty text for ParseUir.
        ss << in.rdbuf();
        text = ss.str();
        fromFile = true;
    }
    try {
        auto res = std::make_shared<const UirResource>(ParseUir(text));
        // Only registered text is cached; a file is read and parsed again at each call.
        if (!fromFile) Parsed()[key] = res;
        // Success leaves *error untouched, so the pointer tells the outcome.
        return res;
    } catch (const UirError& e) {
        qWarning("tpxrte: panel resource %s: %s", fileName, e.what());
        *error = UIEResourceInvalid;
        return nullptr;
    }
}

}  // namespace detail
}  // namespace tpx
