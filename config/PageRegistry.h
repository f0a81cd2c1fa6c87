// The process-wide registry of wizard pages: page number, setup.ini section, UI-mode mask and the factory of the
// page's configuration record. The seventeen pages of the program are registered at start; the wizard attaches
// its page factories to the same rows.
#pragma once

#include "config/ConfigInfo.h"

#include <cstdint>

class INestedInstallerDialogFactory;

class CConfigInfo::IDialogConfigFactory {
public:
    virtual CConfigInfo::DialogInfo* Create(CConfigInfo* config, const wchar_t* section) const = 0;
};

class PageRegistry {
public:
    struct Entry {
        INestedInstallerDialogFactory* pageFactory = nullptr;
        const wchar_t* section = nullptr;
        const CConfigInfo::IDialogConfigFactory* configFactory = nullptr;
        uint32_t mask = 0;
    };

    // A page already registered keeps its first entry.
    static void RegisterDialog(int page, INestedInstallerDialogFactory* pageFactory, uint32_t mask,
                               const wchar_t* section, const CConfigInfo::IDialogConfigFactory* configFactory);
    // Gives back the page's configuration factory; the registry goes away with its last page.
    static void UnregisterDialog(int page, const CConfigInfo::IDialogConfigFactory*& configFactory);
    // 0 gives the lowest page, the last gives 0; ValueOutOfRange for a page not registered.
    static int GetNextDialogState(int page);
    // A new, unread record for the page; UninitializedObject before any registration, ValueOutOfRange for a page
    // not registered.
    static CConfigInfo::DialogInfo* CreateDialogInfo(int page, CConfigInfo* config);
    static bool IsDialogAllowedInMode(int page, uint32_t mode);
    static const Entry* Find(int page);
};
