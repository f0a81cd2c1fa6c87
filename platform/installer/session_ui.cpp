// The service's message path: the internal UI level, the external UI handler with its filter, the
// installer log, and MsiProcessMessage.
#include "platform/installer/msi_service_api.h"

#include "platform/installer/format_record.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/session_object.h"
#include "platform/win32/host_path.h"
#include "platform/win32/utf16_file.h"

#include <fstream>
#include <mutex>

namespace msi_service {
namespace {

struct UiState {
    std::mutex mutex;
    INSTALLUILEVEL level = INSTALLUILEVEL_BASIC;
    HWND window = nullptr;
    INSTALLUI_HANDLERW handler = nullptr;
    DWORD filter = 0;
    LPVOID context = nullptr;
    DWORD logMode = 0;
    std::string logPath;
    bool flushEachLine = false;
    // Appending to a UTF-16 file (one that starts with the little-endian mark, such as the caller's own log):
    // lines are written in UTF-16 too, and flushed one by one so that they land between the caller's lines.
    bool utf16 = false;
    std::ofstream log;
    // While an item's messages are being sent: the lines that would each be flushed wait in the stream's buffer
    // and go to the file together when the item ends.
    int batches = 0;
};

UiState& State()
{
    static UiState state;
    return state;
}

DWORD MessageBit(INSTALLMESSAGE type)
{
    return 1u << ((static_cast<DWORD>(type) >> 24) & 0x1F);
}

} // namespace

INSTALLUILEVEL CurrentInternalUILevel()
{
    std::lock_guard lock(State().mutex);
    return State().level;
}

bool InstallerLogEnabled()
{
    std::lock_guard lock(State().mutex);
    return State().log.is_open();
}

namespace {

// Lines that must reach the file one by one (appended between the caller's own lines, or asked to be flushed
// each) are written now, unless an item's batch holds them.
void FlushHeldLines(UiState& state)
{
    if (state.log.is_open() && (state.utf16 || state.flushEachLine))
        state.log.flush();
}

} // namespace

InstallerLogBatch::InstallerLogBatch()
{
    std::lock_guard lock(State().mutex);
    ++State().batches;
}

InstallerLogBatch::~InstallerLogBatch()
{
    UiState& state = State();
    std::lock_guard lock(state.mutex);
    if (--state.batches == 0)
        FlushHeldLines(state);
}

void WriteInstallerLog(INSTALLMESSAGE type, const std::wstring& text)
{
    UiState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.log.is_open() || (state.logMode & MessageBit(type)) == 0)
        return;
    if (state.utf16)
        state.log << win32::ToUtf16LeBytes(text + L"\r\n");
    else
        state.log << ToUtf8(text) << "\r\n";
    if (state.batches == 0)
        FlushHeldLines(state);
}

int SendSessionMessage(MSIHANDLE handle, INSTALLMESSAGE type, const std::wstring& text)
{
    (void)handle;
    INSTALLUI_HANDLERW handler = nullptr;
    LPVOID context = nullptr;
    WriteInstallerLog(type, text);
    {
        std::lock_guard lock(State().mutex);
        if (State().handler && (State().filter & MessageBit(type)))
        {
            handler = State().handler;
            context = State().context;
            // The handler may write into the same file: the lines before its message go first.
            FlushHeldLines(State());
        }
    }
    // The handler runs without the lock: it may call back into the service.
    return handler ? handler(context, static_cast<UINT>(type), text.c_str()) : 0;
}

} // namespace msi_service

using namespace msi_service;

extern "C" int MsiProcessMessage(MSIHANDLE session, INSTALLMESSAGE type, MSIHANDLE record)
{
    auto object = LookupSession(session);
    if (!object || !LookupMsiHandle(record))
        return -1;
    DWORD length = 0;
    wchar_t probe[1] = {};
    UINT answer = MsiFormatRecordW(session, record, probe, &length);
    std::wstring text;
    if (answer == ERROR_MORE_DATA) {
        text.resize(length + 1);
        ++length;
        answer = MsiFormatRecordW(session, record, text.data(), &length);
        text.resize(length);
    }
    if (answer != ERROR_SUCCESS)
        return -1;
    auto kind = static_cast<INSTALLMESSAGE>(static_cast<DWORD>(type) & 0xFF000000u);
    return SendSessionMessage(session, kind, text);
}

extern "C" UINT MsiEnableLogW(DWORD logMode, LPCWSTR logFile, DWORD attributes)
{
    UiState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.log.is_open())
        state.log.close();
    state.logMode = 0;
    if (logMode == 0)
        return ERROR_SUCCESS;
    if (logFile == nullptr || *logFile == L'\0')
        return ERROR_INVALID_PARAMETER;
    std::string host = win32::ToHostPathForChange(logFile);
    if (host.empty())
        return ERROR_INSTALL_LOG_FAILURE;
    state.utf16 = false;
    if (attributes & INSTALLLOGATTRIBUTES_APPEND) {
        std::ifstream existing(host, std::ios::binary);
        char mark[2] = {};
        state.utf16 = existing.read(mark, 2) && mark[0] == '\xFF' && mark[1] == '\xFE';
    }
    auto mode = std::ios::binary | ((attributes & INSTALLLOGATTRIBUTES_APPEND) ? std::ios::app : std::ios::trunc);
    state.log.open(host, mode);
    if (!state.log.is_open())
        return ERROR_INSTALL_LOG_FAILURE;
    state.logMode = logMode;
    state.logPath = host;
    state.flushEachLine = (attributes & INSTALLLOGATTRIBUTES_FLUSHEACHLINE) != 0;
    return ERROR_SUCCESS;
}

extern "C" INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND* window)
{
    UiState& state = State();
    std::lock_guard lock(state.mutex);
    INSTALLUILEVEL previous = state.level;
    int base = level & 0x0F;
    if (base > INSTALLUILEVEL_FULL)
        return INSTALLUILEVEL_NOCHANGE;
    if (base != INSTALLUILEVEL_NOCHANGE)
        state.level = level;
    if (window != nullptr) {
        HWND old = state.window;
        state.window = *window;
        *window = old;
    }
    return previous;
}

extern "C" INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD messageFilter, LPVOID context)
{
    UiState& state = State();
    std::lock_guard lock(state.mutex);
    INSTALLUI_HANDLERW previous = state.handler;
    state.handler = handler;
    state.filter = handler ? messageFilter : 0;
    state.context = context;
    return previous;
}
