// The channel object's fields and queues.
#include "toolbox/KovoOutputData.h"

#include "platform/win32/clock.h"
#include "platform/win32/crt_format.h"

namespace KovoToolbox {

// Fills in the channel object's queues, error reports and handler table. A user line goes into the
// user log and also into the user report that is open at that moment. StartErrorReports opens one
// entry in each report list, appends extend it, and StopErrorReports closes it while leaving it
// readable. Readers pair a Peek with an Advance, which moves a position and deletes nothing. The
// methods here don't enter the lock themselves, so callers sharing the object take it through
// GetLock.
KovoOutputData::KovoOutputData()
{
    InitializeCriticalSection(&lock_);
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    // A nonzero counterFrequency_ marks startCounter_ as a performance counter value; zero marks
    // it as GetTickCount milliseconds.
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart && QueryPerformanceCounter(&counter)) {
        startCounter_ = counter.QuadPart;
        counterFrequency_ = frequency.QuadPart;
    } else {
        startCounter_ = GetTickCount();
        counterFrequency_ = 0;
    }
}

KovoOutputData::~KovoOutputData()
{
    DeleteCriticalSection(&lock_);
}

const wchar_t* KovoOutputData::GetUserMessage()
{
    // The pointer handed out refers to this copy, so a later SetUserMessageText leaves it intact;
    // the next GetUserMessage call replaces it.
    userMessageCopy_ = userMessageText_;
    return userMessageCopy_.c_str();
}

void KovoOutputData::SetUserMessageText(const wchar_t* format, va_list args)
{
    userMessageText_ = win32::VFormatW(format, args);
}

void KovoOutputData::AddUserLogMessage(const wchar_t* text)
{
    userLog_.emplace_back(text ? text : L"");
    // When three lines have all been read, the fourth sets the position to 4 - 1 = 3 and becomes
    // the next one. Unread lines keep their place.
    if (!userLogMessageWaiting_) {
        nextUserLogMessage_ = userLog_.size() - 1;
        userLogMessageWaiting_ = true;
    }
    userReports_.Append(text ? text : L"");
}

const wchar_t* KovoOutputData::PeekUserLogMessage()
{
    return userLogMessageWaiting_ ? userLog_[nextUserLogMessage_].c_str() : nullptr;
}

void KovoOutputData::AdvanceUserLogMessage()
{
    if (!userLogMessageWaiting_)
        return;
    if (++nextUserLogMessage_ >= userLog_.size())
        userLogMessageWaiting_ = false;
}

void KovoOutputData::ClearUserLogMessages()
{
    userLog_.clear();
    nextUserLogMessage_ = 0;
    userLogMessageWaiting_ = false;
}

const wchar_t* KovoOutputData::ReportEntries::Peek()
{
    return readerValid ? entries[reader].c_str() : nullptr;
}

void KovoOutputData::ReportEntries::Advance()
{
    if (readerValid && ++reader >= entries.size())
        readerValid = false;
}

void KovoOutputData::ReportEntries::Append(const wchar_t* text)
{
    if (!current)
        return;
    // The break goes between lines: "a" then "b" gives "a\r\nb", while an empty first line adds
    // nothing.
    if (!current->empty())
        *current += L"\r\n";
    *current += text ? text : L"";
}

void KovoOutputData::ReportEntries::Start()
{
    entries.emplace_back();
    // Adding at the end of a deque doesn't move its elements, so this pointer stays good until
    // Clear, which must reset it.
    current = &entries.back();
    if (!readerValid) {
        reader = entries.size() - 1;
        readerValid = true;
    }
}

void KovoOutputData::ReportEntries::Clear()
{
    entries.clear();
    reader = 0;
    readerValid = false;
    current = nullptr;
}

void KovoOutputData::StartErrorReports()
{
    userReports_.Start();
    debugReports_.Start();
}

void KovoOutputData::StopErrorReports()
{
    userReports_.current = nullptr;
    debugReports_.current = nullptr;
}

void KovoOutputData::ClearErrorReportsField()
{
    userReports_.Clear();
    debugReports_.Clear();
}

void KovoOutputData::PushFrontDebugDetail(const wchar_t* format, va_list args)
{
    debugDetails_.push_front(win32::VFormatW(format, args));
}

void KovoOutputData::PushBackDebugDetail(const wchar_t* format, va_list args)
{
    debugDetails_.push_back(win32::VFormatW(format, args));
}

void KovoOutputData::PushFrontUserDetail(const wchar_t* format, va_list args)
{
    userDetails_.push_front(win32::VFormatW(format, args));
}

void KovoOutputData::PushBackUserDetail(const wchar_t* format, va_list args)
{
    userDetails_.push_back(win32::VFormatW(format, args));
}

ExceptionHandler KovoOutputData::GetHandler(int index)
{
    return index >= 0 && index < GetHandlerCount() ? handlers_[static_cast<size_t>(index)] : nullptr;
}

int KovoOutputData::GetHandlerUseCount(int index)
{
    return index >= 0 && index < GetHandlerCount() ? handlerUseCounts_[static_cast<size_t>(index)] : 0;
}

void KovoOutputData::IncrementHandlerUse(int index)
{
    if (index >= 0 && index < GetHandlerCount())
        ++handlerUseCounts_[static_cast<size_t>(index)];
}

void KovoOutputData::DecrementHandlerUse(int index)
{
    if (index >= 0 && index < GetHandlerCount())
        --handlerUseCounts_[static_cast<size_t>(index)];
}

void KovoOutputData::AddHandler(ExceptionHandler handler)
{
    handlers_.push_back(handler);
    // Registration counts as the first use.
    handlerUseCounts_.push_back(1);
}

void KovoOutputData::RemoveHandler(int index)
{
    if (index < 0 || index >= GetHandlerCount())
        return;
    // Both vectors lose the same index to stay parallel; later handlers move down by one.
    handlers_.erase(handlers_.begin() + index);
    handlerUseCounts_.erase(handlerUseCounts_.begin() + index);
}

}  // namespace KovoToolbox
