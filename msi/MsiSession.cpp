// Installer sessions over the session functions of the installer; also opening a session on an open
// database.
#include "msi/MsiSession.h"

#include "msi/MsiDatabase.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/win32/crt_format.h"
#include "platform/win32/winerror.h"

#include <cstdarg>
#include <cwchar>
#include <new>
#include <vector>

namespace {

// The two-call protocol of the session's text getters: size 0 first, then the reported size plus one.
template <class Call>
IPylonString& ReadSessionText(IPylonString& out, Call call)
{
    // The probe buffer has room for the terminator and nothing else. The call gets size 0, so a
    // getter with text to give answers more-data and leaves the needed length in size.
    wchar_t empty[1] = {L'\0'};
    DWORD size = 0;
    UINT answer = call(empty, &size);
    if (answer == ERROR_MORE_DATA) {
        // The reported length leaves out the terminator, so a three-character value reports 3 and
        // is fetched with room for 4.
        ++size;
        answer = call(out.GetBuffer(static_cast<int>(size)), &size);
        // ReleaseBuffer comes before the answer is checked, so the caller's string is back in
        // order even when the second call fails and the check raises.
        out.ReleaseBuffer();
    }
    CheckInstallerAnswer(answer);
    return out;
}

} // namespace

// Maps the numeric state to a string literal, so the result is not null and the caller has nothing
// to free. It takes an int, so a number outside the enumeration can be passed and reaches the
// default branch.
const wchar_t* InstallStateName(int state)
{
    switch (state) {
    case -7: return L"NotUsed";
    case -6: return L"BadConfig";
    case -5: return L"Incomplete";
    case -4: return L"SourceAbsent";
    case -3: return L"MoreData";
    case -2: return L"InvalidArgument";
    case -1: return L"Unknown";
    case 0: return L"Broken";
    case 1: return L"Advertised or Removed";
    case 2: return L"Absent";
    case 3: return L"Local";
    case 4: return L"Source";
    case 5: return L"Default";
    default: return L"Unrecognized INSTALLSTATE Value";
    }
}

// Only stores its arguments and opens nothing. The opening factories pass handle 0 and let the
// installer write the real handle into the object afterwards.
MsiSession::MsiSession(MSIHANDLE handle, const wchar_t* description, bool ownsHandle)
    : handle_(handle), description_(description), ownsHandle_(ownsHandle)
{
}

MsiSession::~MsiSession()
{
    // A session attached with ownsHandle false leaves its handle open for whoever supplied it.
    // Handle 0 marks an open that did not succeed, where there is nothing to close.
    if (handle_ != 0 && ownsHandle_)
        MsiCloseHandle(handle_);
}

MsiSmartPtr<MsiSession> MsiSession::OpenPackage(const wchar_t* packagePath)
{
    // The object exists before the installer is called, so the new handle lands straight in an
    // owner. If the check raises, the pointer destroys the object, and the destructor skips a
    // handle that is still 0.
    MsiSmartPtr<MsiSession> session(new MsiSession(0, packagePath, true));
    CheckInstallerAnswer(MsiOpenPackageW(packagePath, &session->handle_));
    return session;
}

MsiSmartPtr<MsiSession> MsiSession::OpenProduct(const wchar_t* productCode)
{
    MsiSmartPtr<MsiSession> session(new MsiSession(0, productCode, true));
    CheckInstallerAnswer(MsiOpenProductW(productCode, &session->handle_));
    return session;
}

MsiSmartPtr<MsiSession> MsiSession::Attach(MSIHANDLE handle, bool ownsHandle)
{
    // The fixed description takes the place of a package path or product code in Describe. Pass
    // ownsHandle true only when this object is to close the handle.
    return MsiSmartPtr<MsiSession>(new MsiSession(handle, L"(on active MSI)", ownsHandle));
}

// Defined here because it builds an MsiSession through the private constructor, which MsiDatabase
// may use as a friend.
MsiSmartPtr<MsiSession> MsiDatabase::OpenSession()
{
    MsiSmartPtr<MsiSession> session(new MsiSession(0, nullptr, true));
    // The installer accepts an open database in place of a path when its handle is written as a
    // number sign and decimal digits: handle 42 becomes "#42".
    PylonString<wchar_t*> package;
    package.Format(L"#%u", static_cast<unsigned>(GetHandle()));
    CheckInstallerAnswer(MsiOpenPackageW(package.GetString(), &session->handle_));
    return session;
}

IPylonString& MsiSession::Describe(IPylonString& text)
{
    if (!description_.IsEmpty())
        text.Format(L"MsiSession Object opened on %s", description_.GetString());
    else
        text = L"MsiSession Object";
    return text;
}

IPylonString& MsiSession::GetProperty(IPylonString& out, const wchar_t* name)
{
    return ReadSessionText(out, [this, name](wchar_t* buffer, DWORD* size) { return MsiGetPropertyW(handle_, name, buffer, size); });
}

void MsiSession::SetProperty(const wchar_t* name, const wchar_t* value)
{
    CheckInstallerAnswer(MsiSetPropertyW(handle_, name, value));
}

void MsiSession::SetIntegerProperty(const wchar_t* name, int value)
{
    // Installer properties are text, so the number is written in decimal and goes through
    // SetProperty: 5 is stored as "5".
    PylonString<wchar_t*> text;
    text.Format(L"%d", value);
    SetProperty(name, text.GetString());
}

IPylonString& MsiSession::GetTargetPath(IPylonString& out, const wchar_t* folder)
{
    return ReadSessionText(out, [this, folder](wchar_t* buffer, DWORD* size) { return MsiGetTargetPathW(handle_, folder, buffer, size); });
}

MfcPylonString MsiSession::GetTargetPathString(const wchar_t* folder)
{
    MfcPylonString path;
    GetTargetPath(path, folder);
    return path;
}

void MsiSession::SetTargetPath(const wchar_t* folder, const wchar_t* path)
{
    CheckInstallerAnswer(MsiSetTargetPathW(handle_, folder, path));
}

void MsiSession::SetInstallLevel(int level)
{
    CheckInstallerAnswer(MsiSetInstallLevel(handle_, level));
}

INSTALLSTATE MsiSession::GetFeatureInstalledState(const wchar_t* feature)
{
    // One installer call reports both the present and the requested state. This method returns the
    // first and drops the second; GetFeatureActionState does the reverse.
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    CheckInstallerAnswer(MsiGetFeatureStateW(handle_, feature, &installed, &action));
    return installed;
}

INSTALLSTATE MsiSession::GetFeatureActionState(const wchar_t* feature)
{
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    CheckInstallerAnswer(MsiGetFeatureStateW(handle_, feature, &installed, &action));
    return action;
}

INSTALLSTATE MsiSession::GetComponentInstalledState(const wchar_t* component)
{
    // Works like the feature pair: both states are fetched, and the other one is left to
    // GetComponentActionState.
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    CheckInstallerAnswer(MsiGetComponentStateW(handle_, component, &installed, &action));
    return installed;
}

INSTALLSTATE MsiSession::GetComponentActionState(const wchar_t* component)
{
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    CheckInstallerAnswer(MsiGetComponentStateW(handle_, component, &installed, &action));
    return action;
}

void MsiSession::SetFeatureState(const wchar_t* feature, INSTALLSTATE state)
{
    CheckInstallerAnswer(MsiSetFeatureStateW(handle_, feature, state));
}

void MsiSession::SetComponentState(const wchar_t* component, INSTALLSTATE state)
{
    CheckInstallerAnswer(MsiSetComponentStateW(handle_, component, state));
}

DWORD MsiSession::GetFeatureValidStates(const wchar_t* feature)
{
    DWORD states = 0;
    CheckInstallerAnswer(MsiGetFeatureValidStatesW(handle_, feature, &states));
    return states;
}

void MsiSession::DoAction(const wchar_t* action)
{
    CheckInstallerAnswer(MsiDoActionW(handle_, action));
}

void MsiSession::Sequence(const wchar_t* table)
{
    CheckInstallerAnswer(MsiSequenceW(handle_, table, 0));
}

// An empty record pointer is sent as handle 0, because GetHandle may not be called on an empty
// pointer. The by-value parameter holds a reference to the record until the installer has
// answered.
void MsiSession::ProcessMessage(INSTALLMESSAGE type, MsiSmartPtr<MsiRecord> record)
{
    int answer = MsiProcessMessage(handle_, type, record.IsValid() ? record.GetHandle() : 0);
    if (answer == -1)
        MsiInstallerError(-1).Raise();
}

void MsiSession::ProcessMessageFormatV(INSTALLMESSAGE type, const wchar_t* format, va_list values)
{
    // The buffer starts at twice the format's length and grows by that amount each round. An empty
    // format gives step 0, which would never grow, so both formatting blocks are skipped and the
    // text stays empty.
    const size_t step = 2 * std::wcslen(format);
    std::vector<wchar_t> scratch;
    std::wstring text;
    va_list probe;
    // Formatting uses up a va_list, so the probe and each round of the loop work on their own copy
    // and leave the caller's list unread.
    va_copy(probe, values);
    const int needed = step > 0 ? _vscwprintf(format, probe) : 0;
    va_end(probe);
    // A format the formatter refuses would never fit, however large the buffer grew.
    if (needed < 0)
        MsiInstallerError(ERROR_INVALID_PARAMETER, L"formatting a message for the installer").Raise();
    if (step > 0) {
        for (size_t n = step;; n += step) {
            scratch.assign(n, L'\0');
            va_list copy;
            va_copy(copy, values);
            int written = _vsnwprintf_s(scratch.data(), n, _TRUNCATE, format, copy);
            va_end(copy);
            // A truncated result is -1 and needs another round. A text that fits is accepted only
            // when shorter than n - 2: format "a" has step 2, is turned down at n = 2 because 1 is
            // not below 0, and is taken at n = 4.
            if (written >= 0 && static_cast<size_t>(written) < n - 2) {
                text.assign(scratch.data(), static_cast<size_t>(written));
                break;
            }
        }
    }
    scratch.clear();
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(1);
    // Field 0 is a record's format text and exists besides the counted fields, so the message goes
    // there and field 1 stays unset.
    record->SetString(0, text.c_str());
    ProcessMessage(type, record);
}

void MsiSession::ProcessMessageFormat(INSTALLMESSAGE type, const wchar_t* format, ...)
{
    va_list values;
    va_start(values, format);
    // Building or sending the message may raise, so va_end is called on both ways out.
    try {
        ProcessMessageFormatV(type, format, values);
    } catch (...) {
        va_end(values);
        throw;
    }
    va_end(values);
}

void MsiSession::LogInfo(const wchar_t* format, ...)
{
    va_list values;
    va_start(values, format);
    // A variadic function cannot hand its arguments on to another one, so this goes to the va_list
    // form directly and repeats the same cleanup.
    try {
        ProcessMessageFormatV(INSTALLMESSAGE_INFO, format, values);
    } catch (...) {
        va_end(values);
        throw;
    }
    va_end(values);
}

IPylonString& MsiSession::FormatText(IPylonString& out, const wchar_t* text)
{
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(1);
    // The template is just a reference to field 1, and the caller's text is supplied as that
    // field. This session's handle goes along, so that its properties are used for the expansion.
    record->SetString(0, L"[1]");
    record->SetString(1, text);
    return record->Format(out, MsiSmartPtr<MsiSession>(this));
}

MfcPylonString MsiSession::FormatText(const wchar_t* text)
{
    MfcPylonString out;
    FormatText(out, text);
    return out;
}

MSICONDITION MsiSession::EvaluateCondition(const wchar_t* condition)
{
    MSICONDITION answer = MsiEvaluateConditionW(handle_, condition);
    // Only the error answer goes on to the code below. False, true and no condition are ordinary
    // results, so callers must tell three values apart.
    if (answer != MSICONDITION_ERROR)
        return answer;
    MsiInstallerError error(ERROR_INVALID_PARAMETER);
    PylonString<wchar_t*> description, sentence;
    Describe(description);
    // The sentence names the session, the condition and the raw answer, with a null condition
    // printed as empty text. It becomes the format text of the record attached to the error.
    sentence.Format(L"MsiEvaluateCondition. InstallSession=%s, Condition=%s, Returned=%i", description.GetString(),
                    condition ? condition : L"", static_cast<int>(answer));
    MsiSmartPtr<MsiRecord> record = MsiRecord::Create(2);
    record->SetString(0, sentence.GetString());
    record->SetInteger(1, 1);
    error.SetErrorRecord(record);
    // No return statement follows, so this function relies on Raise not coming back.
    error.Raise();
}

MsiSmartPtr<MsiDatabase> MsiSession::GetActiveDatabase()
{
    if (handle_ == 0)
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    // This installer function returns the handle itself, with 0 for failure and no result code.
    // That is why a fixed invalid-parameter error is raised here.
    MSIHANDLE database = MsiGetActiveDatabase(handle_);
    if (database == 0)
        MsiInstallerError(ERROR_INVALID_PARAMETER).Raise();
    // The database handle is separate from the session's and must be closed on its own, so the
    // returned object takes ownership of it.
    return MsiDatabase::Attach(database, true);
}
