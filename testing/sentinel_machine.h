// A machine root inside a sentinel folder, for calls given hostile paths: canary files beside the root and in
// its parent, folders and links that lead out of the drives, and a record of everything outside the drives
// (names, kinds, sizes, times, link texts) to compare before and after each call.
#pragma once

#include "platform/win32/host_path.h"
#include "platform/win32/path_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class SentinelMachine : public ::testing::Test {
protected:
    // sentinel/            x.txt, outside/{victim.txt, deep/file.txt}
    //   box/               x.txt, registry.db beside the root
    //     machine/         the root: registry.db, drive_c, unc/server/share
    void SetUp() override
    {
        namespace fs = std::filesystem;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        sentinel_ = fs::temp_directory_path() /
                    ("sentinel_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        fs::remove_all(sentinel_);
        box_ = sentinel_ / "box";
        root_ = box_ / "machine";
        fs::create_directories(root_);
        Write(sentinel_ / "x.txt", "parent canary");
        Write(box_ / "x.txt", "beside canary");
        Write(box_ / "registry.db", "not the machine's");
        Write(root_ / "registry.db", "the machine's own store");
        Write(root_ / "x.txt", "the root's own file");
        fs::create_directories(sentinel_ / "outside" / "deep");
        Write(sentinel_ / "outside" / "victim.txt", "victim");
        Write(sentinel_ / "outside" / "deep" / "file.txt", "deep victim");
        hostDirectory_ = fs::current_path();
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        ResetDrives();
        before_ = OutsideTree();
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::current_path(hostDirectory_, ec);
        ::unsetenv("SETUP_MACHINE_ROOT");
        std::filesystem::remove_all(sentinel_, ec);
    }

    // Puts the drives back as they were: C:\work with files, folders and links, and \\server\share.
    void ResetDrives()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::current_path(hostDirectory_, ec);
        // The drive folders stay, so that the root's own entry keeps its time; only what they hold goes.
        for (const fs::path& top : {root_ / "drive_c", root_ / "unc"}) {
            fs::create_directories(top, ec);
            for (const auto& entry : fs::directory_iterator(top, ec))
                fs::remove_all(entry.path(), ec);
        }
        win32::EnsureMachineLayout();
        const fs::path c = root_ / "drive_c";
        fs::create_directories(c / "work" / "sub");
        fs::create_directories(c / "work" / "tree" / "inner");
        Write(c / "x.txt", "[Section]\nKey=drive root file\n");
        Write(c / "work" / "src.txt", "source");
        Write(c / "work" / "x.txt", "[Section]\nKey=work file\n");
        Write(c / "work" / "tree" / "inner" / "leaf.txt", "leaf");
        // Links out of the drive, absolute and relative, to a folder, a file and a file not there yet.
        fs::create_directory_symlink(sentinel_ / "outside", c / "work" / "out");
        fs::create_directory_symlink("../../../../outside", c / "work" / "relout");
        fs::create_symlink(sentinel_ / "outside" / "victim.txt", c / "work" / "outfile.txt");
        fs::create_symlink(sentinel_ / "outside" / "new.txt", c / "work" / "dangling.txt");
        fs::create_directory_symlink(root_, c / "work" / "machine");
        fs::create_symlink("loop2", c / "work" / "loop1");
        fs::create_symlink("loop1", c / "work" / "loop2");
        // A link that stays on the drive.
        fs::create_directory_symlink(c / "work" / "tree", c / "work" / "inlink");
        const fs::path share = root_ / "unc" / "server" / "share";
        fs::create_directories(share / "dir");
        Write(share / "x.txt", "[Section]\nKey=share file\n");
        fs::current_path(c / "work");
    }

    struct Entry {
        char kind;  // d folder, f file, l link
        uintmax_t size;
        int64_t modified;
        std::string linkText;
        bool operator==(const Entry&) const = default;
    };

    // Everything in the sentinel folder but the machine's drive and share folders.
    std::map<std::string, Entry> OutsideTree() const
    {
        namespace fs = std::filesystem;
        std::map<std::string, Entry> tree;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(sentinel_, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const fs::path& p = it->path();
            if (p == root_ / "drive_c" || p == root_ / "unc") {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0)
                continue;
            Entry e{S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'f', S_ISREG(st.st_mode) ? uintmax_t(st.st_size) : 0,
                    int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, ""};
            if (e.kind == 'l')
                e.linkText = fs::read_symlink(p, ec).string();
            tree[p.lexically_relative(sentinel_).string()] = e;
        }
        return tree;
    }

    // Fails the test with the first difference from the record taken at the start.
    void ExpectOutsideUntouched(const std::wstring& what) const
    {
        const auto now = OutsideTree();
        if (now == before_)
            return;
        for (const auto& [name, entry] : before_) {
            const auto found = now.find(name);
            EXPECT_TRUE(found != now.end() && found->second == entry) << name << " changed or went: " << ToText(what);
        }
        for (const auto& [name, entry] : now)
            EXPECT_TRUE(before_.count(name)) << name << " appeared: " << ToText(what);
    }

    static std::string ToText(const std::wstring& text) { return win32::ToUtf8(text); }

    static void Write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

    std::filesystem::path sentinel_, box_, root_, hostDirectory_;
    std::map<std::string, Entry> before_;
};
