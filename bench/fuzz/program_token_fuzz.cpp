// Fuzzing harness for the program command lines of parts that run their own installer and for the file paths of
// a product installer cache: mutated texts quoted into a folder and read back, and relative paths that must stay
// inside their folder once resolved. A broken promise aborts, so the loop keeps the input.
// Run by hand under the sanitizers: program_token_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "engine/ProductInstallerCache.h"
#include "platform/win32/command_line.h"
#include "platform/win32/path_api.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    // A machine of its own: paths are resolved against a machine root, never the host's default one.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("program_token_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);
    std::vector<Bytes> seeds;
    for (const std::string seed : {"Tools\\Setup.EXE /s", "run.bat x.exe y", "\"a b.cmd\" /q", "  My.exe Tools\\x.exe",
                                   "doc\\..\\a.txt", "..\\..\\x", "a/../../b", "... \\x", "C:x", "\\\\srv\\s"})
        seeds.emplace_back(seed.begin(), seed.end());
    kovo_fuzz::RunMutationLoop("program_token_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [](const Bytes& input) {
        std::wstring text;
        for (auto byte : input)
            text += static_cast<wchar_t>(byte);
        const std::wstring folder = L"C:\\My Part\\";
        const std::wstring quoted = win32::QuoteProgramToken(text, folder);
        // The program read back is the folder and a token of the text, and never a shorter name in the folder.
        const std::vector<std::wstring> arguments = win32::SplitCommandLine(quoted);
        if (quoted.empty() || quoted[0] != L'"' || arguments.empty() || arguments[0].rfind(folder, 0) != 0)
            std::abort();
        if (arguments[0].find(L'"') != std::wstring::npos)
            std::abort();

        if (StaysInsideFolder(text)) {
            const std::wstring base = L"C:\\Cache\\Product";
            const std::wstring resolved = win32::FullWindowsPath(base + L"\\" + text);
            // "." and "a\.." name the folder itself, which is not leaving it.
            if (resolved != base && resolved != base + L"\\" && resolved.compare(0, base.size() + 1, base + L"\\") != 0)
                std::abort();
        }
    });
    std::filesystem::remove_all(root);
    return 0;
}
