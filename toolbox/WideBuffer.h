// Lets a platform call write into a standard wide string: the string is sized for the call, and
// afterwards cut at the first null the writer left.
#pragma once

#include <cstddef>
#include <string>

class WideBuffer {
public:
    // Resizes target to exactly n characters (null-filled when it grows).
    WideBuffer(std::wstring& target, size_t n);
    // Releases, so that an exception leaving the writer still leaves a measured string.
    ~WideBuffer();
    WideBuffer(const WideBuffer&) = delete;
    WideBuffer& operator=(const WideBuffer&) = delete;

    wchar_t* Get() const noexcept { return buffer_; }
    operator wchar_t*() const noexcept { return buffer_; }

    // Cuts the target before its first null character (no null: the n characters stay).
    void ReleaseBuffer();

private:
    std::wstring& target_;
    wchar_t* buffer_;
    bool released_ = false;
};
