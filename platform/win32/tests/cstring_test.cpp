/*
 * Checks how CString shares, grows and terminates its character block, by comparing addresses from
 * GetString and capacities from GetAllocLength alongside the text. Copies and assignments use one
 * block until a writer such as GetBuffer, an append or Preallocate gives the writing string its
 * own. Direct writes need a pair of calls: GetBuffer hands out room for the asked length plus a
 * terminator, and ReleaseBuffer then fixes the length, measuring it when given -1 or no argument.
 * Lengths outside the block raise CInvalidArgException.
 */
#include "platform/win32/cstring.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <thread>
#include <vector>

TEST(CString, CopiesShareCharactersUntilOneIsWritten)
{
    CString a(L"shared text");
    CString b(a);
    CString c;
    c = a;
    // Compares addresses, not text: equal pointers show that the characters are shared.
    EXPECT_EQ(a.GetString(), b.GetString());
    EXPECT_EQ(a.GetString(), c.GetString());

    wchar_t* chars = b.GetBuffer(20);
    EXPECT_NE(chars, a.GetString());
    chars[0] = L'S';
    // Without an argument the length is measured up to the terminator, which the write to the
    // first character left in place.
    b.ReleaseBuffer();

    EXPECT_STREQ(a.GetString(), L"shared text");
    EXPECT_STREQ(c.GetString(), L"shared text");
    EXPECT_STREQ(b.GetString(), L"Shared text");
    EXPECT_EQ(a.GetString(), c.GetString());
}

TEST(CString, SelfAssignmentKeepsTheText)
{
    CString a(L"abc");
    CString& alias = a;
    a = alias;
    EXPECT_STREQ(a, L"abc");
    // The source lies in the string's own block, which has room for three characters. Growing to
    // six must not lose the source before it is copied.
    a += a.GetString();
    EXPECT_STREQ(a, L"abcabc");
    EXPECT_EQ(a.GetLength(), 6);
}

TEST(CString, AppendWritesInPlaceWhenThereIsRoom)
{
    CString s;
    s.Preallocate(20);
    // Taken after Preallocate, since that call may move the text. The six characters appended
    // below fit into 20, so the address must stay.
    const wchar_t* block = s.GetString();
    s += L"abc";
    s += L"def";
    EXPECT_EQ(s.GetString(), block);
    EXPECT_STREQ(s, L"abcdef");
}

TEST(CString, GetBufferKeepsTheTextAndGrowsOnlyWhenAsked)
{
    CString s(L"hello");
    EXPECT_EQ(s.GetAllocLength(), 5);
    wchar_t* chars = s.GetBuffer(3);  // never shrinks
    EXPECT_EQ(s.GetAllocLength(), 5);
    EXPECT_STREQ(chars, L"hello");
    chars = s.GetBuffer(40);
    EXPECT_EQ(s.GetAllocLength(), 40);
    // Starts on the old terminator at index 5. Five and seven characters make 12, well inside the
    // 40 asked for.
    std::wcscpy(chars + 5, L", world");
    s.ReleaseBuffer();
    EXPECT_STREQ(s, L"hello, world");
    EXPECT_EQ(s.GetLength(), 12);
}

TEST(CString, ReleaseBufferSetsTheLengthAndTerminates)
{
    struct Case {
        int length;
        const wchar_t* text;
    };
    for (const Case& c : {Case{-1, L"abc"}, Case{2, L"ab"}, Case{0, L""}, Case{10, L"abc\0\0\0\0\0\0\0"}}) {
        CString s;
        wchar_t* chars = s.GetBuffer(10);
        // Eleven covers the ten characters and the terminator slot, so the case of length 10
        // compares zeros and not leftover memory.
        std::wmemset(chars, L'\0', 11);
        std::wcscpy(chars, L"abc");
        s.ReleaseBuffer(c.length);
        const int expected = c.length == -1 ? 3 : c.length;
        EXPECT_EQ(s.GetLength(), expected) << c.length;
        // Compares one character beyond the length, which brings in the terminator. Explicit
        // lengths on both sides keep embedded nulls in the comparison.
        EXPECT_EQ(std::wstring(s.GetString(), s.GetLength() + 1), std::wstring(c.text, expected + 1)) << c.length;
    }
}

TEST(CString, ReleaseBufferMeasuresOnlyWithinTheBlock)
{
    CString s;
    wchar_t* chars = s.GetBuffer(4);
    // No null is left in the block, so an unbounded measurement would run past its end. The length
    // must stop at the capacity of 4.
    std::wmemset(chars, L'x', 5);  // the terminator slot overwritten too
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_STREQ(s, L"xxxx");
}

TEST(CString, ReleaseBufferRejectsLengthsOutsideTheBlock)
{
    // -1 means "measure", so -2 is the first invalid negative length, and 11 is one more than the
    // capacity of 10.
    for (int length : {-2, 11, 1000}) {
        CString s(L"keep");
        s.GetBuffer(10);
        try {
            s.ReleaseBuffer(length);
            ADD_FAILURE() << "no error for " << length;
        } catch (const win32::CInvalidArgException& e) {
            EXPECT_EQ(e.GetErrorCode(), E_INVALIDARG);
        }
        EXPECT_STREQ(s, L"keep");
        EXPECT_EQ(s.GetLength(), 4);
    }
    CString empty;
    EXPECT_THROW(empty.ReleaseBuffer(1), win32::CInvalidArgException);
    EXPECT_THROW(empty.GetBuffer(-1), win32::CInvalidArgException);
}

TEST(CString, ReleaseBufferOnSharedCharactersLeavesTheOtherCopy)
{
    CString a(L"abcdef");
    CString b(a);
    // The new terminator would cut a short too if it were written into the shared block, so b has
    // to leave that block first.
    b.ReleaseBuffer(3);
    EXPECT_STREQ(a, L"abcdef");
    EXPECT_STREQ(b, L"abc");
}

TEST(CString, PreallocateUnsharesWithRoom)
{
    CString a(L"abc");
    CString b(a);
    b.Preallocate(50);
    EXPECT_NE(a.GetString(), b.GetString());
    EXPECT_EQ(b.GetAllocLength(), 50);
    EXPECT_STREQ(b, L"abc");
    EXPECT_EQ(a.GetAllocLength(), 3);
}

TEST(CString, EmptyAndNullTexts)
{
    CString s(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s, L"");
    s = L"x";
    EXPECT_TRUE(s == L"x");
    // Emptying also gives up the block, as the capacity of 0 shows.
    s.Empty();
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetAllocLength(), 0);
    EXPECT_TRUE(s == CString(L""));
}

TEST(CString, CopiesWrittenOnSeveralThreads)
{
    const CString original(L"common prefix");
    // The eight strings and counters exist before the threads start. Each thread touches only its
    // own index, so no lock is needed, and original is the one string they share.
    std::vector<CString> results(8);
    std::vector<int> mismatches(results.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 500; ++round) {
                // Each round takes a share of the common block and drops it by appending, so the
                // threads keep joining and leaving the same characters.
                CString mine(original);
                mine += L"!";
                if (!(mine == L"common prefix!"))
                    ++mismatches[i];
            }
            CString last(original);
            last += std::to_wstring(i).c_str();
            results[i] = last;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_STREQ(original, L"common prefix");
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(mismatches[i], 0);
        EXPECT_EQ(std::wstring(results[i]), L"common prefix" + std::to_wstring(i));
    }
}
