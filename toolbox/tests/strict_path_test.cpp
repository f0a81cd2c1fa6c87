/*
 * Checks StrictPath through the exact text, flags, error codes and report lines its operations
 * leave behind. Calls whose refusal or report matters run inside Attempt, which turns the raised
 * exception and the KovoOutput report into a plain Failure and empties the report for the next
 * call. Two groups of flag bits matter throughout: those under 0xF0 give the kind of path (0 file,
 * 0x10 directory, 0x20 bare name), and those from 0x100 up change which text is accepted. A test
 * that withholds system functions has to forget the bindings before the change shows.
 */
#include "channel_fixture.h"

#include "platform/win32/builtin_modules.h"
#include "platform/win32/path_api.h"
#include "toolbox/StrictPath.h"
#include "toolbox/SystemLibraries.h"

#include <functional>
#include <string>
#include <vector>

using KovoToolbox::KovoOutput;
using KovoToolbox::StrictPath;
using kovo_toolbox_testing::ChannelTest;

namespace {

class StrictPaths : public ChannelTest {
protected:
    // Functions are restored before the bindings are forgotten, so that a later lookup finds the
    // real ones; otherwise a test that withheld some would leave the next test on the fallbacks.
    void TearDown() override
    {
        win32::RestoreAllFunctions();
        KovoToolbox::ForgetSystemBindings();
        ChannelTest::TearDown();
    }
};

// What one Attempt left behind; code stays 0 when nothing was raised.
struct Failure {
    bool raised = false;
    int code = 0;
    std::vector<std::wstring> details;  // the report's debug lines, innermost context first
};

// Only PrivateException counts as a refusal; another exception type passes through and fails the
// test. The report is drained whether or not the action raised, since it is shared state and
// leftover lines would show up in the details of the next Attempt.
Failure Attempt(const std::function<void()>& action)
{
    Failure failure;
    try {
        action();
    } catch (const KovoOutput::PrivateException&) {
        failure.raised = true;
        // The code is read here, before the flush below ends the report it belongs to.
        failure.code = KovoOutput::GetErrorCode();
        KovoOutput::KeepCurrentException();
    }
    KovoOutput* data = KovoOutput::GetData();
    // Reading from the front and popping keeps the report's own order, which the tests compare
    // line by line.
    while (!data->IsDebugDetailEmpty()) {
        failure.details.emplace_back(data->FrontDebugDetail());
        data->PopDebugDetail();
    }
    while (!data->IsUserDetailEmpty())
        data->PopUserDetail();
    data->SetErrorKept(false);
    KovoOutput::FlushErrorReport();
    return failure;
}

// Report lines without the "KovoToolbox: " prefix are indented instead; this builds the expected
// form of such a line.
std::wstring Pad(const std::wstring& text) { return L"             " + text; }

// One Assign call and its outcome; code is compared only when expected is null, so the 0 in the
// accepted rows is not checked.
struct AssignCase {
    const wchar_t* input;
    unsigned flags;
    const wchar_t* expected;  // null: refused
    int code;
};

}  // namespace

TEST_F(StrictPaths, AssignValidatesAndNormalises)
{
    // Rows that differ only in flags show what a bit does. With 0x100 a bad character becomes "_"
    // and a misplaced backslash "-", so "a\\b" as a bare name (0x120) gives "a-b"; 0x200 lets
    // wildcards stay. Climbs cancel the names before them and the surplus stays in a relative
    // path: in "a\\b\\..\\..\\..\\c" two climbs use up b and a, and the third leaves "..\\c".
    const std::vector<AssignCase> cases = {
        {L"C:\\dir", 0x10, L"C:\\dir\\", 0},
        {L"C:\\dir", 0, L"C:\\dir", 0},
        {L"C:\\dir\\", 0, nullptr, -41},
        {L"C:\\dir\\", 0x100, L"C:\\dir-", 0},
        {L"C:\\a\\\\b\\.\\c\\..\\d", 0, L"C:\\a\\b\\d", 0},
        {L"..\\..\\x", 0, L"..\\..\\x", 0},
        {L"a\\..\\..\\x", 0, L"..\\x", 0},
        {L"a\\b\\..\\..\\..\\c", 0, L"..\\c", 0},
        {L".\\x", 0, L"x", 0},
        {L"\\\\server\\share\\x", 0, L"\\\\server\\share\\x", 0},
        {L"\\\\server\\\\share\\\\x", 0, L"\\\\server\\share\\x", 0},
        {L"\\x", 0, nullptr, -41},
        {L"C:x", 0, nullptr, -41},
        {L"1:\\x", 0, nullptr, -41},
        {L"ab:c", 0, nullptr, -41},
        {L"a<b", 0, nullptr, -41},
        {L"a<b|c", 0x100, L"a_b_c", 0},
        {L"C:\\*.txt", 0, nullptr, -41},
        {L"C:\\*.txt", 0x200, L"C:\\*.txt", 0},
        {L"C:\\a?.txt", 0x100, L"C:\\a_.txt", 0},
        {L"a\\b", 0x20, nullptr, -41},
        {L"a\\b", 0x120, L"a-b", 0},
        {L"x", 0x800, nullptr, -41},
        {L"C:\\x", 0x1000, nullptr, -41},
        {L"x", 0x1000, L"x", 0},
        {L"", 0x810, L"", 0},
        // Names that end in dots are names, not dot segments.
        {L"C:\\abc..\\x", 0, L"C:\\abc..\\x", 0},
        {L"C:\\a.\\x", 0, L"C:\\a.\\x", 0},
        // A climb stops at the root.
        {L"C:\\..\\x", 0, L"C:\\x", 0},
        {L"C:\\a\\..\\..\\x", 0, L"C:\\x", 0},
        {L"\\\\server\\share\\..\\x", 0, L"\\\\server\\share\\x", 0},
        {L"\\\\server\\\\share\\..\\x", 0, L"\\\\server\\share\\x", 0},
        {L"C:\\a\\..", 0x10, L"C:\\", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(std::wstring(c.input)) << " flags "
                                        << c.flags);
        // A fresh path for each row, because policy bits given to one Assign could otherwise carry
        // into the next.
        StrictPath path;
        const Failure failure = Attempt([&] { path.Assign(c.input, c.flags); });
        if (c.expected) {
            EXPECT_FALSE(failure.raised);
            EXPECT_EQ(std::wstring(path.GetString()), c.expected);
        } else {
            EXPECT_TRUE(failure.raised);
            EXPECT_EQ(failure.code, c.code);
        }
    }
}

TEST_F(StrictPaths, ReportsCarryTheMessageAndTheOperationsLeft)
{
    // The path starts as a directory, yet Assign takes the kind from its own flags: 0 means a
    // file, so the trailing backslash is refused.
    StrictPath path(0x10);
    const Failure failure = Attempt([&] { path.Assign(L"C:\\dir\\x\\", 0); });
    EXPECT_EQ(failure.code, -41);
    const std::vector<std::wstring> expected = {
        L"KovoToolbox: Error in KovoToolbox::StrictPath::Assign function",
        Pad(L"Path has a trailing backslash but is not a directory: C:\\dir\\x\\")};
    EXPECT_EQ(failure.details, expected);
    // The text already copied stays, as the failed operation left it.
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\dir\\x\\");

    // The constructor reports under its own name, and a null input gets -40 where malformed text
    // gets -41.
    const Failure null = Attempt([] { StrictPath p(nullptr, 0); });
    const std::vector<std::wstring> nullExpected = {L"KovoToolbox: Error in KovoToolbox::StrictPath::StrictPath function",
                                                    Pad(L"Input path strPath is NULL")};
    EXPECT_EQ(null.code, -40);
    EXPECT_EQ(null.details, nullExpected);

    // The index counts from zero: in "ab:c" the colon is at 2. The size is asserted first because
    // details[1] is read next.
    const Failure index = Attempt([] { StrictPath p(L"ab:c", 0); });
    ASSERT_EQ(index.details.size(), 2u);
    EXPECT_EQ(index.details[1], Pad(L"Path has invalid character at index 2: ab:c"));
}

TEST_F(StrictPaths, LengthLimits)
{
    // 3 characters of root and 256 of name make 259, the longest text that fits MAX_PATH (260)
    // with its terminator.
    const std::wstring name259 = L"C:\\" + std::wstring(256, L'a');
    StrictPath exact(name259.c_str(), 0);
    EXPECT_EQ(std::wstring(exact.GetString()), name259);

    const std::wstring name260 = name259 + L"b";
    StrictPath refused;
    EXPECT_EQ(Attempt([&] { refused.Assign(name260.c_str(), 0); }).code, -41);
    // With 0x400 the text that is one character too long is cut instead of refused, which drops
    // the final "b".
    StrictPath cut(0x400);
    EXPECT_FALSE(Attempt([&] { cut.Assign(name260.c_str(), 0); }).raised);
    EXPECT_EQ(std::wstring(cut.GetString()), name259);

    // A 259-character directory path takes no append.
    StrictPath full((std::wstring(L"C:\\") + std::wstring(255, L'd') + L"\\").c_str(), 0x10);
    ASSERT_EQ(std::wcslen(full.GetString()), 259u);
    EXPECT_EQ(Attempt([&] { full.Append(L"x", 0); }).code, -41);

    // 258 characters: one more name character fits as a file, not as a directory (its backslash would not).
    const std::wstring dir258 = L"C:\\" + std::wstring(254, L'd') + L"\\";
    StrictPath file(dir258.c_str(), 0x10);
    EXPECT_FALSE(Attempt([&] { file.Append(L"x", 0); }).raised);
    EXPECT_EQ(std::wcslen(file.GetString()), 259u);
    StrictPath dir(dir258.c_str(), 0x10);
    // The added backslash counts towards the limit: 258 + 1 + 1 is 260, one too many. The message
    // still gives the append length as 1, the name alone.
    const Failure tooLong = Attempt([&] { dir.Append(L"x", 0x10); });
    EXPECT_EQ(tooLong.code, -41);
    ASSERT_FALSE(tooLong.details.empty());
    EXPECT_EQ(tooLong.details.back(), Pad(L"Path too long: current length is 258; append length is 1; MAX_PATH is 260"));

    // Truncation keeps the result within 259 characters.
    StrictPath truncating((L"C:\\" + std::wstring(250, L'd') + L"\\").c_str(), 0x410);
    // The base is 3 + 250 + 1 = 254 characters, which leaves room for five of the appended ones.
    EXPECT_FALSE(Attempt([&] { truncating.Append(L"abcdefghijklmnop", 0); }).raised);
    EXPECT_EQ(std::wstring(truncating.GetString()), L"C:\\" + std::wstring(250, L'd') + L"\\abcde");
    // The same base appended to as a directory: one of the five free places goes to the closing
    // backslash, so only "abcd" fits.
    StrictPath truncatingDir((L"C:\\" + std::wstring(250, L'd') + L"\\").c_str(), 0x410);
    EXPECT_FALSE(Attempt([&] { truncatingDir.Append(L"abcdefghijklmnop", 0x10); }).raised);
    EXPECT_EQ(std::wstring(truncatingDir.GetString()), L"C:\\" + std::wstring(250, L'd') + L"\\abcd\\");
}

TEST_F(StrictPaths, AppendClimbsTakesTheKindAndStopsAtTheRoot)
{
    struct Case {
        const wchar_t* base;
        const wchar_t* appended;
        unsigned flags;
        const wchar_t* expected;
        unsigned kind;
    };
    // The kind of the result comes from the append, not the base: 0x10 gives a directory, while a
    // bare name (0x20) joined to a directory becomes a file path of kind 0. An empty append leaves
    // both text and kind alone. A climb after "..\\" has no name to cancel, so it adds another
    // "..\\".
    const std::vector<Case> cases = {
        {L"C:\\Temp\\", L"..\\Windows", 0, L"C:\\Windows", 0},
        {L"C:\\Temp\\", L"sub", 0x10, L"C:\\Temp\\sub\\", 0x10},
        {L"C:\\Temp\\", L"name.txt", 0x20, L"C:\\Temp\\name.txt", 0},
        {L"C:\\Temp\\", L"..\\..\\..\\x", 0, L"C:\\x", 0},
        {L"\\\\srv\\share\\a\\", L"..\\..\\x", 0, L"\\\\srv\\share\\x", 0},
        {L"a\\", L"..\\..\\x", 0, L"..\\x", 0},
        {L"..\\", L"..\\x", 0, L"..\\..\\x", 0},
        {L"C:\\a\\", L"b\\.\\c\\..\\d", 0, L"C:\\a\\b\\d", 0},
        {L"C:\\a\\", L"", 0, L"C:\\a\\", 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.base) + L" + " + c.appended));
        StrictPath path(c.base, 0x10);
        EXPECT_FALSE(Attempt([&] { path.Append(c.appended, c.flags); }).raised);
        EXPECT_EQ(std::wstring(path.GetString()), c.expected);
        EXPECT_EQ(path.GetFlags() & 0xF0, c.kind);
    }

    // Without 0x10 the path counts as a file, and only a directory takes an append. The report
    // then has a line naming both operands between the function and the reason.
    StrictPath file(L"C:\\a", 0);
    const Failure notDir = Attempt([&] { file.Append(L"b", 0); });
    const std::vector<std::wstring> expected = {L"KovoToolbox: Error in KovoToolbox::StrictPath::Append function",
                                                L"Cannot append 'C:\\a' with 'b'",
                                                Pad(L"First path does not have directory attribute")};
    EXPECT_EQ(notDir.code, -40);
    EXPECT_EQ(notDir.details, expected);

    // With 0x11 a text starting with a single backslash is kept as it stands, though Assign
    // refuses "\\x" with flags 0. Such a path takes neither an append nor a step to its parent,
    // even with the directory bit set.
    StrictPath p4(L"\\depot\\x", 0x11);
    EXPECT_EQ(std::wstring(p4.GetString()), L"\\depot\\x");
    EXPECT_EQ(Attempt([&] { p4.Append(L"y", 0); }).code, -40);
    EXPECT_EQ(Attempt([&] { p4.GetParentDirectory(); }).code, -40);

    // Adding builds a new path; the left operand must keep its text.
    const StrictPath base(L"C:\\a\\", 0x10);
    const StrictPath name(L"b.txt", 0x20);
    const StrictPath sum = base + name;
    EXPECT_EQ(std::wstring(sum.GetString()), L"C:\\a\\b.txt");
    EXPECT_EQ(std::wstring(base.GetString()), L"C:\\a\\");
}

TEST_F(StrictPaths, PolicyBitsStickAndOperatorsCompareByKindThenTextWithoutCase)
{
    // The replacing bit given at construction still applies to an Assign that passes 0, and
    // remains in the flags afterwards.
    StrictPath path(0x100);
    path.Assign(L"a|b", 0);
    EXPECT_EQ(std::wstring(path.GetString()), L"a_b");
    EXPECT_EQ(path.GetFlags(), 0x100u);

    const StrictPath lower(L"c:\\a", 0);
    const StrictPath upper(L"C:\\A", 0);
    const StrictPath directory(L"C:\\A", 0x10);
    const StrictPath name(L"A", 0x20);
    EXPECT_EQ(lower.Compare(upper), 0);
    EXPECT_TRUE(lower == upper);
    EXPECT_TRUE(lower <= upper && lower >= upper);
    EXPECT_TRUE(upper != directory);
    // Kind decides before text: by text alone "A" would sort before "C:\\A\\", but 0x10 is less
    // than 0x20.
    EXPECT_TRUE(upper < directory && directory < name);
    // When the kinds differ, the result is their difference: 0 - 0x10.
    EXPECT_EQ(upper.Compare(directory), -0x10);

    // Assignment takes the text and kind of the source but keeps the target's own policy bits,
    // hence 0x400 and 0x10 together.
    StrictPath assigned(0x400);
    assigned = directory;
    EXPECT_EQ(std::wstring(assigned.GetString()), L"C:\\A\\");
    EXPECT_EQ(assigned.GetFlags(), 0x410u);
}

TEST_F(StrictPaths, ParentsAndRelativePaths)
{
    struct ParentCase {
        const wchar_t* text;
        unsigned flags;
        const wchar_t* parent;
    };
    // A drive or share root has the empty path as its parent. Going up from an empty or purely
    // climbing path adds "..\\", because there is no name left to remove.
    const std::vector<ParentCase> parents = {
        {L"C:\\a\\b\\", 0x10, L"C:\\a\\"}, {L"C:\\a\\b", 0, L"C:\\a\\"},   {L"C:\\", 0x10, L""},
        {L"\\\\server\\share\\", 0x10, L""}, {L"name", 0, L""},            {L"", 0x10, L"..\\"},
        {L"..\\", 0x10, L"..\\..\\"},
    };
    for (const auto& c : parents) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        StrictPath path(c.text, c.flags);
        path.GetParentDirectory();
        EXPECT_EQ(std::wstring(path.GetString()), c.parent);
        EXPECT_EQ(path.GetFlags() & 0xF0, 0x10u);
    }

    struct RelativeCase {
        const wchar_t* text;
        const wchar_t* base;
        const wchar_t* expected;
    };
    // The shared beginning is dropped, each directory left in the base becomes one "..\\", and the
    // rest of the path follows. From "C:\\x\\y\\" only the root is shared, so two climbs come
    // before "a\\b\\c.txt".
    const std::vector<RelativeCase> relatives = {
        {L"C:\\a\\b\\c.txt", L"C:\\a\\", L"b\\c.txt"},
        {L"C:\\a\\b\\c.txt", L"C:\\a\\x\\", L"..\\b\\c.txt"},
        {L"C:\\a\\b\\c.txt", L"C:\\x\\y\\", L"..\\..\\a\\b\\c.txt"},
        {L"b\\c", L"a\\", L"..\\b\\c"},
    };
    for (const auto& c : relatives) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text) + L" from " + c.base));
        const StrictPath path(c.text, 0);
        const StrictPath base(c.base, 0x10);
        StrictPath out;
        EXPECT_FALSE(Attempt([&] { path.GetRelativePath(base, out); }).raised);
        EXPECT_EQ(std::wstring(out.GetString()), c.expected);
    }
    // No relative path leads to another volume.
    const StrictPath other(L"D:\\x", 0);
    StrictPath out;
    EXPECT_EQ(Attempt([&] { other.GetRelativePath(StrictPath(L"C:\\a\\", 0x10), out); }).code, -41);
}

TEST_F(StrictPaths, CommonDirectoryVolumeAndDevice)
{
    // Names match without regard to case, and the result keeps the spelling of the path the method
    // is called on. The same out is reused, so the last call also shows that having nothing in
    // common clears the earlier result rather than raising an error.
    StrictPath out;
    StrictPath(L"C:\\Program Files\\Kovo\\a.txt", 0)
        .GetCommonDirectory(StrictPath(L"c:\\program files\\Other\\", 0x10), out);
    EXPECT_EQ(std::wstring(out.GetString()), L"C:\\Program Files\\");
    StrictPath(L"\\\\srv\\share\\a\\b", 0).GetCommonDirectory(StrictPath(L"\\\\SRV\\share\\c", 0), out);
    EXPECT_EQ(std::wstring(out.GetString()), L"\\\\srv\\share\\");
    StrictPath(L"\\\\srv\\share\\a", 0).GetCommonDirectory(StrictPath(L"C:\\share\\a", 0), out);
    EXPECT_TRUE(out.IsEmpty());

    struct VolumeCase {
        const wchar_t* text;
        const wchar_t* volume;
    };
    for (const auto& c : std::vector<VolumeCase>{{L"C:\\a\\b.txt", L"C:\\"}, {L"\\\\srv\\share\\a\\b", L"\\\\srv\\share\\"}}) {
        StrictPath path(c.text, 0);
        EXPECT_FALSE(Attempt([&] { path.GetVolume(false); }).raised);
        EXPECT_EQ(std::wstring(path.GetString()), c.volume);
    }
    // A share counts as a volume only with its closing backslash, so this text is refused rather
    // than completed.
    StrictPath serverOnly(L"\\\\srv\\share", 0);
    const Failure invalid = Attempt([&] { serverOnly.GetVolume(false); });
    ASSERT_FALSE(invalid.details.empty());
    EXPECT_EQ(invalid.details.back(),
              L"KovoToolbox: Invalid path '\\\\srv\\share' passed to KovoToolbox::StrictPath::GetVolume");
    StrictPath relative(L"a\\b", 0);
    const Failure notAbsolute = Attempt([&] { relative.GetVolume(true); });
    EXPECT_EQ(notAbsolute.code, -40);
    EXPECT_EQ(notAbsolute.details.back(), L"KovoToolbox: Non-absolute path 'a\\b' passed to KovoToolbox::StrictPath::GetVolume");

    // The bound route asks the machine for the volume and marks the path a directory.
    std::filesystem::create_directories(folder_ / "machine" / "drive_c" / "a");
    // Only the directory was created, not b.txt; finding the volume does not need the file to
    // exist.
    StrictPath bound(L"C:\\a\\b.txt", 0);
    EXPECT_FALSE(Attempt([&] { bound.GetVolume(true); }).raised);
    EXPECT_EQ(std::wstring(bound.GetString()), L"C:\\");
    EXPECT_EQ(bound.GetFlags() & 0xF0, 0x10u);

    // The preset value shows that a path without a drive leaves the output untouched; with a
    // drive, the letter keeps its case.
    std::wstring device = L"unchanged";
    EXPECT_FALSE(StrictPath(L"x\\y", 0).GetLocalDeviceName(device));
    EXPECT_EQ(device, L"unchanged");
    EXPECT_TRUE(StrictPath(L"d:\\y", 0).GetLocalDeviceName(device));
    EXPECT_EQ(device, L"d:");
}

TEST_F(StrictPaths, ExtensionsBelongToTheLastName)
{
    // The dot in the directory name must not be taken for the start of an extension.
    StrictPath path(L"C:\\a.b\\file", 0);
    // Preset so that the check sees the string being cleared when there is no extension.
    std::wstring ext = L"x";
    path.GetFileExtension(ext);
    EXPECT_EQ(ext, L"");
    EXPECT_TRUE(path.HasFileExtension(L""));
    // The extension may be given with or without its dot; either way exactly one dot is written.
    path.ChangeFileExtension(L".msi");
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\a.b\\file.msi");
    EXPECT_TRUE(path.HasFileExtension(L"MSI"));
    path.GetFileExtension(ext);
    EXPECT_EQ(ext, L"msi");
    path.ChangeFileExtension(L"cab");
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\a.b\\file.cab");
    path.RemoveFileExtension();
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\a.b\\file");
    // Removing an extension that is not there changes nothing.
    path.RemoveFileExtension();
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\a.b\\file");

    // 3 + 253 + 3 is 259 characters; ".abcd" would make it 261. Unlike a refused Assign, the
    // refused change leaves the old text in place.
    const std::wstring long259 = L"C:\\" + std::wstring(253, L'f') + L".ab";
    StrictPath longPath(long259.c_str(), 0);
    EXPECT_EQ(Attempt([&] { longPath.ChangeFileExtension(L"abcd"); }).code, -41);
    EXPECT_EQ(std::wstring(longPath.GetString()), long259);

    StrictPath directory(L"C:\\a.b\\", 0x10);
    const Failure refused = Attempt([&] { directory.GetFileExtension(ext); });
    EXPECT_EQ(refused.code, -40);
    EXPECT_EQ(refused.details.back(), Pad(L"Cannot get file extension of a directory: C:\\a.b\\"));
    EXPECT_EQ(Attempt([&] { directory.RemoveFileExtension(); }).code, -40);

    StrictPath name(L"C:\\dir\\file.txt", 0);
    name.GetFileName();
    EXPECT_EQ(std::wstring(name.GetString()), L"file.txt");
    EXPECT_EQ(name.GetFlags() & 0xF0, 0x20u);
}

TEST_F(StrictPaths, FallbacksWhenShellFunctionsAreMissing)
{
    // Whichever functions the machine has, withholding them must keep every answer.
    for (const char* name : {"PathGetCharTypeW", "PathIsRelativeW", "PathAddBackslashW", "PathRemoveBackslashW"})
        win32::WithholdFunction(L"shlwapi.dll", name);
    // Without this, functions bound by earlier calls would still be used and the fallbacks would
    // not run.
    KovoToolbox::ForgetSystemBindings();
    ASSERT_FALSE(KovoToolbox::PathGetCharTypeFunc().IsAvailable());

    EXPECT_TRUE(StrictPath(L"\\\\srv\\share\\x", 0).IsAbsolute());
    EXPECT_TRUE(StrictPath(L"C:\\x", 0).IsAbsolute());
    EXPECT_FALSE(StrictPath(L"x\\y", 0).IsAbsolute());
    EXPECT_FALSE(StrictPath(0).IsAbsolute());
    EXPECT_EQ(std::wstring(StrictPath(L"C:\\dir", 0x10).GetString()), L"C:\\dir\\");
    // The fallback check has to catch control characters such as \x01 as well as the punctuation
    // that file names may not hold.
    EXPECT_EQ(std::wstring(StrictPath(L"a\"b<c>d|e\x01", 0x100).GetString()), L"a_b_c_d_e_");
    EXPECT_EQ(std::wstring(StrictPath(L"a, b; c", 0).GetString()), L"a, b; c");

    struct TrailingCase {
        const wchar_t* text;
        const wchar_t* expected;
    };
    // The root keeps its backslash, because "C:" alone means the current directory of that drive.
    for (const auto& c : std::vector<TrailingCase>{{L"C:\\a\\", L"C:\\a"}, {L"C:\\", L"C:\\"}, {L"a\\", L"a"}}) {
        std::wstring out;
        StrictPath(c.text, 0x10).RemoveTrailingBackslash(out);
        EXPECT_EQ(out, c.expected);
    }
    // Without GetVolumePathNameW the volume is cut from the text and the kind stays.
    win32::WithholdFunction(L"kernel32.dll", "GetVolumePathNameW");
    // Needed again, since another function was withheld after the bindings were last forgotten.
    KovoToolbox::ForgetSystemBindings();
    StrictPath volume(L"C:\\a\\b.txt", 0);
    volume.GetVolume(true);
    EXPECT_EQ(std::wstring(volume.GetString()), L"C:\\");
    EXPECT_EQ(volume.GetFlags(), 0u);

    std::wstring untouched = L"kept";
    // An empty path leaves the output string as it was instead of clearing it.
    StrictPath(0x10).RemoveTrailingBackslash(untouched);
    EXPECT_EQ(untouched, L"kept");
}

TEST_F(StrictPaths, MakeAbsoluteUsesTheCurrentDirectoryWithoutChangingIt)
{
    // The directory has to exist before it can be made current.
    std::filesystem::create_directories(folder_ / "machine" / "drive_c" / "work");
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\work"));
    // Joined to "C:\\work\\", the climb cancels "work" and leaves "C:\\x\\y.txt"; the path stays a
    // file.
    StrictPath path(L"..\\x\\y.txt", 0);
    path.MakeAbsolute(0);
    EXPECT_EQ(std::wstring(path.GetString()), L"C:\\x\\y.txt");
    EXPECT_EQ(path.GetFlags() & 0xF0, 0u);
    // An absolute path is left alone, even on a drive other than the current one.
    StrictPath absolute(L"D:\\q", 0);
    absolute.MakeAbsolute(0);
    EXPECT_EQ(std::wstring(absolute.GetString()), L"D:\\q");
    EXPECT_EQ(win32::CurrentWindowsDirectory(), L"C:\\work");
}
