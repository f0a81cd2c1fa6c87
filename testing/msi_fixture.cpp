// Fixture builders: wixl, msibuild and msiinfo run as child processes on files in the build tree.
#include "testing/msi_fixture.h"

#include "platform/win32/host_path.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kovo_testing {

// Points SETUP_MACHINE_ROOT at a fresh machine folder for the lifetime of this object; the
// destructor puts the earlier value back, so nested fixtures must end in the reverse order of
// their creation.
ScratchFolder::ScratchFolder(const std::string& label)
{
    // Shared by the whole process: with the process id it keeps folders of equal labels apart, so
    // label "a" in process 70 gives a-70-0, then a-70-1 if no other fixture comes between.
    static std::atomic<int> counter{0};
    // Must be read before setenv below replaces the value.
    if (const char* outer = std::getenv("SETUP_MACHINE_ROOT"))
        outerMachineRoot_ = outer;
    std::filesystem::path base = std::filesystem::temp_directory_path() / "kovo-tests";
    std::filesystem::create_directories(base);
    path_ = base / (label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids come round again, so an earlier run may have left a folder of this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_ / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (path_ / "machine").c_str(), 1);
    // The test's files lie on the host drive beside the machine: its owner lets the machine change them.
    std::ofstream(path_ / "machine" / "drives") << "Z+=/\n";
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    // Without an outer machine the variable stays: unset, it would name the user's own machine.
    if (outerMachineRoot_)
        ::setenv("SETUP_MACHINE_ROOT", outerMachineRoot_->c_str(), 1);
}

std::wstring ScratchFolder::WindowsPath(const std::string& name) const
{
    return win32::FromHostPath(path_ / name);
}

// The name may hold subfolders, which are created; an existing file is replaced. The stream closes
// on return, so a tool started afterwards reads the complete bytes.
std::filesystem::path ScratchFolder::Write(const std::string& name, const std::string& bytes) const
{
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

// Values go into the XML as they stand, so markup characters in them must already be escaped.
std::string PackageSource(const PackageSpec& spec)
{
    std::string wxs =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        "  <Product Id=\"" + spec.productCode + "\" Name=\"" + spec.name + "\" Language=\"1033\" Version=\"" + spec.version +
        "\" Manufacturer=\"Kovo\" UpgradeCode=\"" + spec.upgradeCode + "\">\n"
        "    <Package InstallerVersion=\"200\" Compressed=\"yes\" Comments=\"" + spec.comments + "\"/>\n"
        "    <Media Id=\"1\" Cabinet=\"data.cab\" EmbedCab=\"yes\"/>\n";
    for (const auto& [name, value] : spec.properties)
        wxs += "    <Property Id=\"" + name + "\" Value=\"" + value + "\"/>\n";
    wxs += "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
           "      <Directory Id=\"ProgramFilesFolder\">\n"
           "        <Directory Id=\"INSTALLDIR\" Name=\"Fixture\">\n";
    // Counts up once per file and fills the last four hex digits: a start of 0x10 gives ...3A0010,
    // then ...3A0011. Packages whose ranges overlap share component GUIDs.
    int guid = spec.firstComponentGuid;
    for (const auto& file : spec.files) {
        char guidText[64];
        std::snprintf(guidText, sizeof guidText, "{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A%04X}", guid++);
        // The source path is relative, which is why BuildPackage changes into the scratch folder
        // before it runs wixl.
        wxs += "          <Component Id=\"C_" + file.id + "\" Guid=\"" + guidText + "\">\n"
               "            <File Id=\"" + file.id + "\" Name=\"" + file.name + "\" Source=\"src/" + file.name + "\"/>\n"
               "          </Component>\n";
    }
    wxs += "        </Directory>\n      </Directory>\n    </Directory>\n    <Feature Id=\"Main\" Level=\"1\">\n";
    for (const auto& file : spec.files)
        wxs += "      <ComponentRef Id=\"C_" + file.id + "\"/>\n";
    wxs += "    </Feature>\n  </Product>\n</Wix>\n";
    return wxs;
}

// Inside single quotes the shell treats nothing as special but the closing quote, so each quote
// ends the string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Captures standard output only; a caller that wants error text too adds 2>&1 to the command.
std::string RunTool(const std::string& commandLine, int* status)
{
    std::string output;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        if (status) *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, since a child with much output would otherwise block on a
    // full pipe or fail writing to a closed one.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int rc = ::pclose(pipe);
    // An exit code of 1 arrives as 1, while a child ended by a signal has no exit code and gives
    // -1.
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

std::filesystem::path BuildPackage(const ScratchFolder& folder, const std::string& name, const PackageSpec& spec)
{
    for (const auto& file : spec.files)
        folder.Write("src/" + file.name, file.contents);
    std::string source = name + ".wxs";
    folder.Write(source, PackageSource(spec));
    std::filesystem::path package = folder.Path() / name;
    int status = 0;
    std::string log = RunTool("cd " + ShellQuote(folder.Path().string()) + " && wixl -o " + ShellQuote(name) + " " +
                              ShellQuote(source) + " 2>&1", &status);
    // A non-fatal check, because the fatal gtest assertions cannot be used in a function that
    // returns a value; the caller gets an empty path instead.
    EXPECT_EQ(status, 0) << "wixl failed: " << log;
    if (status != 0)
        return {};
    return package;
}

// Neither error text nor exit status is passed on, so a failed export shows only in the returned
// text.
std::string ExportWithMsiinfo(const std::filesystem::path& package, const std::string& table)
{
    return RunTool("msiinfo export " + ShellQuote(package.string()) + " " + ShellQuote(table) + " 2>/dev/null");
}

} // namespace kovo_testing
