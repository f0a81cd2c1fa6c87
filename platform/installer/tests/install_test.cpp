// Installs, changes and removals of real wixl packages, compared over the whole machine at each stage.
#include "platform/installer/tests/install_test_support.h"

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_install_api.h"
#include "platform/win32/file_api.h"

#include <gtest/gtest.h>

#include <fstream>

using install_test::MachineSnapshot;
using install_test::SnapshotChanges;

namespace {

// Base of the tests below: each builds its packages in the scratch folder and drives them through
// InstallWith.
class Install : public install_test::InstallTest {
protected:
    // Returns the installer's code instead of checking it, since many tests expect a failure. A
    // result of 0 is ERROR_SUCCESS.
    UINT InstallWith(const std::filesystem::path& package, const wchar_t* commandLine)
    {
        return MsiInstallProductW(install_test::Wide(package).c_str(), commandLine);
    }

    kovo_testing::ScratchFolder folder_{"install"};
    std::shared_ptr<win32::Clock> previousClock_;
    INSTALLUILEVEL previousLevel_ = INSTALLUILEVEL_BASIC;
};

// The full difference between the machine before and after a default install, used for the
// embedded and the flat package alike. The install date, the cached package's name and the link's
// hash are written out, so they have to come out the same on every run. The product's key is its
// code with the digits of each part turned round: 5A1C0001 becomes 1000C1A5, and 8000 becomes 0800
// because there the digits are swapped byte by byte.
const char* const kRoundTripInstalled =
    "+ component {5A1C0001-0000-4000-8000-000000000001} {5A1C0001-0000-4000-8000-000000000010} C:\\Program Files (x86)\\Round Trip\\readme.txt state=3\n"
    "+ component {5A1C0001-0000-4000-8000-000000000001} {5A1C0001-0000-4000-8000-000000000011} C:\\Program Files (x86)\\Round Trip\\extra.txt state=3\n"
    "+ feature {5A1C0001-0000-4000-8000-000000000001} Addon parent=Complete state=3\n"
    "+ feature {5A1C0001-0000-4000-8000-000000000001} Complete parent= state=3\n"
    "+ file C:/Program Files (x86)/Round Trip/data.bin 3000 bytes, fnv e4ce8555db01190b\n"
    "+ file C:/Program Files (x86)/Round Trip/extra.txt \"extra\\n\"\n"
    "+ file C:/Program Files (x86)/Round Trip/readme.txt \"read me\\n\"\n"
    "+ file C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Round Trip/Read Me.lnk 473 bytes, fnv 93c03329a1456bc7\n"
    "+ file C:/Windows/Installer/259257e3.msi <package>\n"
    "+ folder C:/Program Files (x86)/Round Trip\n"
    "+ folder C:/Program Files (x86)/Round Trip/logs\n"
    "+ folder C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Round Trip\n"
    "+ folder C:/Windows/Installer\n"
    "+ key HKCU\\Software\\Kovo\n"
    "+ key HKCU\\Software\\Kovo\\Round Trip Extra\n"
    "+ key HKLM\\Software\\Classes\\Installer\n"
    "+ key HKLM\\Software\\Classes\\Installer\\Products\n"
    "+ key HKLM\\Software\\Classes\\Installer\\Products\\1000C1A5000000040800000000000010\n"
    "+ key HKLM\\Software\\Classes\\Installer\\Products\\1000C1A5000000040800000000000010\\SourceList\n"
    "+ key HKLM\\Software\\Classes\\Installer\\Products\\1000C1A5000000040800000000000010\\SourceList\\Media\n"
    "+ key HKLM\\Software\\WOW6432Node\\Kovo\n"
    "+ key HKLM\\Software\\WOW6432Node\\Kovo\\Round Trip\n"
    "+ product {5A1C0001-0000-4000-8000-000000000001} name=Round Trip version=1.0.0 package=C:\\Windows\\Installer\\259257e3.msi date=20260304 context=4 state=5\n"
    "+ value HKCU\\Software\\Kovo\\Round Trip Extra [On] dword 1\n"
    "+ value HKLM\\Software\\Classes\\Installer\\Products\\1000C1A5000000040800000000000010 [ProductName] sz Round Trip\n"
    "+ value HKLM\\Software\\Classes\\Installer\\Products\\1000C1A5000000040800000000000010\\SourceList [PackageName] sz rt.msi\n"
    "+ value HKLM\\Software\\Classes\\Installer\\Products\\1000C1A5000000040800000000000010\\SourceList\\Media [1] sz RT1;Round Trip Disk 1\n"
    "+ value HKLM\\Software\\WOW6432Node\\Kovo\\Round Trip [Blob] type3 0102ff\n"
    "+ value HKLM\\Software\\WOW6432Node\\Kovo\\Round Trip [Count] dword 42\n"
    "+ value HKLM\\Software\\WOW6432Node\\Kovo\\Round Trip [List] multi [one] [two]\n"
    "+ value HKLM\\Software\\WOW6432Node\\Kovo\\Round Trip [Path] expand C:\\Program Files (x86)\\Round Trip\\bin\n"
    "+ value HKLM\\Software\\WOW6432Node\\Kovo\\Round Trip [Text] sz hello Round Trip\n";

// The cached package's bytes are the package's own: checked apart, shown as <package> in the golden text.
std::string WithPackageMasked(std::string changes, const std::filesystem::path& package)
{
    // Renders the source package the way a snapshot renders a file's contents and looks for that
    // text in the difference. This makes the mask a check of its own: "<package>" can appear only
    // if the cached copy renders the same as the source.
    std::ifstream in(package, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string shown = install_test::SnapshotBytes(bytes);
    size_t at = changes.find(shown);
    // Without a match the text stays as it is, and the comparison with the golden text then fails
    // and shows the real rendering.
    if (at != std::string::npos)
        changes.replace(at, shown.size(), "<package>");
    return changes;
}

// Takes one product through install, repair, removal and return of a feature, and full removal.
// Each stage is compared with the state it should restore, not just checked for its files.
TEST_F(Install, RoundTripThroughRepairChangeAndRemoval)
{
  // Both passes install the same product code, so the second depends on the first having removed
  // everything.
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "files in the embedded cabinet" : "files beside the package");
    install_test::RoundTripOptions options;
    options.compressed = compressed;
    auto package = install_test::BuildRoundTripPackage(folder_, compressed ? "cab" : "flat", options);
    auto start = MachineSnapshot();

    ASSERT_EQ(InstallWith(package, L""), 0u);
    auto installed = MachineSnapshot();
    EXPECT_EQ(WithPackageMasked(SnapshotChanges(start, installed), package), kRoundTripInstalled);

    // A deleted file comes back with a repair; nothing else changes.
    ASSERT_TRUE(DeleteFileW(L"C:\\Program Files (x86)\\Round Trip\\readme.txt"));
    // In the mode, 'o' brings back files that are missing or older, 'm' and 'u' rewrite machine
    // and user registry values, and 's' rewrites the shortcuts. The rewritten values and links
    // have to equal the old ones, or the next comparison is not empty.
    ASSERT_EQ(InstallWith(package, L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");

    // Removing a feature takes its file, value and registration; adding it back restores them.
    ASSERT_EQ(InstallWith(package, L"REMOVE=Addon"), 0u);
    // The Kovo key under HKCU goes too, because the feature's own key was all it held. The product
    // and its feature Complete do not appear here: they stay registered.
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()),
              "- component {5A1C0001-0000-4000-8000-000000000001} {5A1C0001-0000-4000-8000-000000000011} C:\\Program Files (x86)\\Round Trip\\extra.txt state=3\n"
              "- feature {5A1C0001-0000-4000-8000-000000000001} Addon parent=Complete state=3\n"
              "- file C:/Program Files (x86)/Round Trip/extra.txt \"extra\\n\"\n"
              "- key HKCU\\Software\\Kovo\n"
              "- key HKCU\\Software\\Kovo\\Round Trip Extra\n"
              "- value HKCU\\Software\\Kovo\\Round Trip Extra [On] dword 1\n");
    ASSERT_EQ(InstallWith(package, L"ADDLOCAL=Addon"), 0u);
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");

    ASSERT_EQ(InstallWith(package, L"REMOVE=ALL"), 0u);
    // The golden text lists C:/Windows/Installer as added, so an empty difference also means that
    // the installer's own folder is gone again.
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
  }
}

// Cabinets that cannot give the package's files fail the install, which leaves nothing behind.
TEST_F(Install, DamagedCabinetsFailWhole)
{
    // Starts with the signature of a real cabinet, so a look at the first four bytes is not enough
    // to refuse it.
    folder_.Write("junk.cab", "MSCF but not really a cabinet at all");
    // Files in a cabinet are found by their keys in the File table, which is why they are named
    // readme, data and extra here and not as they are installed. This cabinet is valid but lacks
    // the last two.
    folder_.Write("cabparts/readme", "read me\n");
    std::string partial = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder_.Path() / "cabparts").string()) +
                                                " && gcab -c -z partial.cab readme 2>&1");
    // Every file, the data file large enough that the cabinet is read on a thread of its own and its last block is
    // reached after the first files went to the machine; a copy with that block damaged.
    std::string data(300000, '\0');
    // A xorshift generator with a fixed seed gives the same bytes on every run, and bytes that
    // hardly compress. The seed must not be 0, from which the generator would never move.
    uint32_t x = 99;
    for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    folder_.Write("cabparts/data", data);
    folder_.Write("cabparts/extra", "extra\n");
    kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder_.Path() / "cabparts").string()) +
                          " && gcab -c -z whole.cab readme data extra 2>&1");
    std::ifstream whole(folder_.Path() / "cabparts/whole.cab", std::ios::binary);
    std::string damaged((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // Confirms that the data did not shrink, which the position of the damage below relies on.
    ASSERT_GT(damaged.size(), 300000u);
    // A cabinet holds its data in blocks of 32768 bytes. The three files make 8 + 300000 + 6 =
    // 300014 bytes: nine full blocks take 294912 and the last one 5102. As the data hardly
    // compresses, 5000 bytes before the end lies in that last block. XOR with a value other than 0
    // is sure to change the byte.
    damaged[damaged.size() - 5000] ^= 0x5A;
    folder_.Write("cabparts/late.cab", damaged);
    // Each case puts its own cabinet in place of the one in the package. The whole one has to
    // succeed: it shows that the other cases fail because of their cabinets and not because of the
    // exchange.
    struct Case {
        const char* name;
        std::string replacement;
        UINT result;
    } cases[] = {{"junk", (folder_.Path() / "junk.cab").string(), ERROR_INSTALL_FAILURE},
                 {"partial", (folder_.Path() / "cabparts/partial.cab").string(), ERROR_INSTALL_FAILURE},
                 {"whole", (folder_.Path() / "cabparts/whole.cab").string(), ERROR_SUCCESS},
                 {"damaged late", (folder_.Path() / "cabparts/late.cab").string(), ERROR_INSTALL_FAILURE}};
    for (const auto& c : cases) {
        install_test::RoundTripOptions options;
        options.compressed = true;
        auto package = install_test::BuildRoundTripPackage(folder_, c.name, options);
        int status = 0;
        // Stores the file under the name of the package's embedded cabinet, data.cab, so the
        // package's tables stay as they were built.
        std::string log = kovo_testing::RunTool("msibuild " + kovo_testing::ShellQuote(package.string()) + " -a data.cab " +
                                                kovo_testing::ShellQuote(c.replacement) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << log;
        auto start = MachineSnapshot();
        EXPECT_EQ(InstallWith(package, L""), c.result) << c.name;
        // A failed install has nothing to remove, so its case ends with the comparison; what
        // follows is for the successful one.
        if (c.result != ERROR_SUCCESS) {
            EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "") << c.name;
            continue;
        }
        const std::filesystem::path installed = win32::ToHostPath(L"C:\\Program Files (x86)\\Round Trip\\data.bin");
        std::ifstream in(installed, std::ios::binary);
        // The package's own data.bin has 3000 bytes, so finding these 300000 proves that the
        // exchanged cabinet was read. EXPECT_TRUE keeps the binary contents out of a failure
        // message.
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == data);
        ASSERT_EQ(InstallWith(package, L"REMOVE=ALL"), 0u);
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "") << c.name;
    }
}

// Files bigger than the decompression may run ahead of the writer, a run of files that fills that room, and many
// small ones after: every file arrives whole, and a cancel while the reader waits for room ends the install.
TEST_F(Install, CabinetFilesLargerThanTheReadAheadArriveWhole)
{
    std::string components, files;
    std::vector<std::pair<std::string, std::string>> expected;
    uint32_t x = 12345;
    // The generator's state is shared by all calls, so every file gets different bytes and a
    // mix-up between files of the same size is noticed.
    auto bytesOf = [&](size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {  // little that compresses, so that the cabinet's folder is as big as the files
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        return bytes;
    };
    // One file of 6 MiB, then four of 1.5 MiB that make another 6 MiB together.
    std::vector<size_t> sizes = {6u << 20, 1536u << 10, 1536u << 10, 1536u << 10, 1536u << 10};
    // Adds 300 elements of the value 700, which makes 305 files with the five above.
    sizes.insert(sizes.end(), 300, 700);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        expected.emplace_back(name, bytesOf(sizes[i]));
        folder_.Write("big/src/" + name, expected.back().second);
        // Adding the index to a number of twelve digits keeps the last group of the code at its
        // required length: file 304 gets 100000000304. Every component so has a code of its own
        // without any padding.
        components += "<Component Id=\"c" + std::to_string(i) + "\" Guid=\"{7B2D0003-0000-4000-8000-" +
                      std::to_string(100000000000 + i) + "}\"><File Id=\"f" + std::to_string(i) + "\" Name=\"" + name +
                      "\" Source=\"src/" + name + "\" KeyPath=\"yes\"/></Component>\n";
        files += "<ComponentRef Id=\"c" + std::to_string(i) + "\"/>\n";
    }
    folder_.Write("big/big.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{7B2D0003-0000-4000-8000-000000000001}" Name="Big Files" Language="1033" Version="1.0.0" Manufacturer="Kovo" UpgradeCode="{7B2D0003-0000-4000-8000-0000000000FF}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="big.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="INSTALLDIR" Name="Big">
)" + components + R"(    </Directory></Directory></Directory>
    <Feature Id="Main" Level="1">
)" + files + R"(    </Feature>
  </Product>
</Wix>
)");
    int status = 0;
    std::string log = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote((folder_.Path() / "big").string()) +
                                            " && wixl -o big.msi big.wxs 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const auto package = folder_.Path() / "big" / "big.msi";
    auto start = MachineSnapshot();

    // Cancelled at the second file: the reader is then waiting for room behind the big ones.
    struct CancelAt {
        // Called for the messages chosen at registration, with the context pointer given there. It
        // counts down and cancels once.
        static int Handler(LPVOID context, UINT type, LPCWSTR)
        {
            int& left = *static_cast<int*>(context);
            // The kind of message is in the top byte and the lower bits carry button and icon
            // flags, so just the top bytes are compared. The && keeps other messages from being
            // counted. With left at 2, the first message brings it to 1 and returns 1, the second
            // brings it to 0 and returns 2; after that it is negative and does not cancel again.
            return (type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24) && --left == 0 ? 2 : 1;  // IDCANCEL
        }
    };
    int left = 2;
    MsiSetExternalUIW(CancelAt::Handler, INSTALLLOGMODE_ACTIONDATA, &left);
    EXPECT_EQ(InstallWith(package, L""), static_cast<UINT>(ERROR_INSTALL_USEREXIT));
    // Has to come before the next install, which is to run to its end, and before the counter that
    // the handler points to goes out of scope.
    MsiSetExternalUIW(nullptr, 0, nullptr);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");

    // Installing the same package right after the cancel also shows that the cancelled run left
    // nothing that stands in the way.
    ASSERT_EQ(InstallWith(package, L""), 0u);
    const std::filesystem::path installed = win32::ToHostPath(L"C:\\Program Files (x86)\\Big");
    for (const auto& [name, bytes] : expected) {
        std::ifstream in(installed / name, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Compared as a plain truth value so that a failure prints the name and the two sizes, not
        // megabytes of bytes.
        EXPECT_TRUE(got == bytes) << name << ": " << got.size() << " bytes of " << bytes.size();
    }
    ASSERT_EQ(InstallWith(package, L"REMOVE=ALL"), 0u);
    EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
}

// Asks the public query functions about an install and expects the paths of the golden text: the
// component's key file and the cached package.
TEST_F(Install, ProductQueriesSeeTheInstall)
{
    auto package = install_test::BuildRoundTripPackage(folder_, "v1");
    ASSERT_EQ(InstallWith(package, L""), 0u);
    const wchar_t* product = L"{5A1C0001-0000-4000-8000-000000000001}";
    EXPECT_EQ(MsiQueryProductStateW(product), INSTALLSTATE_DEFAULT);
    EXPECT_EQ(MsiQueryFeatureStateW(product, L"Addon"), INSTALLSTATE_LOCAL);
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    EXPECT_EQ(MsiGetComponentPathW(product, L"{5A1C0001-0000-4000-8000-000000000010}", path, &length), INSTALLSTATE_LOCAL);
    EXPECT_STREQ(path, L"C:\\Program Files (x86)\\Round Trip\\readme.txt");
    // The length goes in as the buffer's room and comes back as the text's length, so it is set
    // again before each use.
    length = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(product, INSTALLPROPERTY_LOCALPACKAGE, path, &length), 0u);
    EXPECT_STREQ(path, L"C:\\Windows\\Installer\\259257e3.msi");
}

} // namespace

namespace {

// A transform from the package to a copy changed by one SQL statement.
std::filesystem::path MakeTransform(const kovo_testing::ScratchFolder& folder, const std::filesystem::path& package,
                                    const std::string& name, const std::string& sql)
{
    // The changed copy goes into the scratch folder and the transform beside the package, where a
    // bare file name in TRANSFORMS is looked for.
    std::filesystem::path changed = folder.Path() / (name + ".msi");
    std::filesystem::copy_file(package, changed, std::filesystem::copy_options::overwrite_existing);
    int status = 0;
    std::string log = kovo_testing::RunTool("msibuild " + kovo_testing::ShellQuote(changed.string()) + " -q " +
                                            kovo_testing::ShellQuote(sql) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    std::filesystem::path transform = package.parent_path() / (name + ".mst");
    MSIHANDLE base = 0, target = 0;
    EXPECT_EQ(MsiOpenDatabaseW(install_test::Wide(changed).c_str(), MSIDBOPEN_READONLY, &target), 0u);
    EXPECT_EQ(MsiOpenDatabaseW(install_test::Wide(package).c_str(), MSIDBOPEN_READONLY, &base), 0u);
    // The changed database comes first and the reference second, so the transform leads from the
    // package to the copy. Swapped, it would undo the change instead.
    EXPECT_EQ(MsiDatabaseGenerateTransformW(target, base, install_test::Wide(transform).c_str(), 0, 0), 0u);
    // Generating writes just the table differences; the summary information that an install reads
    // before it applies a transform is added by this second call. The zeros suppress no errors and
    // ask for no validation.
    EXPECT_EQ(MsiCreateTransformSummaryInfoW(target, base, install_test::Wide(transform).c_str(), 0, 0), 0u);
    MsiCloseHandle(base);
    MsiCloseHandle(target);
    return transform;
}

// Reads a value the package wrote below HKLM. Failures come back as bracketed text, so that a
// comparison shows whether the key or the value is missing.
std::wstring RegistryText(const wchar_t* name)
{
    HKEY key = nullptr;
    // The package is a 32-bit one and its values are under WOW6432Node, so the 32-bit view has to
    // be asked for.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kovo\\Round Trip", 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t value[256] = {};
    DWORD size = sizeof value / 2, type = 0;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? value : L"<no value>";
}

TEST_F(Install, TwoTransformsApplyInOrder)
{
    auto package = install_test::BuildRoundTripPackage(folder_, "v1");
    // The two transforms change different tables, so each leaves a mark that can be checked apart:
    // a registry value for the first, the registered product name for the second.
    MakeTransform(folder_, package, "first", "UPDATE `Registry` SET `Value`='first' WHERE `Name`='Text'");
    MakeTransform(folder_, package, "second", "UPDATE `Property` SET `Value`='Renamed' WHERE `Property`='ProductName'");
    std::filesystem::path second = package.parent_path() / "second.mst";
    // One list with both ways of naming a transform, a bare name and a full path, parted by a
    // semicolon. The quotes keep the list one value even if the path has spaces.
    std::wstring line = L"TRANSFORMS=\"first.mst;" + install_test::Wide(second) + L"\"";
    ASSERT_EQ(InstallWith(package, line.c_str()), 0u);
    EXPECT_EQ(RegistryText(L"Text"), L"first");
    wchar_t name[64];
    DWORD length = 64;
    ASSERT_EQ(MsiGetProductInfoW(L"{5A1C0001-0000-4000-8000-000000000001}", INSTALLPROPERTY_PRODUCTNAME, name, &length), 0u);
    EXPECT_STREQ(name, L"Renamed");
}

// Runs that must stop before they change the machine: packages that are missing or unreadable,
// malformed command lines and unusable transforms, each with its own kind of error.
TEST_F(Install, RefusedRunsLeaveTheMachineAlone)
{
    auto package = install_test::BuildRoundTripPackage(folder_, "v1");
    folder_.Write("notes.msi", "this is text, not a package");
    auto start = MachineSnapshot();
    struct Case {
        std::filesystem::path package;
        const wchar_t* commandLine;
        UINT expected;
    } cases[] = {
        {folder_.Path() / "missing.msi", L"", ERROR_INSTALL_PACKAGE_OPEN_FAILED},
        {folder_.Path() / "notes.msi", L"", ERROR_INSTALL_PACKAGE_INVALID},
        {package, L"ADDLOCAL", ERROR_INVALID_COMMAND_LINE},
        {package, L"A=\"unterminated", ERROR_INVALID_COMMAND_LINE},
        {package, L"TRANSFORMS=missing.mst", ERROR_INSTALL_TRANSFORM_FAILURE},
        {package, L"TRANSFORMS=\"../notes.msi\"", ERROR_INSTALL_TRANSFORM_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstallWith(c.package, c.commandLine), c.expected) << c.package << " " << win32::ToUtf8(c.commandLine);
        EXPECT_EQ(SnapshotChanges(start, MachineSnapshot()), "");
    }
    EXPECT_EQ(MsiInstallProductW(nullptr, L""), static_cast<UINT>(ERROR_INVALID_PARAMETER));
}

// Both packages have the same product code and differ in version and readme text, so the second is
// an update of the installed product and not another product.
TEST_F(Install, AnotherPackageOfTheSameProductNeedsARecachingReinstall)
{
    auto first = install_test::BuildRoundTripPackage(folder_, "v1");
    install_test::RoundTripOptions options;
    options.version = "1.0.1";
    options.readme = "read me, revised\n";
    auto second = install_test::BuildRoundTripPackage(folder_, "v101", options);
    ASSERT_EQ(InstallWith(first, L""), 0u);
    auto installed = MachineSnapshot();
    EXPECT_EQ(InstallWith(second, L""), static_cast<UINT>(ERROR_PRODUCT_VERSION));
    // The refusal must not have touched the files, the registrations or the cached package.
    EXPECT_EQ(SnapshotChanges(installed, MachineSnapshot()), "");
    // A minor upgrade: the newer package is recached and its changed file replaces the old one ('a' as the
    // file carries no version).
    ASSERT_EQ(InstallWith(second, L"REINSTALL=ALL REINSTALLMODE=vamus"), 0u);
    std::string changes = SnapshotChanges(installed, MachineSnapshot());
    EXPECT_NE(changes.find("+ file C:/Program Files (x86)/Round Trip/readme.txt \"read me, revised\\n\""), std::string::npos) << changes;
    EXPECT_NE(changes.find("version=1.0.1"), std::string::npos) << changes;
}

// A store whose feature registrations are gone: a reinstall, or a minor upgrade, has no installed feature to
// reinstall and keeps the product and all it has whole; a removal that is asked for still takes the product.
TEST_F(Install, AProductWithoutFeatureRegistrationsStaysThroughAReinstallOfNothing)
{
    auto first = install_test::BuildRoundTripPackage(folder_, "v1");
    install_test::RoundTripOptions options;
    options.version = "1.0.1";
    auto second = install_test::BuildRoundTripPackage(folder_, "v101", options);
    ASSERT_EQ(InstallWith(first, L""), 0u);
    const std::wstring code = L"{5A1C0001-0000-4000-8000-000000000001}";
    // Taken straight out of the store, so the product, its components and its files stay while no
    // feature counts as installed.
    for (const wchar_t* feature : {L"Addon", L"Complete"})
        msi_service::ProductStore::RemoveFeature(code, feature);
    auto bare = MachineSnapshot();
    // ALL and the list of names below are two ways to choose features; both have to come out as
    // nothing to do and not as a removal of the product.
    ASSERT_EQ(InstallWith(first, L"REINSTALL=ALL REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(bare, MachineSnapshot()), "");
    ASSERT_EQ(InstallWith(first, L"REINSTALL=Complete,Addon REINSTALLMODE=omus"), 0u);
    EXPECT_EQ(SnapshotChanges(bare, MachineSnapshot()), "");
    // The minor upgrade registers the new version and caches its package in place of the old one.
    ASSERT_EQ(InstallWith(second, L"REINSTALL=Complete REINSTALLMODE=vomus"), 0u);
    auto product = msi_service::ProductStore::FindProduct(code);
    ASSERT_TRUE(product.has_value());
    EXPECT_EQ(product->version, L"1.0.1");
    EXPECT_TRUE(std::filesystem::exists(win32::ToHostPath(L"C:\\Program Files (x86)\\Round Trip\\readme.txt")));
    // The second package is used because its version is the one registered by now.
    ASSERT_EQ(InstallWith(second, L"REMOVE=ALL"), 0u);
    EXPECT_FALSE(msi_service::ProductStore::FindProduct(code).has_value());
}

} // namespace
