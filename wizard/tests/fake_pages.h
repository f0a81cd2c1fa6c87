// Fake wizard pages for the frame's tests: each page number gets a script (what its protocol answers) and a
// small child template made in code (a label, an edit, a rich edit and a hidden details text). Registering
// them through the page factory table is scoped to a test.
#pragma once

#include "config/DialogInfo.h"
#include "platform/ui/dialog_template.h"
#include "wizard/PageFactory.h"
#include "wizard/TopDialog.h"

#include <QPainter>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake_pages {

constexpr int kLabelId = 4001;
constexpr int kEditId = 4002;
constexpr int kDetailsId = 4003;
constexpr int kRichEditId = 4004;

struct Script {
    UINT titleId = 0;
    UINT subtitleId = 0;
    bool shouldShow = true;
    bool onNext = true;
    bool onBack = true;
    // The page's own navigation buttons after the base reset (e.g. Next off).
    std::function<void(CNestedInstallerDialog&)> reset;
    // Its opinion on other states: state -> show.
    std::map<eDialogState, bool> vetoes;
    // Pictures the page gives instead of the configuration's: destination, source and image.
    struct Picture {
        RECT destination;
        RECT source;
        QImage image;
    };
    std::vector<Picture> pictures;
    std::function<void(CNestedInstallerDialog&)> onActivate;
    CConfigInfo::DialogInfo* info = nullptr;  // the record the page draws from
};

// What the pages did, in order: "3:activate", "3:deactivate", "3:next", "3:command 32786", ...
inline std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

inline std::map<eDialogState, Script>& Scripts()
{
    static std::map<eDialogState, Script> scripts;
    return scripts;
}

inline ui::DialogTemplate PageTemplate()
{
    ui::DialogTemplate t;
    t.style = WS_CHILD | DS_CONTROL;
    t.cx = 385;
    t.cy = 235;
    auto item = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, short x, short y, short cx, short cy) {
        ui::DialogItemTemplate i;
        i.className = cls;
        i.title = text;
        i.style = WS_CHILD | WS_VISIBLE | style;
        i.id = static_cast<DWORD>(id);
        i.x = x;
        i.y = y;
        i.cx = cx;
        i.cy = cy;
        t.items.push_back(i);
    };
    item(L"Static", L"&Name:", SS_LEFT, kLabelId, 40, 60, 60, 8);
    item(L"Edit", L"", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, kEditId, 105, 58, 150, 12);
    item(L"RichEdit20W", L"", WS_TABSTOP | WS_BORDER | ES_MULTILINE | ES_READONLY, kRichEditId, 40, 80, 300, 60);
    ui::DialogItemTemplate details;
    details.className = L"Static";
    details.title = L"Details of the page";
    details.style = WS_CHILD | SS_LEFT;  // hidden until Ctrl+Shift+D
    details.id = kDetailsId;
    details.x = 40;
    details.y = 150;
    details.cx = 200;
    details.cy = 8;
    t.items.push_back(details);
    return t;
}

class FakePage : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    FakePage(int state, CTopDialog* frame) : CNestedInstallerDialog(0, state, frame), script_(Scripts()[state])
    {
        if (script_.info) UseDialogInfo(script_.info);
    }

    bool CreatePageWindow(CTopDialog* frame) override { return CreateIndirect(PageTemplate(), frame); }
    bool ShouldShow() override { return script_.shouldShow; }
    bool VetoState(eDialogState state, bool& show) override
    {
        const auto it = script_.vetoes.find(state);
        if (it == script_.vetoes.end()) return false;
        show = it->second;
        return true;
    }
    void OnActivatePage() override
    {
        Log("activate");
        if (script_.onActivate) script_.onActivate(*this);
    }
    void OnDeactivatePage() override
    {
        Log("deactivate");
        CNestedInstallerDialog::OnDeactivatePage();
    }
    bool OnNext() override
    {
        Log("next");
        return script_.onNext;
    }
    bool OnBack() override
    {
        Log("back");
        return script_.onBack;
    }
    void OnExtraButton(UINT id) override { Log("extra " + std::to_string(id)); }
    UINT GetTitleId() override { return script_.titleId; }
    UINT GetSubtitleId() override { return script_.subtitleId; }
    void ResetNavigationButtons() override
    {
        if (script_.reset) script_.reset(*this);
    }
    size_t GetGraphicCount(CConfigInfo::DialogInfo* info) override
    {
        return script_.pictures.empty() ? CNestedInstallerDialog::GetGraphicCount(info) : script_.pictures.size();
    }
    bool DrawGraphic(CConfigInfo::DialogInfo* info, size_t index, CNestedInstallerDialog* page, ui::Bitmap& bitmap,
                     RECT& destination, RECT& source) override
    {
        if (script_.pictures.empty()) return CNestedInstallerDialog::DrawGraphic(info, index, page, bitmap, destination, source);
        const auto& picture = script_.pictures.at(index);
        bitmap = ui::Bitmap(picture.image);
        destination = picture.destination;
        source = picture.source;
        return true;
    }
    void Paint(QPainter& painter, const QRect& invalid) { PaintPage(painter, invalid); }

    std::string Name() const { return std::to_string(GetDialogState()); }

private:
    void Log(const std::string& what) { Events().push_back(Name() + ":" + what); }
    void OnDetails()
    {
        Log("command 32785");
        ShowWindow(GetDlgItem(kDetailsId)->GetSafeHwnd(), SW_SHOWNA);
    }
    void OnAllItems() { Log("command 32786"); }

    Script script_;
};

// The map written out, so that the header can be included by several test files.
inline const ::ui::MessageMap* FakePage::GetMessageMap() const { return ClassMessageMap(); }
inline const ::ui::MessageMap* FakePage::ClassMessageMap()
{
    using ThisClass = FakePage;
    static const ::ui::MessageMapEntry entries[] = {
        ui::OnCommand<&ThisClass::OnDetails>(CNestedInstallerDialog::kCommandDetails),
        ui::OnCommand<&ThisClass::OnAllItems>(CNestedInstallerDialog::kCommandAllItems),
        ::ui::kEndOfMap};
    static const ::ui::MessageMap map{CNestedInstallerDialog::ClassMessageMap(), entries};
    return &map;
}

inline CNestedInstallerDialog* MakeFakePage(int state, CTopDialog* frame) { return new FakePage(state, frame); }

// A run that shows every page, with nothing to skip, no spec file and no master.
struct TestRun {
    std::set<eDialogState> hidden;  // ShouldShowDialog says no
    std::set<eDialogState> skipped; // the distribution's condition skips them
    bool specFileGeneration = false;
    bool inSuite = false;
    bool rebootAllowed = false;
    int specFilesWritten = 0;
    std::vector<eDialogState> missing;

    CTopDialog::Environment Environment()
    {
        CTopDialog::Environment e;
        e.shouldShowDialog = [this](eDialogState s) { return hidden.count(s) == 0; };
        e.skipCondition = [this](eDialogState s) { return skipped.count(s) != 0; };
        e.specFileGeneration = [this] { return specFileGeneration; };
        e.runningInSuite = [this] { return inSuite; };
        e.writeSpecFile = [this] { ++specFilesWritten; };
        e.rebootAllowed = [this] { return rebootAllowed; };
        e.distributionTitle = [] { return std::wstring(L"Kovo Suite 7"); };
        e.masterWindow = []() -> HWND { return nullptr; };
        e.missingPage = [this](eDialogState s) { missing.push_back(s); };
        return e;
    }
};

// Registers fake pages for the states given (with their scripts) for the life of the object.
class ScopedPages {
public:
    explicit ScopedPages(std::map<eDialogState, Script> scripts)
    {
        Events().clear();
        Scripts() = std::move(scripts);
        for (const auto& [state, script] : Scripts())
            if (RegisterPageFactory(state, &MakeFakePage)) states_.insert(state);
    }
    ~ScopedPages()
    {
        for (int state : states_) UnregisterPageFactory(state);
        Scripts().clear();
    }
    ScopedPages(const ScopedPages&) = delete;
    ScopedPages& operator=(const ScopedPages&) = delete;

private:
    std::set<int> states_;
};

}  // namespace fake_pages
