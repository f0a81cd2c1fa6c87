// The install half of the Windows Installer interface: installing, changing and removing products,
// and applying patches.
#pragma once

#include "platform/installer/msi_service_defs.h"

enum INSTALLTYPE {
    INSTALLTYPE_DEFAULT = 0,
    INSTALLTYPE_NETWORK_IMAGE = 1,
    INSTALLTYPE_SINGLE_INSTANCE = 2,
};

extern "C" {

UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine);
UINT MsiApplyPatchW(LPCWSTR patchPackage, LPCWSTR installPackage, INSTALLTYPE installType, LPCWSTR commandLine);

}  // extern "C"
