// Registry writes of the installed-software records.
#include "msi/QVRecordWriter.h"

#include "msi/QVSystemInfoUtil.h"
#include "platform/win32/registry_store.h"

namespace {
// Writes records to the registry, with a batch that makes the writes of one record stand or fall
// together. The batch is opened first, the values are written through a QVRecordWriter, and Keep
// commits them; leaving the scope without Keep, as when a write raises, drops them.
constexpr const char* kRecordModule = "QVRecordWriter";
}

QVRecordWriter::QVRecordWriter(const std::wstring& parentText, HKEY parent, const std::wstring& subKey)
    : text_(subKey.empty() ? parentText : parentText + subKey + L"\\")
{
    QVRegCreateKey(parentText.c_str(), parent, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key_, nullptr);
}

QVRecordWriter::~QVRecordWriter()
{
    if (key_)
        RegCloseKey(key_);
}

void QVRecordWriter::Text(const wchar_t* name, const std::wstring& text)
{
    QVRegSetValue(text_.c_str(), key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  QVRegStringSize(text.c_str()));
}

void QVRecordWriter::Number(const wchar_t* name, DWORD number)
{
    QVRegSetValue(text_.c_str(), key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

// When no batch begins, open_ stays false, and Keep and the destructor then do nothing.
QVRecordBatch::QVRecordBatch() : open_(win32::RegistryStore::Current().BeginBatch() == ERROR_SUCCESS) {}

QVRecordBatch::~QVRecordBatch()
{
    if (open_)
        win32::RegistryStore::Current().EndBatch(false);
}

void QVRecordBatch::Keep(const std::wstring& keyText)
{
    if (!open_)
        return;
    // Cleared before EndBatch, so the destructor does not end the batch a second time when the
    // commit fails and this raises.
    open_ = false;
    if (const LONG status = win32::RegistryStore::Current().EndBatch(true); status != ERROR_SUCCESS)
        throw CKOVOUNIST_CANNOT_ACCESS_REGISTRY(kRecordModule, __LINE__, keyText.c_str(), status);
}
