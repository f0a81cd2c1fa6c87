// The profile functions' kept image of a file: a buffer cut at every size gives what the whole list gives
// cut there, and a file changed in any way (in place with the same size, replaced, written through the
// functions) is read afresh.
#include "machine_root.h"
#include "platform/win32/profile.h"
#include "platform/win32/utf16_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class ProfileImageTest : public MachineRootTest {
protected:
    static constexpr const wchar_t* kPath = L"C:\\ProgramData\\image.ini";

    void Write(const std::string& bytes, std::ios::openmode mode = std::ios::binary | std::ios::trunc)
    {
        std::ofstream(Host(kPath), mode) << bytes;
    }
    std::wstring Value(const wchar_t* section, const wchar_t* key)
    {
        wchar_t buffer[64];
        GetPrivateProfileStringW(section, key, L"-", buffer, 64, kPath);
        return buffer;
    }
};

// The list of each kind as a buffer of every size from 1 to past its whole length receives it.
TEST_F(ProfileImageTest, EveryBufferSizeGetsTheWholeListCutThere)
{
    std::string text = "[Features]\r\n; a comment\r\n";
    std::wstring entries, keys;
    for (int i = 0; i < 40; ++i) {
        const std::string key = "Feature" + std::to_string(i);
        text += key + " = Local\r\n";
        entries += win32::FromUtf8(key) + L"=Local" + L'\0';
        keys += win32::FromUtf8(key) + L'\0';
    }
    std::wstring names;
    for (int i = 0; i < 30; ++i) {
        text += "[S" + std::to_string(i) + "]\r\n";
        names += L"S" + std::to_wstring(i) + L'\0';
    }
    Write(text);
    names = L"Features" + std::wstring(1, L'\0') + names;
    struct Kind {
        const char* name;
        std::wstring whole;
        std::function<DWORD(wchar_t*, DWORD)> read;
    } kinds[] = {
        {"section", entries, [](wchar_t* b, DWORD n) { return GetPrivateProfileSectionW(L"features", b, n, kPath); }},
        {"keys", keys, [](wchar_t* b, DWORD n) { return GetPrivateProfileStringW(L"FEATURES", nullptr, L"", b, n, kPath); }},
        {"section names", names, [](wchar_t* b, DWORD n) { return GetPrivateProfileSectionNamesW(b, n, kPath); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (DWORD size = 1; size <= kind.whole.size() + 3; ++size) {
            SCOPED_TRACE(size);
            std::vector<wchar_t> buffer(size + 1, L'#');
            const DWORD n = kind.read(buffer.data(), size);
            std::wstring expected;
            DWORD length = 0;
            if (kind.whole.size() + 1 <= size) {
                expected = kind.whole + L'\0';
                length = static_cast<DWORD>(kind.whole.size());
            } else if (size <= 2) {
                expected = std::wstring(size, L'\0');
            } else {
                expected = kind.whole.substr(0, size - 2) + std::wstring(2, L'\0');
                length = size - 2;
            }
            EXPECT_EQ(n, length);
            EXPECT_EQ(std::wstring(buffer.data(), expected.size()), expected);
            EXPECT_EQ(buffer[size], L'#');  // nothing past the buffer
        }
    }
}

TEST_F(ProfileImageTest, AChangedFileIsReadAfresh)
{
    Write("[A]\r\nk=one\r\n");
    EXPECT_EQ(Value(L"A", L"k"), L"one");
    // In place, the same size, at once and again after the first read has settled.
    Write("[A]\r\nk=two\r\n");
    EXPECT_EQ(Value(L"A", L"k"), L"two");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Value(L"A", L"k"), L"two");
    EXPECT_EQ(Value(L"A", L"k"), L"two");
    {
        std::fstream file(Host(kPath), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(7);
        file << "six";
    }
    EXPECT_EQ(Value(L"A", L"k"), L"six");
    // Replaced by another file of the same size and times.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Value(L"A", L"k"), L"six");
    const std::filesystem::path other = Host(L"C:\\ProgramData\\other.ini");
    std::ofstream(other, std::ios::binary) << "[A]\r\nk=ten\r\n";
    struct stat now {};
    ::stat(Host(kPath).c_str(), &now);
    const timespec times[2] = {now.st_atim, now.st_mtim};
    ::utimensat(AT_FDCWD, other.c_str(), times, 0);
    std::filesystem::rename(other, Host(kPath));
    EXPECT_EQ(Value(L"A", L"k"), L"ten");
    // Written through the functions.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Value(L"A", L"k"), L"ten");
    EXPECT_TRUE(WritePrivateProfileStringW(L"A", L"k", L"new", kPath));
    EXPECT_EQ(Value(L"A", L"k"), L"new");
    // Removed.
    std::filesystem::remove(Host(kPath));
    EXPECT_EQ(Value(L"A", L"k"), L"-");
}

}  // namespace
