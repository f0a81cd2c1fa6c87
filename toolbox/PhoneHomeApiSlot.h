// The process-wide state of one notification library: its API object, the library it binds from and the
// folder it was loaded from. Libraries are only ever loaded by full path from a named folder.
#pragma once

#include "toolbox/DynamicLib.h"

#include <memory>
#include <string>

namespace KovoToolbox {

// A folder a library may be loaded from: a drive-rooted or UNC path (never one resolved against the current
// directory or a search path).
bool IsFullFolderPath(const std::wstring& folder);

template <typename Api>
class PhoneHomeApiSlot {
public:
    explicit PhoneHomeApiSlot(const wchar_t* libraryName) : libraryName_(libraryName) {}

    // The process's slot of Api's library. Never destroyed: the library stays loaded until the process ends,
    // when the module table may already be gone.
    static PhoneHomeApiSlot& Process()
    {
        static auto* slot = new PhoneHomeApiSlot(Api::kLibraryName);
        return *slot;
    }

    ~PhoneHomeApiSlot() { Unload(); }
    PhoneHomeApiSlot(const PhoneHomeApiSlot&) = delete;
    PhoneHomeApiSlot& operator=(const PhoneHomeApiSlot&) = delete;

    Api* Load(const std::wstring& folder, bool& loaded);
    void Unload();
    Api* Get(bool& loaded)
    {
        loaded = api_ != nullptr;
        return api_.get();
    }

private:
    const wchar_t* libraryName_;
    std::unique_ptr<DynamicLib> library_;
    std::unique_ptr<Api> api_;
    std::wstring folder_;
};

// The parts of loading that do not depend on the API type.
namespace phone_home_detail {
// The library loaded from the folder by full path; raises through the logging channel (a folder that is no
// full path: error -30; a library that does not load: error -40), null when the report returned.
std::unique_ptr<DynamicLib> LoadLibraryFrom(const wchar_t* libraryName, const std::wstring& folder);
bool IsSameFolder(const std::wstring& folder, const std::wstring& remembered);
// Finishes the report of a failed load (the caller turns the feature off).
void FinishLoadFailure();
}  // namespace phone_home_detail

template <typename Api>
Api* PhoneHomeApiSlot<Api>::Load(const std::wstring& folder, bool& loaded)
{
    loaded = true;
    if (api_ && phone_home_detail::IsSameFolder(folder, folder_))
        return api_.get();
    // The objects of another folder go first, so that a failure leaves nothing loaded rather than a mix.
    Unload();
    try {
        library_ = phone_home_detail::LoadLibraryFrom(libraryName_, folder);
        if (library_) {
            api_ = std::make_unique<Api>(*library_);
            folder_ = folder;
            return api_.get();
        }
    } catch (...) {
        phone_home_detail::FinishLoadFailure();
    }
    library_.reset();
    folder_.clear();
    loaded = false;
    return nullptr;
}

template <typename Api>
void PhoneHomeApiSlot<Api>::Unload()
{
    if (!api_)
        return;
    library_.reset();
    api_.reset();
    folder_.clear();
}

}  // namespace KovoToolbox
