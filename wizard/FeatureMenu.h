// The owner-drawn popup menus of the feature tree: the install states a package feature allows (a fixed table
// of 18 rows chosen by what the feature allows and what is installed), the choices of a linked distribution,
// and in spec-file generation the answers a spec file can hold. Each entry shows a 32x16 icon and its text in
// the system's menu font.
#pragma once

#include "wizard/MenuTreeCtrl.h"

#include <memory>
#include <string>
#include <vector>

class CFeature;
class LinkedDistFakeFeatureChoices;

struct FeatureMenuItem {
    UINT flags = 0;
    std::wstring text;
    HICON icon = nullptr;
    bool disabled = false;
    ~FeatureMenuItem();
};

class CFeatureTreeCtrlMenu : public CMenuTreeCtrlMenu {
public:
    explicit CFeatureTreeCtrlMenu(CMenuTreeCtrl* tree);
    ~CFeatureTreeCtrlMenu() override;

    void DrawItem(DRAWITEMSTRUCT* draw) override;
    void MeasureItem(MEASUREITEMSTRUCT* measure) override;
    bool Build() override;
    virtual int AddItems() = 0;

    void SetFeature(CFeature* feature) { feature_ = feature; }
    void AppendItem(UINT flags, UINT id, FeatureMenuItem* record);
    // The entries as built: (command id, record); a separator has id 0.
    struct Entry {
        UINT id;
        FeatureMenuItem* record;
    };
    const std::vector<Entry>& Entries() const { return entries_; }

protected:
    static std::wstring Text(UINT id);
    static HICON Icon(WORD id);

    CFeature* feature_ = nullptr;
    HFONT font_ = nullptr;
    std::vector<Entry> entries_;
};

class CMsiFeatureMenu : public CFeatureTreeCtrlMenu {
public:
    explicit CMsiFeatureMenu(CMenuTreeCtrl* tree);
    int AddItems() override;

    // The facts the rows are chosen by.
    struct Facts {
        bool local = false;      // L
        bool source = false;     // S
        bool advertise = false;  // V
        bool absent = false;     // A
        bool children = false;   // C
        int installed = 2;       // I
        int dependents = 0;      // D
        bool broken = false;     // unsatisfied broken dependencies
        bool unavailable = false;
    };
    static Facts FactsOf(CFeature& feature);
    // The rows offered for the facts: (command, string id, icon, grayed), separators with string 0.
    struct Row {
        UINT command;
        UINT text;
        WORD icon;
        bool grayed;
        bool operator==(const Row&) const = default;
    };
    static std::vector<Row> RowsFor(const Facts& facts, bool generating);

private:
    std::vector<std::unique_ptr<FeatureMenuItem>> records_;
};

class CLinkedDistFeatureMenu : public CFeatureTreeCtrlMenu {
public:
    explicit CLinkedDistFeatureMenu(CMenuTreeCtrl* tree);
    int AddItems() override;

    struct Alternative {
        std::wstring title;
        int type;
    };
    // At most 256 alternatives are offered; the rest are left out (and logged).
    static constexpr size_t kMaxAlternatives = 256;
    static std::vector<Alternative> AlternativesOf(CFeature& feature);

protected:
    // The feature's alternatives; a separate step so that the menu's rules can be met with any list.
    virtual std::vector<Alternative> Alternatives();

private:
    std::vector<std::unique_ptr<FeatureMenuItem>> records_;
};

// Commands of the feature menus.
inline constexpr UINT kFirstAlternativeCommand = 32787;
inline constexpr UINT kLastAlternativeCommand = 33043;
inline constexpr UINT kDefaultCommand = 33051;
inline constexpr UINT kShowDependentsCommand = 33045;
inline constexpr UINT kShowBrokenDependenciesCommand = 33046;
// Unsatisfied broken dependencies of a feature that will be installed.
int CountUnsatisfiedBrokenDependencies(const CFeature& feature);
