// The process-wide list of custom-execute entries.
#include "msi/QVCustomExecuteList.h"

#include "msi/QVRegistryReading.h"
#include "msi/QVSystemInfoUtil.h"

#include <stdexcept>
#include <string>

namespace {
// Reads the subkeys of the custom-execute key into entries_ once, when the list object is
// constructed, and then serves them by index. A subkey that does not open is skipped, so indexes
// count the readable entries; if the parent key does not open, the list stays empty.
const std::wstring kCustomExecuteKeyPath = std::wstring(kQVInstallerKeyPath) + L"KUCustomExecute";
}  // namespace

const wchar_t* QVCustomExecuteList::KeyPath() { return kCustomExecuteKeyPath.c_str(); }

QVCustomExecuteList::QVCustomExecuteList()
{
    QVReadKey key(HKEY_LOCAL_MACHINE, kCustomExecuteKeyPath.c_str());
    if (!key.IsOpen())
        return;
    QVForEachSubkey(key, 1000, [&](const std::wstring& name) {
        QVReadKey entry(key, name.c_str());
        if (entry.IsOpen())
            entries_.emplace_back(entry);
    });
}

const QVCustomExecuteInfo& QVCustomExecuteList::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        throw std::out_of_range("Invalid index");
    return entries_[static_cast<size_t>(index)];
}
