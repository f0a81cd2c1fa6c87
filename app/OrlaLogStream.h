// The installer's own text log: a wide stream whose lines start with "KovoInstaller: ", end with CR LF and go
// to a UTF-16 file, wrapped at blanks to a width. Level, wrap width and unfinished line belong to the writing
// thread, and every line reaches the file whole, so threads may write at once.
#pragma once

#include "platform/win32/windows_types.h"

#include <atomic>
#include <cstdint>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

class OrlaLogStreamBuf : public std::wstreambuf {
public:
    OrlaLogStreamBuf();
    ~OrlaLogStreamBuf() override;
    OrlaLogStreamBuf(const OrlaLogStreamBuf&) = delete;
    OrlaLogStreamBuf& operator=(const OrlaLogStreamBuf&) = delete;

    // Creates the file (byte-order mark first, on the NT family) or, when appending, opens it at its end; raises LogFileError.
    void Open(const wchar_t* path, bool append);
    // Writes what every thread has pending, then closes; what is written afterwards is dropped.
    void Close();
    bool IsOpen() const;

    // Each answers the old value. Level and wrap width are the calling thread's; the mask is everyone's.
    int SetLevel(int level);
    DWORD SetMask(DWORD mask);
    unsigned SetWrapWidth(unsigned width);

    // The calling thread's own stream over this buffer, so that no stream state is shared between threads.
    std::wostream& ThreadStream();

    static constexpr const wchar_t* kPrefix = L"KovoInstaller: ";
    static constexpr unsigned kPrefixLength = 15;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const wchar_t* text, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
    int sync() override;
    void imbue(const std::locale& locale) override;

private:
    struct ThreadLine {
        std::wstring pending = kPrefix;
        unsigned column = kPrefixLength;
        unsigned wrapWidth = 0;
        int level = 2;
        std::unique_ptr<std::wostream> stream;
    };

    ThreadLine& Line();
    bool Take(ThreadLine& line, wchar_t c);
    // Writes the pending line, broken at its last blank when it is wider than the wrap width.
    bool WriteLine(ThreadLine& line, bool forced);
    bool WriteToFile(const std::wstring& text);
    bool IsBlank(wchar_t c) const;
    bool FlushAll();

    const uint64_t identity_;
    mutable std::mutex fileLock_;  // the file handle, the locale and every write
    HANDLE file_;
    // The user's locale, read at the first line to break (reading it loads the host's locale data, which most
    // runs never need); an imbued one replaces it.
    mutable std::optional<std::locale> locale_;
    std::atomic<bool> open_{false};
    std::atomic<DWORD> mask_{0xFFFFFFFFu};
    std::mutex linesLock_;
    std::map<std::thread::id, std::unique_ptr<ThreadLine>> lines_;
};

class OrlaLogOStream : public std::wostream {
public:
    // The argument is kept for the application object's construction; it has no effect.
    explicit OrlaLogOStream(int unused = 1);
    ~OrlaLogOStream() override;

    void Open(const wchar_t* path, bool append) { buffer_->Open(path, append); }
    void Close() { buffer_->Close(); }
    bool IsOpen() const { return buffer_->IsOpen(); }
    int SetLevel(int level) { return buffer_->SetLevel(level); }
    DWORD SetMask(DWORD mask) { return buffer_->SetMask(mask); }
    unsigned SetWrapWidth(unsigned width) { return buffer_->SetWrapWidth(width); }
    std::wostream& ThreadStream() { return buffer_->ThreadStream(); }

private:
    std::unique_ptr<OrlaLogStreamBuf> buffer_;
};
