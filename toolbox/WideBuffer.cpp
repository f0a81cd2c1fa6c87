// A standard wide string sized for a platform call and measured afterwards.
#include "toolbox/WideBuffer.h"

#include <cwchar>

WideBuffer::WideBuffer(std::wstring& target, size_t n) : target_(target)
{
    target_.resize(n);
    buffer_ = target_.data();
}

WideBuffer::~WideBuffer()
{
    if (!released_)
        ReleaseBuffer();
}

void WideBuffer::ReleaseBuffer()
{
    target_.resize(wcsnlen(target_.data(), target_.size()));
    buffer_ = target_.data();
    released_ = true;
}
