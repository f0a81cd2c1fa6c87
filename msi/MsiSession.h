// An installer session: a package opened for costing and evaluation, an installed product, or a
// session handle the installer gave. Properties, target folders, feature and component states,
// actions, conditions, formatting and messages.
#pragma once

#include "msi/IMsiObject.h"
#include "msi/MsiSmartPtr.h"
#include "platform/installer/msi_defs.h"
#include "platform/installer/msi_service_defs.h"
#include "toolbox/PylonString.h"

class MsiDatabase;
class MsiRecord;

// The display text of an install state ("Unrecognized INSTALLSTATE Value" for unknown values).
const wchar_t* InstallStateName(int state);

class MsiSession : public IMsiObject {
public:
    // Never empty: a refused open raises MsiInstallerError with the installer's result.
    static MsiSmartPtr<MsiSession> OpenPackage(const wchar_t* packagePath);
    static MsiSmartPtr<MsiSession> OpenProduct(const wchar_t* productCode);
    static MsiSmartPtr<MsiSession> Attach(MSIHANDLE handle, bool ownsHandle);

    ~MsiSession() override;

    MSIHANDLE GetHandle() const override { return handle_; }
    IPylonString& Describe(IPylonString& text) override;

    IPylonString& GetProperty(IPylonString& out, const wchar_t* name);
    void SetProperty(const wchar_t* name, const wchar_t* value);
    void SetIntegerProperty(const wchar_t* name, int value);
    IPylonString& GetTargetPath(IPylonString& out, const wchar_t* folder);
    MfcPylonString GetTargetPathString(const wchar_t* folder);
    void SetTargetPath(const wchar_t* folder, const wchar_t* path);
    void SetInstallLevel(int level);

    INSTALLSTATE GetFeatureInstalledState(const wchar_t* feature);
    INSTALLSTATE GetFeatureActionState(const wchar_t* feature);
    INSTALLSTATE GetComponentInstalledState(const wchar_t* component);
    INSTALLSTATE GetComponentActionState(const wchar_t* component);
    void SetFeatureState(const wchar_t* feature, INSTALLSTATE state);
    void SetComponentState(const wchar_t* component, INSTALLSTATE state);
    DWORD GetFeatureValidStates(const wchar_t* feature);

    void DoAction(const wchar_t* action);
    void Sequence(const wchar_t* table);

    // The installer's answer is not passed on; only -1 raises.
    void ProcessMessage(INSTALLMESSAGE type, MsiSmartPtr<MsiRecord> record);
    void ProcessMessageFormat(INSTALLMESSAGE type, const wchar_t* format, ...);
    void ProcessMessageFormatV(INSTALLMESSAGE type, const wchar_t* format, va_list values);
    void LogInfo(const wchar_t* format, ...);

    // The text with its bracketed property references expanded.
    IPylonString& FormatText(IPylonString& out, const wchar_t* text);
    MfcPylonString FormatText(const wchar_t* text);
    // 0 false, 1 true, 2 no condition; a condition with an error raises 87 with a record saying so.
    MSICONDITION EvaluateCondition(const wchar_t* condition);
    MsiSmartPtr<MsiDatabase> GetActiveDatabase();

private:
    friend class MsiDatabase;
    MsiSession(MSIHANDLE handle, const wchar_t* description, bool ownsHandle);

    MSIHANDLE handle_;
    PylonString<wchar_t*> description_;
    bool ownsHandle_;
};
