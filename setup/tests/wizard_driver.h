// Drives setup's wizard in the test's own process as a user would: a script of steps, each waiting for a page
// and then clicking a control found by its id at its place on the screen or pressing keys, run by a timer of the
// window thread while the program's own loops serve the window. Records every page shown, grabs each to PNG and
// checks each page's layout.
#pragma once

#include "platform/ui/layout_check.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/tests/popup_keys.h"
#include "platform/ui/window.h"
#include "feature/Feature.h"
#include "wizard/FeatureTreePage.h"
#include "wizard/NestedInstallerDialog.h"
#include "wizard/TopDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wizard_run {

class WizardDriver : public QObject {
public:
    struct Step {
        std::string what;
        // Holds when the step may act (the page is there, its button enabled, ...).
        std::function<bool(WizardDriver&)> ready;
        std::function<void(WizardDriver&)> act;
    };

    // `frame` gives the program's frame while it exists (null before and after).
    WizardDriver(std::function<CTopDialog*()> frame, std::filesystem::path pngFolder)
        : frame_(std::move(frame)), pngFolder_(std::move(pngFolder))
    {
        std::filesystem::create_directories(pngFolder_);
        qApp->installEventFilter(this);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    ~WizardDriver() override
    {
        timer_.stop();
        qApp->removeEventFilter(this);
    }

    void Add(Step step) { steps_.push_back(std::move(step)); }
    // Starts serving the script inside whichever loop of the window thread runs next.
    void Start()
    {
        clock_.start();
        timer_.start();
    }
    // The script is done, or stopped on a step that never became ready within the limit.
    bool Finished() const { return next_ == steps_.size(); }
    const std::string& Stuck() const { return stuck_; }
    // Page numbers in the order they became visible.
    const std::vector<int>& PagesShown() const { return pagesShown_; }
    const std::vector<std::string>& LayoutFaults() const { return layoutFaults_; }

    CTopDialog* Frame() const { return frame_(); }
    int CurrentPage() const
    {
        CTopDialog* frame = Frame();
        return frame && frame->GetCurrentPage() && frame->GetCurrentPage()->Widget() &&
                       frame->GetCurrentPage()->Widget()->isVisible()
                   ? frame->GetCurrentState()
                   : 0;
    }
    // A control of the current page by id, else one of the frame's.
    ui::Window* Control(int id) const
    {
        CTopDialog* frame = Frame();
        if (!frame) return nullptr;
        if (CNestedInstallerDialog* page = frame->GetCurrentPage())
            if (ui::Window* control = page->ChildById(id)) return control;
        return frame->ChildById(id);
    }
    bool Usable(int id) const
    {
        ui::Window* control = Control(id);
        return control && control->Widget() && control->Widget()->isVisible() && control->Widget()->isEnabled();
    }
    // A left click where a user's mouse would be: on a radio button's or check box's mark, else the centre.
    void Click(int id)
    {
        ui::Window* control = Control(id);
        ASSERT_TRUE(control && control->Widget()) << "no control " << id;
        QWidget* widget = control->Widget();
        QTest::mouseClick(widget, Qt::LeftButton, {}, ClickPoint(widget));
    }
    static QPoint ClickPoint(const QWidget* widget)
    {
        if (qobject_cast<const QRadioButton*>(widget) || qobject_cast<const QCheckBox*>(widget))
            return QPoint(6, widget->height() / 2);
        return widget->rect().center();
    }
    // Clicks the control, then types the text into it.
    void Type(int id, const QString& text)
    {
        Click(id);
        QWidget* widget = Control(id)->Widget();
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(widget, text);
    }
    // A key to the widget that has the focus (the frame when none has).
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* target = QApplication::focusWidget();
        if (!target && Frame()) target = Frame()->Widget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }

    COrlaInstallerDlg* TreePage() const
    {
        return Frame() ? dynamic_cast<COrlaInstallerDlg*>(Frame()->GetCurrentPage()) : nullptr;
    }
    // The feature-tree page's item of the feature with the key, at any depth; null when the tree shows none.
    CFeatureTreeCtrlItem* TreeItem(const std::wstring& key) const
    {
        COrlaInstallerDlg* page = TreePage();
        if (!page) return nullptr;
        std::vector<CFeature*> open{page->Tree().GetFirstFeature()};
        while (!open.empty()) {
            CFeature* f = open.back();
            open.pop_back();
            if (!f) continue;
            if (f->name == key) return page->Tree().FindItem(f);
            open.push_back(f->GetNextSibling());
            open.push_back(f->GetFirstChild());
        }
        return nullptr;
    }
    // Selects a feature as a user does: a click on its item's label.
    void ClickTreeItem(const std::wstring& key)
    {
        CFeatureTreeCtrlItem* item = TreeItem(key);
        ASSERT_NE(item, nullptr) << "no tree item for " << std::string(key.begin(), key.end());
        CFeatureTreeCtrl& tree = TreePage()->Tree();
        RECT label{};
        ASSERT_TRUE(tree.GetItemRect(item, &label, TRUE));
        QTest::mouseClick(tree.Widget(), Qt::LeftButton, {}, QPoint((label.left + label.right) / 2, (label.top + label.bottom) / 2));
    }
    // A key to the feature tree, which has the focus as after a click on it.
    void TreeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        ASSERT_NE(TreePage(), nullptr);
        QWidget* tree = TreePage()->Tree().Widget();
        tree->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(tree, key, modifiers);
    }
    // Opens the menu of the tree's selected item with the key (Space, Alt+Down) and picks the command with the
    // arrow keys and Enter; the commands it offered, 0 for a separator. The open menu is grabbed to `png`.
    std::vector<UINT> PickFromItemMenu(Qt::Key open, Qt::KeyboardModifiers modifiers, UINT command, const std::string& png)
    {
        std::vector<UINT> offered;
        ui::SetPopupShownHook([&](QWidget* popup) {
            popup->grab().save(QString::fromStdString((pngFolder_ / png).string()));
            offered = ui_test::ChooseWithKeys(popup, command);
        });
        TreeKey(open, modifiers);
        ui::SetPopupShownHook(nullptr);
        return offered;
    }

    // The usual steps: wait for page `page` with Next usable, grab it, then click Next.
    void NextOn(int page, const std::string& png)
    {
        Add({"Next on page " + std::to_string(page),
             [page](WizardDriver& d) { return d.CurrentPage() == page && d.Usable(CTopDialog::kNextId); },
             [png](WizardDriver& d) {
                 d.Grab(png);
                 d.Click(CTopDialog::kNextId);
             }});
    }
    // Grabs the page to `png` as soon as it shows, for pages that no step waits on (progress).
    void GrabOnShow(int page, const std::string& png) { grabOnShow_[page] = png; }
    void Grab(const std::string& name)
    {
        CTopDialog* frame = Frame();
        if (!frame || !frame->Widget()) return;
        frame->Widget()->grab().save(QString::fromStdString((pngFolder_ / name).string()));
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && object->isWidgetType()) {
            auto* page = dynamic_cast<CNestedInstallerDialog*>(ui::Window::FromWidget(static_cast<QWidget*>(object)));
            if (page && page->Widget() == object) {
                pagesShown_.push_back(page->GetDialogState());
                for (const std::string& fault : ui::CheckLayout(*page))
                    layoutFaults_.push_back("page " + std::to_string(page->GetDialogState()) + ": " + fault);
                if (auto grab = grabOnShow_.find(page->GetDialogState()); grab != grabOnShow_.end()) Grab(grab->second);
            }
        }
        return false;
    }

private:
    void Tick()
    {
        if (busy_ || next_ >= steps_.size()) return;
        if (clock_.elapsed() > limitMilliseconds_) {
            stuck_ = steps_[next_].what + " (page " + std::to_string(CurrentPage()) +
                     (Frame() && Frame()->IsBusy() ? ", frame busy" : "") +
                     (Usable(CTopDialog::kNextId) ? ", Next usable)" : ", Next not usable)");
            timer_.stop();
            Grab("wizard_stuck.png");
            // Nobody will press anything more: the program's loops end as a closed session would end them.
            PostQuitMessage(1602);
            return;
        }
        Step& step = steps_[next_];
        if (!step.ready(*this)) return;
        busy_ = true;
        ++next_;
        step.act(*this);
        busy_ = false;
        clock_.restart();
    }

    std::function<CTopDialog*()> frame_;
    std::filesystem::path pngFolder_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    std::string stuck_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 limitMilliseconds_ = 20000;
    std::vector<int> pagesShown_;
    std::vector<std::string> layoutFaults_;
    std::map<int, std::string> grabOnShow_;
};

}  // namespace wizard_run
