// The installer's UI level and external handler around one package install.
#include "engine/InstallUiScope.h"

#include "platform/installer/msi_service_api.h"

// Saves the installer's UI level, and in mode 2 its external handler, then restores them in
// reverse order on destruction; active_ and handlerSet_ record what was changed, so a scope built
// with any other mode undoes nothing.
InstallUiScope::InstallUiScope(int mode, const InstallUiContext& context)
{
    if (mode != kInstallModeSilent && mode != kInstallModeWithPage)
        return;
    active_ = true;
    previousLevel_ = MsiSetInternalUI(INSTALLUILEVEL_NONE, &window_);
    if (mode == kInstallModeWithPage) {
        previousHandler_ = MsiSetExternalUIW(context.handler, context.messageFilter, context.handlerContext);
        handlerSet_ = true;
    }
}

InstallUiScope::~InstallUiScope()
{
    if (!active_)
        return;
    if (handlerSet_)
        MsiSetExternalUIW(previousHandler_, 0, nullptr);
    MsiSetInternalUI(previousLevel_, &window_);
}
