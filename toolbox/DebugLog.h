// The two outputs of the logging channel: the debug log (UTF-16LE file with BOM and CR LF lines, or standard
// output) and the user log (string-table messages with numbered inserts). Internal to the channel's files.
#pragma once

#include "toolbox/KovoOutput.h"

#include <cstdarg>
#include <string>

namespace KovoToolbox {

// The scope lock every channel entry point takes.
class ChannelLock {
public:
    explicit ChannelLock(KovoOutput* data) : section_(data->GetLock()) { EnterCriticalSection(section_); }
    ~ChannelLock() { LeaveCriticalSection(section_); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};

// Seconds since the channel object was built.
double ElapsedSeconds(KovoOutput* data);

// One debug line: `text` is a printf format when args is given, else the text itself.
void WriteDebugLine(KovoOutput* data, const wchar_t* text, va_list* args, bool userEcho);

// A text with numbered inserts already filled, to the user log (and echoed in the debug log).
void WriteUserLogLine(KovoOutput* data, const std::wstring& text);

// Loads message `id` in the channel's language into `text` ("%1" for 0). A missing message gives "#id",
// a debug line, and the failure goes on to the caller as the channel's error.
void LoadMessage(KovoOutput* data, UINT id, std::wstring& text);

// Loads message `id` and fills its numbered inserts from args.
std::wstring FillMessage(KovoOutput* data, UINT id, va_list args);

// Checks once per module that the toolbox's string resources are present.
void EnsureToolboxResources();

// Closes this module's debug log at exit when this module built the channel object.
void RegisterDebugLogExitClose();

// Whether an exception is propagating on this thread.
bool ExceptionPropagating();

}  // namespace KovoToolbox
