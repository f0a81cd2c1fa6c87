// Copy-on-write storage over the class library's CString; clones share the CString's
// characters until one of them is written.
#pragma once

#include "platform/win32/cstring.h"
#include "toolbox/PylonStringCOW.h"

#include <atomic>
#include <cstdint>

class MfcPylonStringCOW : public IPylonStringCOW<wchar_t> {
public:
    using native_type = CString;

    MfcPylonStringCOW();
    ~MfcPylonStringCOW() override;

    IPylonStringCOW* Create() const override;
    IPylonStringCOW* Clone() const override;
    int Reserve(int n) override;
    void* GetStorage() override;  // CString*
    const void* GetConstStorage() const override;
    int AddRef() override;
    void Release() override;
    int GetRefCount() const override;
    bool IsBorrowed() const override;
    wchar_t* GetBuffer(int n) override;
    const wchar_t* GetString() const override;
    void ReleaseBuffer(int length) override;
    int GetTypeId() const override;
    void SetTypeId(int id) override;

private:
    CString* string_;
    int32_t owns_ = 1;
    // Atomic so that copies of one string handed to several threads may each detach.
    std::atomic<int32_t> refCount_{0};

    static std::atomic<int32_t> s_typeId;
};
