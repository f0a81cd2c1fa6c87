// Inputs that are no regular files (a FIFO, /dev/zero, a character device) where the profile functions and the
// module loader expect one: each call answers at once with the error an unreadable file gives.
#include "machine_root.h"
#include "platform/win32/file_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/profile.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/version_info.h"
#include "platform/win32/winerror.h"
#include "testing/non_regular_inputs.h"

#include <fstream>

namespace {

using namespace std::chrono_literals;
using kovo_testing::FinishesWithin;
using kovo_testing::kNonRegularCases;

// The inputs lie on Z: (a distribution's drive), where a link may lead to any host file.
class NonRegularInputs : public MachineRootTest {
protected:
    void SetUp() override
    {
        MachineRootTest::SetUp();
        ini_ = win32::FromHostPath(root_ / "dist" / "answers.ini");
        library_ = win32::FromHostPath(root_ / "dist" / "custom.dll");
    }
    std::wstring ini_, library_;
};

struct ProfileAnswers {
    std::wstring value;
    DWORD valueError;
    DWORD sectionLength;
    DWORD namesLength;
    BOOL written;
    DWORD writeError;
};

TEST_F(NonRegularInputs, ProfileFunctionsReadNothingAndRefuseToWrite)
{
    for (const auto& c : kNonRegularCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path host = root_ / "dist" / "answers.ini";
        kovo_testing::MakeNonRegular(c.kind, host);
        const ProfileAnswers answers = FinishesWithin(1000ms, host, [this] {
            ProfileAnswers a{};
            wchar_t buffer[64];
            SetLastError(0);
            GetPrivateProfileStringW(L"Features", L"Core", L"none", buffer, 64, ini_.c_str());
            a.value = buffer;
            a.valueError = GetLastError();
            a.sectionLength = GetPrivateProfileSectionW(L"Features", buffer, 64, ini_.c_str());
            a.namesLength = GetPrivateProfileSectionNamesW(buffer, 64, ini_.c_str());
            a.written = WritePrivateProfileStringW(L"Features", L"Core", L"Local", ini_.c_str());
            a.writeError = GetLastError();
            return a;
        });
        EXPECT_EQ(answers.value, L"none");
        EXPECT_EQ(answers.valueError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(answers.sectionLength, 0u);
        EXPECT_EQ(answers.namesLength, 0u);
        EXPECT_FALSE(answers.written);
        EXPECT_EQ(answers.writeError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        // The file in the input's place is left as it was.
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::is_regular_file(host, ec));
    }
}

struct LibraryAnswers {
    bool loaded;
    DWORD loadError;
    DWORD versionSize;
    DWORD versionError;
};

TEST_F(NonRegularInputs, ResourceLibrariesAreRefusedAsUnreadable)
{
    for (const auto& c : kNonRegularCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path host = root_ / "dist" / "custom.dll";
        kovo_testing::MakeNonRegular(c.kind, host);
        const LibraryAnswers answers = FinishesWithin(1000ms, host, [this] {
            LibraryAnswers a{};
            for (DWORD flags : {DWORD(LOAD_LIBRARY_AS_DATAFILE), DWORD(0)}) {
                SetLastError(0);
                HMODULE module = LoadLibraryExW(library_.c_str(), nullptr, flags);
                a.loaded = a.loaded || module != nullptr;
                if (module) FreeLibrary(module);
                a.loadError = GetLastError();
            }
            DWORD handle = 0;
            SetLastError(0);
            a.versionSize = GetFileVersionInfoSizeW(library_.c_str(), &handle);
            a.versionError = GetLastError();
            return a;
        });
        EXPECT_FALSE(answers.loaded);
        EXPECT_EQ(answers.loadError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(answers.versionSize, 0u);
        EXPECT_EQ(answers.versionError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

// CreateFileW looks at what it opened, not at what the name was a moment before: a FIFO or a device in a file's
// place is refused at once for reading and for writing, and the name is left as it was.
TEST_F(NonRegularInputs, CreateFileNeverWaitsOnWhatItOpened)
{
    for (const auto& c : kNonRegularCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path host = root_ / "dist" / "custom.dll";
        kovo_testing::MakeNonRegular(c.kind, host);
        for (const DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS)}) {
            for (const DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_READ | GENERIC_WRITE)}) {
                SCOPED_TRACE(std::to_string(disposition) + " " + std::to_string(access));
                const std::pair<HANDLE, DWORD> opened = FinishesWithin(1000ms, host, [&] {
                    HANDLE handle = CreateFileW(library_.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
                    return std::pair(handle, GetLastError());
                });
                EXPECT_EQ(opened.first, INVALID_HANDLE_VALUE);
                if (opened.first != INVALID_HANDLE_VALUE) {
                    CloseHandle(opened.first);
                } else if (access == GENERIC_READ) {
                    EXPECT_EQ(opened.second, static_cast<DWORD>(ERROR_ACCESS_DENIED));
                }
            }
        }
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::is_regular_file(host, ec));
    }
}

// A regular file swapped for a FIFO between the check and the open is seen by the descriptor's own type.
TEST_F(NonRegularInputs, TheOpenNeverWaitsAndRefusesByTheDescriptorsType)
{
    const std::filesystem::path fifo = root_ / "fifo";
    kovo_testing::MakeNonRegular(kovo_testing::NonRegularKind::Fifo, fifo);
    const win32::RegularFileOpen opened = FinishesWithin(1000ms, fifo, [&] { return win32::OpenRegularFile(fifo); });
    EXPECT_EQ(opened.fd, -1);
    EXPECT_TRUE(opened.notRegular);
    std::ofstream(root_ / "plain") << "text";
    const win32::RegularFileOpen plain = win32::OpenRegularFile(root_ / "plain");
    ASSERT_GE(plain.fd, 0);
    char bytes[8] = {};
    EXPECT_EQ(::read(plain.fd, bytes, sizeof bytes), 4);
    ::close(plain.fd);
    const win32::RegularFileOpen folder = win32::OpenRegularFile(root_.string());
    EXPECT_EQ(folder.fd, -1);
    EXPECT_EQ(folder.error, EISDIR);
    EXPECT_FALSE(folder.notRegular);
    EXPECT_EQ(win32::OpenRegularFile((root_ / "missing").string()).error, ENOENT);
}

}  // namespace
