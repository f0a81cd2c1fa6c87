// The installer log stream: per-thread lines, wrapping at blanks, whole lines appended to a UTF-16 file.
#include "app/OrlaLogStream.h"

#include "app/InstallerErrors.h"
#include "app/SystemUtilities.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/format_message.h"
#include "platform/win32/last_error.h"
#include "platform/win32/winerror.h"


namespace {

// Starts at 1 because 0 marks the empty per-thread cache in Line(). A number rather than the
// address keeps a new buffer, placed where a destroyed one stood, from matching a stale cache
// entry.
std::atomic<uint64_t> nextLogBufferIdentity{1};

std::locale UserDefaultLocale()
{
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

std::wstring SystemMessageText(DWORD code)
{
    // The system allocates the text, so it goes back through LocalFree after the copy; a code
    // without a message gives an empty string.
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::wstring text = length && message ? std::wstring(message, length) : std::wstring();
    if (message)
        LocalFree(message);
    return text;
}

}  // namespace

OrlaLogStreamBuf::OrlaLogStreamBuf()
    : identity_(nextLogBufferIdentity++), file_(INVALID_HANDLE_VALUE)
{
}

OrlaLogStreamBuf::~OrlaLogStreamBuf() { Close(); }

void OrlaLogStreamBuf::Open(const wchar_t* path, bool append)
{
    // Ends any earlier file first, so a failed open leaves the stream closed and later writes are
    // dropped.
    Close();
    // Writing without the right to write at a position: the system puts every write at the end of the file as it
    // is then, so the lines of the installer engine and of other processes in the same file are never overwritten.
    const HANDLE file = CreateFileW(path, FILE_GENERIC_WRITE & ~FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        throw LogFileError(__FILE__, __LINE__, path, code, SystemMessageText(code).c_str());
    }
    // On success CreateFileW still sets ERROR_ALREADY_EXISTS when the file was there before, so
    // this is read before another call can change the last error. A file that append mode has just
    // created thus gets its byte-order mark on the NT family.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (append && existed) {
        SetFilePointer(file, 0, nullptr, FILE_END);
    } else if (IsWindowsNT()) {
        const BYTE mark[2] = {0xFF, 0xFE};
        DWORD written = 0;
        WriteFile(file, mark, 2, &written, nullptr);
    }
    std::lock_guard<std::mutex> guard(fileLock_);
    file_ = file;
    locale_.reset();  // the user's locale as it is now, read when a line is first broken
    // Set last, because Take and xsputn test open_ without the lock and the handle must be in
    // place by then.
    open_ = true;
}

bool OrlaLogStreamBuf::IsOpen() const
{
    return open_;
}

void OrlaLogStreamBuf::Close()
{
    // Comes before the lock is taken: FlushAll reaches WriteToFile, which locks fileLock_ itself,
    // and the mutex is not recursive.
    FlushAll();
    std::lock_guard<std::mutex> guard(fileLock_);
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    open_ = false;
}

bool OrlaLogStreamBuf::FlushAll()
{
    // At close, when the other writers have ended.
    std::lock_guard<std::mutex> guard(linesLock_);
    bool written = true;
    // Lines stay in the map after their thread has ended, so text it left unfinished is written
    // here. A line wider than its wrap width leaves in pieces, one a pass. A failed write ends the
    // work for the remaining lines too.
    for (auto& [thread, line] : lines_)
        while (line->column > kPrefixLength && written) {
            const size_t before = line->pending.size();
            written = WriteLine(*line, true);
            if (line->pending.size() >= before)
                break;
        }
    return written;
}

OrlaLogStreamBuf::ThreadLine& OrlaLogStreamBuf::Line()
{
    thread_local uint64_t cachedOwner = 0;
    thread_local ThreadLine* cachedLine = nullptr;
    // A thread that stays with one buffer takes linesLock_ only on its first call. The map holds
    // ThreadLine objects by pointer and erases none, so the cached address stays valid while the
    // identity matches.
    if (cachedOwner == identity_)
        return *cachedLine;
    std::lock_guard<std::mutex> guard(linesLock_);
    auto& slot = lines_[std::this_thread::get_id()];
    if (!slot)
        slot = std::make_unique<ThreadLine>();
    cachedOwner = identity_;
    cachedLine = slot.get();
    return *slot;
}

int OrlaLogStreamBuf::SetLevel(int level)
{
    ThreadLine& line = Line();
    const int old = line.level;
    line.level = level;
    return old;
}

DWORD OrlaLogStreamBuf::SetMask(DWORD mask)
{
    return mask_.exchange(mask);
}

unsigned OrlaLogStreamBuf::SetWrapWidth(unsigned width)
{
    ThreadLine& line = Line();
    const unsigned old = line.wrapWidth;
    line.wrapWidth = width;
    return old;
}

std::wostream& OrlaLogStreamBuf::ThreadStream()
{
    ThreadLine& line = Line();
    if (!line.stream)
        line.stream = std::make_unique<std::wostream>(this);
    return *line.stream;
}

OrlaLogStreamBuf::int_type OrlaLogStreamBuf::overflow(int_type c)
{
    // No put area is set up, so single characters arrive here one by one; eof carries no character
    // and succeeds with nothing to do.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    return Take(Line(), traits_type::to_char_type(c)) ? c : traits_type::eof();
}

std::streamsize OrlaLogStreamBuf::xsputn(const wchar_t* text, std::streamsize count)
{
    ThreadLine& line = Line();
    std::streamsize i = 0;
    while (i < count) {
        const auto level = static_cast<DWORD>(line.level);
        // Every bit of the level must be in the mask: level 6 passes mask 7 but not mask 3.
        // Dropped text is reported as taken, since a short count would put the stream into a
        // failed state.
        if (!open_ || (level & mask_) != level)
            return count;
        // Characters that end no line and reach no wrap go in as one run; the one that does goes through Take.
        std::streamsize end = i;
        unsigned column = line.column;
        while (end < count && text[end] != L'\n') {
            const unsigned next = column + (text[end] == L'\t' ? 8 : 1);
            // With width 20, a fresh line at column 15 takes five characters here and the sixth
            // goes to Take.
            if (line.wrapWidth != 0 && next > line.wrapWidth)
                break;
            column = next;
            ++end;
        }
        line.pending.append(text + i, static_cast<size_t>(end - i));
        line.column = column;
        i = end;
        if (i < count && !Take(line, text[i++]))
            return i - 1;
    }
    return count;
}

bool OrlaLogStreamBuf::Take(ThreadLine& line, wchar_t c)
{
    const auto level = static_cast<DWORD>(line.level);
    if (!open_ || (level & mask_) != level)
        return true;
    if (c == L'\n') {
        // WriteToFile adds its own CR LF, so the caller's CR is dropped. There is a last character
        // to look at because pending always starts with the prefix.
        if (line.pending.back() == L'\r') {
            line.pending.pop_back();
            --line.column;
        }
        return WriteLine(line, false);
    }
    line.pending += c;
    line.column += c == L'\t' ? 8 : 1;
    if (line.wrapWidth != 0 && line.column > line.wrapWidth)
        return WriteLine(line, false);
    return true;
}

bool OrlaLogStreamBuf::IsBlank(wchar_t c) const
{
    // The caller must hold fileLock_, as the first call fills locale_.
    if (!locale_)
        locale_ = UserDefaultLocale();
    return std::isspace(c, *locale_) || std::isblank(c, *locale_);
}

bool OrlaLogStreamBuf::WriteLine(ThreadLine& line, bool forced)
{
    std::wstring& pending = line.pending;
    if (line.wrapWidth == 0 || line.column <= line.wrapWidth) {
        if (!WriteToFile(pending))
            return false;
        pending = kPrefix;
        line.column = kPrefixLength;
        return true;
    }
    // At width 24, "alpha beta" after the prefix reaches column 25 and is broken: the scan finds
    // the blank at index 20, "alpha" goes out with the prefix and one blank, and "beta" stays
    // pending behind a new prefix at column 19. The lock covers the locale only and must end
    // before WriteToFile, which takes the same mutex.
    size_t blank = pending.size();
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        while (blank > 0 && !IsBlank(pending[blank - 1]))
            --blank;
    }
    // The prefix itself ends in a blank at index 14, so a hit below 15 means that the text has
    // none.
    if (blank == 0 || blank - 1 < kPrefixLength) {
        // No blank in the text: not broken; only a flush writes it whole.
        if (!forced)
            return true;
        if (!WriteToFile(pending))
            return false;
        pending = kPrefix;
        line.column = kPrefixLength;
        return true;
    }
    const size_t k = blank - 1;
    // Trims a run of blanks before the break; the single blank added below stands for the run.
    size_t runStart = k;
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        while (runStart > kPrefixLength + 1 && IsBlank(pending[runStart - 1]))
            --runStart;
    }
    if (!WriteToFile(pending.substr(0, runStart) + L' '))
        return false;
    pending = kPrefix + pending.substr(k + 1);
    line.column = static_cast<unsigned>(pending.size());
    return true;
}

bool OrlaLogStreamBuf::WriteToFile(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve((text.size() + 2) * 2);
    auto put = [&bytes](uint32_t unit) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    };
    // Where wchar_t is wider than 16 bits, a character above 0xFFFF becomes a surrogate pair:
    // 0x1F600 gives 0xD83D and 0xDE00. Each unit goes out low byte first, matching the mark
    // written by Open.
    for (wchar_t wc : text) {
        const auto c = static_cast<uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    put(L'\r');
    put(L'\n');
    std::lock_guard<std::mutex> guard(fileLock_);
    if (file_ == INVALID_HANDLE_VALUE)
        return true;
    // One write a line: the handle appends, so the line lands whole at the file's end as it is at that moment.
    DWORD written = 0;
    return WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

OrlaLogStreamBuf::pos_type OrlaLogStreamBuf::seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode)
{
    // The arguments are ignored: a position query gives the file's length in bytes, without text
    // still pending, or -1 when there is no file.
    std::lock_guard<std::mutex> guard(fileLock_);
    if (file_ == INVALID_HANDLE_VALUE)
        return pos_type(off_type(-1));
    LARGE_INTEGER none{}, end{};
    if (!SetFilePointerEx(file_, none, &end, FILE_END))
        return pos_type(off_type(-1));
    return pos_type(off_type(end.QuadPart));
}

OrlaLogStreamBuf::pos_type OrlaLogStreamBuf::seekpos(pos_type, std::ios_base::openmode mode)
{
    return seekoff(0, std::ios_base::end, mode);
}

int OrlaLogStreamBuf::sync()
{
    // Only the calling thread's line is forced out, and as a line of its own: text after the flush
    // starts behind a new prefix. A failed write keeps the text pending and still answers 0.
    ThreadLine& line = Line();
    while (line.column > kPrefixLength) {
        const size_t before = line.pending.size();
        if (!WriteLine(line, true) || line.pending.size() >= before)
            break;
    }
    std::lock_guard<std::mutex> guard(fileLock_);
    if (file_ != INVALID_HANDLE_VALUE)
        FlushFileBuffers(file_);
    return 0;
}

void OrlaLogStreamBuf::imbue(const std::locale& locale)
{
    // Changes line breaking for all threads, until the next Open resets it.
    std::lock_guard<std::mutex> guard(fileLock_);
    locale_ = locale;
}

OrlaLogOStream::OrlaLogOStream(int) : std::wostream(nullptr), buffer_(std::make_unique<OrlaLogStreamBuf>())
{
    // The base is constructed before buffer_ exists, so it starts with null; rdbuf sets the buffer
    // and clears the error state that null left.
    rdbuf(buffer_.get());
}

OrlaLogOStream::~OrlaLogOStream()
{
    // Detached here because buffer_ is destroyed before the base class.
    buffer_->Close();
    rdbuf(nullptr);
}
