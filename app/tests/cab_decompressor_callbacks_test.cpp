// The callback groups of the cabinet reader and writer: the library's memory comes from the memory group and all of it goes back,
// the temporary and destination groups are replaced whole, every group is fixed while a context exists, and the
// getters give what is installed.
#include "app/CabCompressor.h"
#include "app/CabDecompressor.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// The memory callbacks receive a size or a pointer and no user argument, so the counts have to
// live in a global that each test using them resets.
struct HeapCount {
    int allocated = 0;
    int released = 0;
};
HeapCount heapCount;

void* CountedAllocate(ULONG size)
{
    ++heapCount.allocated;
    return std::calloc(1, size);
}
// Releasing null isn't counted, because no allocation stands against it; otherwise the two counts
// could differ without a leak.
void CountedRelease(void* memory)
{
    if (memory)
        ++heapCount.released;
    std::free(memory);
}

int destinationWrites = 0;
// Counts the call and passes it to the default write, so the file still reaches the disk and its
// text can be checked.
UINT CountingWrite(INT_PTR file, const void* buffer, UINT count, DWORD* error)
{
    ++destinationWrites;
    return CabDecompressor::DefaultDestinationFileCallbacks().write(file, buffer, count, error);
}

// Fails every open with -1 and an error code. The extraction below must succeed all the same, so
// it can't depend on getting a temporary file.
INT_PTR NoTempOpen(const wchar_t*, int, DWORD* error)
{
    *error = 5;
    return -1;
}

TEST(CabDecompressorCallbacks, MemoryComesFromTheGroupAndAllOfItGoesBack)
{
    kovo_testing::ScratchFolder folder("cab-callbacks");
    std::ofstream(folder.Path() / "a.txt") << "alpha";
    // -z makes gcab compress the data with MSZIP, so the extraction has to decompress and not just
    // copy.
    ASSERT_EQ(std::system(("cd " + kovo_testing::ShellQuote(folder.Path().string()) + " && gcab -c -z t.cab a.txt").c_str()), 0);
    std::filesystem::create_directories(folder.Path() / "out");

    // The counters are globals and keep their values between tests in one process, so they are
    // cleared before the decompressor can allocate.
    heapCount = {};
    destinationWrites = 0;
    CabDecompressor decompressor;
    // Installed before Create, which already takes memory from the group, as the check after it
    // shows.
    ASSERT_TRUE(decompressor.SetMemoryCallbacks({CountedAllocate, CountedRelease}));
    // A group is installed as a whole, so the test copies the defaults and changes one member. The
    // members left alone keep working functions.
    CabDecompressor::DestinationFileCallbacks destination = CabDecompressor::DefaultDestinationFileCallbacks();
    destination.write = CountingWrite;
    ASSERT_TRUE(decompressor.SetDestinationFileCallbacks(destination));
    CabDecompressor::TempFileCallbacks temp = CabDecompressor::DefaultTempFileCallbacks();
    temp.open = NoTempOpen;
    ASSERT_TRUE(decompressor.SetTempFileCallbacks(temp));

    ASSERT_TRUE(decompressor.Create());
    EXPECT_GT(heapCount.allocated, 0);
    // Fixed while the context lives.
    EXPECT_FALSE(decompressor.SetMemoryCallbacks(CabDecompressor::DefaultMemoryCallbacks()));
    EXPECT_FALSE(decompressor.SetTempFileCallbacks(CabDecompressor::DefaultTempFileCallbacks()));
    EXPECT_FALSE(decompressor.SetDestinationFileCallbacks(CabDecompressor::DefaultDestinationFileCallbacks()));
    EXPECT_FALSE(decompressor.SetCabinetFileCallbacks(CabDecompressor::DefaultCabinetFileCallbacks()));

    EXPECT_TRUE(decompressor.ExtractAll(folder.WindowsPath("t.cab").c_str(), folder.WindowsPath("out").c_str()));
    EXPECT_GT(destinationWrites, 0);
    std::ifstream extracted(folder.Path() / "out" / "a.txt");
    std::string text;
    std::getline(extracted, text);
    EXPECT_EQ(text, "alpha");
    EXPECT_TRUE(decompressor.Destroy());
    // Compared after Destroy, because the context holds memory from the group until then. Equal
    // counts mean that every block was given back.
    EXPECT_EQ(heapCount.released, heapCount.allocated);

    // The getters give the groups installed, and skip what the caller does not ask for.
    decltype(CabDecompressor::MemoryCallbacks::allocate) allocate = nullptr;
    decompressor.GetMemoryCallbacks(&allocate, nullptr);
    EXPECT_EQ(allocate, &CountedAllocate);
    // decltype on the member gives the exact function pointer type, so the test follows if a
    // callback signature changes.
    decltype(CabDecompressor::TempFileCallbacks::open) open = nullptr;
    decltype(CabDecompressor::TempFileCallbacks::remove) remove = nullptr;
    // The arguments stand in the order of the group, with open first and remove last; the four
    // nulls are members not asked for.
    decompressor.GetTempFileCallbacks(&open, nullptr, nullptr, nullptr, nullptr, &remove);
    EXPECT_EQ(open, &NoTempOpen);
    // The untouched member must still be the default, which shows that installing the changed copy
    // lost nothing.
    EXPECT_EQ(remove, CabDecompressor::DefaultTempFileCallbacks().remove);
    decltype(CabDecompressor::DestinationFileCallbacks::write) write = nullptr;
    decltype(CabDecompressor::DestinationFileCallbacks::closeWithTimeAndAttributes) close = nullptr;
    decompressor.GetDestinationFileCallbacks(nullptr, nullptr, &write, nullptr, &close);
    EXPECT_EQ(write, &CountingWrite);
    EXPECT_EQ(close, CabDecompressor::DefaultDestinationFileCallbacks().closeWithTimeAndAttributes);
    decltype(CabDecompressor::CabinetFileCallbacks::seek) seek = nullptr;
    decompressor.GetCabinetFileCallbacks(nullptr, nullptr, &seek, nullptr);
    EXPECT_EQ(seek, CabDecompressor::DefaultCabinetFileCallbacks().seek);
    decompressor.GetCabinetFileCallbacks(nullptr, nullptr, nullptr, nullptr);  // nothing asked, nothing written
}

TEST(CabDecompressorCallbacks, AMemoryGroupWithoutBothFunctionsIsRefused)
{
    CabDecompressor decompressor;
    // Each call leaves out a different half. With one function missing, memory could be taken and
    // not given back, or the reverse.
    EXPECT_FALSE(decompressor.SetMemoryCallbacks({CountedAllocate, nullptr}));
    EXPECT_FALSE(decompressor.SetMemoryCallbacks({nullptr, CountedRelease}));
    decltype(CabDecompressor::MemoryCallbacks::release) release = nullptr;
    // Release is the telling half: the second refused group carried CountedRelease, so a setter
    // that stored members before checking them would show it here.
    decompressor.GetMemoryCallbacks(nullptr, &release);
    EXPECT_EQ(release, CabDecompressor::DefaultMemoryCallbacks().release);
}

TEST(CabCompressorCallbacks, GettersGiveTheInstalledGroups)
{
    // No Create in this test: the getters work from the installed groups and need no context, and
    // CountedAllocate is compared but not called.
    CabCompressor compressor;
    ASSERT_TRUE(compressor.SetMemoryCallbacks({CountedAllocate, CountedRelease}));
    CabCompressor::TempFileCallbacks temp = CabCompressor::DefaultTempFileCallbacks();
    temp.open = NoTempOpen;
    ASSERT_TRUE(compressor.SetTempFileCallbacks(temp));
    decltype(CabCompressor::MemoryCallbacks::allocate) allocate = nullptr;
    decltype(CabCompressor::MemoryCallbacks::release) release = nullptr;
    compressor.GetMemoryCallbacks(&allocate, &release);
    EXPECT_EQ(allocate, &CountedAllocate);
    EXPECT_EQ(release, &CountedRelease);
    decltype(CabCompressor::TempFileCallbacks::open) open = nullptr;
    decltype(CabCompressor::TempFileCallbacks::remove) remove = nullptr;
    compressor.GetTempFileCallbacks(&open, nullptr, nullptr, nullptr, nullptr, &remove);
    EXPECT_EQ(open, &NoTempOpen);
    EXPECT_EQ(remove, CabCompressor::DefaultTempFileCallbacks().remove);
    decltype(CabCompressor::SourceFileCallbacks::openInfo) openInfo = nullptr;
    // Neither the source group nor the cabinet group was set, so both must still give the defaults
    // after the other two were replaced.
    compressor.GetSourceFileCallbacks(&openInfo, nullptr, nullptr, nullptr);
    EXPECT_EQ(openInfo, CabCompressor::DefaultSourceFileCallbacks().openInfo);
    decltype(CabCompressor::CabinetFileCallbacks::write) write = nullptr;
    compressor.GetCabinetFileCallbacks(nullptr, nullptr, &write, nullptr, nullptr);
    EXPECT_EQ(write, CabCompressor::DefaultCabinetFileCallbacks().write);
}

}  // namespace
