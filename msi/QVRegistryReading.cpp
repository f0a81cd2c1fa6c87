// Registry reading of the installed-software records.
#include "msi/QVRegistryReading.h"

#include "platform/win32/winerror.h"

#include <vector>

// Opens registry keys for reading and walks their values and subkeys by index, handing them to a
// callback. A failed open shows only in IsOpen, and a walk ends quietly at the first name it
// cannot get, whether it is past the last one or the name is too long for the buffer.
QVReadKey::QVReadKey(HKEY parent, const wchar_t* subKey)
{
    if (RegOpenKeyExW(parent, subKey, 0, KEY_READ, &key_) != ERROR_SUCCESS)
        key_ = nullptr;
}

QVReadKey::~QVReadKey()
{
    if (key_)
        RegCloseKey(key_);
}

void QVForEachValue(HKEY key, DWORD nameRoom,
                    const std::function<void(const std::wstring& name, const KovoToolbox::RegValue& value)>& visit)
{
    std::vector<wchar_t> name(nameRoom + 1);
    for (DWORD index = 0;; ++index) {
        // RegEnumValueW overwrites length with the size of the name found, so it is set anew each
        // time; after a 7-character name, a 12-character one would not fit.
        DWORD length = nameRoom;
        if (RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        const std::wstring valueName(name.data(), length);
        KovoToolbox::RegValue value(key, valueName.c_str());
        if (value.GetStatus() == ERROR_SUCCESS)
            visit(valueName, value);
    }
}

void QVForEachSubkey(HKEY key, DWORD nameRoom, const std::function<void(const std::wstring& name)>& visit)
{
    std::vector<wchar_t> name(nameRoom + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = nameRoom;
        if (RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        // The index counts positions, so visit must not add or delete subkeys of key, or names
        // could be skipped.
        visit(std::wstring(name.data(), length));
    }
}

bool QVTakeText(const std::wstring& name, const KovoToolbox::RegValue& value, std::initializer_list<QVTextField> fields)
{
    // REG_EXPAND_SZ and other types leave the fields as they were.
    if (value.GetType() != REG_SZ)
        return false;
    for (const QVTextField& text : fields) {
        if (name == text.valueName) {
            *text.field = value.GetString();
            return true;
        }
    }
    return false;
}

bool QVCanRead(HKEY parent, const wchar_t* subKey) { return QVReadKey(parent, subKey).IsOpen(); }
