// The answer-file template.
#include "toolbox/SpecFileTemplate.h"

#include "toolbox/KovoOutput.h"
#include "toolbox/ModuleSearch.h"
#include "toolbox/ResourceStrings.h"

#include <vector>

namespace KovoToolbox {

namespace {

// Builds the text of an answer-file template from fixed section and key lines mixed with localized
// strings from the module's resources. FormatSpecFileTemplate lists the lines in file order,
// fetches each localized part by its id through LoadTemplateString, and joins the lines into the
// caller's string. Loading takes two calls on the same id: the first passes no buffer and is there
// to learn the size, the second fills a zeroed buffer one element larger.
std::wstring LoadTemplateString(UINT id)
{
    const HMODULE module = GetThisModuleHandle();
    const WORD language = KovoOutput::GetLanguage();
    UINT size = 0;
    LoadStringFromResource(module, id, nullptr, &size, language, false, nullptr);
    std::vector<wchar_t> buffer(size + 1, L'\0');
    LoadStringFromResource(module, id, buffer.data(), &size, language, false, nullptr);
    // Building from the pointer stops at the first zero, so unused buffer elements do not end up
    // inside a template line.
    return std::wstring(buffer.data());
}

std::wstring Heading(const std::wstring& title)
{
    return L"; --------------------------  " + title + L"  ---------------------------------";
}

}  // namespace

void FormatSpecFileTemplate(std::wstring& text)
{
    auto s = [](UINT id) { return LoadTemplateString(id); };
    // The order here is the order in the output. An empty entry becomes a blank line, and entries
    // carry no line ending because the loop below adds it.
    const std::vector<std::wstring> lines = {
        Heading(s(9102)),
        L";",
        L"; " + s(9103),
        L"; " + s(9313),
        L"; " + s(9314),
        L";    " + s(9315),
        L";    " + s(9316),
        L"; " + s(9317),
        L";    " + s(9318),
        L";",
        L"; " + s(9319),
        L"",
        L"",
        L"",
        Heading(s(9320)),
        L"",
        L";      Name=<user name>  Company=<company name>",
        L"",
        L"[UserInfo]",
        L"Name=",
        L"Company=",
        L"",
        L"",
        Heading(s(9322)),
        L"",
        L";    " + s(9323) + L"Local, Absent, NoChange, Default",
        L"",
        L";    Local  - " + s(9324),
        L";    Absent - " + s(9325),
        L";    NoChange - " + s(9326),
        L"",
        L";    " + s(9327),
        L"",
        L"[Features]",
        L"",
        L"",
        Heading(s(9328)),
        L"",
        L"; *** " + s(9329) + L"***",
        L"",
        L"[Directories]",
        L";<RootDirectory>=",
        L"",
        L"",
        Heading(s(9330)),
        L"[Settings]",
        L";WelcomeAutoAdvance=1",
        L"",
        L"",
        Heading(s(9331)),
        L"[DisableDialogs]",
        L";UserInfo",
        L";FeatureInfo1",
        L";SingleDirectory",
        L";InstallationType",
        L";FeatureTree",
        L";License",
        L";License2",
        L";QVCertificate",
        L";WinFastStartup",
        L";ConfirmStart",
        L";End",
        L"",
    };
    // The caller's earlier content is dropped, so a repeated call does not pile up copies.
    text.clear();
    for (const auto& line : lines)
        text += line + L"\r\n";
}

}  // namespace KovoToolbox
