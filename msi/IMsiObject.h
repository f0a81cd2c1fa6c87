// The base of every Windows Installer wrapper: its installer handle (0 for none) and a one-line
// description for logs and error texts.
#pragma once

#include "msi/RefCount.h"
#include "platform/win32/windows_types.h"

class IPylonString;

class IMsiObject : public RefCount {
public:
    ~IMsiObject() override = default;
    virtual MSIHANDLE GetHandle() const = 0;
    virtual IPylonString& Describe(IPylonString& text) = 0;
};
