// The install-cache file: the elements that /cache recorded instead of running them, as UTF-16 XML.
#include "app/OrlaInstallerApp.h"

#include "platform/win32/host_path.h"
#include "platform/win32/utf16_file.h"

namespace {

// Builds the whole cache document in memory from installCache_ and writes it in one go, with
// attribute values and bodies escaped on the way. Nothing is written unless one of the two cache
// options is set, and a failed write is logged without stopping the run.
std::wstring EscapeCacheAttribute(const std::wstring& value)
{
    std::wstring out;
    for (wchar_t c : value) {
        // Working on one source character at a time keeps the ampersands of the entities from
        // being escaped again: a&b becomes a&amp;b.
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'\'': out += L"&apos;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

void COrlaInstallerApp::WriteInstallCacheFile()
{
    if (!cmdLine_.CacheCustomExecutes() && !cmdLine_.CacheExtraFeatureInfo())
        return;
    std::wstring text = L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<kovoInstallerCacheFile>\r\n";
    const std::wstring* lastName = nullptr;
    for (const auto& [name, attributes] : installCache_) {
        // A comment line heads each run of neighbours with the same name, so a name that returns
        // after another gets a second heading.
        if (!lastName || *lastName != name)
            text += L"\r\n   <!-- " + name + L" -->\r\n";
        lastName = &name;
        text += L"   <" + name;
        std::wstring body;
        for (const auto& [attribute, value] : attributes) {
            // An attribute without a name holds the element's body, kept back until the start tag
            // is closed.
            if (attribute.empty())
                body = EscapeCacheAttribute(value);
            else
                text += L" " + attribute + L"=\"" + EscapeCacheAttribute(value) + L"\"";
        }
        text += L">" + body + L"</" + name + L">\r\n";
    }
    text += L"\r\n</kovoInstallerCacheFile>\r\n";
    const std::wstring& path = cmdLine_.GetCacheFile();
    const DWORD error = win32::WriteUtf16File(win32::ToHostPathForChange(path), text, true);
    if (error != 0)
        GetLog(2, 0) << L"Error: Unable to write the install cache file " << path << L". Windows Error " << error
                     << std::flush;
}
