// Questions about installed products, features, components and patches, answered from the product store.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/guid_text.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/host_path.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <exception>
#include <filesystem>

namespace msi_service {
namespace {

// Copies into a caller's buffer of fixed size (39 for GUIDs); the service never overruns it.
void CopyFixed(const std::wstring& text, LPWSTR buffer, size_t capacity)
{
    // The capacity counts the terminating null and must be at least 1, or the subtraction wraps
    // round. With 39, up to 38 characters are copied, just a GUID in braces; a longer text is cut
    // without notice.
    size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = L'\0';
}

// Turns a standard exception into the caller's failure value, since the exported functions have C
// linkage and their callers cannot be expected to catch C++ exceptions. The failure value takes
// the type `body` returns, so an ERROR_ constant converts to the UINT of the lambda.
template <class F>
auto Guarded(F body, decltype(body()) failure) -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "installer service: %s\n", error.what());
        return failure;
    }
}

// Nothing means the property is not known here, which MsiGetProductInfoW reports as
// ERROR_UNKNOWN_PROPERTY; an empty text is a known property without a value. Names are compared
// exactly, case included.
std::optional<std::wstring> ProductValue(const ProductEntry& p, std::wstring_view property)
{
    auto is = [&](const wchar_t* name) { return property == name; };
    if (is(INSTALLPROPERTY_PRODUCTNAME) || is(INSTALLPROPERTY_INSTALLEDPRODUCTNAME)) return p.name;
    // A product registered without a version string answers as if the property were unknown,
    // though the packed number below is still worked out from the same field.
    if (is(INSTALLPROPERTY_VERSIONSTRING))
        return p.versionStringRegistered ? std::optional<std::wstring>(p.version) : std::nullopt;
    if (is(INSTALLPROPERTY_VERSION)) {
        // Packs the version into one number, given as decimal text: major from bit 24, minor in
        // the next eight bits, build in the low sixteen. "1.2.3" becomes 0x01020003, or
        // "16908291". Parts missing from the text stay 0, so "2.5" becomes 0x02050000.
        unsigned major = 0, minor = 0, build = 0;
        std::swscanf(p.version.c_str(), L"%u.%u.%u", &major, &minor, &build);
        return std::to_wstring((major << 24) | ((minor & 0xFF) << 16) | (build & 0xFFFF));
    }
    if (is(INSTALLPROPERTY_LANGUAGE)) return std::to_wstring(p.language);
    if (is(INSTALLPROPERTY_PACKAGECODE)) return p.packageCode;
    if (is(INSTALLPROPERTY_UPGRADECODE)) return p.upgradeCode;
    if (is(INSTALLPROPERTY_LOCALPACKAGE)) return p.localPackage;
    if (is(INSTALLPROPERTY_PACKAGENAME)) {
        // Either kind of slash ends the folder part: "C:\Cache\a.msi" gives "a.msi", and a path
        // without one is returned whole.
        size_t slash = p.localPackage.find_last_of(L"\\/");
        return slash == std::wstring::npos ? p.localPackage : p.localPackage.substr(slash + 1);
    }
    if (is(INSTALLPROPERTY_PUBLISHER)) return p.publisher;
    if (is(INSTALLPROPERTY_INSTALLLOCATION)) return p.installLocation;
    if (is(INSTALLPROPERTY_INSTALLSOURCE)) return p.installSource;
    if (is(INSTALLPROPERTY_INSTALLDATE)) return p.installDate;
    if (is(INSTALLPROPERTY_ASSIGNMENTTYPE)) return std::wstring(p.context == MSIINSTALLCONTEXT_MACHINE ? L"1" : L"0");
    if (is(INSTALLPROPERTY_PRODUCTSTATE)) return std::to_wstring(p.state);
    if (is(INSTALLPROPERTY_TRANSFORMS)) return RegisteredTransforms(p);
    // Known but without a value, so the caller gets an empty text and not ERROR_UNKNOWN_PROPERTY.
    if (is(INSTALLPROPERTY_PRODUCTICON)) return std::wstring();
    if (is(INSTALLPROPERTY_REGOWNER) || is(INSTALLPROPERTY_REGCOMPANY) || is(INSTALLPROPERTY_PRODUCTID)) {
        // A product registered to nobody answers empty texts.
        const UserInfoEntry user = ProductStore::UserInfo(p.productCode).value_or(UserInfoEntry{});
        return is(INSTALLPROPERTY_REGOWNER) ? user.userName : is(INSTALLPROPERTY_REGCOMPANY) ? user.company : user.productId;
    }
    return std::nullopt;
}

} // namespace
} // namespace msi_service

using namespace msi_service;

// A malformed code is told apart from an unknown product, but a failure while reading the store is
// not: it also answers INSTALLSTATE_UNKNOWN.
extern "C" INSTALLSTATE MsiQueryProductStateW(LPCWSTR product)
{
    if (!IsGuidText(product))
        return INSTALLSTATE_INVALIDARG;
    return Guarded([&] {
        auto found = ProductStore::FindProduct(product);
        return found ? static_cast<INSTALLSTATE>(found->state) : INSTALLSTATE_UNKNOWN;
    }, INSTALLSTATE_UNKNOWN);
}

extern "C" UINT MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR value, LPDWORD valueLength)
{
    // A buffer without a length is refused, as its size would be unknown. A length without a
    // buffer is allowed and asks for the size.
    if (!IsGuidText(product) || property == nullptr || (value != nullptr && valueLength == nullptr))
        return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> UINT {
        auto found = ProductStore::FindProduct(product);
        if (!found)
            return ERROR_UNKNOWN_PRODUCT;
        auto text = ProductValue(*found, property);
        if (!text)
            return ERROR_UNKNOWN_PROPERTY;
        // With neither buffer nor length the call only tells whether the product has the property,
        // so this comes after both lookups.
        if (valueLength == nullptr)
            return ERROR_SUCCESS;
        return CopyTextOut(*text, value, valueLength);
    }, ERROR_FUNCTION_FAILED);
}

// Callers count the index up from 0 until ERROR_NO_MORE_ITEMS. No position is kept between calls:
// the list is fetched anew each time, so an index means the same product only while the store does
// not change.
extern "C" UINT MsiEnumProductsW(DWORD index, LPWSTR productBuffer)
{
    if (productBuffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> UINT {
        auto all = ProductStore::Products();
        if (index >= all.size())
            return ERROR_NO_MORE_ITEMS;
        CopyFixed(all[index].productCode, productBuffer, 39);
        return ERROR_SUCCESS;
    }, ERROR_FUNCTION_FAILED);
}

extern "C" UINT MsiEnumRelatedProductsW(LPCWSTR upgradeCode, DWORD reserved, DWORD index, LPWSTR productBuffer)
{
    if (!IsGuidText(upgradeCode) || reserved != 0 || productBuffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> UINT {
        DWORD seen = 0;
        for (const auto& p : ProductStore::Products()) {
            if (!win32::SameNameNoCase(p.upgradeCode, upgradeCode))
                continue;
            // Counts matching products only. With upgrade codes A, B, A and index 1, the first A
            // raises `seen` to 1, B is passed over, and the second A meets the index, so the third
            // product is returned.
            if (seen++ == index) {
                CopyFixed(p.productCode, productBuffer, 39);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_NO_MORE_ITEMS;
    }, ERROR_FUNCTION_FAILED);
}

extern "C" UINT MsiEnumPatchesW(LPCWSTR product, DWORD index, LPWSTR patchBuffer, LPWSTR transformsBuffer, LPDWORD transformsLength)
{
    if (!IsGuidText(product) || patchBuffer == nullptr || transformsBuffer == nullptr || transformsLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> UINT {
        if (!ProductStore::FindProduct(product))
            return ERROR_UNKNOWN_PRODUCT;
        std::vector<PatchEntry> applied;
        // Only patches in state 1, applied, take part, and the index counts among them: with
        // states 1, 2, 1, index 1 is the third patch.
        for (auto& patch : ProductStore::Patches(product))
            if (patch.state == 1)
                applied.push_back(patch);
        if (index >= applied.size())
            return ERROR_NO_MORE_ITEMS;
        const PatchEntry& patch = applied[index];
        // The transforms go first because only their buffer can prove too small. On
        // ERROR_MORE_DATA the patch buffer is still untouched, and the caller can ask for the same
        // index again with more room.
        UINT answer = CopyTextOut(patch.transforms, transformsBuffer, transformsLength);
        if (answer != ERROR_SUCCESS)
            return answer;
        CopyFixed(patch.patchCode, patchBuffer, 39);
        return ERROR_SUCCESS;
    }, ERROR_FUNCTION_FAILED);
}

// Looks the patch up by its code alone, without a product; a code the store lacks answers
// ERROR_UNKNOWN_PRODUCT. The local package is the one attribute answered.
extern "C" UINT MsiGetPatchInfoW(LPCWSTR patch, LPCWSTR attribute, LPWSTR value, LPDWORD valueLength)
{
    if (!IsGuidText(patch) || attribute == nullptr || (value != nullptr && valueLength == nullptr))
        return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> UINT {
        auto found = ProductStore::FindPatch(patch);
        if (!found)
            return ERROR_UNKNOWN_PRODUCT;
        std::wstring_view name(attribute);
        std::wstring text;
        if (name == INSTALLPROPERTY_LOCALPACKAGE)
            text = found->second.localPackage;
        else
            return ERROR_UNKNOWN_PROPERTY;
        if (valueLength == nullptr)
            return ERROR_SUCCESS;
        return CopyTextOut(text, value, valueLength);
    }, ERROR_FUNCTION_FAILED);
}

extern "C" INSTALLSTATE MsiQueryFeatureStateW(LPCWSTR product, LPCWSTR feature)
{
    if (!IsGuidText(product) || feature == nullptr)
        return INSTALLSTATE_INVALIDARG;
    return Guarded([&] {
        if (!ProductStore::FindProduct(product))
            return INSTALLSTATE_UNKNOWN;
        // Feature names are compared exactly, case included, unlike the product and upgrade codes
        // compared elsewhere. A name that matches nothing answers the same as an unknown product.
        for (const auto& f : ProductStore::Features(product))
            if (f.feature == feature)
                return static_cast<INSTALLSTATE>(f.state);
        return INSTALLSTATE_UNKNOWN;
    }, INSTALLSTATE_UNKNOWN);
}

extern "C" UINT MsiEnumFeaturesW(LPCWSTR product, DWORD index, LPWSTR featureBuffer, LPWSTR parentBuffer)
{
    if (!IsGuidText(product) || featureBuffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> UINT {
        if (!ProductStore::FindProduct(product))
            return ERROR_UNKNOWN_PRODUCT;
        auto features = ProductStore::Features(product);
        if (index >= features.size())
            return ERROR_NO_MORE_ITEMS;
        // Both buffers hold MAX_FEATURE_CHARS + 1 characters.
        CopyFixed(features[index].feature, featureBuffer, 39);
        // The parent is optional: a caller that wants only the feature names passes null.
        if (parentBuffer != nullptr)
            CopyFixed(features[index].parent, parentBuffer, 39);
        return ERROR_SUCCESS;
    }, ERROR_FUNCTION_FAILED);
}

extern "C" UINT MsiEnumClientsW(LPCWSTR component, DWORD index, LPWSTR productBuffer)
{
    if (!IsGuidText(component) || productBuffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> UINT {
        auto clients = ProductStore::ComponentClients(component);
        // Checked before the index, so a component without clients answers ERROR_UNKNOWN_COMPONENT
        // at whatever index, and ERROR_NO_MORE_ITEMS means that it has clients but fewer than
        // asked for.
        if (clients.empty())
            return ERROR_UNKNOWN_COMPONENT;
        if (index >= clients.size())
            return ERROR_NO_MORE_ITEMS;
        CopyFixed(clients[index].first, productBuffer, 39);
        return ERROR_SUCCESS;
    }, ERROR_FUNCTION_FAILED);
}

// Finds the product among the component's clients and answers with both a path and a state; a
// product that is no client gives INSTALLSTATE_UNKNOWN.
extern "C" INSTALLSTATE MsiGetComponentPathW(LPCWSTR product, LPCWSTR component, LPWSTR path, LPDWORD pathLength)
{
    if (!IsGuidText(product) || !IsGuidText(component) || (path != nullptr && pathLength == nullptr))
        return INSTALLSTATE_INVALIDARG;
    return Guarded([&] {
        for (const auto& [client, entry] : ProductStore::ComponentClients(component)) {
            if (!win32::SameNameNoCase(client, product))
                continue;
            // The path is handed out before the state is looked at, so a component that turns out
            // absent still reports where it belongs. A buffer that is too small outranks the
            // state. Without a length only the state is wanted.
            if (pathLength != nullptr && CopyTextOut(entry.keyPath, path, pathLength) == ERROR_MORE_DATA)
                return INSTALLSTATE_MOREDATA;
            // Other states are returned as registered; the disk is consulted for local components
            // only.
            if (entry.state != INSTALLSTATE_LOCAL)
                return static_cast<INSTALLSTATE>(entry.state);
            // A local key path that has gone from the machine reads as absent.
            if (!entry.keyPath.empty() && GetFileAttributesW(entry.keyPath.c_str()) == INVALID_FILE_ATTRIBUTES)
                return INSTALLSTATE_ABSENT;
            // Also the answer for an empty key path, which leaves no file to look for.
            return INSTALLSTATE_LOCAL;
        }
        return INSTALLSTATE_UNKNOWN;
    }, INSTALLSTATE_UNKNOWN);
}
