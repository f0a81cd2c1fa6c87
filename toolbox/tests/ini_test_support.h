// Shared by the INI library tests: a fresh machine root per test and whole-file byte helpers.
#pragma once

#include "testing/working_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ini_test {

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string DataFile(const char* name) {
    return ReadBytes(std::filesystem::path(KOVO_TEST_SOURCE_DIR) / "data" / name);
}

// A fresh machine root whose C:\ini folder the tests write into; host() is that folder on this host. The code under
// test may move into the machine: the working folder is put back when the test ends.
class MachineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ini-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        ::setenv("SETUP_MACHINE_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(host());
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path host() const { return root_ / "drive_c" / "ini"; }
    std::filesystem::path host(const char* name) const { return host() / name; }
    static std::wstring win(const char* name) { return std::wstring(L"C:\\ini\\") + std::wstring(name, name + std::strlen(name)); }

    std::filesystem::path root_;

private:
    kovo_testing::WorkingDirectoryGuard workingDirectory_;
};

}  // namespace ini_test
