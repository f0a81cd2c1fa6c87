// Files dropped on panels: the list handed out during EVENT_FILESDROPPED.
#include <QMainWindow>
#include <cstdlib>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {
struct Dropped {
    std::vector<std::string> files;
    Point at{0, 0};
};
Dropped& D() {
    static Dropped d;
    return d;
}
}  // namespace

// Replaces the previous drop entirely; files and position belong together, so both are set here.
void SetDroppedFiles(std::vector<std::string> files, Point at) {
    D().files = std::move(files);
    D().at = at;
}

}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int EnableDragAndDrop(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    p->dragDrop = true;
    p->window->setAcceptDrops(true);
    return 0;
}

int DisableDragAndDrop(int panel) {
    Panel* p = FindPanel(panel);
    if (!p) return UIEHandleInvalid;
    p->dragDrop = false;
    p->window->setAcceptDrops(false);
    return 0;
}

// Hands out a fresh copy on each call and leaves the stored list in place. The caller owns the
// array and every string in it.
int GetDragAndDropData(char*** fileNames, Point* mousePoint) {
    if (!fileNames) return UIEValueOutOfRange;
    const auto& files = D().files;
    // The extra zeroed slot ends the list: two files give three slots, the last null. With no
    // files, the result is a valid array holding just the null.
    char** list = static_cast<char**>(std::calloc(files.size() + 1, sizeof(char*)));
    if (!list) return UIEOutOfMemory;
    for (size_t i = 0; i < files.size(); ++i) {
        list[i] = static_cast<char*>(std::malloc(files[i].size() + 1));
        if (!list[i]) {
            // Frees only the strings made so far, so a failure at i = 2 releases entries 0 and 1;
            // *fileNames is still untouched.
            for (size_t j = 0; j < i; ++j) std::free(list[j]);
            std::free(list);
            return UIEOutOfMemory;
        }
        std::memcpy(list[i], files[i].c_str(), files[i].size() + 1);
    }
    *fileNames = list;
    if (mousePoint) *mousePoint = D().at;
    return 0;
}

}  // extern "C"
