// The edition, Starter metric, common controls and accessibility stand-ins, as a program binds them by name,
// and msi.dll's self-registration.
#include "platform/win32/machine_settings.h"
#include "platform/win32/module.h"
#include "platform/win32/msi_registration.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_editions.h"
#include "platform/win32/builtin_modules.h"
#include "platform/win32/tests/machine_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using EditionsTest = MachineRootTest;

// Binds the way a program does, through GetProcAddress. The result is null both when the library
// does not load and when the export is absent, so callers check it before the first call. F has to
// match the export's real signature, because the cast verifies nothing.
template <class F>
F Bind(const wchar_t* library, const char* name)
{
    HMODULE module = LoadLibraryW(library);
    if (!module)
        return nullptr;
    F function = reinterpret_cast<F>(GetProcAddress(module, name));
    FreeLibrary(module);
    return function;
}

TEST_F(EditionsTest, EditionAndStarterFollowTheMachine)
{
    auto productInfo = Bind<BOOL (*)(DWORD, DWORD, DWORD, DWORD, DWORD*)>(L"kernel32.dll", "GetProductInfo");
    auto metrics = Bind<int (*)(int)>(L"user32.dll", "GetSystemMetrics");
    ASSERT_TRUE(productInfo && metrics);
    DWORD type = 0;
    // With no settings saved yet, the machine reports Ultimate, and so the Starter metric is 0.
    EXPECT_TRUE(productInfo(6, 0, 0, 0, &type));
    EXPECT_EQ(type, PRODUCT_ULTIMATE);
    EXPECT_EQ(metrics(SM_STARTER), 0);
    EXPECT_FALSE(productInfo(6, 0, 0, 0, nullptr));
    // Starting from Current() keeps every value that is not changed here. The pointers bound above
    // are not bound again: they must see the saved settings on their next call.
    win32::MachineSettings settings = win32::MachineSettings::Current();
    settings.edition = PRODUCT_STARTER;
    settings.screenWidth = 800;
    settings.Save();
    EXPECT_TRUE(productInfo(6, 0, 0, 0, &type));
    EXPECT_EQ(type, PRODUCT_STARTER);
    EXPECT_EQ(metrics(SM_STARTER), 1);
    EXPECT_EQ(metrics(SM_CXSCREEN), 800);
    // An older Windows has no GetProductInfo; the metric stays.
    win32::WithholdFunction(L"kernel32.dll", "GetProductInfo");
    // Withholding acts on the lookup by name, so it takes a new Bind to observe it.
    EXPECT_EQ((Bind<BOOL (*)(DWORD, DWORD, DWORD, DWORD, DWORD*)>(L"kernel32.dll", "GetProductInfo")), nullptr);
    win32::RestoreAllFunctions();
}

TEST_F(EditionsTest, WindowLibrariesBind)
{
    auto init = Bind<BOOL (*)(const INITCOMMONCONTROLSEX*)>(L"comctl32.dll", "InitCommonControlsEx");
    auto accessible = Bind<HRESULT (*)(HWND, LONG, const GUID&, void**)>(L"oleacc.dll", "CreateStdAccessibleObject");
    ASSERT_TRUE(init && accessible);
    const INITCOMMONCONTROLSEX good{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    // A structure size of 3 does not match INITCOMMONCONTROLSEX, so the call must refuse it.
    const INITCOMMONCONTROLSEX bad{3, ICC_WIN95_CLASSES};
    EXPECT_TRUE(init(&good));
    EXPECT_FALSE(init(&bad));
    // Starts non-null, so the null check below proves that the failing call cleared the output.
    void* object = &object;
    EXPECT_EQ(accessible(nullptr, 0, GUID{}, &object), E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
}

TEST_F(EditionsTest, MsiRegistersItsOwnPath)
{
    auto registerServer = Bind<HRESULT (*)()>(L"msi.dll", "DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), S_OK);
    wchar_t loaded[260] = {};
    ASSERT_TRUE(GetModuleFileNameW(LoadLibraryW(L"msi.dll"), loaded, 260));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, MSI_INSTALLER_SERVER_KEY, 0, KEY_READ, &key), 0);
    wchar_t value[260] = {};
    // The registry counts bytes of two-byte characters while wchar_t has four here: 1040 / 2 = 520
    // bytes, room for 260 characters.
    DWORD size = sizeof(value) / 2;
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size), 0);
    RegCloseKey(key);
    EXPECT_EQ(std::wstring(value), std::wstring(loaded));
    // Pins the path itself; the comparison above would also hold if both sides were wrong in the
    // same way.
    EXPECT_EQ(std::wstring(value), L"C:\\Windows\\System32\\msi.dll");
}

}  // namespace
