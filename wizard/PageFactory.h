// The factories of the wizard's pages by page number, so the frame makes pages it does not know by name: the
// program registers its pages through one call per group (RegisterInstallPages, RegisterChoicePages), never
// through objects whose registration depends on what the linker keeps. A page number without a factory is left
// out of the walk.
#pragma once

class CNestedInstallerDialog;
class CTopDialog;

using PageFactoryFunction = CNestedInstallerDialog* (*)(int state, CTopDialog* frame);

// False when the page already has a factory: the first registration stays in force.
bool RegisterPageFactory(int page, PageFactoryFunction factory);
// Removes the page's factory (a test's fake page going away); false when it had none.
bool UnregisterPageFactory(int page);
// Null when no page class registered for the number.
PageFactoryFunction FindPageFactory(int page);

// The factory of every page class: the class is made with (state, frame).
template <class Page>
CNestedInstallerDialog* MakePage(int state, CTopDialog* frame)
{
    return new Page(state, frame);
}

// Registers the page class Page for page number State for the object's lifetime (a test's page):
//   PageFactoryRegistration<1, CWelcomeDialog> welcomePage;
template <int State, class Page>
class PageFactoryRegistration {
public:
    PageFactoryRegistration() { registered_ = RegisterPageFactory(State, &MakePage<Page>); }
    ~PageFactoryRegistration()
    {
        if (registered_) UnregisterPageFactory(State);
    }
    PageFactoryRegistration(const PageFactoryRegistration&) = delete;
    PageFactoryRegistration& operator=(const PageFactoryRegistration&) = delete;

private:
    bool registered_ = false;
};
