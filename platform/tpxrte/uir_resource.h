// The panel resource: its parsed form, the parser of the .uir text and the constants header.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tpx {

struct UirError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UirProperty {
    std::string key;
    std::string value;
    int line = 0;
};

struct UirMenuItem {
    std::string constName;   // item name, e.g. TERMENDE
    int id = 0;
    bool isMenu = false;     // a drop-down menu of the bar
    bool isSeparator = false;
    int menuIndex = -1;      // for items: index of their menu in UirMenuBar::items
    std::vector<UirProperty> props;
};

struct UirMenuBar {
    std::string constName;
    int number = 0;
    std::vector<UirMenuItem> items;  // menus and items in file order
};

struct UirControl {
    std::string constName;
    std::string kind;
    int id = 0;
    std::vector<UirProperty> props;
    int line = 0;
};

struct UirPanel {
    std::string constName;
    int number = 0;
    std::vector<UirProperty> props;
    std::vector<UirControl> controls;
    int line = 0;
};

struct UirResource {
    std::vector<UirMenuBar> menuBars;
    std::vector<UirPanel> panels;

    const UirPanel* FindPanel(int number) const;
    const UirMenuBar* FindMenuBar(std::string_view constName) const;
};

// Looks a property up; the last one given wins. nullptr when absent.
const UirProperty* FindProp(const std::vector<UirProperty>& props, std::string_view key);

// Throws UirError "<line>: <reason>" on anything malformed.
UirResource ParseUir(std::string_view text);

// The generated header: constants, the embedded text and its registration under fileName.
std::string GenerateUirHeader(const UirResource& resource, std::string_view text, std::string_view fileName);

bool IsKnownControlKind(std::string_view kind);

}  // namespace tpx
