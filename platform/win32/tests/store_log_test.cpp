// The stores' write-ahead log as the VFS writes it: whole frames, nothing held back past a commit, and a file no
// longer than SQLite wrote (its blocks are reserved ahead beyond its size).
#include "platform/win32/registry.h"

#include "platform/win32/winerror.h"
#include "machine_root.h"
#include "testing/sqlite_answers.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace store_log_test {

// Values of a few bytes and of several pages, so that commits write one frame and many.
std::wstring ValueText(int i) { return std::wstring(i % 3 == 2 ? 9000 : 5, static_cast<wchar_t>(L'a' + i % 26)); }

LONG Put(HKEY key, int i)
{
    const std::wstring text = ValueText(i);
    return RegSetValueExW(key, (L"v" + std::to_wstring(i)).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

// 0 when another process reads value i as it was written.
int ReadInChild(int i)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Log", 0, KEY_READ, &key);
        std::wstring text(10000, L'\0');
        DWORD size = static_cast<DWORD>(text.size() * 2);
        if (status == ERROR_SUCCESS)
            status = RegQueryValueExW(key, (L"v" + std::to_wstring(i)).c_str(), nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(text.data()), &size);
        ::_exit(status == ERROR_SUCCESS && std::wstring(text.c_str()) == ValueText(i) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

class StoreLogTest : public MachineRootTest {};

TEST_F(StoreLogTest, EachCommitIsReadByAnotherProcessAtOnce)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Log", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Put(key, i), ERROR_SUCCESS);
        EXPECT_EQ(ReadInChild(i), 0);
    }
    RegCloseKey(key);
}

// A writer killed after its commits leaves a log that SQLite takes up whole on the next open, when it reads the log
// again from the file and checks every frame; the file ends at the last frame written.
TEST_F(StoreLogTest, LogOfAKilledWriterHoldsEveryCommitAndNothingMore)
{
    constexpr int kValues = 40;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        HKEY key = nullptr;
        int failures = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Log", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                       &key, nullptr) != ERROR_SUCCESS;
        for (int i = 0; i < kValues && !failures; ++i)
            failures += Put(key, i) != ERROR_SUCCESS;
        (void)!::write(ready[1], failures ? "f" : "k", 1);
        ::pause();  // killed here, its connection still open
        ::_exit(3);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(byte, 'k');

    const std::filesystem::path store = root_ / "registry.db";
    unsigned char header[18] = {};
    std::ifstream(store, std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
    const uint32_t pageSize = header[16] * 256u + header[17] == 1 ? 65536u : header[16] * 256u + header[17];
    const auto logSize = static_cast<int64_t>(std::filesystem::file_size(store.string() + "-wal"));
    EXPECT_GT(logSize, 32);
    EXPECT_EQ((logSize - 32) % (pageSize + 24), 0) << "log of " << logSize << " bytes, pages of " << pageSize;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, data FROM vals ORDER BY id", -1, &read, nullptr), SQLITE_OK);
    int found = 0;
    while (sqlite3_step(read) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
        const std::wstring text = ValueText(found);
        std::string bytes;
        for (const wchar_t c : text)
            bytes += {static_cast<char>(c), '\0'};
        bytes += {'\0', '\0'};
        EXPECT_EQ(name, "v" + std::to_string(found));
        EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(read, 1)), sqlite3_column_bytes(read, 1)),
                  bytes)
            << name;
        ++found;
    }
    sqlite3_finalize(read);
    EXPECT_EQ(found, kValues);
    const std::string verdict = testing_support::Answers(db, "PRAGMA integrity_check");
    sqlite3_close(db);
    EXPECT_EQ(verdict, "ok\n");
}

} // namespace store_log_test
