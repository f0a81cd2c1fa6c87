// Where a package's files come from: compressed and patched files take run-from-source out of a
// feature's valid states; SHORTFILENAMES picks the short half of "short|long" names.
#include "platform/installer/tests/msi_test_support.h"
#include "platform/installer/tests/session_test_support.h"

namespace {

using msi_test::Handle;

// The masks expected from MsiGetFeatureValidStatesW. They differ only in the bit for running from
// source.
constexpr DWORD kWithoutSource = INSTALLSTATE_BIT(INSTALLSTATE_ABSENT) | INSTALLSTATE_BIT(INSTALLSTATE_ADVERTISED) |
                                 INSTALLSTATE_BIT(INSTALLSTATE_LOCAL);
constexpr DWORD kWithSource = kWithoutSource | INSTALLSTATE_BIT(INSTALLSTATE_SOURCE);

// Each id gets a component, a file and a feature of its own, so a feature's valid states depend on
// one file alone. "Loose" gives CompLoose, FileLoose with the name Loose.txt, and the feature
// Loose.
std::string SourcesPackage()
{
    std::string components, features;
    for (const char* id : {"Packed", "Loose", "Marked", "Patched"}) {
        components += std::string("<Component Id=\"Comp") + id + "\" Guid=\"*\"><File Id=\"File" + id + "\" Name=\"" + id +
                      ".txt\" Source=\"src/f.txt\"/></Component>\n";
        features += std::string("<Feature Id=\"") + id + "\" Level=\"1\"><ComponentRef Id=\"Comp" + id + "\"/></Feature>\n";
    }
    // The raw text starts right after the bracket because an XML declaration must be the very
    // first thing in a document. Components go inside the innermost directory, features after the
    // directories are closed.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{22222222-2222-3333-4444-555555555555}" Name="Sources" Language="1033" Version="1.0.0" Manufacturer="Kovo" UpgradeCode="{22222222-2222-3333-4444-666666666666}">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Long Folder Name">
)" + components + R"(        </Directory>
      </Directory>
    </Directory>
)" + features + R"(  </Product>
</Wix>
)";
}

// The package with every component able to run from either place; Loose is marked uncompressed, Marked
// compressed and Patched added by a patch; the folder and Packed's file get short names.
std::wstring BuildSourcesPackage(const kovo_testing::ScratchFolder& folder, bool compressedByDefault)
{
    folder.Write("src/f.txt", "file\n");
    folder.Write("sources.wxs", SourcesPackage());
    int status = 0;
    // Everything hangs on one chain of &&, so a failing step shows in `status`. The backslashes
    // keep the shell from running what stands between backticks inside double quotes. The
    // component update has no WHERE and reaches all four; 8192, 16384 and 4096 are the File
    // attributes for uncompressed, compressed and added by a patch.
    std::string log = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(folder.Path().string()) +
        " && wixl -o sources.msi sources.wxs 2>&1 && msibuild sources.msi"
        " -q \"UPDATE \\`Component\\` SET \\`Attributes\\`=2\""
        " -q \"UPDATE \\`File\\` SET \\`Attributes\\`=8192 WHERE \\`File\\`='FileLoose'\""
        " -q \"UPDATE \\`File\\` SET \\`Attributes\\`=16384 WHERE \\`File\\`='FileMarked'\""
        " -q \"UPDATE \\`File\\` SET \\`Attributes\\`=4096 WHERE \\`File\\`='FilePatched'\""
        " -q \"UPDATE \\`File\\` SET \\`FileName\\`='PACKED~1.TXT|Packed file.txt' WHERE \\`File\\`='FilePacked'\""
        " -q \"UPDATE \\`Directory\\` SET \\`DefaultDir\\`='LONGFO~1|Long Folder Name' WHERE \\`Directory\\`='INSTALLDIR'\" 2>&1",
        &status);
    EXPECT_EQ(status, 0) << log;
    std::wstring path = folder.WindowsPath("sources.msi");
    // Property 15 is the word count, whose bit 2 says that files are compressed by default; 0
    // clears it. The edit must be persisted, and the handle goes out of scope before the caller
    // opens the package.
    if (!compressedByDefault) {
        Handle summary;
        EXPECT_EQ(MsiGetSummaryInformationW(0, path.c_str(), 1, summary.out()), ERROR_SUCCESS);
        EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary, 15, VT_I4, 0, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(MsiSummaryInfoPersist(summary), ERROR_SUCCESS);
    }
    return path;
}

TEST(FileSources, CompressedAndPatchedFilesCannotRunFromSource)
{
    // The expected masks for the two builds of the package. Only a file without a mark of its own
    // changes with the default.
    struct Case { const wchar_t* feature; DWORD compressedPackage; DWORD uncompressedPackage; };
    const Case cases[] = {
        {L"Packed", kWithoutSource, kWithSource},   // follows the package's word count
        {L"Loose", kWithSource, kWithSource},       // marked uncompressed
        {L"Marked", kWithoutSource, kWithoutSource},
        {L"Patched", kWithoutSource, kWithoutSource},
    };
    for (bool compressed : {true, false}) {
        kovo_testing::ScratchFolder folder(compressed ? "sources-packed" : "sources-loose");
        std::wstring package = BuildSourcesPackage(folder, compressed);
        Handle session;
        ASSERT_EQ(MsiOpenPackageW(package.c_str(), session.out()), ERROR_SUCCESS);
        // A feature's valid states are known only once costing has run, so this has to come before
        // the loop.
        session_test::RunCosting(session);
        for (const Case& c : cases) {
            DWORD states = 0;
            ASSERT_EQ(MsiGetFeatureValidStatesW(session, c.feature, &states), ERROR_SUCCESS);
            EXPECT_EQ(states, compressed ? c.compressedPackage : c.uncompressedPackage)
                << testing::PrintToString(std::wstring(c.feature)) << (compressed ? " compressed" : " uncompressed");
            // A request outside the valid states is refused.
            UINT expected = (states & INSTALLSTATE_BIT(INSTALLSTATE_SOURCE)) ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
            // Tries to select the source state itself, which shows that the mask is enforced and
            // not merely reported.
            EXPECT_EQ(MsiSetFeatureStateW(session, c.feature, INSTALLSTATE_SOURCE), expected) << c.feature;
        }
    }
}

TEST(FileSources, ShortFileNamesPicksTheShortHalf)
{
    kovo_testing::ScratchFolder folder("sources-names");
    std::wstring package = BuildSourcesPackage(folder, true);
    // An empty SHORTFILENAMES counts as not set and gives the long names.
    struct Case { const wchar_t* shortFileNames; std::wstring folder; std::wstring file; };
    const Case cases[] = {
        {L"", L"C:\\Program Files (x86)\\Long Folder Name\\", L"C:\\Program Files (x86)\\Long Folder Name\\Packed file.txt"},
        {L"1", L"C:\\Program Files (x86)\\LONGFO~1\\", L"C:\\Program Files (x86)\\LONGFO~1\\PACKED~1.TXT"},
    };
    for (const Case& c : cases) {
        Handle session;
        ASSERT_EQ(MsiOpenPackageW(package.c_str(), session.out()), ERROR_SUCCESS);
        // Has to be set before costing, which is when the directories are resolved to paths. Each
        // case opens its own session, so the first one's paths are not reused.
        ASSERT_EQ(MsiSetPropertyW(session, L"SHORTFILENAMES", c.shortFileNames), ERROR_SUCCESS);
        session_test::RunCosting(session);
        EXPECT_EQ(session_test::TargetPath(session, L"INSTALLDIR"), c.folder) << c.shortFileNames;
        // A record without fields still has field 0, the template. "[#key]" in it expands to the
        // full path of the file with that key.
        Handle record(MsiCreateRecord(0));
        MsiRecordSetStringW(record, 0, L"[#FilePacked]|[#FileLoose]");
        wchar_t text[300] = {};
        DWORD length = 300;
        ASSERT_EQ(MsiFormatRecordW(session, record, text, &length), ERROR_SUCCESS);
        // Loose.txt has no short half, so it keeps its name in both cases and only its folder
        // changes: with "1" the second path ends in LONGFO~1\Loose.txt.
        EXPECT_EQ(std::wstring(text), c.file + L"|" + c.folder + L"Loose.txt") << c.shortFileNames;
    }
}

} // namespace
