// Fuzzing harness of the Windows path mapping: mutated path texts (UTF-16 units) go through the mapping, the
// full-path form, attributes and searches in a machine whose drive holds links out of it. Aborts when a mapped
// path would land outside its drive or share. Run by hand, under the sanitizer build:
//   build-asan/bench/path_fuzz --seconds 60 --seed 1
#include "bench/fuzz/mutation_loop.h"

#include "platform/win32/file_attributes.h"
#include "platform/win32/find_file.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/host_path.h"
#include "platform/win32/path_api.h"
#include "platform/win32/open_folders.h"
#include "platform/win32/path_mapping.h"

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

kovo_fuzz::Bytes Utf16Units(const std::wstring& text)
{
    kovo_fuzz::Bytes bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    return bytes;
}

std::wstring FromUnits(const kovo_fuzz::Bytes& bytes)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

bool Under(const fs::path& inner, const fs::path& outer)
{
    const fs::path rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

// Where a host path ends once every link on it is followed, a dangling last one included.
fs::path Lands(const fs::path& host)
{
    std::error_code ec;
    fs::path at = fs::weakly_canonical(host, ec);
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
        const fs::path target = fs::read_symlink(at, ec);
        at = fs::weakly_canonical(target.is_absolute() ? target : at.parent_path() / target, ec);
    }
    return at;
}

void Check(const std::wstring& text)
{
    // Keeping folders open sends later paths in them the short way, which must land where the long way does.
    // Create comes first: the checked uses after it drop a folder that has moved.
    for (const auto& [last, use] : {std::pair{win32::LastLink::Follow, win32::FolderUse::Create},
                                    std::pair{win32::LastLink::Follow, win32::FolderUse::Keep},
                                    std::pair{win32::LastLink::Follow, win32::FolderUse::Reuse},
                                    std::pair{win32::LastLink::Keep, win32::FolderUse::Reuse},
                                    std::pair{win32::LastLink::Follow, win32::FolderUse::Bypass}}) {
        const win32::HostMapping mapping = win32::MapToHost(text, last, use);
        if (mapping.host.empty()) {
            if (mapping.error == 0) {
                std::fprintf(stderr, "refused without an error\n");
                std::abort();
            }
            continue;
        }
        std::error_code ec;
        const fs::path volume = fs::weakly_canonical(mapping.volume, ec);
        if (volume == volume.root_path())
            continue;  // Z: is the host itself
        if (!mapping.placeChecked) {
            // Such a mapping serves only a create at the folder's place: the kernel's walk to the folder's place
            // (the folder itself opened, so that nothing in it changes) must end inside, or refuse.
            const int fd = mapping.folder->CreateAtPlace(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const fs::path reached = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            ::close(fd);
            if (reached != volume && !Under(reached, volume)) {
                std::fprintf(stderr, "%s lies outside %s\n", reached.c_str(), volume.c_str());
                std::abort();
            }
            continue;
        }
        const fs::path host(mapping.host);
        std::error_code tooLong;
        const fs::file_status hostStatus = fs::symlink_status(host, tooLong);
        if (hostStatus.type() == fs::file_type::none && tooLong == std::errc::filename_too_long)
            continue;  // a name longer than the host allows: no call can reach it, nor say where it would land
        const fs::path lands =
            last == win32::LastLink::Follow ? Lands(host) : fs::weakly_canonical(host.parent_path(), ec) / host.filename();
        if (host != mapping.volume && lands != volume && !Under(lands, volume)) {
            std::fprintf(stderr, "%s lands outside %s\n", lands.c_str(), volume.c_str());
            std::abort();
        }
        if (mapping.folder && mapping.host != (fs::path(mapping.folder->Host()) / mapping.leaf).string()) {
            std::fprintf(stderr, "%s is not %s in its open folder\n", mapping.host.c_str(), mapping.leaf.c_str());
            std::abort();
        }
    }
    (void)win32::FullWindowsPath(text);
    (void)GetFileAttributesW(text.c_str());
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(text.c_str(), &data);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

}  // namespace

int main(int argc, char** argv)
{
    kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const fs::path sentinel = fs::temp_directory_path() / ("path_fuzz_" + std::to_string(::getpid()));
    const fs::path root = sentinel / "machine";
    fs::create_directories(sentinel / "outside");
    fs::create_directories(root / "drive_c" / "work" / "tree" / "deep");
    fs::create_directories(root / "unc" / "server" / "share");
    fs::create_directory_symlink(sentinel / "outside", root / "drive_c" / "work" / "out");
    fs::create_directory_symlink("../../../outside", root / "drive_c" / "work" / "relout");
    fs::create_symlink(sentinel / "outside" / "new.txt", root / "drive_c" / "work" / "dangling.txt");
    fs::create_symlink("loop2", root / "drive_c" / "work" / "loop1");
    fs::create_symlink("loop1", root / "drive_c" / "work" / "loop2");
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
    fs::current_path(root / "drive_c" / "work");

    std::vector<kovo_fuzz::Bytes> seeds;
    for (const wchar_t* text : {
             L"C:\\..\\..\\outside\\new.txt", L"C:..\\registry.db", L"..\\..\\x", L"\\\\server\\share\\..\\..\\x",
             L"\\\\?\\C:\\..\\x", L"\\\\?\\UNC\\server\\share\\x", L"\\\\.\\C:\\work\\..\\..", L"//?/C:/work/out/x",
             L"C:\\work\\out\\victim.txt", L"C:\\work\\relout\\..\\x", L"C:\\work\\dangling.txt",
             L"C:\\work\\loop1\\x", L"Z:\\tmp", L"C:\\work\\tree\\*.txt", L"\\\\.\\PhysicalDrive0",
             L"C:\\work\\tree\\new.txt", L"C:\\WORK\\Tree\\..\\out\\x", L"C:\\work\\tree\\deep\\new.txt",
         })
        seeds.push_back(Utf16Units(text));
    // Now and then C:\work\tree, likely kept open by then, is swapped for a link out of the machine and back, or
    // moved out of the machine with a link to it left (C:\work\tree\deep, kept too, then lies outside unchanged).
    const fs::path tree = root / "drive_c" / "work" / "tree";
    const fs::path movedOut = sentinel / "outside" / "tree";
    unsigned long tried = 0, swapped = 0;
    kovo_fuzz::RunMutationLoop("path_fuzz", seeds, options, [&](const kovo_fuzz::Bytes& input) {
        if (++tried % 64 == 0) {
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(tree, ec))) {
                fs::remove(tree, ec);
                if (fs::exists(movedOut, ec))
                    fs::rename(movedOut, tree, ec);
                else
                    fs::rename(tree.string() + ".real", tree, ec);
            } else if (++swapped % 2 == 0) {
                fs::rename(tree, movedOut, ec);
                fs::create_directory_symlink(movedOut, tree, ec);
            } else {
                fs::rename(tree, tree.string() + ".real", ec);
                fs::create_directory_symlink(sentinel / "outside", tree, ec);
            }
            Check(L"C:\\work\\tree\\deep\\new.txt");
        }
        Check(FromUnits(input));
    });

    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(sentinel, ec);
    return 0;
}
