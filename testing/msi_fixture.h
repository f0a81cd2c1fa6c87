// Real installer packages for tests: small .wxs sources built with wixl into a fresh folder of the
// build tree, and the msitools command-line tools to cross-check what the code under test wrote.
#pragma once

#include "testing/working_directory.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kovo_testing {

// A fresh folder that is removed with the object; also the machine root of the test
// (SETUP_MACHINE_ROOT points at <folder>/machine while the object lives). The working folder and the machine
// root the object found are the process's again when it goes, so that nothing after it writes into a removed folder.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& label);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The Windows path of a file in the folder (the host's / is drive Z:).
    std::wstring WindowsPath(const std::string& name) const;
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const;

private:
    WorkingDirectoryGuard workingDirectory_;
    std::optional<std::string> outerMachineRoot_;
    std::filesystem::path path_;
};

struct PackageFile {
    std::string id;         // File and Component key
    std::string name;       // installed file name
    std::string contents;
};

struct PackageSpec {
    std::string productCode = "{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}";
    std::string upgradeCode = "{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1002}";
    std::string name = "Fixture";
    std::string version = "1.0.0";
    std::string comments = "fixture package";
    std::map<std::string, std::string> properties;
    std::vector<PackageFile> files{{"F1", "one.txt", "one\n"}};
    // The last four hex digits of the first component's GUID, one more for each further file: packages installed
    // side by side need components of their own.
    int firstComponentGuid = 0x100;
};

// The .wxs text of a package with the given properties and one component per file.
std::string PackageSource(const PackageSpec& spec);

// Builds <folder>/<name> with wixl from the package source (its files are written beside it first).
// Fails the current test (and returns an empty path) when wixl fails.
std::filesystem::path BuildPackage(const ScratchFolder& folder, const std::string& name, const PackageSpec& spec = {});

// Runs a command line through the shell and answers its standard output; `status` gets the exit code.
std::string RunTool(const std::string& commandLine, int* status = nullptr);

// What `msiinfo export <package> <table>` prints (the idt text of the table).
std::string ExportWithMsiinfo(const std::filesystem::path& package, const std::string& table);

// Single-quoted for the shell.
std::string ShellQuote(const std::string& text);

} // namespace kovo_testing
