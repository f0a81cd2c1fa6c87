/*
 * Checks how the Xerces library is started and shut down around its users, how its errors become
 * reports, and what loading and saving do to files on disk. An XmlFile holds the library for as
 * long as it lives, so the tests use nested scopes to control when holders come and go, and
 * CountingCalls tells how often the library was really started and stopped. The later tests
 * compare saved files byte by byte, validate against schemas, and count open descriptors to see
 * which replaced files are still held.
 */
#include "xml_test_support.h"

#include "platform/win32/host_path.h"
#include "toolbox/XmlFile.h"
#include "toolbox/ReplacedFilesHeld.h"
#include "toolbox/XercesExceptionReporter.h"
#include "toolbox/XmlInitialization.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <stdexcept>
#include <string>
#include <unistd.h>

using KovoToolbox::KovoOutput;
using KovoToolbox::XmlFile;
using KovoToolbox::XmlFileItem;
using kovo_toolbox_testing::CountingCalls;
using kovo_toolbox_testing::ReportLines;
using kovo_toolbox_testing::ReportOf;
using kovo_toolbox_testing::SavedXmlBytes;

namespace {

const std::wstring kToolError = L"A tool or library returned an error. (Error code -20)";
const std::wstring kInternalError = L"Internal error. (Error code -40)";

// The tests compare the CountingCalls totals with exact numbers, so they depend on each test
// starting from zero.
class XmlLibrary : public kovo_toolbox_testing::CountedXmlLibraryTest {
protected:
    std::wstring MachinePath(const std::filesystem::path& host) { return win32::FromHostPath(host); }
};

TEST_F(XmlLibrary, NestedHoldersStartTheLibraryOnceAndShutItDownOnce)
{
    {
        // The first holder starts the library. The second merely raises the count to 2, and the
        // library stays up until the count is back at 0.
        XmlFile first;
        {
            XmlFile second;
            EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 2);
        }
        EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 1);
        EXPECT_TRUE(KovoToolbox::IsXmlLibraryStarted());
    }
    EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);
    EXPECT_FALSE(KovoToolbox::IsXmlLibraryStarted());
    // Two holders lived, but there was one start and one shutdown, because only the changes from 0
    // to 1 and from 1 to 0 reach the library.
    EXPECT_EQ(CountingCalls::startups, 1);
    EXPECT_EQ(CountingCalls::shutdowns, 1);
}

TEST_F(XmlLibrary, FailedStartUpIsUndoneAndRetriedByTheNextHolder)
{
    // Makes one start-up fail, so the first XmlFile below cannot be constructed and the next one
    // can.
    CountingCalls::failures = 1;
    const auto report = ReportOf([] { XmlFile file; });
    EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
    EXPECT_EQ(report.lines, ReportLines(kToolError, {}, {L"Unable to initialize Xerces."}));
    // The constructor raised an error, so no destructor will run for that object; the count has to
    // be put back on the way out, or the library would never be shut down again.
    EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);
    EXPECT_FALSE(KovoToolbox::IsXmlLibraryStarted());
    EXPECT_EQ(CountingCalls::shutdowns, 1);  // the half-made start-up was taken down again

    {
        XmlFile file;
        file.root.SetName(L"works");
        file.Save(MachinePath(folder_ / "retry.xml").c_str());
        // The failed attempt counts as a start-up too, hence 2.
        EXPECT_EQ(CountingCalls::startups, 2);
    }
    EXPECT_EQ(FileBytes(folder_ / "retry.xml"),
              SavedXmlBytes(L"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n<works/>\r\n"));
    EXPECT_EQ(CountingCalls::shutdowns, 2);
}

TEST_F(XmlLibrary, ErrorsLeavingXmlOperationsKeepTheCountRight)
{
    kovo_toolbox_testing::WriteBytes(folder_ / "bad.xml", "<a><b></a>");
    const std::wstring bad = MachinePath(folder_ / "bad.xml");
    const std::wstring missing = MachinePath(folder_ / "missing.xml");
    {
        // This one holder outlives all the cases, so the count must be back at exactly 1 after
        // each error: 2 would mean a holder was lost, 0 that one was released twice.
        XmlFile file;
        struct Case {
            const char* what;
            std::function<void()> action;
            int code;
        };
        // The errors arise in different places: in lookups below nested items, in the DOM, in the
        // parser, on opening a file, and in code that has nothing to do with the library. In the
        // last case the reporter is in scope but must not claim a standard exception as one of the
        // library's.
        const std::vector<Case> cases = {
            {"missing child, raised inside nested reporters", [&] {
                 XmlFileItem child(file.root, L"child", 0);
                 XmlFileItem grandChild;
                 child.GetItem(L"none", grandChild);
             }, KovoToolbox::ErrorInternal},
            {"DOM exception", [&] { file.root.SetName(L"a b"); }, KovoToolbox::ErrorToolOrLibrary},
            {"malformed file", [&] { file.Load(bad.c_str()); }, KovoToolbox::ErrorToolOrLibrary},
            {"missing file", [&] { file.Load(missing.c_str()); }, KovoToolbox::ErrorToolOrLibrary},
            {"unrelated exception while the translation is registered", [&] {
                 KovoToolbox::XercesExceptionReporter reporter;
                 throw std::runtime_error("not the library's");
             }, KovoToolbox::ErrorUnknownException},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(ReportOf(c.action).code, c.code);
            EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 1);
        }
        // After all the errors the document can still be saved, and the totals below show that the
        // library was not restarted to make that work.
        file.Save(MachinePath(folder_ / "after.xml").c_str());
    }
    EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);
    EXPECT_EQ(CountingCalls::startups, 1);
    EXPECT_EQ(CountingCalls::shutdowns, 1);
}

TEST_F(XmlLibrary, MalformedFileIsReportedAndTheDocumentKept)
{
    XmlFile file;
    // Marks the document that was there before, to show that the failed load did not replace it.
    file.root.SetName(L"kept");
    const auto path = folder_ / "bad.xml";
    // The end tag that does not match is on the second line, which the report has to name.
    kovo_toolbox_testing::WriteBytes(path, "<a>\n<b></a>\n");
    const auto report = ReportOf([&] { file.Load(MachinePath(path).c_str()); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
    EXPECT_EQ(report.lines,
              ReportLines(kToolError, {L"Warning: loading the XML file \"" + MachinePath(path) + L"\" failed."},
                          {L"KovoToolbox::XmlReader::Load failed. SchemaPath=''",
                           L"KovoToolbox::SchemaValidationErrorHandler::fatalError: Error at line 2:",
                           L"expected end of tag 'b'"}));
    std::wstring name;
    file.root.GetName(name);
    EXPECT_EQ(name, L"kept");
}

TEST_F(XmlLibrary, DomExceptionIsReportedWithItsCodeName)
{
    XmlFile file;
    // A blank is not allowed in an element name, so the DOM throws and the reporter turns its code
    // 5 into the constant's name.
    const auto report = ReportOf([&] { file.root.SetName(L"a b"); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
    EXPECT_EQ(report.lines, ReportLines(kToolError, {},
                                        {L"KovoToolbox::XercesExceptionReporter::ReportXercesException: Xerces "
                                         L"DomException code 5 (INVALID_CHARACTER_ERR)",
                                         L"invalid or illegal XML character"}));
    std::wstring name;
    file.root.GetName(name);
    // The root still has the name a new file starts with, so the refused rename changed nothing.
    EXPECT_EQ(name, L"XmlFile");
    // 16 still has a name, while the numbers just above the known codes and below zero get the
    // fallback text, so a code unknown to the table can still be reported.
    EXPECT_STREQ(KovoToolbox::DomExceptionCodeName(16), "VALIDATION_ERR");
    EXPECT_STREQ(KovoToolbox::DomExceptionCodeName(17), "unrecognized error code");
    EXPECT_STREQ(KovoToolbox::DomExceptionCodeName(-1), "unrecognized error code");
}

TEST_F(XmlLibrary, SavedFileIsUtf16WithBomPrettyPrintedWithCrLf)
{
    XmlFile file;
    file.root.SetName(L"summary");
    XmlFileItem event(file.root, L"installEvent", L"timeStamp", L"Mon Dec 14 12:00:00 2026", 0);
    event.SetAttribute(L"version", L"1.0");
    // Covers what could be damaged on the way: letters outside ASCII, a character that UTF-16
    // stores as two units, and & < >, which must be escaped in the file and come back plain.
    event.SetItemValue(L"distribution", L"Größe \U0001F600 & <more>");
    event.SetItemValue(L"fileName", L"x.xml");
    XmlFileItem empty(file.root, L"empty", 0);
    const auto path = folder_ / "saved file.xml";
    // A null encoding gives the same UTF-16 output as leaving the argument out.
    file.Save(MachinePath(path).c_str(), nullptr);
    // The children of the root are set apart by blank lines and deeper ones only indented; an
    // element without content is written as a single tag.
    EXPECT_EQ(FileBytes(path),
              SavedXmlBytes(L"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n"
                            L"<summary>\r\n"
                            L"\r\n"
                            L"  <installEvent timeStamp=\"Mon Dec 14 12:00:00 2026\" version=\"1.0\">\r\n"
                            L"    <distribution>Größe \U0001F600 &amp; &lt;more&gt;</distribution>\r\n"
                            L"    <fileName>x.xml</fileName>\r\n"
                            L"  </installEvent>\r\n"
                            L"\r\n"
                            L"  <empty/>\r\n"
                            L"\r\n"
                            L"</summary>\r\n"));

    // Loading into a second file shows that the escapes and the two-unit character turn back into
    // the original text.
    XmlFile again;
    again.Load(MachinePath(path).c_str());
    std::wstring distribution;
    XmlFileItem loadedEvent;
    again.root.GetItem(L"installEvent", loadedEvent);
    loadedEvent.GetItemValue(L"distribution", distribution);
    EXPECT_EQ(distribution, L"Größe \U0001F600 & <more>");
}

TEST_F(XmlLibrary, LoadDropsCommentsAndExpandsEntities)
{
    const auto path = folder_ / "in.xml";
    // The input is UTF-8 with plain line feeds, and the output is UTF-16 with CR LF: the encoding
    // of the source is not carried over.
    kovo_toolbox_testing::WriteBytes(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE r [<!ENTITY who \"the installer\">]>\n"
                     "<r><!-- a comment --><v>by &who;</v></r>\n");
    XmlFile file;
    file.Load(MachinePath(path).c_str());
    file.Save(MachinePath(folder_ / "out.xml").c_str());
    // The comment is gone and &who; has become plain text, but the document type with the entity's
    // declaration is written out again.
    EXPECT_EQ(FileBytes(folder_ / "out.xml"),
              SavedXmlBytes(L"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n"
                            L"<!DOCTYPE r [<!ENTITY who \"the installer\">]>\r\n"
                            L"<r>\r\n\r\n  <v>by the installer</v>\r\n\r\n</r>\r\n"));
}

TEST_F(XmlLibrary, OutsideFilesAndEntityBombsAreNotExpanded)
{
    kovo_toolbox_testing::WriteBytes(folder_ / "secret.txt", "secret");
    const auto path = folder_ / "outside.xml";
    // Neither outside name is followed: the missing DTD does not make the load fail, and &x;
    // expands to nothing even though secret.txt exists. The brackets mark the spot, so "[]" shows
    // that nothing was put between them.
    kovo_toolbox_testing::WriteBytes(path, "<!DOCTYPE r SYSTEM \"missing.dtd\" [<!ENTITY x SYSTEM \"secret.txt\">]><r>[&x;]</r>");
    XmlFile file;
    file.Load(MachinePath(path).c_str());
    EXPECT_EQ(file.root.GetRawValue(), L"[]");

    std::string bomb = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
    // e1 to e9 each refer ten times to the entity before, so &e9; would grow to 10^9 copies of
    // "lol" from a document of a few hundred characters.
    for (int i = 1; i < 10; ++i)
        bomb += "<!ENTITY e" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j)
                refs += "&e" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    bomb += "]><r>&e9;</r>";
    kovo_toolbox_testing::WriteBytes(path, bomb);
    const auto report = ReportOf([&] { file.Load(MachinePath(path).c_str()); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
    EXPECT_EQ(report.lines,
              ReportLines(kToolError, {L"Warning: loading the XML file \"" + MachinePath(path) + L"\" failed."},
                          {L"KovoToolbox::XmlReader::Load failed. SchemaPath=''",
                           L"KovoToolbox::SchemaValidationErrorHandler::fatalError: Error at line 1:",
                           L"parser has encountered more than '10000' entity expansions in the document; this is the "
                           L"limit imposed by the application"}));
    // Still the text of the document loaded before, which the failed load did not replace.
    EXPECT_EQ(file.root.GetRawValue(), L"[]");
}

TEST_F(XmlLibrary, SchemaValidationAgainstARealSchemaOnPathsWithBlanks)
{
    // The folder that the paths on C: below lead to. Files are set up through host paths, while
    // the loads name them the way a Windows machine would.
    const auto drive = folder_ / "machine" / "drive_c";
    std::filesystem::create_directories(drive / "Schema Files");
    std::filesystem::copy_file(std::filesystem::path(KOVO_TEST_SOURCE_DIR) / "data/xml/summary-ns.xsd",
                               drive / "Schema Files" / "summary ns.xsd");
    std::filesystem::copy_file(std::filesystem::path(KOVO_TEST_SOURCE_DIR) / "data/xml/summary-no-ns.xsd",
                               drive / "Schema Files" / "summary no ns.xsd");
    // By this DTD a summary must be empty, so a validated document with content would fail if the
    // DTD were read.
    kovo_toolbox_testing::WriteBytes(drive / "Data Files" / "outside.dtd", "<!ELEMENT summary EMPTY>");
    const std::wstring withNamespace = L"C:\\Schema Files\\summary ns.xsd";
    const std::wstring withoutNamespace = L"C:\\Schema Files\\summary no ns.xsd";
    const std::string good = "<installEvent returnCode=\"0\"><distribution>d</distribution></installEvent>";
    const std::string bad = "<installEvent returnCode=\"zero\"><distribution>d</distribution></installEvent>";
    // useNamespace has to agree with the schema and the document: it is true just for the cases
    // whose summary carries an xmlns.
    struct Case {
        const char* what;
        std::wstring schema;
        bool useNamespace;
        std::string document;
        std::vector<std::wstring> errorDetails;  // empty: the document loads
    };
    const std::vector<Case> cases = {
        {"namespace, valid", withNamespace, true, "<summary xmlns=\"ReZezuvadori\">\n" + good + "</summary>", {}},
        {"namespace, invalid attribute", withNamespace, true,
         "<summary xmlns=\"ReZezuvadori\">\n" + bad + "</summary>",
         {L"KovoToolbox::SchemaValidationErrorHandler::error: Error at line 2:",
          L"value 'zero' does not match regular expression facet '[+\\-]?[0-9]+'"}},
        {"no namespace, valid", withoutNamespace, false, "<summary>\n" + good + "</summary>", {}},
        // The DTD would make the document invalid; it is never read.
        {"no namespace, valid, naming an outside DTD", withoutNamespace, false,
         "<!DOCTYPE summary SYSTEM \"outside.dtd\">\n<summary>\n" + good + "</summary>", {}},
        {"no namespace, unknown element", withoutNamespace, false, "<summary>\n<other/></summary>",
         {L"KovoToolbox::SchemaValidationErrorHandler::error: Error at line 2:",
          L"no declaration found for element 'other'"}},
        {"schema file missing", L"C:\\Schema Files\\absent.xsd", false, "<summary>\n" + good + "</summary>",
         {L"KovoToolbox::SchemaValidationErrorHandler::error: Error at line 1:",
          L"no declaration found for element 'summary'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kovo_toolbox_testing::WriteBytes(drive / "Data Files" / "doc.xml", c.document);
        // A new file for each case, so its root is called XmlFile unless the load succeeds.
        XmlFile file;
        const auto report = ReportOf([&] {
            file.Load(L"C:\\Data Files\\doc.xml", c.schema.c_str(), c.useNamespace);
        });
        std::wstring name;
        file.root.GetName(name);
        if (c.errorDetails.empty()) {
            EXPECT_EQ(report.code, 0);
            EXPECT_EQ(name, L"summary");
            continue;
        }
        // The context line names the schema this time, written as the caller gave it.
        std::vector<std::wstring> details = {L"KovoToolbox::XmlReader::Load failed. SchemaPath='" + c.schema + L"'"};
        details.insert(details.end(), c.errorDetails.begin(), c.errorDetails.end());
        EXPECT_EQ(report.lines,
                  ReportLines(kToolError, {L"Warning: loading the XML file \"C:\\Data Files\\doc.xml\" failed."},
                              details));
        EXPECT_EQ(name, L"XmlFile");
    }
}

TEST_F(XmlLibrary, SaveFailuresReportAndLeaveTheOldFile)
{
    XmlFile file;
    const std::wstring missingFolder = MachinePath(folder_ / "no such folder" / "x.xml");
    auto report = ReportOf([&] { file.Save(missingFolder.c_str()); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
    // A save writes to a temporary file beside the target, named after it with ".~" and the
    // process id added. This is the file that cannot be opened when the folder is missing, so the
    // error names it and not the target.
    const std::string temporary = (folder_ / "no such folder" / "x.xml").string() + ".~" + std::to_string(getpid());
    EXPECT_EQ(report.lines,
              ReportLines(kToolError, {L"Error saving the XML file \"" + missingFolder + L"\"."},
                          {L"KovoToolbox::XercesExceptionReporter::ReportXercesException: Error at line 61:",
                           L"unable to open file '" + win32::FromUtf8(temporary) + L"'",
                           L"KovoToolbox::XmlFile::Save failed."}));

    const auto path = folder_ / "old.xml";
    kovo_toolbox_testing::WriteBytes(path, "old");
    // Now the folder exists, but the serializer cannot write in this encoding. The old file must
    // survive, which works because the target is not touched until the new content is complete.
    report = ReportOf([&] { file.Save(MachinePath(path).c_str(), L"NO-SUCH-ENCODING"); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
    // The serializer signals this by its result and not by an exception, so there is no line from
    // the exception reporter, unlike in the case above.
    EXPECT_EQ(report.lines,
              ReportLines(kToolError, {L"Error saving the XML file \"" + MachinePath(path) + L"\"."},
                          {L"KovoToolbox::XmlFile::Save failed.", L"             DOMLSSerializer::write failed"}));
    EXPECT_EQ(FileBytes(path), "old");
    // No temporary file is left behind: only the machine folder and the old file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 2);
}

// The process's descriptors open on a file that no name reaches any more and that once had `name`.
int DescriptorsOnDeleted(const std::filesystem::path& name)
{
    int found = 0;
    // On Linux this folder has one symbolic link for each open descriptor of the process. Once a
    // file has lost its last name, the link's target is the old path followed by " (deleted)".
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[4096];
        // readlink does not add a terminating zero, so the string is built from the returned
        // length. That is negative when the link cannot be read, and such an entry is skipped.
        const ssize_t length = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, length) == name.string() + " (deleted)")
            ++found;
    }
    return found;
}

TEST_F(XmlLibrary, AFileASaveReplacesIsHeldOnlyByAThreadThatHoldsReplacedFiles)
{
    XmlFile file;
    file.root.SetName(L"summary");
    const auto path = folder_ / "held.xml";
    kovo_toolbox_testing::WriteBytes(path, "first");
    // Replaces the file just written. Its old content has no name left afterwards and would live
    // on only through an open descriptor.
    file.Save(MachinePath(path).c_str());
    EXPECT_EQ(DescriptorsOnDeleted(path), 0) << "no holder: the replaced file is let go of at once";

    {
        // It is not passed to the file: being alive on this thread is enough for the saves below
        // to hand over what they replace.
        KovoToolbox::ReplacedFilesHeld held;
        file.Save(MachinePath(path).c_str());
        file.Save(MachinePath(path).c_str());
        EXPECT_TRUE(held.Holding());
        // Each of the two saves replaced the result of the one before, so two nameless files are
        // held at once.
        EXPECT_EQ(DescriptorsOnDeleted(path), 2);
        // A save that fails replaces nothing and holds nothing more.
        const auto report = ReportOf([&] { file.Save(MachinePath(path).c_str(), L"NO-SUCH-ENCODING"); });
        EXPECT_EQ(report.code, KovoToolbox::ErrorToolOrLibrary);
        EXPECT_EQ(DescriptorsOnDeleted(path), 2);
        // Lets go of what is held so far but does not end the holding: the save after it is held
        // again, which brings the count from 0 to 1.
        held.Release();
        EXPECT_FALSE(held.Holding());
        EXPECT_EQ(DescriptorsOnDeleted(path), 0);
        file.Save(MachinePath(path).c_str());
        EXPECT_EQ(DescriptorsOnDeleted(path), 1);
    }
    EXPECT_EQ(DescriptorsOnDeleted(path), 0) << "the holder's end lets go of the rest";
    // The holding concerns the replaced files alone; under the name stands the complete document
    // of the last save that worked.
    EXPECT_EQ(FileBytes(path), SavedXmlBytes(L"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>\r\n"
                                             L"<summary/>\r\n"));
}

}  // namespace
