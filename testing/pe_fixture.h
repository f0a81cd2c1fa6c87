// Real Windows PE DLLs for tests, built at test time with the mingw binutils from a resource script
// (UTF-8) and an optional list of exported function names. Header-only so any test executable can use it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovo_testing {

// Builds <folder>/<name> from the resource script and exports; throws std::runtime_error when a tool fails.
// With relocations the DLL gets a relocated data word, so the linker puts a .reloc section after .rsrc.
inline std::filesystem::path BuildPeDll(const std::filesystem::path& folder, const std::string& name,
                                        const std::string& resourceScript,
                                        const std::vector<std::string>& exports = {}, bool relocations = false)
{
    namespace fs = std::filesystem;
    const fs::path work = folder / (name + ".parts");
    fs::create_directories(work);
    auto write = [&](const std::string& file, const std::string& text) {
        std::ofstream(work / file, std::ios::binary) << text;
    };
    auto run = [](const std::string& command) {
        if (std::system((command + " 2>&1").c_str()) != 0)
            throw std::runtime_error("fixture command failed: " + command);
    };
    std::string inputs;
    if (!resourceScript.empty()) {
        write("res.rc", resourceScript);
        run("i686-w64-mingw32-windres --preprocessor=cat -c 65001 '" + (work / "res.rc").string() + "' -O coff -o '" +
            (work / "res.o").string() + "'");
        inputs += " '" + (work / "res.o").string() + "'";
    }
    if (!exports.empty() || relocations) {
        std::string assembly = relocations ? ".data\nself: .long self\n.text\n" : ".text\n";
        std::string definitions = "EXPORTS\n";
        for (const auto& symbol : exports) {
            assembly += ".globl _" + symbol + "\n_" + symbol + ":\n ret\n";
            definitions += symbol + "\n";
        }
        write("code.s", assembly);
        run("i686-w64-mingw32-as '" + (work / "code.s").string() + "' -o '" + (work / "code.o").string() + "'");
        inputs += " '" + (work / "code.o").string() + "'";
        if (!exports.empty()) {
            write("exports.def", definitions);
            inputs += " '" + (work / "exports.def").string() + "'";
        }
    }
    const fs::path output = folder / name;
    run("i686-w64-mingw32-ld --dll -e 0 -o '" + output.string() + "'" + inputs);
    fs::remove_all(work);
    return output;
}

// A resource-script string literal: quotes doubled, as the resource compiler reads them.
inline std::string RcQuote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace kovo_testing
