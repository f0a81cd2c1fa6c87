// Fuzzing harness for what the install loop reads from outside: a medium's identification file checked against a
// linked distribution, the baseline provider's versions list and driver values, and the machine's record of a
// started process. Each input is split at its first two newlines into the three texts. A broken promise aborts,
// so the loop keeps the input.
// Run by hand under the sanitizers: install_media_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "engine/InstallListPreparation.h"
#include "engine/MediaPrompt.h"
#include "platform/win32/host_path.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"
#include "platform/win32/tool_help.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string InstallMediaFuzzPart(const kovo_fuzz::Bytes& input, size_t index)
{
    std::string text(input.begin(), input.end());
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string::npos)
            return std::string();
        start = newline + 1;
    }
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::wstring InstallMediaFuzzWide(const std::string& text)
{
    std::wstring wide;
    for (unsigned char c : text)
        wide += static_cast<wchar_t>(c);
    return wide;
}

}  // namespace

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("install_media_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "drive_c" / "medium");
    std::filesystem::create_directories(root / "processes");
    ::setenv("SETUP_MACHINE_ROOT", root.c_str(), 1);

    CLinkedDistribution linked;
    linked.SetGuid(L"{D0000000-0000-0000-0000-000000000011}");
    linked.SetIdFile(L"sub\\qvdist.id");
    LinkedMediaPrompt prompt;
    prompt.SetLinkedDistribution(&linked, L"C:\\medium");

    std::vector<Bytes> seeds;
    for (const std::string& seed :
         {std::string("[Volume Id]\rExePath=setup.exe\rDistributionGUID={d0000000-0000-0000-0000-000000000011}\r"
                      "Volume=2\n1.0;v2.5\n1 0 /tmp/x.exit\n"),
          std::string("[Volume Id]\rDistributionGUID=\rVolume=-99999999999\nv\n\n18446744073709551615 -1\n"),
          std::string("\nv1.2.3.4.5.6\n99 99 \xff\n")})
        seeds.emplace_back(seed.begin(), seed.end());

    kovo_fuzz::RunMutationLoop("install_media_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [&](const Bytes& input) {
        // The identification file, with its carriage returns as line ends.
        std::string idFile = InstallMediaFuzzPart(input, 0);
        for (char& c : idFile)
            if (c == '\r')
                c = '\n';
        std::filesystem::create_directories(root / "drive_c" / "medium" / "sub");
        std::ofstream(root / "drive_c" / "medium" / "sub" / "qvdist.id", std::ios::binary | std::ios::trunc) << idFile;
        const bool present = prompt.IsMediaPresent();
        if (present && idFile.find("{d0000000-0000-0000-0000-000000000011}") == std::string::npos &&
            idFile.find("{D0000000-0000-0000-0000-000000000011}") == std::string::npos)
            std::abort();

        // The versions list and a driver value: a value listed with its "v" is always needed.
        const std::wstring versions = InstallMediaFuzzWide(InstallMediaFuzzPart(input, 1));
        const size_t v = versions.find(L'v');
        const std::wstring driver = v == std::wstring::npos ? L"" : versions.substr(v + 1, 4);
        BaselineProviderDrivers drivers{versions, 0x0001000000000000ull, 0x0002000000000000ull, 0, 0xFFFF000000000000ull};
        const bool needed = IsBaselineProviderNeeded(drivers, driver, versions);
        if (!driver.empty() && !needed)
            std::abort();

        // A start record for this very process: whatever it holds, reading and listing it must not break.
        std::ofstream(root / "processes" / (std::to_string(::getpid()) + ".started"), std::ios::binary | std::ios::trunc)
            << InstallMediaFuzzPart(input, 2);
        win32::ProcessStartRecord record;
        win32::ReadProcessStartRecord(GetCurrentProcessId(), record);
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            if (entry.szExeFile[259] != 0)
                std::abort();
        CloseHandle(snapshot);
    });
    std::filesystem::remove_all(root);
    return 0;
}
