// Menu bars of panels: fixed item ids from the resource, check marks, callbacks.
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <cstdarg>
#include <cstring>

#include "platform/tpxrte/engine_state.h"

namespace tpx::detail {
namespace {

// Brings the QAction into line with the record. The MenuItem fields hold the truth, so whoever
// changes one calls this afterwards. A menu title is kept uncheckable even if its record says
// otherwise.
void Refresh(MenuItem& item) {
    // An item without an action has nothing on screen; its fields can still be set and read.
    if (!item.action) return;
    item.action->setText(LabelToQt(item.label));
    item.action->setCheckable(item.checkable && !item.isMenu);
    item.action->setChecked(item.checked);
    item.action->setEnabled(!item.dimmed);
}

// Runs when the user picks an item. It gets numbers instead of pointers and looks both up anew, so
// a signal from an item whose record is already erased does nothing.
void Chosen(int bar, int id) {
    MenuBar* mb = FindMenuBar(bar);
    if (!mb || !mb->items.count(id)) return;
    MenuItem& item = mb->items[id];
    Refresh(item);   // Qt toggles checkable actions itself; the program owns the mark
    if (item.callback) {
        // Callback, data and arguments are copied out before the call, and nothing of item or mb
        // is touched after it, because the callback may discard the item or the whole bar.
        MenuCallbackPtr cb = item.callback;
        void* data = item.callbackData;
        cb(bar, id, data, mb->panel);
        return;
    }
    // Without a callback the choice becomes a queued event for the program to fetch.
    PushUserEvent({EVENT_MENU_COMMIT, mb->panel, id});
}

}  // namespace

// Returns 0 when the resource has no bar of that name, which is also what a panel without a menu
// bar reports.
int LoadMenuBar(const UirResource& res, const std::string& constName, Panel& panel) {
    const UirMenuBar* def = res.FindMenuBar(constName);
    if (!def) return 0;
    auto owned = std::make_unique<MenuBar>();
    MenuBar& mb = *owned;
    // Panels draw from the same counter, so a number never names both a panel and a menu bar.
    mb.handle = S().nextHandle++;
    mb.panel = panel.handle;
    mb.constName = def->constName;
    mb.bar = new QMenuBar(panel.window);
    panel.window->setMenuBar(mb.bar);
    S().menuBars[mb.handle] = std::move(owned);
    for (const auto& d : def->items) {
        MenuItem& item = mb.items[d.id];
        item.id = d.id;
        item.constName = d.constName;
        item.isMenu = d.isMenu;
        if (auto l = FindProp(d.props, "label")) item.label = l->value;
        if (auto c = FindProp(d.props, "checked")) {
            // The mere presence of the property makes an item checkable; its value only decides
            // whether the mark starts set.
            item.checked = c->value == "1";
            item.checkable = true;
        }
        if (auto dm = FindProp(d.props, "dimmed")) item.dimmed = dm->value == "1";
        if (auto cb = FindProp(d.props, "callback")) {
            // The resource gives a callback by name, and it is resolved here, at load, so it has
            // to be registered before.
            auto it = S().menuCallbacks.find(cb->value);
            if (it != S().menuCallbacks.end()) {
                item.callback = it->second;
            } else {
                if (NoteUnresolved(cb->value))
                    qWarning("tpxrte: menu callback '%s' of %s is not registered", cb->value.c_str(), d.constName.c_str());
            }
        }
        if (d.isMenu) {
            item.menu = mb.bar->addMenu(LabelToQt(item.label));
            item.action = item.menu->menuAction();
        } else {
            // menuIndex is a position in def->items, not an item id. The menu has to stand before
            // its items there, since its QMenu is created by an earlier turn of this loop.
            QMenu* menu = mb.items[def->items[d.menuIndex].id].menu;
            item.action = d.isSeparator ? menu->addSeparator() : menu->addAction(LabelToQt(item.label));
            if (!d.isSeparator) {
                // The lambda captures plain numbers because the records can be gone by the time
                // the action fires.
                int bar = mb.handle, id = d.id;
                QObject::connect(item.action, &QAction::triggered, [bar, id] { Chosen(bar, id); });
            }
        }
        Refresh(item);
    }
    return mb.handle;
}

// Drops only the records. The QMenuBar belongs to the panel's window and goes with it.
void DiscardMenuBar(int handle) { S().menuBars.erase(handle); }

}  // namespace tpx::detail

using namespace tpx::detail;

extern "C" {

int GetPanelMenuBar(int panel) {
    Panel* p = FindPanel(panel);
    return p ? p->menuBar : 0;
}

// Common lookup of the functions below. It writes error only on failure, and the pointer holds
// only until the item is erased.
static MenuItem* Item(int menuBar, int menuItem, int* error) {
    MenuBar* mb = FindMenuBar(menuBar);
    if (!mb) {
        *error = UIEHandleInvalid;
        return nullptr;
    }
    auto it = mb->items.find(menuItem);
    if (it == mb->items.end()) {
        *error = UIEInvalidMenuItem;
        return nullptr;
    }
    return &it->second;
}

int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, ...) {
    int error = 0;
    MenuItem* item = Item(menuBar, menuItem, &error);
    if (!item) return error;
    va_list ap;
    va_start(ap, attribute);
    int rc = 0;
    switch (attribute) {
        case ATTR_CHECKED:
            // Setting the mark, even to 0, makes the item checkable from then on.
            item->checked = va_arg(ap, int) != 0;
            item->checkable = true;
            break;
        case ATTR_DIMMED: item->dimmed = va_arg(ap, int) != 0; break;
        case ATTR_ITEM_NAME: {
            const char* t = va_arg(ap, const char*);
            item->label = t ? t : "";
            break;
        }
        case ATTR_CALLBACK_DATA: item->callbackData = va_arg(ap, void*); break;
        default: rc = UIEInvalidAttribute;
    }
    va_end(ap);
    Refresh(*item);
    return rc;
}

int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, void* value) {
    int error = 0;
    MenuItem* item = Item(menuBar, menuItem, &error);
    if (!item) return error;
    if (!value) return UIEValueOutOfRange;
    switch (attribute) {
        case ATTR_CHECKED: *static_cast<int*>(value) = item->checked; return 0;
        case ATTR_DIMMED: *static_cast<int*>(value) = item->dimmed; return 0;
        // Copies the whole label and its terminator with no length given, so the caller's buffer
        // must have room: a label of 4 bytes writes 5.
        case ATTR_ITEM_NAME: std::memcpy(value, item->label.c_str(), item->label.size() + 1); return 0;
        case ATTR_CALLBACK_DATA: *static_cast<void**>(value) = item->callbackData; return 0;
        default: return UIEInvalidAttribute;
    }
}

int DiscardMenuItem(int menuBar, int menuItem) {
    int error = 0;
    MenuItem* item = Item(menuBar, menuItem, &error);
    if (!item) return error;
    MenuBar* mb = FindMenuBar(menuBar);
    if (item->action) {
        if (item->isMenu) {
            // removeAction only detaches the action; Qt's parent object still owns it.
            mb->bar->removeAction(item->action);
        } else {
            // An item keeps no link to its menu, so each menu is asked; removing an action that a
            // menu does not hold has no effect.
            for (auto& [id, other] : mb->items)
                if (other.isMenu && other.menu) other.menu->removeAction(item->action);
        }
    }
    mb->items.erase(menuItem);
    return 0;
}

int InstallMenuCallback(int menuBar, int menuItem, MenuCallbackPtr callback, void* callbackData) {
    int error = 0;
    MenuItem* item = Item(menuBar, menuItem, &error);
    if (!item) return error;
    // A null callback is allowed and makes Chosen queue an event instead.
    item->callback = callback;
    item->callbackData = callbackData;
    return 0;
}

}  // extern "C"
