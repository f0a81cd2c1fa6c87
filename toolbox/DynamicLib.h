// A DLL loaded by name on demand (DynamicLib) and its functions bound by name on first use (DynamicFunc,
// DynamicSdkFunc for the Unicode "W" form). IsAvailable binds quietly; GetFunction reports a missing function.
#pragma once

#include "platform/win32/module.h"
#include "platform/win32/sync.h"
#include "platform/win32/windows_types.h"

#include <atomic>
#include <cstdint>

namespace KovoToolbox {

class DynamicLib {
public:
    explicit DynamicLib(const wchar_t* name);
    virtual ~DynamicLib();
    DynamicLib(const DynamicLib&) = delete;
    DynamicLib& operator=(const DynamicLib&) = delete;

    // Loads the DLL once: from `directory` when given (its own dependencies found beside it), else by name.
    virtual HMODULE Load(const wchar_t* directory);
    virtual HMODULE GetHandle();
    virtual void SetHandle(HMODULE handle);

    const wchar_t* GetName() const { return name_; }

private:
    wchar_t name_[260];
    HMODULE handle_ = nullptr;
};

// Binds `name` in the library: its address, or -1 when the library does not export it (quiet: one debug
// line; loud: error -12 through the logging channel).
uintptr_t BindDynamicFunction(DynamicLib& library, const char* name, bool loud);

class DynamicFuncBase {
public:
    virtual ~DynamicFuncBase();
    DynamicFuncBase(const DynamicFuncBase&) = delete;
    DynamicFuncBase& operator=(const DynamicFuncBase&) = delete;

    virtual bool IsAvailable();
    // The bound address; null only when the channel's report returned without raising (a report was
    // already under way), so callers never receive -1.
    virtual void* GetFunction();

    template <typename F>
    F As() { return reinterpret_cast<F>(GetFunction()); }
    const char* GetName() const { return name_; }
    // Forgets the lookup, so that the next use binds again (after the machine's functions changed).
    void Forget() { function_.store(0); }

protected:
    explicit DynamicFuncBase(DynamicLib& library);
    DynamicFuncBase(DynamicLib& library, const char* name);
    void SetName(const char* name);

private:
    static constexpr uintptr_t kMissing = ~uintptr_t(0);

    DynamicLib* library_;
    char name_[260] = {};
    std::atomic<uintptr_t> function_{0};
    CRITICAL_SECTION lock_;
};

// T is the function's result type; it only names the instance.
template <typename T>
class DynamicFunc : public DynamicFuncBase {
public:
    explicit DynamicFunc(DynamicLib& library) : DynamicFuncBase(library) {}
    DynamicFunc(DynamicLib& library, const char* name) : DynamicFuncBase(library, name) {}
};

// Binds the Unicode form: the name with "W" appended.
template <typename T>
class DynamicSdkFunc : public DynamicFunc<T> {
public:
    DynamicSdkFunc(DynamicLib& library, const char* name) : DynamicFunc<T>(library) { this->SetName(WithSuffix(name).name); }

private:
    struct Name { char name[1024]; };
    static Name WithSuffix(const char* name)
    {
        Name out{};
        size_t i = 0;
        for (; name && name[i] && i < sizeof out.name - 2; ++i)
            out.name[i] = name[i];
        out.name[i] = 'W';
        return out;
    }
};

}  // namespace KovoToolbox
