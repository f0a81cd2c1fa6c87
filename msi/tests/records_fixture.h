// A fresh machine root for the installed-software record tests, raw registry writes as other installers make
// them, and the process-wide record lists dropped after each test so that the next one reads the registry again.
#pragma once

#include "msi/QVCustomExecuteList.h"
#include "msi/QVDependentList.h"
#include "msi/QVDistCacheList.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "msi/QVSuiteList.h"
#include "platform/win32/machine_settings.h"
#include "platform/win32/registry.h"
#include "platform/win32/tests/machine_root.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace records_testing {

// Plants registry keys and values directly, reads them back in forms that are easy to compare, and
// switches the machine's elevation. The value writers all pass through SetRaw, while Tree uses
// Subkeys and calls itself to flatten a whole branch into lines. Paths are relative to
// HKEY_LOCAL_MACHINE throughout. After each test the process-wide lists are deleted and the
// installed lookups cleared before the base class tears the machine down.
inline const std::wstring kInstaller = L"Software\\Quorvant\\Common\\Installer\\";
// Must stay after kInstaller, which it is built from when the program starts.
inline const std::wstring kDependencies = kInstaller + L"Dependencies\\";

class RecordsTest : public MachineRootTest {
protected:
    // The catalogues and the lookup are static and would outlive the test, so null is put back for
    // the next one. The base class goes last, after everything here that may still rely on its
    // machine.
    void TearDown() override
    {
        DropLists();
        QVDependentList::SetCatalogue(nullptr);
        QVProductList::SetCatalogue(nullptr);
        QVSuiteList::SetDistributionLookup(nullptr);
        MachineRootTest::TearDown();
    }

    // Pointers a test obtained earlier from any Instance() dangle after this call and must be
    // fetched again.
    static void DropLists()
    {
        delete QVDistCacheList::Instance();
        delete QVDependentList::Instance();
        delete QVSuiteList::Instance();
        delete QVCustomExecuteList::Instance();
        delete QVPartList::Instance();
        delete QVProductList::Instance();
    }

    // Writes one value below HKEY_LOCAL_MACHINE, creating the key.
    static void SetRaw(const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        // A failed ASSERT returns only from this helper, not from the calling test, which goes on
        // with the failure recorded.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void SetText(const std::wstring& path, const wchar_t* name, const std::wstring& text)
    {
        // The registry counts bytes and stores the terminator: "deep" is written as (4 + 1) * 2 =
        // 10 bytes.
        SetRaw(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }
    static void SetNumber(const std::wstring& path, const wchar_t* name, DWORD number)
    {
        SetRaw(path, name, REG_DWORD, &number, sizeof(number));
    }
    static void CreateKey(const std::wstring& path)
    {
        HKEY key = nullptr;
        // Makes a key without values; a key that already exists is just opened and keeps its
        // content.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static bool KeyExists(const std::wstring& path)
    {
        HKEY key = nullptr;
        // Any failure to open counts as absent, not only a missing key.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // The subkey names of a key, in enumeration order.
    static std::vector<std::wstring> Subkeys(const std::wstring& path)
    {
        std::vector<std::wstring> names;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        wchar_t name[300];
        for (DWORD i = 0;; ++i) {
            // Reset in every round, because the call takes the buffer's capacity here and returns
            // the name's length without the terminator.
            DWORD length = 300;
            if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        RegCloseKey(key);
        return names;
    }
    // Every key and value of a tree as lines "path|name|type|text or number", for whole comparisons.
    static std::vector<std::wstring> Tree(const std::wstring& path)
    {
        // A missing key gives the same empty list as an empty one. The starting key gets no line
        // of its own; only its values and the keys below it do.
        std::vector<std::wstring> lines;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return lines;
        wchar_t name[300];
        for (DWORD i = 0;; ++i) {
            DWORD length = 300;
            DWORD type = 0;
            wchar_t data[600] = {};
            // Offers half of the zeroed array, 600 of its 1200 bytes, so even a text stored
            // without a terminator ends in zeros. Test values have to fit into that half.
            DWORD size = sizeof(data) / 2;
            if (RegEnumValueW(key, i, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
                ERROR_SUCCESS)
                break;
            std::wstring shown;
            if (type == REG_DWORD) {
                DWORD number = 0;
                std::memcpy(&number, data, sizeof(number));
                shown = std::to_wstring(number);
            } else
                shown = data;
            lines.push_back(path + L"|" + std::wstring(name, length) + L"|" + std::to_wstring(type) + L"|" + shown);
        }
        RegCloseKey(key);
        // A key's values come first, then each child's path followed at once by that child's
        // content: "X|V|4|1", "X\C", "X\C|W|1|text".
        for (const std::wstring& child : Subkeys(path)) {
            lines.push_back(path + L"\\" + child);
            for (std::wstring& line : Tree(path + L"\\" + child))
                lines.push_back(std::move(line));
        }
        return lines;
    }
    static void SetElevated(bool elevated)
    {
        // Starts from the current settings so that only the elevation changes and the others are
        // saved back as they were.
        win32::MachineSettings settings = win32::MachineSettings::Current();
        settings.elevated = elevated;
        settings.Save();
    }
};

}  // namespace records_testing
