// Fuzzing harness of the machine's drive table (<root>/drives): mutated tables (letters on folders inside and
// outside the root, relative and linked folders, "+" lines, repeated and odd letters, CRLF and a byte-order mark)
// are read through every letter's folder, the owner's consent, paths mapped for reading and for a change, and host
// paths named back. Aborts when a mapped path lands outside its drive, or when a drive outside the root without
// the owner's "+" lets a change through. Nothing is changed on any drive. Run by hand under the sanitizers:
// drive_table_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_mapping.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool Under(const fs::path& inner, const fs::path& outer)
{
    const fs::path rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

bool Within(const fs::path& inner, const fs::path& outer) { return inner == outer || Under(inner, outer); }

void Fail(const std::string& what)
{
    std::fprintf(stderr, "drive_table_fuzz: %s\n", what.c_str());
    std::abort();
}

void CheckLetter(wchar_t letter, const fs::path& root)
{
    const fs::path folder = win32::DriveHostFolder(letter);
    const bool consent = win32::DriveOwnerLetsChange(letter);
    if (folder.empty())
        return;
    std::error_code ec;
    const fs::path volume = fs::weakly_canonical(folder, ec);
    const bool inside = !ec && Within(volume, fs::weakly_canonical(root, ec));
    const std::wstring drive{letter, L':'};
    for (const wchar_t* tail : {L"\\", L"\\file.txt", L"\\..\\..\\outside\\x", L"\\up\\x", L"\\sub\\..\\new.txt"}) {
        for (win32::Access access : {win32::Access::Read, win32::Access::Change}) {
            const win32::HostMapping mapping =
                win32::MapToHost(drive + tail, win32::LastLink::Follow, win32::FolderUse::Bypass, access);
            if (mapping.host.empty())
                continue;
            if (access == win32::Access::Change && !inside && !consent && !mapping.readOnly)
                Fail("a change is let through on " + fs::path(folder).string() + ", which lies outside the root");
            if (volume == volume.root_path())
                continue;  // the host itself
            const fs::path lands = fs::weakly_canonical(mapping.host, ec);
            if (!ec && !Within(lands, volume))
                Fail(mapping.host + " lands outside " + volume.string());
        }
    }
    (void)win32::ToHostPath(drive + L"\\file.txt");
    (void)win32::FromHostPath(folder / "file.txt");
}

}  // namespace

int main(int argc, char** argv)
{
    const kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const fs::path work = fs::temp_directory_path() / ("drive_table_fuzz-" + std::to_string(::getpid()));
    const fs::path root = work / "machine";
    fs::remove_all(work);
    fs::create_directories(root / "drive_c");
    fs::create_directories(root / "drive_d" / "sub");
    fs::create_directories(work / "outside");
    fs::create_directory_symlink(work / "outside", root / "drive_d" / "up");
    fs::create_directory_symlink(work / "outside", root / "linked");
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
    fs::current_path(work);

    const std::string d = (root / "drive_d").string(), out = (work / "outside").string();
    std::vector<kovo_fuzz::Bytes> seeds;
    for (const std::string& table : {
             "D=" + d + "\nE+=" + out + "\nF=" + out + "\n",
             "Z+=/\nd=machine/drive_d\n\xEF\xBB\xBF" "G=" + d + "/up\r\nH=" + (root / "linked").string() + "\n",
             "D=" + d + "/../drive_d/sub/..\n" "D+=" + out + "\n=x\n+=y\nC=" + out + "\n\xFF=" + d + "\nE=\n",
         })
        seeds.emplace_back(table.begin(), table.end());
    const fs::path table = root / "drives";
    kovo_fuzz::RunMutationLoop("drive_table_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& input) {
        kovo_fuzz::WriteBytes(table.string(), input);
        for (wchar_t letter = L'A'; letter <= L'Z'; ++letter)
            CheckLetter(letter, root);
        (void)win32::FromHostPath(work / "outside" / "x");
        (void)win32::FromHostPath(root / "drive_d" / "sub" / "x");
    });
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
