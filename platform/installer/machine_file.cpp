// Reading a machine file whole: CreateFileW and ReadFile in blocks.
#include "platform/installer/machine_file.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle_table.h"

namespace msi_service {

bool ReadMachineFile(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The caller's text is cleared only after this check, so a failed open leaves it as it was.
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char buffer[65536];
    DWORD read = 0;
    // A successful read of zero bytes marks the end of the file: 65537 bytes take two reads with
    // data and a third that is empty.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return true;
}

} // namespace msi_service
