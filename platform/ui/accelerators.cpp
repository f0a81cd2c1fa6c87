/*
 * Turns a module's accelerator resource into a table held in memory and matches key messages
 * against it. LoadAcceleratorsW finds the resource, has ParseAccelerators decode it and stores the
 * result in a process-wide list under tablesLock; the handle is the address of that stored vector.
 * TranslateAcceleratorW casts the handle back, so it must be given one that LoadAcceleratorsW
 * returned.
 */
#include "platform/ui/accelerators.h"

#include "platform/win32/last_error.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/winerror.h"

#include <map>
#include <memory>
#include <mutex>

namespace ui {
namespace {

constexpr BYTE kLastEntry = 0x80;
constexpr size_t kEntrySize = 8;

std::mutex tablesLock;
// The unique_ptr keeps a table's address, and so its handle, valid when the outer vector grows;
// entries are never removed.
std::vector<std::unique_ptr<std::vector<Accelerator>>>& Tables()
{
    static auto* tables = new std::vector<std::unique_ptr<std::vector<Accelerator>>>;
    return *tables;
}

}  // namespace

std::vector<Accelerator> ParseAccelerators(const BYTE* bytes, size_t size)
{
    std::vector<Accelerator> entries;
    // A 20-byte table gives the entries at 0 and 8, since 16 + 8 passes the end; null bytes give
    // none.
    for (size_t at = 0; bytes && at + kEntrySize <= size; at += kEntrySize) {
        const BYTE flags = bytes[at];
        // Hex bytes 89 00 53 00 64 00 00 00 give flags 09, key 53 and command 64, and end the
        // table.
        entries.push_back(Accelerator{static_cast<BYTE>(flags & ~kLastEntry),
                                      static_cast<WORD>(bytes[at + 2] | (bytes[at + 3] << 8)),
                                      static_cast<WORD>(bytes[at + 4] | (bytes[at + 5] << 8))});
        if (flags & kLastEntry) break;
    }
    return entries;
}

}  // namespace ui

extern "C" {

HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name)
{
    HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(9));
    if (!found) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    auto table = std::make_unique<std::vector<ui::Accelerator>>(ui::ParseAccelerators(bytes, SizeofResource(module, found)));
    std::lock_guard guard(ui::tablesLock);
    ui::Tables().push_back(std::move(table));
    return reinterpret_cast<HACCEL>(ui::Tables().back().get());
}

int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG message)
{
    if (!table || !message) return 0;
    // Keys pressed with Alt arrive as WM_SYSKEYDOWN, so FALT entries depend on it.
    if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    for (const ui::Accelerator& entry : *reinterpret_cast<const std::vector<ui::Accelerator>*>(table)) {
        if (!(entry.flags & FVIRTKEY) || entry.key != message->wParam) continue;
        // Modifiers must match exactly: a Ctrl+S entry does not fire while Shift is also down.
        if (((entry.flags & FSHIFT) != 0) != shift || ((entry.flags & FCONTROL) != 0) != control ||
            ((entry.flags & FALT) != 0) != alt)
            continue;
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(entry.command, 1), 0);
        return 1;
    }
    return 0;
}

}  // extern "C"
