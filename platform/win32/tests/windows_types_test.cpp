/*
 * Pins the byte sizes of the basic types and the arithmetic of the word macros.
 */
#include "platform/win32/windows_types.h"
#include "platform/win32/winerror.h"

#include <gtest/gtest.h>

TEST(WindowsTypes, SizesMatchTheWin32Layout)
{
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(WORD), 2u);
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(FILETIME), 8u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(SYSTEMTIME), 16u);
}

TEST(WindowsTypes, MacrosSplitAndJoinWords)
{
    // The sublanguage sits above the low 10 bits: 1 shifted left by 10 is 0x0400, and adding 7
    // gives 0x0407.
    EXPECT_EQ(MAKELANGID(7, 1), 0x0407);
    EXPECT_EQ(PRIMARYLANGID(0x0407), 7);
    EXPECT_EQ(SUBLANGID(0x0407), 1);
    EXPECT_EQ(LOWORD(0x12345678u), 0x5678);
    EXPECT_EQ(HIWORD(0x12345678u), 0x1234);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
}
