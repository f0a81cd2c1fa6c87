// File names in cabinets: what FCI stores for names in the ANSI code page or flagged as UTF-8 (bytes and flag
// agree, as gcab and our own reader see them), what gcab makes of hostile names, and what FDI hands its caller
// for a cabinet gcab wrote with UTF-8 names.
#include "platform/cabinet/cabinet_header.h"
#include "platform/cabinet/fci.h"
#include "platform/cabinet/fdi.h"
#include "host_file_callbacks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace cabinet_names {

namespace fs = std::filesystem;

std::string ReadHost(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns only what the command prints: its exit status is dropped, so callers must judge by the
// output. The folder goes into single quotes, so its path must not contain one.
std::string Shell(const fs::path& folder, const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(("cd '" + folder.string() + "' && TZ=UTC " + command).c_str(), "r");
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    return out;
}

// Host files for FCI; the attributes get-open-info answers come from the context.
struct Host {
    fs::path dir;
    USHORT attributes = 0;
    int temps = 0;
};
// The counter gives each temporary file of a fixture its own name, so that several can be open at
// once.
BOOL TempFile(char* buffer, int size, void* pv)
{
    auto* host = static_cast<Host*>(pv);
    std::snprintf(buffer, size, "%s/temp%d", host->dir.c_str(), host->temps++);
    return TRUE;
}
// FCI reports each file it has placed in the cabinet here; 0 lets it go on, where -1 would stop
// it.
int Placed(PCCAB, char*, LONG, BOOL, void*) { return 0; }
// FCI reads the source through the handle returned here. The date is packed with the years since
// 1980 from bit 9, the month from bit 5 and the day below: 44, 3 and 7 give 22528 + 96 + 7 =
// 22631.
INT_PTR OpenInfo(char* name, USHORT* date, USHORT* time, USHORT* attributes, int* err, void* pv)
{
    *date = (44 << 9) | (3 << 5) | 7;
    *time = 0;
    *attributes = static_cast<Host*>(pv)->attributes;
    return host_file_callbacks::Open(name, _O_RDONLY, 0, err, pv);
}

class CabinetNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart, and what an earlier
        // run left under the same id is removed first.
        host_.dir = fs::path(::testing::TempDir()) / ("cabinet-names-" + std::to_string(::getpid()));
        fs::remove_all(host_.dir);
        fs::create_directories(host_.dir / "x");
        std::ofstream(host_.dir / "source", std::ios::binary) << "payload";
    }
    void TearDown() override { fs::remove_all(host_.dir); }

    HFCI Create()
    {
        CCAB parameters{};
        // The largest limits keep FCI from starting another cabinet or folder on account of size,
        // so all the names land in one names.cab.
        parameters.cb = parameters.cbFolderThresh = 0xFFFFFFFF;
        std::snprintf(parameters.szCabPath, sizeof parameters.szCabPath, "%s/", host_.dir.c_str());
        std::snprintf(parameters.szCab, sizeof parameters.szCab, "names.cab");
        return FCICreate(&erf_, Placed, host_file_callbacks::Alloc, host_file_callbacks::Free, host_file_callbacks::Open,
                         host_file_callbacks::Read, host_file_callbacks::Write, host_file_callbacks::Close,
                         host_file_callbacks::Seek, host_file_callbacks::Delete, TempFile, &parameters,
                         &host_);
    }
    // The name is taken by value because FCIAddFile wants a writable buffer. The attributes must
    // be in host_ before the call, since OpenInfo fetches them from there while it runs.
    BOOL Add(HFCI hfci, std::string name, USHORT attributes)
    {
        host_.attributes = attributes;
        std::string source = (host_.dir / "source").string();
        return FCIAddFile(hfci, source.data(), name.data(), FALSE, nullptr, nullptr, OpenInfo, tcompTYPE_MSZIP);
    }
    // The cabinet's file entries as our reader takes them from the bytes.
    std::vector<cabinet::CabinetFileEntry> Entries(const fs::path& cab)
    {
        const std::string bytes = ReadHost(cab);
        cabinet::CabinetDirectory directory;
        // The offset is compared first, so that the subtraction after it cannot wrap below zero.
        const auto read = [&](uint32_t offset, void* buffer, uint32_t count) {
            if (offset > bytes.size() || count > bytes.size() - offset) return false;
            std::memcpy(buffer, bytes.data() + offset, count);
            return true;
        };
        // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(cabinet::ReadCabinetDirectory(read, directory), cabinet::HeaderResult::Ok);
        return directory.files;
    }

    // FCI gets the addresses of both members in Create, so a context must be destroyed before the
    // fixture goes.
    Host host_;
    ERF erf_{};
};

TEST_F(CabinetNames, NamesAreStoredInUtf8WithTheFlagUnlessPlainAscii)
{
    struct Case {
        const char* what;
        std::string given;
        USHORT flag;         // _A_NAME_IS_UTF when the caller's name is UTF-8
        std::string stored;  // the bytes in the cabinet
    };
    // The unflagged names are read as code page 1252: byte E9 is U+00E9 and becomes C3 A9, while
    // byte 80 is the euro sign U+20AC and becomes E2 82 AC. Names that climb out of the folder are
    // expected to be stored unchanged; keeping them inside is the extractor's task, checked
    // further down.
    const Case cases[] = {
        {"plain ASCII", "plain.txt", 0, "plain.txt"},
        {"plain ASCII flagged", "flagged.txt", _A_NAME_IS_UTF, "flagged.txt"},
        {"Latin-1 in the ANSI code page", "caf\xe9.txt", 0, "caf\xc3\xa9.txt"},
        {"Latin-1 in UTF-8", "na\xc3\xafve.txt", _A_NAME_IS_UTF, "na\xc3\xafve.txt"},
        {"euro sign of 1252", "\x80.txt", 0, "\xe2\x82\xac.txt"},
        {"CJK in UTF-8", "\xe6\x96\x87\xe6\x9b\xb8.txt", _A_NAME_IS_UTF, "\xe6\x96\x87\xe6\x9b\xb8.txt"},
        {"a folder", "sub\\\xe9t\xe9.txt", 0, "sub\\\xc3\xa9t\xc3\xa9.txt"},
        {"a parent folder", "..\\up.txt", 0, "..\\up.txt"},
        {"an absolute path", "\\abs.txt", 0, "\\abs.txt"},
        {"a deep escape", "a\\..\\..\\..\\deep.txt", 0, "a\\..\\..\\..\\deep.txt"},
    };
    HFCI hfci = Create();
    ASSERT_NE(hfci, nullptr);
    for (const Case& c : cases)
        ASSERT_TRUE(Add(hfci, c.given, c.flag)) << c.what;
    // A name flagged as UTF-8 that is not: refused, nothing added.
    EXPECT_FALSE(Add(hfci, "caf\xe9.txt", _A_NAME_IS_UTF));
    // The refusal is reported as a failure to open the source, although the source file itself is
    // there.
    EXPECT_EQ(erf_.erfOper, FCIERR_OPEN_SRC);
    ASSERT_TRUE(FCIFlushCabinet(hfci, FALSE, nullptr, nullptr)) << erf_.erfOper;
    ASSERT_TRUE(FCIDestroy(hfci));

    const auto entries = Entries(host_.dir / "names.cab");
    // The equal count also shows that the refused name left no entry, and it keeps cases[i] within
    // the table below.
    ASSERT_EQ(entries.size(), std::size(cases));
    std::string listed;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Case& c = cases[i];
        // The expected flag follows from the stored bytes, not from what the caller passed:
        // flagged.txt was given with the flag but is plain ASCII, so it must come back without it.
        const bool ascii = std::all_of(c.stored.begin(), c.stored.end(), [](char ch) { return (ch & 0x80) == 0; });
        EXPECT_EQ(entries[i].name, c.stored) << c.what;
        EXPECT_EQ(entries[i].attributes & _A_NAME_IS_UTF, ascii ? 0 : _A_NAME_IS_UTF) << c.what;
        listed += c.stored + "\n";
    }
    // Only the first field of each line is the name; cutting at the space works because none of
    // the names contains one.
    EXPECT_EQ(Shell(host_.dir, "gcab -l names.cab | cut -d' ' -f1"), listed);

    // gcab restores every file with its name, and none outside the folder it extracts to.
    Shell(host_.dir, "gcab -x -C x names.cab");
    EXPECT_EQ(ReadHost(host_.dir / "x" / "caf\xc3\xa9.txt"), "payload");
    EXPECT_EQ(ReadHost(host_.dir / "x" / "\xe6\x96\x87\xe6\x9b\xb8.txt"), "payload");
    // The backslash in the stored name separates folders, so this file lands in a folder of its
    // own below x.
    EXPECT_EQ(ReadHost(host_.dir / "x" / "sub" / "\xc3\xa9t\xc3\xa9.txt"), "payload");
    for (const char* escaped : {"up.txt", "abs.txt", "deep.txt"}) {
        EXPECT_FALSE(fs::exists(host_.dir / escaped)) << escaped;
        EXPECT_FALSE(fs::exists(host_.dir.parent_path() / escaped)) << escaped;
        EXPECT_FALSE(fs::exists(fs::path("/") / escaped)) << escaped;
    }
}

// FDI's side, with no context of its own: each file goes to the next numbered host file of the folder.
struct Extraction {
    fs::path folder;
    std::vector<std::string> seen;  // name and flag as notified
    int files = 0;
};
// FdiNotify writes through this pointer, so it must be set before FDICopy runs; the test clears it
// afterwards because it points at a local.
Extraction* extraction = nullptr;

// FDI's callbacks carry neither an error number nor a context, so these wrappers fill in the extra
// arguments that the shared host callbacks take.
INT_PTR FdiOpen(char* name, int oflag, int) { int err = 0; return host_file_callbacks::Open(name, oflag, 0, &err, nullptr); }
UINT FdiRead(INT_PTR hf, void* memory, UINT cb) { return host_file_callbacks::Read(hf, memory, cb, nullptr, nullptr); }
UINT FdiWrite(INT_PTR hf, void* memory, UINT cb) { return host_file_callbacks::Write(hf, memory, cb, nullptr, nullptr); }
int FdiClose(INT_PTR hf) { return ::close(static_cast<int>(hf)); }
LONG FdiSeek(INT_PTR hf, LONG dist, int type) { return static_cast<LONG>(::lseek(static_cast<int>(hf), dist, type)); }
// For a file to copy, the returned handle is where FDI writes its data, and FDI hands it back in
// hf to be closed here. A failed close returns FALSE, which stops the copy with
// FDIERROR_TARGET_FILE. The other notifications need no action and get 0.
INT_PTR FdiNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION n)
{
    if (type == fdintCOPY_FILE) {
        extraction->seen.push_back(std::string(n->psz1) + ((n->attribs & _A_NAME_IS_UTF) ? " utf-8" : ""));
        // Numbered files keep the check of the contents apart from how the host treats the names:
        // the first file notified goes to "0", the next to "1".
        const std::string path = (extraction->folder / std::to_string(extraction->files++)).string();
        return FdiOpen(const_cast<char*>(path.c_str()), _O_CREAT | _O_RDWR | _O_TRUNC, 0);
    }
    if (type == fdintCLOSE_FILE_INFO) return FdiClose(n->hf) == 0 ? TRUE : FALSE;
    return 0;
}

TEST_F(CabinetNames, Utf8NamesOfACabinetGcabWroteReachTheCallerWithTheirFlag)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"caf\xc3\xa9.txt", "coffee"}, {"\xe6\x96\x87\xe6\x9b\xb8.txt", "document"}, {"plain.txt", "plain"}};
    fs::create_directories(host_.dir / "g");
    std::string names;
    for (const auto& [name, bytes] : files) {
        std::ofstream(host_.dir / "g" / name, std::ios::binary) << bytes;
        names += " '" + name + "'";
    }
    // Shell drops the exit status, so "made" stands in for it: echo runs only if gcab succeeded,
    // and the exact comparison also requires that gcab printed nothing.
    ASSERT_EQ(Shell(host_.dir / "g", "gcab -c -z ../gcab.cab" + names + " && echo made"), "made\n");

    Extraction seen;
    seen.folder = host_.dir / "x";
    extraction = &seen;
    HFDI hfdi = FDICreate(host_file_callbacks::Alloc, host_file_callbacks::Free, FdiOpen, FdiRead, FdiWrite, FdiClose, FdiSeek, cpu80386, &erf_);
    ASSERT_NE(hfdi, nullptr);
    // FDICopy takes writable strings and joins folder and name as they are, hence the closing
    // slash.
    std::string cabinet = "gcab.cab", folder = host_.dir.string() + "/";
    EXPECT_TRUE(FDICopy(hfdi, cabinet.data(), folder.data(), 0, FdiNotify, nullptr, nullptr)) << erf_.erfOper;
    EXPECT_TRUE(FDIDestroy(hfdi));
    extraction = nullptr;

    EXPECT_EQ(seen.seen, (std::vector<std::string>{"caf\xc3\xa9.txt utf-8", "\xe6\x96\x87\xe6\x9b\xb8.txt utf-8",
                                                   "plain.txt"}));
    // The index serves as the file name because FdiNotify numbers the files in cabinet order,
    // which is expected to be the order given to gcab.
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadHost(host_.dir / "x" / std::to_string(i)), files[i].second) << files[i].first;
}

}  // namespace cabinet_names
