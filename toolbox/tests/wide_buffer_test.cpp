/*
 * Checks that WideBuffer opens a string to a fixed number of characters for a raw writer and cuts
 * it at the first null on release or destruction.
 */
#include "toolbox/WideBuffer.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <stdexcept>
#include <string>

TEST(WideBuffer, CutsTheTargetAtTheFirstNull)
{
    std::wstring target;
    {
        WideBuffer buffer(target, 10);
        EXPECT_EQ(target.size(), 10u);
        std::wcscpy(buffer, L"abc");
    }
    EXPECT_EQ(target, L"abc");
    EXPECT_EQ(target.size(), 3u);

    std::wstring longer(L"a long old text");
    WideBuffer cut(longer, 4);
    EXPECT_EQ(longer, std::wstring(L"a lo"));
    cut.Get()[1] = L'\0';
    cut.ReleaseBuffer();
    EXPECT_EQ(longer, L"a");
}

TEST(WideBuffer, AWriterThatFillsEveryCharacterKeepsThemAll)
{
    std::wstring target(L"xy");
    WideBuffer buffer(target, 5);
    // Old text survives the resize and nulls fill the rest; the explicit length keeps them in the
    // expected string.
    EXPECT_EQ(target, std::wstring(L"xy\0\0\0", 5));
    std::wmemcpy(buffer, L"12345", 5);
    buffer.ReleaseBuffer();
    EXPECT_EQ(target, L"12345");
}

TEST(WideBuffer, ReleasedWhenTheWriterThrows)
{
    std::wstring target;
    try {
        // Unwinding destroys the buffer before the handler runs, which cuts the target.
        WideBuffer buffer(target, 8);
        std::wcscpy(buffer, L"part");
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(target, L"part");
}
