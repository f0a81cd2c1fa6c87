/*
 * Exercises reference-counted, copy-on-write string storage at three levels: a storage over a
 * plain wchar_t block, one over an MFC CString, and the counted pointer PylonCOWPtr that shares
 * either kind. A new, cloned or created storage carries a count of zero. Handing it to a
 * PylonCOWPtr raises the count to one and makes the pointer responsible for freeing it, so the
 * tests wrap each raw storage in an owner or call AddRef and Release themselves. The storage tests
 * work on sizes, terminators and failure paths, and the pointer tests on sharing, detaching before
 * a write and refusing to mix kinds.
 */
#include "toolbox/BasicCharPtrPylonStringCOW.h"
#include "toolbox/MfcPylonStringCOW.h"
#include "toolbox/PylonStringCOW.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

using BufferCOW = BasicCharPtrPylonStringCOW<wchar_t>;

// A buffer storage that reports its own destruction.
class TrackedBufferCOW : public BufferCOW {
public:
    explicit TrackedBufferCOW(bool& destroyed) : destroyed_(destroyed) {}
    ~TrackedBufferCOW() override { destroyed_ = true; }

private:
    // The destructor writes through this reference, so the flag has to be declared before the
    // owners and outlive them.
    bool& destroyed_;
};

// GetConstStorage yields the address of the storage's buffer pointer, not of the characters, hence
// the cast to a pointer to a pointer. This exposes a null buffer, which GetString hides by
// returning an empty string.
wchar_t* const& BufferOf(const BufferCOW& storage)
{
    return *static_cast<wchar_t* const*>(storage.GetConstStorage());
}

// A buffer storage holding `text` in a block of exactly `blockChars` characters.
BufferCOW* BufferWith(const wchar_t* text, int blockChars)
{
    // The result still has a count of zero, so the caller must give it an owner. The text and its
    // terminator must fit in blockChars, as wcscpy does not check.
    auto* storage = new BufferCOW;
    // GetBuffer counts characters without the terminator and allocates one more, so asking for 99
    // gives a block of 100.
    wchar_t* chars = storage->GetBuffer(blockChars - 1);
    std::wcscpy(chars, text);
    return storage;
}

}  // namespace

TEST(BufferStorage, StartsWithoutABuffer)
{
    auto* storage = new BufferCOW;
    EXPECT_STREQ(storage->GetString(), L"");
    EXPECT_EQ(storage->GetRefCount(), 0);
    EXPECT_FALSE(storage->IsBorrowed());
    EXPECT_EQ(BufferOf(*storage), nullptr);
    EXPECT_EQ(storage->GetBlockCharacters(), 0u);
    // The owner comes last so that the untouched count of zero can be checked first.
    PylonCOWPtr owner(storage);
    EXPECT_EQ(storage->GetRefCount(), 1);
}

TEST(BufferStorage, CloneCopiesTheWholeBlock)
{
    PylonCOWPtr emptyOwner(new BufferCOW);
    PylonCOWPtr emptyClone(emptyOwner.Get()->Clone());
    EXPECT_EQ(BufferOf(static_cast<const BufferCOW&>(*emptyClone.Get())), nullptr);

    BufferCOW* source = BufferWith(L"", 100);
    wchar_t* chars = *static_cast<wchar_t**>(source->GetStorage());
    for (int i = 0; i < 100; ++i)
        chars[i] = static_cast<wchar_t>(L'A' + i % 26);
    // A terminator in the middle tells a block copy from a string copy: one that stopped at index
    // 42 would lose the 57 characters behind it, and the memcmp over all 100 would fail.
    chars[42] = L'\0';
    PylonCOWPtr owner(source);
    PylonCOWPtr clone(source->Clone());
    const auto& copy = static_cast<const BufferCOW&>(*clone.Get());
    EXPECT_EQ(copy.GetRefCount(), 1);
    EXPECT_EQ(copy.GetBlockCharacters(), 100u);
    EXPECT_NE(BufferOf(copy), chars);
    EXPECT_EQ(std::memcmp(BufferOf(copy), chars, 100 * sizeof(wchar_t)), 0);
}

TEST(BufferStorage, ReserveGrowsOnlyBeyondTheCapacity)
{
    struct Case {
        int blockChars;  // 0: no buffer
        int reserve;
        int result;
        size_t blockAfter;
    };
    // The result is the capacity without the terminator: a block of 21 reports 20 and stays as it
    // is for requests of 10 or 20, while 30 reallocates to 31. With no buffer, a request for 0
    // allocates nothing.
    const Case cases[] = {
        {21, 10, 20, 21}, {21, 20, 20, 21}, {21, 30, 30, 31}, {0, 0, 0, 0}, {0, 5, 5, 6},
    };
    for (const Case& c : cases) {
        PylonCOWPtr owner(c.blockChars != 0 ? BufferWith(L"abc", c.blockChars) : new BufferCOW);
        // Get returns a pointer to const. Casting that away is legal because the object was
        // created non-const, and it reaches this very storage without going through GetForWrite.
        auto& storage = const_cast<BufferCOW&>(static_cast<const BufferCOW&>(*owner.Get()));
        EXPECT_EQ(storage.Reserve(c.reserve), c.result) << c.blockChars << " " << c.reserve;
        EXPECT_EQ(storage.GetBlockCharacters(), c.blockAfter) << c.blockChars << " " << c.reserve;
        if (c.blockChars != 0)
            EXPECT_STREQ(storage.GetString(), L"abc");
        else
            EXPECT_STREQ(storage.GetString(), L"");
    }
}

TEST(BufferStorage, GetBufferReallocatesToTheExactSize)
{
    // The text has 19 characters, so with its terminator it fills the block of 20 completely.
    PylonCOWPtr owner(BufferWith(L"twenty characters..", 20));
    auto& storage = const_cast<BufferCOW&>(static_cast<const BufferCOW&>(*owner.Get()));

    wchar_t* grown = storage.GetBuffer(50);
    EXPECT_EQ(storage.GetBlockCharacters(), 51u);
    EXPECT_STREQ(grown, L"twenty characters..");

    // Shrinking cuts the text at the end of the block; it never runs off it.
    wchar_t* shrunk = storage.GetBuffer(5);
    EXPECT_EQ(storage.GetBlockCharacters(), 6u);
    EXPECT_EQ(std::wstring(storage.GetString()), L"twent");
    shrunk[2] = L'\0';
    storage.ReleaseBuffer(-1);
    EXPECT_STREQ(storage.GetString(), L"tw");
}

TEST(BufferStorage, ReleaseBufferGivesMemoryBackBelowHalfUse)
{
    struct Case {
        int written;
        int length;
        size_t blockAfter;
    };
    // The block shrinks to length plus one when the text is shorter than half of it. Of 100
    // characters, a text of 49 is cut to a block of 50, while a text of 50 leaves all 100. A
    // length of -1 has the storage look for the terminator itself.
    for (const Case& c : {Case{10, 10, 11}, Case{60, 60, 100}, Case{49, -1, 50}, Case{50, -1, 100}, Case{0, 0, 1}}) {
        PylonCOWPtr owner(BufferWith(L"", 100));
        auto& storage = const_cast<BufferCOW&>(static_cast<const BufferCOW&>(*owner.Get()));
        wchar_t* chars = storage.GetBuffer(99);
        // Fills the terminator slot too, so the only terminator is the one written next.
        std::wmemset(chars, L'x', 100);
        chars[c.written] = L'\0';
        storage.ReleaseBuffer(c.length);
        EXPECT_EQ(storage.GetBlockCharacters(), c.blockAfter) << c.written;
        EXPECT_EQ(std::wstring(storage.GetString()), std::wstring(static_cast<size_t>(c.written), L'x')) << c.written;
    }
}

TEST(BufferStorage, ReleaseBufferTerminatesAnUnterminatedText)
{
    PylonCOWPtr owner(BufferWith(L"", 10));
    auto& storage = const_cast<BufferCOW&>(static_cast<const BufferCOW&>(*owner.Get()));
    wchar_t* chars = storage.GetBuffer(9);
    std::wmemset(chars, L'y', 10);
    storage.ReleaseBuffer(4);
    EXPECT_STREQ(storage.GetString(), L"yyyy");

    // The release may have reallocated to a smaller block, so the pointer must be fetched again
    // before ten characters are written.
    chars = storage.GetBuffer(9);
    std::wmemset(chars, L'z', 10);  // even the terminator slot
    // With no terminator in the block, the search has to stop at its end. The last slot is then
    // given up for the terminator, which leaves nine of the ten characters.
    storage.ReleaseBuffer(-1);
    EXPECT_EQ(std::wstring(storage.GetString()), std::wstring(9, L'z'));
}

TEST(BufferStorage, ReleaseBufferRejectsALengthBeyondTheBlock)
{
    PylonCOWPtr owner(BufferWith(L"abc", 10));
    auto& storage = const_cast<BufferCOW&>(static_cast<const BufferCOW&>(*owner.Get()));
    // A block of 10 holds at most 9 characters; a length of 10 would put the terminator one past
    // the end. Of the negative values, -1 means measure, and -2 is refused.
    EXPECT_THROW(storage.ReleaseBuffer(10), PylonOutOfRange);
    EXPECT_THROW(storage.ReleaseBuffer(-2), PylonOutOfRange);
    EXPECT_STREQ(storage.GetString(), L"abc");
    EXPECT_EQ(storage.GetBlockCharacters(), 10u);

    PylonCOWPtr emptyOwner(new BufferCOW);
    auto& empty = const_cast<BufferCOW&>(static_cast<const BufferCOW&>(*emptyOwner.Get()));
    EXPECT_THROW(empty.ReleaseBuffer(1), PylonOutOfRange);
    // Measuring without a buffer is allowed and must not allocate one.
    empty.ReleaseBuffer(-1);
    EXPECT_EQ(BufferOf(empty), nullptr);
}

TEST(BufferStorage, FailedAllocationKeepsTheBuffer)
{
    PylonCOWPtr owner(BufferWith(L"kept", 8));
    auto& storage = const_cast<BufferCOW&>(static_cast<const BufferCOW&>(*owner.Get()));
    const wchar_t* before = storage.GetString();
    // Negative sizes make the allocation fail at once, without using up memory.
    for (int n : {-5, -2}) {
        try {
            storage.GetBuffer(n);
            ADD_FAILURE() << "no error for " << n;
        } catch (const std::bad_alloc& e) {
            EXPECT_STREQ(e.what(), "String Memory Alloc Failed");
        }
        EXPECT_THROW(storage.Reserve(n), PylonBadAlloc);
    }
    // Compares addresses, not text: the old block may only be given up once the new one has been
    // obtained.
    EXPECT_EQ(storage.GetString(), before);
    EXPECT_STREQ(storage.GetString(), L"kept");
    EXPECT_EQ(storage.GetBlockCharacters(), 8u);
}

TEST(MfcStorage, CloneSharesTheCharactersUntilWritten)
{
    PylonCOWPtr owner(new MfcPylonStringCOW);
    auto& storage = const_cast<MfcPylonStringCOW&>(static_cast<const MfcPylonStringCOW&>(*owner.Get()));
    *static_cast<CString*>(storage.GetStorage()) = L"class library text";
    EXPECT_STREQ(storage.GetString(), L"class library text");
    EXPECT_FALSE(storage.IsBorrowed());

    PylonCOWPtr cloneOwner(storage.Clone());
    auto& clone = const_cast<MfcPylonStringCOW&>(static_cast<const MfcPylonStringCOW&>(*cloneOwner.Get()));
    EXPECT_EQ(clone.GetRefCount(), 1);
    // Equal addresses show that both CStrings still use one character block; GetBuffer below
    // forces the clone to get its own.
    EXPECT_EQ(clone.GetString(), storage.GetString());

    wchar_t* chars = clone.GetBuffer(30);
    EXPECT_NE(chars, storage.GetString());
    std::wcscpy(chars, L"changed");
    clone.ReleaseBuffer(-1);
    EXPECT_STREQ(clone.GetString(), L"changed");
    EXPECT_STREQ(storage.GetString(), L"class library text");

    PylonCOWPtr emptyClone(new MfcPylonStringCOW);
    auto* fresh = emptyClone.Get()->Create();
    EXPECT_STREQ(fresh->GetString(), L"");
    EXPECT_EQ(fresh->GetRefCount(), 0);
    // Takes ownership only after the zero count was checked, and frees the storage at the end of
    // the test.
    PylonCOWPtr freshOwner(fresh);
}

TEST(MfcStorage, ReserveUnsharesAndReleaseBufferChecksTheLength)
{
    PylonCOWPtr owner(new MfcPylonStringCOW);
    auto& storage = const_cast<MfcPylonStringCOW&>(static_cast<const MfcPylonStringCOW&>(*owner.Get()));
    auto& text = *static_cast<CString*>(storage.GetStorage());
    text = L"abc";
    // This copy shares its characters with text, so Reserve must separate the two as well as
    // enlarge the block.
    const CString outside(text);
    EXPECT_EQ(storage.Reserve(40), 40);
    EXPECT_NE(text.GetString(), outside.GetString());
    // CString may round an allocation up, so only the lower bound is certain.
    EXPECT_GE(text.GetAllocLength(), 40);

    storage.GetBuffer(10);
    EXPECT_THROW(storage.ReleaseBuffer(-3), win32::CInvalidArgException);
    EXPECT_THROW(storage.ReleaseBuffer(41), win32::CInvalidArgException);
    EXPECT_STREQ(storage.GetString(), L"abc");
    storage.ReleaseBuffer(2);
    EXPECT_STREQ(storage.GetString(), L"ab");
}

TEST(StorageCount, ReleaseDeletesBelowOne)
{
    bool destroyed = false;
    auto* storage = new TrackedBufferCOW(destroyed);
    EXPECT_EQ(storage->AddRef(), 1);
    EXPECT_EQ(storage->AddRef(), 2);
    storage->Release();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(storage->GetRefCount(), 1);
    // The second release takes the count from one to zero and deletes the storage, so from here on
    // only the flag may be read.
    storage->Release();
    EXPECT_TRUE(destroyed);
}

TEST(CountedPointer, CopiesShareAndTheWriterDetaches)
{
    bool destroyed = false;
    auto* storage = new TrackedBufferCOW(destroyed);
    std::wcscpy(storage->GetBuffer(3), L"abc");
    {
        PylonCOWPtr first(storage);
        PylonCOWPtr second(first);
        PylonCOWPtr third;
        third = first;
        EXPECT_EQ(storage->GetRefCount(), 3);
        EXPECT_EQ(first.Get(), storage);

        // With three owners, GetForWrite clones the storage, moves second to the clone and drops
        // its share of the original, leaving that with a count of two.
        auto* written = second.GetForWrite();
        EXPECT_NE(written, storage);
        EXPECT_EQ(written->GetRefCount(), 1);
        EXPECT_STREQ(written->GetString(), L"abc");
        EXPECT_EQ(storage->GetRefCount(), 2);
        EXPECT_EQ(third.Get(), storage);

        // A sole owner writes in place.
        EXPECT_EQ(second.GetForWrite(), written);
        EXPECT_FALSE(destroyed);
    }
    // Leaving the block released first and third, the last owners of the original.
    EXPECT_TRUE(destroyed);
    PylonCOWPtr empty;
    EXPECT_EQ(empty.GetForWrite(), nullptr);
}

TEST(CountedPointer, SelfAssignmentKeepsTheStorage)
{
    bool destroyed = false;
    auto* storage = new TrackedBufferCOW(destroyed);
    PylonCOWPtr only(storage);
    PylonCOWPtr& alias = only;
    // Releasing the old storage before adding a reference to the new one would take the count from
    // one to zero here and delete what is being assigned.
    only = alias;
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(storage->GetRefCount(), 1);

    PylonCOWPtr other(only);
    // Two different pointers to the same storage: one reference is gained and one dropped, so the
    // count stays at two.
    only = other;
    EXPECT_EQ(storage->GetRefCount(), 2);
}

TEST(CountedPointer, RefusesToShareAcrossKinds)
{
    PylonCOWPtr buffer(new BufferCOW);
    PylonCOWPtr mfc(new MfcPylonStringCOW);
    const auto* bufferStorage = buffer.Get();
    const auto* mfcStorage = mfc.Get();

    try {
        mfc = buffer;
        ADD_FAILURE() << "kinds mixed";
    } catch (const PylonMismatchedCOWs& e) {
        EXPECT_STREQ(e.what(), "Attempt to assign mismatched IPylonStringCOW derived objects.");
    }
    // A refused assignment must leave the target and both counts as they were, so the kinds have
    // to be compared before anything is released.
    EXPECT_EQ(mfc.Get(), mfcStorage);
    EXPECT_EQ(mfcStorage->GetRefCount(), 1);
    EXPECT_EQ(bufferStorage->GetRefCount(), 1);

    // An empty pointer has no kind yet and accepts any storage.
    PylonCOWPtr empty;
    empty = buffer;
    EXPECT_EQ(empty.Get(), bufferStorage);
    EXPECT_EQ(bufferStorage->GetRefCount(), 2);
}

namespace {

// Two storage classes of their own, so that the test sees their first numbering.
template <int Tag>
class NumberedCOW : public BufferCOW {
public:
    int GetTypeId() const override { return s_id; }
    void SetTypeId(int id) override { s_id = id; }

private:
    // Each instantiation has its own copy, shared by its objects. Zero means that no number has
    // been given out yet.
    static inline int s_id = 0;
};

}  // namespace

TEST(StorageTypeId, NumberedInTheOrderFirstAsked)
{
    PylonCOWPtr first(new NumberedCOW<1>);
    PylonCOWPtr second(new NumberedCOW<2>);
    PylonCOWPtr firstAgain(new NumberedCOW<1>);
    auto* a = const_cast<PylonCOWPtr::Storage*>(first.Get());
    auto* b = const_cast<PylonCOWPtr::Storage*>(second.Get());
    auto* c = const_cast<PylonCOWPtr::Storage*>(firstAgain.Get());

    EXPECT_EQ(a->GetTypeId(), 0);
    const int idA = a->GetUniqueTypeId();
    const int idB = b->GetUniqueTypeId();
    // Other tests in the same process may already have used up numbers, so the first one is only
    // known to be at least 1.
    EXPECT_GE(idA, 1);
    EXPECT_EQ(idB, idA + 1);
    EXPECT_EQ(a->GetUniqueTypeId(), idA);
    // A different object of the same class gets the number already stored for that class.
    EXPECT_EQ(c->GetUniqueTypeId(), idA);
    EXPECT_EQ(b->GetUniqueTypeId(), idB);
}
