// How the installed-software records read the registry: a key opened for reading for the life of a scope,
// and walks over a key's values (read whole, any type) and subkey names, ending at the first failure.
#pragma once

#include "platform/win32/registry.h"
#include "toolbox/RegValue.h"

#include <functional>
#include <initializer_list>
#include <string>

class QVReadKey {
public:
    QVReadKey(HKEY parent, const wchar_t* subKey);
    ~QVReadKey();
    QVReadKey(const QVReadKey&) = delete;
    QVReadKey& operator=(const QVReadKey&) = delete;
    bool IsOpen() const { return key_ != nullptr; }
    operator HKEY() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Name buffers of the record readers, in characters: dependency records use the larger one, every other record
// the smaller.
inline constexpr DWORD kQVRecordNameRoom = 400;
inline constexpr DWORD kQVDependencyNameRoom = 1000;

// Values that could not be read are skipped.
void QVForEachValue(HKEY key, DWORD nameRoom,
                    const std::function<void(const std::wstring& name, const KovoToolbox::RegValue& value)>& visit);
void QVForEachSubkey(HKEY key, DWORD nameRoom, const std::function<void(const std::wstring& name)>& visit);
// A text value that fills a record's field when its name matches.
struct QVTextField {
    const wchar_t* valueName;
    std::wstring* field;
};
// Fills the field named like the value when the value is REG_SZ; answers whether one was filled.
bool QVTakeText(const std::wstring& name, const KovoToolbox::RegValue& value, std::initializer_list<QVTextField> fields);

// A subkey that opens for reading.
bool QVCanRead(HKEY parent, const wchar_t* subKey);
