// Fuzzing harness for install command lines (ParseInstallCommandLine): mutated lines as UTF-8 bytes, widened
// byte by byte, parsed; every accepted line must give back names without '=', blank or quote, and parse the same
// again when written out in quoted form. Usage: install_command_line_fuzz [--seconds N] [--seed N] [--crash-file PATH]
#include "bench/fuzz/mutation_loop.h"
#include "platform/installer/install_command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const auto options = kovo_fuzz::ParseLoopOptions(argc, argv);
    std::vector<kovo_fuzz::Bytes> seeds;
    for (const char* line : {"ADDLOCAL=\"Main,Tools\"    REMOVE=\"Extras\"  INSTALLDIR=\"C:\\Kovo\\\" REBOOT=\"Suppress\" TRANSFORMS=\"a.mst;b.mst\"",
                             "A=\"a \"\"b\"\"\" B=2", "REINSTALL=ALL REINSTALLMODE=omus", "   X=", "P=\"\"\"\"\"\""})
        seeds.emplace_back(line, line + std::char_traits<char>::length(line));
    kovo_fuzz::RunMutationLoop("install_command_line_fuzz", seeds, options, [](const kovo_fuzz::Bytes& input) {
        std::wstring text(input.begin(), input.end());
        auto parsed = msi_service::ParseInstallCommandLine(text);
        if (!parsed)
            return;
        std::wstring written;
        for (const auto& [name, value] : *parsed) {
            if (name.empty() || name.find_first_of(L"= \t\r\n\"") != std::wstring::npos)
                std::abort();
            std::wstring quoted;
            for (wchar_t c : value)
                quoted += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
            written += name + L"=\"" + quoted + L"\" ";
        }
        auto again = msi_service::ParseInstallCommandLine(written);
        if (!again || *again != *parsed)
            std::abort();
    });
    return 0;
}
