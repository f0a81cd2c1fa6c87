/*
 * Checks that a path is made full against a directory passed in by the caller, for drive and share
 * directories alike, and that the process's own current directory neither matters nor changes.
 */
#include "platform/win32/path_api.h"
#include "machine_root.h"

#include <string>

namespace {

class FullPathFromTest : public MachineRootTest {};

}  // namespace

TEST_F(FullPathFromTest, PathsResolveAgainstTheGivenDirectoryOnly)
{
    const std::wstring before = win32::CurrentWindowsDirectory();
    struct Case {
        const wchar_t* directory;
        const wchar_t* path;
        const wchar_t* full;
    };
    // Three steps up from a folder two deep stop at the root. "C:rel" uses the given directory
    // only when that is on the same drive: from D:\base it becomes C:\rel, while "c:rel" from
    // C:\base becomes c:\base\rel and keeps the path's own letter case.
    for (const Case& c : {
             Case{L"C:\\base", L"x.dll", L"C:\\base\\x.dll"},
             Case{L"C:\\base\\", L"x.dll", L"C:\\base\\x.dll"},
             Case{L"C:\\", L"x.dll", L"C:\\x.dll"},
             Case{L"C:\\base\\sub", L"..\\..\\..\\x", L"C:\\x"},
             Case{L"C:\\base", L"\\top", L"C:\\top"},
             Case{L"D:\\base", L"C:rel", L"C:\\rel"},
             Case{L"C:\\base", L"c:rel", L"c:\\base\\rel"},
             Case{L"\\\\server\\share\\dir", L"x\\..\\y.dll", L"\\\\server\\share\\dir\\y.dll"},
             Case{L"\\\\server\\share", L"y.dll", L"\\\\server\\share\\y.dll"},
             Case{L"\\\\server\\share\\dir", L"\\rooted", L"\\\\server\\share\\rooted"},
             Case{L"C:\\base", L"\\\\other\\share\\z", L"\\\\other\\share\\z"},
             Case{L"C:\\base", L"sub/", L"C:\\base\\sub\\"},
         })
        EXPECT_EQ(win32::FullWindowsPathFrom(c.directory, c.path), c.full) << c.directory << " + " << c.path;
    EXPECT_EQ(win32::CurrentWindowsDirectory(), before);
}
