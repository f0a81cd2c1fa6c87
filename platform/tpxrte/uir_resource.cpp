// Parser of the panel resource text and writer of the constants header.
#include "platform/tpxrte/uir_resource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace tpx {
namespace {

const char* const kKindNames[] = {"numeric", "string", "textmsg", "button", "toggle", "checkbox", "led",
                              "ring", "list", "timer", "stripchart", "graph", "hsplitter", "vsplitter",
                              "tab", "picture", "decoration", "slide", "progress", "textbox", "radio",
                              "knob", "switch", "colornum"};

[[noreturn]] void Fail(int line, const std::string& why) {
    throw UirError(std::to_string(line) + ": " + why);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool IsConstName(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Unquote(std::string_view v, int line) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        char c = v[i];
        if (c == '"') Fail(line, "unescaped quote inside a quoted text");
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= v.size()) Fail(line, "escape at the end of a quoted text");
        char e = v[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                int hi = i + 1 < v.size() - 1 ? HexDigit(v[i + 1]) : -1;
                int lo = i + 2 < v.size() - 1 ? HexDigit(v[i + 2]) : -1;
                if (hi < 0 || lo < 0) Fail(line, "\\x needs two hex digits");
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default: Fail(line, std::string("unknown escape \\") + e);
        }
    }
    return out;
}

std::vector<std::string> Words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

int ParseNumber(const std::string& s, int line) {
    try {
        size_t used = 0;
        long v = std::stol(s, &used, 0);
        if (used != s.size() || v < 0 || v > 1000000) Fail(line, "bad number '" + s + "'");
        return static_cast<int>(v);
    } catch (const std::logic_error&) {
        Fail(line, "bad number '" + s + "'");
    }
}

// Gives every item without "id =" the next free id after the last one, starting at 2.
template <typename T>
void AssignIds(std::vector<T>& items, int line, const std::string& owner) {
    std::set<int> used;
    int next = 2;
    for (auto& item : items) {
        if (const UirProperty* p = FindProp(item.props, "id")) {
            item.id = ParseNumber(p->value, p->line);
            if (item.id < 1) Fail(p->line, "ids start at 1");
        } else {
            while (used.count(next)) ++next;
            item.id = next;
        }
        if (!used.insert(item.id).second) Fail(line, "id " + std::to_string(item.id) + " repeats in " + owner);
        next = std::max(next, item.id + 1);
    }
}

}  // namespace

const UirProperty* FindProp(const std::vector<UirProperty>& props, std::string_view key) {
    for (auto it = props.rbegin(); it != props.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

const UirPanel* UirResource::FindPanel(int number) const {
    for (const auto& p : panels)
        if (p.number == number) return &p;
    return nullptr;
}

const UirMenuBar* UirResource::FindMenuBar(std::string_view constName) const {
    for (const auto& m : menuBars)
        if (m.constName == constName) return &m;
    return nullptr;
}

bool IsKnownControlKind(std::string_view kind) {
    return std::find(std::begin(kKindNames), std::end(kKindNames), kind) != std::end(kKindNames);
}

UirResource ParseUir(std::string_view text) {
    UirResource res;
    std::vector<UirProperty>* current = nullptr;
    enum class Block { None, MenuBar, Menu, Panel, Control } block = Block::None;
    int lineNo = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        std::string_view line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;

        size_t eq = line.find('=');
        std::vector<std::string> words = Words(line.substr(0, eq == std::string_view::npos ? line.size() : eq));
        static const std::set<std::string> kHeaders = {"menubar", "menu", "item", "separator", "panel", "control"};
        if (eq == std::string_view::npos) {
            if (words.empty() || !kHeaders.count(words[0])) Fail(lineNo, "expected a block header or key = value");
            const std::string& kw = words[0];
            if (words.size() < 2 || !IsConstName(words[1])) Fail(lineNo, kw + " needs a constant name");
            if (kw == "menubar" || kw == "panel") {
                if (words.size() != 3) Fail(lineNo, kw + " <CONST> <number>");
                int number = ParseNumber(words[2], lineNo);
                if (kw == "menubar") {
                    if (res.FindMenuBar(words[1])) Fail(lineNo, "menu bar " + words[1] + " defined twice");
                    res.menuBars.push_back({words[1], number, {}});
                    block = Block::MenuBar;
                    current = nullptr;
                } else {
                    for (const auto& p : res.panels) {
                        if (p.number == number) Fail(lineNo, "panel number " + words[2] + " used twice");
                        if (p.constName == words[1]) Fail(lineNo, "panel " + words[1] + " defined twice");
                    }
                    UirPanel panel;
                    panel.constName = words[1];
                    panel.number = number;
                    panel.line = lineNo;
                    res.panels.push_back(std::move(panel));
                    block = Block::Panel;
                    current = &res.panels.back().props;
                }
            } else if (kw == "menu" || kw == "item" || kw == "separator") {
                if (res.menuBars.empty() || (block != Block::MenuBar && block != Block::Menu))
                    Fail(lineNo, kw + " outside a menu bar");
                if (words.size() != 2) Fail(lineNo, kw + " <CONST>");
                UirMenuBar& bar = res.menuBars.back();
                UirMenuItem item;
                item.constName = words[1];
                item.isMenu = kw == "menu";
                item.isSeparator = kw == "separator";
                if (!item.isMenu) {
                    int menu = -1;
                    for (int i = static_cast<int>(bar.items.size()) - 1; i >= 0 && menu < 0; --i)
                        if (bar.items[i].isMenu) menu = i;
                    if (menu < 0) Fail(lineNo, kw + " before the first menu");
                    item.menuIndex = menu;
                }
                bar.items.push_back(std::move(item));
                block = Block::Menu;
                current = &bar.items.back().props;
            } else {  // control
                if (res.panels.empty() || (block != Block::Panel && block != Block::Control))
                    Fail(lineNo, "control outside a panel");
                if (words.size() != 3) Fail(lineNo, "control <CONST> <kind>");
                if (!IsKnownControlKind(words[2])) Fail(lineNo, "unknown control kind '" + words[2] + "'");
                UirPanel& panel = res.panels.back();
                for (const auto& c : panel.controls)
                    if (c.constName == words[1]) Fail(lineNo, "control " + words[1] + " defined twice");
                UirControl c;
                c.constName = words[1];
                c.kind = words[2];
                c.line = lineNo;
                panel.controls.push_back(std::move(c));
                block = Block::Control;
                current = &panel.controls.back().props;
            }
            continue;
        }
        if (words.size() != 1) Fail(lineNo, "a key is one word");
        if (!current) Fail(lineNo, "property outside a block");
        current->push_back({words[0], Unquote(Trim(line.substr(eq + 1)), lineNo), lineNo});
    }

    std::set<std::string> names;
    auto claim = [&](const std::string& name, int line) {
        if (!names.insert(name).second) Fail(line, "constant " + name + " is defined twice");
    };
    for (auto& bar : res.menuBars) {
        AssignIds(bar.items, 0, bar.constName);
        claim(bar.constName, 0);
        for (const auto& item : bar.items) {
            std::string name = bar.constName + "_";
            if (!item.isMenu) name += bar.items[item.menuIndex].constName + "_";
            claim(name + item.constName, 0);
        }
    }
    for (auto& panel : res.panels) {
        AssignIds(panel.controls, panel.line, panel.constName);
        claim(panel.constName, panel.line);
        for (const auto& c : panel.controls) claim(panel.constName + "_" + c.constName, c.line);
        if (const UirProperty* mb = FindProp(panel.props, "menubar"))
            if (!res.FindMenuBar(mb->value)) Fail(mb->line, "no menu bar " + mb->value);
    }
    for (const auto& panel : res.panels) {
        const UirProperty* tab = FindProp(panel.props, "tab");
        if (!tab) continue;
        auto w = Words(tab->value);
        const UirPanel* parent = nullptr;
        for (const auto& p : res.panels)
            if (w.size() == 2 && p.constName == w[0]) parent = &p;
        bool ok = parent && std::any_of(parent->controls.begin(), parent->controls.end(), [&](const UirControl& c) {
            return c.constName == w[1] && c.kind == "tab";
        });
        if (!ok) Fail(tab->line, "tab = <PANEL> <TABCONTROL> does not name a tab control");
    }
    return res;
}

std::string GenerateUirHeader(const UirResource& res, std::string_view text, std::string_view fileName) {
    std::string ident;
    for (char c : fileName) ident += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    std::ostringstream out;
    out << "// Constants of the panel resource " << fileName << "; generated by tpx_uirc, do not edit.\n"
        << "#pragma once\n\n";
    for (const auto& bar : res.menuBars) {
        out << "#define " << bar.constName << " " << bar.number << "\n";
        for (const auto& item : bar.items) {
            out << "#define " << bar.constName << "_";
            if (!item.isMenu) out << bar.items[item.menuIndex].constName << "_";
            out << item.constName << " " << item.id << "\n";
        }
        out << "\n";
    }
    for (const auto& panel : res.panels) {
        out << "#define " << panel.constName << " " << panel.number << "\n";
        for (const auto& c : panel.controls)
            out << "#define " << panel.constName << "_" << c.constName << " " << c.id << "\n";
        out << "\n";
    }
    out << "#ifdef __cplusplus\n#include <string_view>\n#include \"platform/tpxrte/tpx_engine.h\"\n"
        << "inline constexpr unsigned char tpx_uir_text_" << ident << "[] = {";
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 20 == 0) out << "\n ";
        out << ' ' << static_cast<int>(static_cast<unsigned char>(text[i])) << ',';
    }
    out << " 0};\n"
        << "inline const bool tpx_uir_registered_" << ident << " = ::tpx::RegisterResource(\"" << fileName
        << "\", std::string_view(reinterpret_cast<const char*>(tpx_uir_text_" << ident << "), " << text.size()
        << "));\n#endif\n";
    return out.str();
}

}  // namespace tpx
