// Helpers of the install tests: packages built with wixl (and finished with msibuild where wixl writes a
// column wrongly), and a whole-machine snapshot (files with their bytes, registry values with their types,
// the product store with its published components and registered users) that two stages of a test compare.
#pragma once

#include "platform/installer/msi_install_api.h"
#include "platform/installer/msi_service_api.h"
#include "platform/installer/product_store.h"
#include "platform/win32/clock.h"
#include "platform/win32/host_path.h"
#include "platform/win32/registry.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace install_test {

// The build applies productCode and version through the package source, readme through the files
// on disk, and compressed and extraRows through the msibuild step. The UpgradeCode in the source
// is fixed, so two packages with different product codes or versions still belong to the same
// upgrade family.
struct RoundTripOptions {
    std::string productCode = "{5A1C0001-0000-4000-8000-000000000001}";
    std::string version = "1.0.0";
    std::string readme = "read me\n";
    bool compressed = false;     // false: files beside the package, marked uncompressed
    // Appended as is to a shell command, after the built-in edits. It has to begin with a space,
    // and backticks inside its double quotes need a backslash, as CustomActionRows does it.
    std::string extraRows;       // more msibuild -q arguments
};

// Splices only productCode and version into the XML, with no escaping, so both must be valid
// attribute text. The File elements name paths under src/, relative to the folder wixl runs in.
inline std::string RoundTripSource(const RoundTripOptions& options)
{
    // The text is the same for both package forms: it always asks for an embedded cabinet, and the
    // uncompressed form comes from a later edit of the File table. Path and Blob are plain strings
    // here and get their real registry types from msibuild. In List, [~] is the Windows Installer
    // separator that makes a multi-string of "one" and "two".
    return R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id=")" + options.productCode + R"(" Name="Round Trip" Language="1033" Version=")" + options.version + R"(" Manufacturer="Kovo" UpgradeCode="{5A1C0001-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes" DiskPrompt="Round Trip Disk 1"/>
    <Property Id="ALLUSERS" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Round Trip">
          <Directory Id="LOGDIR" Name="logs"/>
          <Component Id="Main" Guid="{5A1C0001-0000-4000-8000-000000000010}">
            <File Id="readme" Name="readme.txt" Source="src/readme.txt" KeyPath="yes"/>
            <File Id="data" Name="data.bin" Source="src/data.bin"/>
            <RegistryValue Root="HKLM" Key="Software\Kovo\Round Trip" Name="Text" Value="hello [ProductName]" Type="string"/>
            <RegistryValue Root="HKLM" Key="Software\Kovo\Round Trip" Name="Count" Value="42" Type="integer"/>
            <RegistryValue Root="HKLM" Key="Software\Kovo\Round Trip" Name="Path" Value="[INSTALLDIR]bin" Type="string"/>
            <RegistryValue Root="HKLM" Key="Software\Kovo\Round Trip" Name="Blob" Value="0102FF" Type="string"/>
            <RegistryValue Root="HKLM" Key="Software\Kovo\Round Trip" Name="List" Value="one[~]two" Type="string"/>
            <Shortcut Id="ReadmeShortcut" Directory="ProgramMenuDir" Name="Read Me" Target="[INSTALLDIR]readme.txt" Arguments="/view" WorkingDirectory="INSTALLDIR"/>
          </Component>
          <Component Id="Extra" Guid="{5A1C0001-0000-4000-8000-000000000011}">
            <File Id="extra" Name="extra.txt" Source="src/extra.txt" KeyPath="yes"/>
            <RegistryValue Root="HKCU" Key="Software\Kovo\Round Trip Extra" Name="On" Value="1" Type="integer"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Directory Id="ProgramMenuDir" Name="Round Trip"/>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="Main"/>
      <Feature Id="Addon" Level="1">
        <ComponentRef Id="Extra"/>
      </Feature>
    </Feature>
  </Product>
</Wix>
)";
}

// A repeatable pattern, so the copy packed by wixl and the copy beside the package hold the same
// bytes. The values run 3, 10, 17 and so on; at i = 36 the value is 255, and at i = 37 it wraps
// from 262 to 6. With 3000 bytes it is over the 400 byte limit of SnapshotBytes and shows there as
// size and hash.
inline std::string DataBytes()
{
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

// Builds <folder>/<name>/rt.msi; uncompressed packages get their files at <folder>/<name>/Round Trip/.
inline std::filesystem::path BuildRoundTripPackage(const kovo_testing::ScratchFolder& folder, const std::string& name,
                                                   const RoundTripOptions& options = {})
{
    // The src files are the input of wixl and must exist under these names before it runs.
    std::string base = name + "/";
    folder.Write(base + "src/readme.txt", options.readme);
    folder.Write(base + "src/data.bin", DataBytes());
    folder.Write(base + "src/extra.txt", "extra\n");
    folder.Write(base + "rt.wxs", RoundTripSource(options));
    std::string dir = kovo_testing::ShellQuote((folder.Path() / name).string());
    // In the Registry table the prefix #% means an expandable string and #x means binary data. The
    // CreateFolder row gives the logs folder, which holds no file, a reason to be created, and the
    // two sequence rows make the folder actions run, removal before creation. The doubled
    // backslashes leave \` in the command, which keeps the shell from taking a backtick inside
    // double quotes as command substitution.
    std::string fix =
        " -q \"UPDATE \\`Registry\\` SET \\`Value\\`='#%[INSTALLDIR]bin' WHERE \\`Name\\`='Path'\""
        " -q \"UPDATE \\`Registry\\` SET \\`Value\\`='#x0102FF' WHERE \\`Name\\`='Blob'\""
        " -q \"INSERT INTO \\`CreateFolder\\` (\\`Directory_\\`, \\`Component_\\`) VALUES ('LOGDIR', 'Main')\""
        " -q \"UPDATE \\`Media\\` SET \\`VolumeLabel\\`='RT1'\""
        " -q \"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Sequence\\`) VALUES ('RemoveFolders', 3600)\""
        " -q \"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Sequence\\`) VALUES ('CreateFolders', 3700)\"";
    // 8704 is 8192 (not compressed) plus 512 (vital). The update has no WHERE clause, so it marks
    // each row of the File table.
    if (!options.compressed)
        fix += " -q \"UPDATE \\`File\\` SET \\`Attributes\\`=8704\"";
    // Placed last, so a test's own statements come after the edits above and can build on them or
    // replace their values.
    fix += options.extraRows;
    int status = 0;
    // The && keeps msibuild from running on a package that wixl failed to make, and both tools
    // send their error output into the log that is shown on failure.
    std::string log = kovo_testing::RunTool("cd " + dir + " && wixl -o rt.msi rt.wxs 2>&1 && msibuild rt.msi" + fix + " 2>&1", &status);
    // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that returns a
    // value. The path is therefore returned even when the build failed.
    EXPECT_EQ(status, 0) << log;
    // The folder name repeats the Name of INSTALLDIR, and the bytes must equal those under src/,
    // since the File table was filled from that copy.
    if (!options.compressed) {
        folder.Write(base + "Round Trip/readme.txt", options.readme);
        folder.Write(base + "Round Trip/data.bin", DataBytes());
        folder.Write(base + "Round Trip/extra.txt", "extra\n");
    }
    return folder.Path() / name / "rt.msi";
}

inline std::wstring Wide(const std::filesystem::path& path)
{
    return win32::FromHostPath(path);
}

// Two lower-case digits per byte, high half first: the bytes 01 02 FF give "0102ff". A size of
// zero gives an empty string.
inline std::string HexText(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// A file's bytes as they show in a snapshot: the text itself when short and printable, else size and hash.
inline std::string SnapshotBytes(const std::string& bytes)
{
    // A tab, a zero byte or a byte of 128 and above makes the whole content count as binary. Empty
    // content passes the test and shows as a pair of quotes.
    bool printable = bytes.size() <= 400 && std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c >= 32 && c < 127) || c == '\n' || c == '\r'; });
    if (printable) {
        std::string shown;
        // Line breaks are spelled out so that each file stays on one snapshot line: "read me" with
        // its newline shows as "read me\n" in quotes.
        for (char c : bytes)
            shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
        return "\"" + shown + "\"";
    }
    // Each byte is mixed in by xor and then a multiplication that wraps at 64 bits, so the order
    // of bytes matters as well as their values.
    uint64_t hash = 1469598103934665603ull;
    // Unsigned, so that bytes of 128 and above are not sign-extended into the upper bits of the
    // hash.
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    std::ostringstream out;
    // The size is written before std::hex takes effect and so stays decimal; only the hash is in
    // hex.
    out << bytes.size() << " bytes, fnv " << std::hex << hash;
    return out.str();
}

// Appends one line for the key, one for each value, then does the same for the subkeys by calling
// itself. A key that cannot be opened adds nothing. The key line appears even without values, so
// an empty key left behind by an uninstall is visible.
inline void SnapshotKey(HKEY hive, const std::wstring& hiveName, const std::wstring& path, std::vector<std::string>& lines)
{
    HKEY key = nullptr;
    // The 64-bit view is asked for explicitly, so 32-bit entries show under their WOW6432Node
    // paths.
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    // An empty path means the root of the hive, which shows as "HKLM" without a trailing
    // backslash.
    std::wstring full = hiveName + (path.empty() ? L"" : L"\\" + path);
    lines.push_back("key " + win32::ToUtf8(full));
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        // Reset on each round, because the call takes nameLength as the buffer's capacity and
        // overwrites it with the length of the name.
        DWORD nameLength = 512, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        // The buffer is zero-filled and larger than the data, so strings stored without a
        // terminator still end. A value of size 0 gets 8 zero bytes, enough to be read as an empty
        // string or as a zero number.
        std::vector<unsigned char> data(size * 2 + 8);
        DWORD cb = size;
        RegQueryValueExW(key, name, nullptr, &type, data.data(), &cb);
        std::string shown;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            shown = (type == REG_SZ ? "sz " : "expand ") + win32::ToUtf8(reinterpret_cast<const wchar_t*>(data.data()));
        } else if (type == REG_MULTI_SZ) {
            shown = "multi";
            const wchar_t* item = reinterpret_cast<const wchar_t*>(data.data());
            // cb counts bytes and used counts 16-bit units, hence the division by 2. The list
            // "one", "two" takes 9 units: used goes 0, 4, 8, and at 8 the empty item ends the
            // loop, giving "multi [one] [two]". The step to used comes first because it needs the
            // length of the item before the pointer moves on.
            for (size_t used = 0; *item && used < cb / 2; used += wcslen(item) + 1, item += wcslen(item) + 1)
                shown += " [" + win32::ToUtf8(item) + "]";
        } else if (type == REG_DWORD) {
            uint32_t value = 0;
            std::memcpy(&value, data.data(), 4);
            shown = "dword " + std::to_string(value);
        } else {
            // Other types keep their number, so a change of type alone shows up too. Binary data
            // 01 02 FF reads "type3 0102ff".
            shown = "type" + std::to_string(type) + " " + HexText(data.data(), cb);
        }
        // The default value of a key has an empty name and shows as [].
        lines.push_back("value " + win32::ToUtf8(full) + " [" + win32::ToUtf8(std::wstring(name, nameLength)) + "] " + shown);
    }
    // The names are gathered first and the key is closed before going down, so the recursion holds
    // no chain of open handles.
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Registry key names have at most 255 characters, so 256 leaves room for the terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const auto& subkey : subkeys)
        SnapshotKey(hive, hiveName, path.empty() ? subkey : path + L"\\" + subkey, lines);
}

// The machine as sorted lines: drive C's folders and files, the registry, the product store.
inline std::vector<std::string> MachineSnapshot()
{
    std::vector<std::string> lines;
    std::filesystem::path drive = win32::MachineRoot() / "drive_c";
    // Without a drive folder the snapshot simply has no file lines.
    if (std::filesystem::exists(drive)) {
        for (auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
            std::string relative = "C:/" + std::filesystem::relative(entry.path(), drive).generic_string();
            if (entry.is_directory()) {
                lines.push_back("folder " + relative);
            } else {
                std::ifstream in(entry.path(), std::ios::binary);
                std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                lines.push_back("file " + relative + " " + SnapshotBytes(bytes));
            }
        }
    }
    SnapshotKey(HKEY_LOCAL_MACHINE, L"HKLM", L"", lines);
    SnapshotKey(HKEY_CURRENT_USER, L"HKCU", L"", lines);
    using msi_service::ProductStore;
    // Features, components, patches and the rest are read per listed product, so store entries
    // whose product is no longer listed do not appear here.
    for (const auto& p : ProductStore::Products()) {
        std::string code = win32::ToUtf8(p.productCode);
        lines.push_back("product " + code + " name=" + win32::ToUtf8(p.name) + " version=" + win32::ToUtf8(p.version) +
                        " package=" + win32::ToUtf8(p.localPackage) + " date=" + win32::ToUtf8(p.installDate) +
                        " context=" + std::to_string(p.context) + " state=" + std::to_string(p.state));
        for (const auto& f : ProductStore::Features(p.productCode))
            lines.push_back("feature " + code + " " + win32::ToUtf8(f.feature) + " parent=" + win32::ToUtf8(f.parent) + " state=" + std::to_string(f.state));
        for (const auto& c : ProductStore::Components(p.productCode))
            lines.push_back("component " + code + " " + win32::ToUtf8(c.componentCode) + " " + win32::ToUtf8(c.keyPath) + " state=" + std::to_string(c.state));
        for (const auto& e : ProductStore::Patches(p.productCode))
            lines.push_back("patch " + code + " " + win32::ToUtf8(e.patchCode) + " " + win32::ToUtf8(e.localPackage));
        for (const auto& q : ProductStore::QualifiedComponents(p.productCode))
            lines.push_back("qualified " + code + " " + win32::ToUtf8(q.category) + " [" + win32::ToUtf8(q.qualifier) + "] " +
                            win32::ToUtf8(q.componentCode) + " appdata=" + win32::ToUtf8(q.appData) + " feature=" + win32::ToUtf8(q.feature));
        // The line exists only when the store returns user information for the product.
        if (auto user = ProductStore::UserInfo(p.productCode))
            lines.push_back("user " + code + " name=" + win32::ToUtf8(user->userName) + " company=" + win32::ToUtf8(user->company) +
                            " id=" + win32::ToUtf8(user->productId));
    }
    // Directory iteration has no defined order; sorting makes two snapshots of the same state
    // equal as vectors.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What changed between two snapshots: "+ line" for new lines, "- line" for lines gone, in line order.
inline std::string SnapshotChanges(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    // Sets make repeated lines count once. A changed value appears as two lines, for example "-
    // ... dword 42" and "+ ... dword 43", and equal snapshots give an empty string.
    std::set<std::string> old(before.begin(), before.end()), now(after.begin(), after.end());
    std::string out;
    std::set<std::string> all = old;
    all.insert(now.begin(), now.end());
    for (const auto& line : all) {
        if (!old.count(line))
            out += "+ " + line + "\n";
        else if (!now.count(line))
            out += "- " + line + "\n";
    }
    return out;
}

// What every Windows machine has before any install: the start menus and desktops of the user and of all
// users, and the registry's software and environment keys.
inline void StandardMachineLayout()
{
    // Whatever is created here is already in a snapshot taken afterwards, so it does not show up
    // as a change made by an install.
    win32::EnsureMachineLayout();
    for (auto [folder, path] : {std::pair{win32::KnownFolder::RoamingAppData, L"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
                                std::pair{win32::KnownFolder::ProgramData, L"\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
                                std::pair{win32::KnownFolder::UserProfile, L"\\Desktop"},
                                std::pair{win32::KnownFolder::Public, L"\\Desktop"}})
        std::filesystem::create_directories(win32::ToHostPath(win32::KnownFolderPath(folder) + path));
    for (auto [hive, path] : {std::pair{HKEY_LOCAL_MACHINE, L"Software\\Classes"}, std::pair{HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node"},
                              std::pair{HKEY_CURRENT_USER, L"Software\\Classes"}, std::pair{HKEY_LOCAL_MACHINE, L"Software\\Classes\\WOW6432Node"},
                              std::pair{HKEY_CURRENT_USER, L"Software\\Classes\\WOW6432Node"}, std::pair{HKEY_CURRENT_USER, L"Environment"},
                              std::pair{HKEY_LOCAL_MACHINE, L"Software\\Microsoft"},
                              std::pair{HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"}}) {
        HKEY key = nullptr;
        // Opens the key if it exists and creates it otherwise, in the same 64-bit view that
        // SnapshotKey reads.
        RegCreateKeyExW(hive, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        RegCloseKey(key);
    }
}

// A fixed clock (2026-03-04 05:06:07 UTC) so that dates and action times are known.
inline std::shared_ptr<win32::ManualClock> FixedClock()
{
    // 2026-03-04T05:06:07Z in FILETIME units.
    int64_t unixSeconds = 1772600767;
    // FILETIME counts units of 100 nanoseconds, 10,000,000 to the second, and the epoch constant
    // shifts the count to the start of 1970.
    return std::make_shared<win32::ManualClock>(win32::kFileTimeUnixEpoch + unixSeconds * 10000000LL);
}

// Install tests run on the fresh machine of their scratch folder (a member of the derived fixture), with the
// usual layout, the fixed clock and no internal UI; the process-wide settings are put back afterwards.
class InstallTest : public ::testing::Test {
protected:
    // A derived fixture that overrides this has to call it. GoogleTest runs it after the fixture's
    // members are constructed, so the scratch folder is in place before the layout is created.
    void SetUp() override
    {
        // The setters for the clock and the UI level return the former setting, which is kept for
        // TearDown.
        previousClock_ = win32::SetClock(FixedClock());
        previousLevel_ = MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiSetExternalUIW(nullptr, 0, nullptr);
        StandardMachineLayout();
    }
    // Runs after a failed test body too, and before the derived fixture's members are destroyed,
    // so the scratch folder still exists here.
    void TearDown() override
    {
        // A handler set by the test may refer to objects that ended with its body, so it must not
        // stay registered for the next test.
        MsiSetExternalUIW(nullptr, 0, nullptr);
        // Mode 0 with no file name turns logging off.
        MsiEnableLogW(0, nullptr, 0);
        MsiSetInternalUI(previousLevel_, nullptr);
        win32::SetClock(previousClock_);
    }

private:
    std::shared_ptr<win32::Clock> previousClock_;
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_BASIC;
};

} // namespace install_test

namespace install_test {

// Runs `body` in a child process with the environment variable set; the child's end as waitpid reports it.
inline int InChild(const char* variable, long value, const std::function<void()>& body)
{
    // The child works on a copy of the parent's memory, so variables changed by body, and
    // expectations that fail in it, do not reach the parent. What passes back is the wait status
    // and whatever body wrote to disk.
    pid_t child = ::fork();
    if (child == 0) {
        // Set after the fork, so the parent's environment stays as it was. A null variable runs
        // body with the environment unchanged.
        if (variable)
            ::setenv(variable, std::to_string(value).c_str(), 1);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // This is the raw wait status, not an exit code; read it with the WIF macros or
    // KilledBySignal. A body that returns normally gives 0.
    return status;
}

// True for SIGKILL alone; a crash such as SIGSEGV or a normal exit gives false.
inline bool KilledBySignal(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// A package of two uncompressed files and nothing else: <folder>/<name>/two.msi.
inline std::filesystem::path BuildTwoFilePackage(const kovo_testing::ScratchFolder& folder, const std::string& name,
                                                 const std::string& extraRows = "")
{
    // The same contents go to src/, where wixl reads them, and to Two/, named after INSTALLDIR,
    // where the uncompressed files are taken from at install time. Change both copies together.
    std::string base = name + "/";
    folder.Write(base + "src/a.txt", "alpha\n");
    folder.Write(base + "src/b.txt", "bravo bravo\n");
    folder.Write(base + "Two/a.txt", "alpha\n");
    folder.Write(base + "Two/b.txt", "bravo bravo\n");
    // Each file is the key path of its own component, and one feature holds both components.
    folder.Write(base + "two.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{7B2D0002-0000-4000-8000-000000000001}" Name="Two Files" Language="1033" Version="1.0.0" Manufacturer="Kovo" UpgradeCode="{7B2D0002-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="two.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Two">
          <Component Id="A" Guid="{7B2D0002-0000-4000-8000-000000000010}">
            <File Id="a" Name="a.txt" Source="src/a.txt" KeyPath="yes"/>
          </Component>
          <Component Id="B" Guid="{7B2D0002-0000-4000-8000-000000000011}">
            <File Id="b" Name="b.txt" Source="src/b.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1">
      <ComponentRef Id="A"/>
      <ComponentRef Id="B"/>
    </Feature>
  </Product>
</Wix>
)");
    std::string dir = kovo_testing::ShellQuote((folder.Path() / name).string());
    int status = 0;
    // As in the larger package, the File table edit marks the files uncompressed and extraRows
    // follows it, so it needs a leading space unless it is empty.
    std::string log = kovo_testing::RunTool("cd " + dir + " && wixl -o two.msi two.wxs 2>&1 && msibuild two.msi"
        " -q \"UPDATE \\`File\\` SET \\`Attributes\\`=8704\"" + extraRows + " 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    return folder.Path() / name / "two.msi";
}

// msibuild arguments that add a custom action of `type` to the execute sequence after InstallFiles.
inline std::string CustomActionRows(int type)
{
    // The rows hold only the action and its place in the sequence. What 'helper' refers to depends
    // on the type: for a DLL type such as 1 it is a key of the Binary table, and that row has to
    // be added separately. Use this once per package, since the action name is the key of both
    // tables. Number 4100 follows the usual 4000 of InstallFiles.
    return " -q \"INSERT INTO \\`CustomAction\\` (\\`Action\\`, \\`Type\\`, \\`Source\\`, \\`Target\\`) VALUES ('RunHelper', " +
           std::to_string(type) + ", 'helper', 'Entry')\""
           " -q \"INSERT INTO \\`InstallExecuteSequence\\` (\\`Action\\`, \\`Sequence\\`) VALUES ('RunHelper', 4100)\"";
}

} // namespace install_test
