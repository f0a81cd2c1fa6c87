// Records built by the program: field kinds, the text buffer protocol, streams read in chunks.
#include "platform/installer/msi_api.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Record {
public:
    explicit Record(UINT fields) : handle(MsiCreateRecord(fields)) {}
    ~Record() { MsiCloseHandle(handle); }
    MSIHANDLE handle;
};

TEST(RecordFields, NullIntegerAndTextAnswers)
{
    Record r(3);
    ASSERT_NE(r.handle, 0u);
    EXPECT_EQ(MsiRecordGetFieldCount(r.handle), 3u);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 1));
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 1), MSI_NULL_INTEGER);

    EXPECT_EQ(MsiRecordSetInteger(r.handle, 1, -42), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 2, L"17"), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 3, L"seventeen"), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 1), -42);
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 2), 17);
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 3), MSI_NULL_INTEGER);
    EXPECT_EQ(MsiRecordDataSize(r.handle, 1), sizeof(int));
    EXPECT_EQ(MsiRecordDataSize(r.handle, 3), 9u);

    wchar_t text[16];
    DWORD length = 16;
    EXPECT_EQ(MsiRecordGetStringW(r.handle, 1, text, &length), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"-42");
    EXPECT_EQ(length, 3u);

    // An empty text is stored as null, as the installer does.
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 3, L""), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 3));
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 2, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 2));

    EXPECT_EQ(MsiRecordClearData(r.handle), ERROR_SUCCESS);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 1));
}

TEST(RecordFields, OutOfRangeFieldsAndBadHandles)
{
    Record r(1);
    EXPECT_EQ(MsiRecordSetStringW(r.handle, 2, L"x"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MsiRecordSetInteger(r.handle, 2, 1), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(MsiRecordIsNull(r.handle, 9));
    EXPECT_EQ(MsiRecordGetInteger(r.handle, 9), MSI_NULL_INTEGER);

    MSIHANDLE closed = MsiCreateRecord(1);
    EXPECT_EQ(MsiCloseHandle(closed), ERROR_SUCCESS);
    EXPECT_EQ(MsiCloseHandle(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiRecordSetInteger(closed, 1, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MsiRecordGetFieldCount(closed), static_cast<UINT>(-1));
    DWORD length = 0;
    EXPECT_EQ(MsiRecordGetStringW(closed, 1, nullptr, &length), ERROR_INVALID_HANDLE);
}

// The two-call protocol: a probe of size 0, a buffer too small, and the exact size.
TEST(RecordFields, TextBufferGrowth)
{
    struct Case {
        std::wstring value;
        DWORD firstSize;
        UINT firstAnswer;
        std::wstring firstText;  // what the too-small buffer holds
    };
    const Case cases[] = {
        {L"", 0, ERROR_MORE_DATA, L""},
        {L"", 1, ERROR_SUCCESS, L""},
        {L"abcdef", 0, ERROR_MORE_DATA, L""},
        {L"abcdef", 4, ERROR_MORE_DATA, L"abc"},
        {L"abcdef", 6, ERROR_MORE_DATA, L"abcde"},
        {L"abcdef", 7, ERROR_SUCCESS, L"abcdef"},
        {std::wstring(300, L'\x00E9'), 256, ERROR_MORE_DATA, std::wstring(255, L'\x00E9')},
    };
    for (const auto& c : cases) {
        Record r(1);
        MsiRecordSetStringW(r.handle, 1, c.value.c_str());
        std::vector<wchar_t> buffer(c.firstSize + 1, L'#');
        DWORD length = c.firstSize;
        EXPECT_EQ(MsiRecordGetStringW(r.handle, 1, buffer.data(), &length), c.firstAnswer);
        EXPECT_EQ(length, c.value.size()) << "needed length, terminator not counted";
        if (c.firstSize > 0)
            EXPECT_EQ(std::wstring(buffer.data()), c.firstText);
        else
            EXPECT_EQ(buffer[0], L'#') << "a size-0 buffer is not written";

        length = static_cast<DWORD>(c.value.size() + 1);
        buffer.assign(length, L'#');
        EXPECT_EQ(MsiRecordGetStringW(r.handle, 1, buffer.data(), &length), ERROR_SUCCESS);
        EXPECT_EQ(std::wstring(buffer.data()), c.value);
        EXPECT_EQ(length, c.value.size());
    }
}

TEST(RecordStreams, ReadInChunksFromAFile)
{
    kovo_testing::ScratchFolder folder("records");
    std::string bytes;
    for (int i = 0; i < 2500; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    folder.Write("blob.bin", bytes);
    folder.Write("empty.bin", "");

    Record r(2);
    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 1, folder.WindowsPath("blob.bin").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(MsiRecordDataSize(r.handle, 1), 2500u);
    DWORD available = 0;
    EXPECT_EQ(MsiRecordReadStream(r.handle, 1, nullptr, &available), ERROR_SUCCESS);
    EXPECT_EQ(available, 2500u);

    std::string read;
    char chunk[1024];
    for (;;) {
        DWORD n = sizeof chunk;
        ASSERT_EQ(MsiRecordReadStream(r.handle, 1, chunk, &n), ERROR_SUCCESS);
        read.append(chunk, n);
        if (n < sizeof chunk)
            break;
    }
    EXPECT_EQ(read, bytes);

    // A null path rewinds the stream.
    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 1, nullptr), ERROR_SUCCESS);
    DWORD n = 3;
    EXPECT_EQ(MsiRecordReadStream(r.handle, 1, chunk, &n), ERROR_SUCCESS);
    EXPECT_EQ(std::string(chunk, n), bytes.substr(0, 3));

    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 2, folder.WindowsPath("empty.bin").c_str()), ERROR_SUCCESS);
    n = sizeof chunk;
    EXPECT_EQ(MsiRecordReadStream(r.handle, 2, chunk, &n), ERROR_SUCCESS);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 2, folder.WindowsPath("missing.bin").c_str()), ERROR_BAD_PATHNAME);
    EXPECT_EQ(MsiRecordSetStreamW(r.handle, 2, folder.WindowsPath("").c_str()), ERROR_BAD_PATHNAME) << "a folder is no stream";
    MsiRecordSetStringW(r.handle, 2, L"text");
    n = sizeof chunk;
    EXPECT_EQ(MsiRecordReadStream(r.handle, 2, chunk, &n), ERROR_INVALID_DATATYPE);
}

} // namespace
