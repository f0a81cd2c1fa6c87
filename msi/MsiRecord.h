// An installer record: a row fetched from a view, a view's column names or types, a record built by
// the program, or the installer's error record. A fetched record keeps its view (and database) alive.
#pragma once

#include "msi/IMsiObject.h"
#include "msi/MsiSmartPtr.h"
#include "toolbox/PylonString.h"

class MsiView;
class MsiSession;

class MsiRecord : public IMsiObject {
public:
    enum Kind : int32_t { kProgram = 0, kViewRow = 1, kViewInfo = 2, kError = 3 };

    // Two constructors, not a default argument: an empty pointer to a view made here would need MsiView whole.
    MsiRecord(MSIHANDLE handle, Kind kind);
    MsiRecord(MSIHANDLE handle, Kind kind, MsiSmartPtr<MsiView> view);
    ~MsiRecord() override;

    // A creation the installer refuses leaves handle 0; the next operation raises its answer.
    static MsiSmartPtr<MsiRecord> Create(UINT fieldCount);
    // Never empty; holds handle 0 when the installer has no error record.
    static MsiSmartPtr<MsiRecord> GetLastErrorRecord();

    MSIHANDLE GetHandle() const override { return handle_; }
    Kind GetKind() const noexcept { return kind_; }
    IPylonString& Describe(IPylonString& text) override;

    UINT GetFieldCount() const;
    int GetRawInteger(UINT field) const;
    // A null field raises MsiInstallerError 87.
    int GetInteger(UINT field) const;
    int GetIntegerOr(UINT field, int fallback) const;
    void SetInteger(UINT field, int value);
    // A null text is written as the empty text.
    void SetString(UINT field, const wchar_t* text);
    IPylonString& GetString(IPylonString& out, UINT field) const;
    MfcPylonString GetString(UINT field) const;

    DWORD GetStreamSize(UINT field) const;
    // Reads up to `length` bytes and stores how many came; true when the stream is exhausted.
    bool ReadStream(UINT field, char* buffer, DWORD& length);
    void SetStream(UINT field, const wchar_t* filePath);
    // The whole stream into a new file; on any failure the file is removed and the error travels on.
    void SaveStreamToFile(UINT field, const wchar_t* filePath);
    // The whole stream, read from its current position to its end.
    std::string ReadWholeStream(UINT field);

    // Formatted by the installer; with a session its properties are expanded (handle 0 for none).
    IPylonString& FormatWithSessionHandle(IPylonString& out, MSIHANDLE session);
    template <class Session>
    IPylonString& Format(IPylonString& out, MsiSmartPtr<Session> session)
    {
        return FormatWithSessionHandle(out, session.IsValid() ? session.GetHandle() : 0);
    }

private:
    MSIHANDLE handle_;
    MsiSmartPtr<MsiView> view_;
    Kind kind_;
};
