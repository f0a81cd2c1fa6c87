// The installer's error base: lazily built texts shared by all copies of one error.
#include "msi/QVInstallerError.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/pe_resources.h"
#include "toolbox/ModuleSearch.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <sstream>
#include <string>

namespace QVInstallerError {

namespace {

// Builds an error's texts on first request and keeps them in one block that all copies share. A
// getter goes through GetText, which locks the block and runs the matching Build method; message
// and details are templates that ExpandArguments fills with the derived class's arguments. Code,
// line and file belong to each copy, so changing them does not alter a text already built.
constexpr const wchar_t* kNoBuffer = L"<Unable to allocate message string buffer>";
constexpr const wchar_t* kNoDetails = L"<No Debug Message>";
constexpr const char* kNoFile = "<No File>";
constexpr int kTemplateStep = 256;

wchar_t* HeapCopy(const std::wstring& text)
{
    // Allocates with malloc because the destructor releases with free. The extra character is the
    // terminator: "abc" takes four.
    auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

// The texts live here rather than in each copy, so that a text built by any copy is built once and
// released exactly once, with the last copy.
struct IInstallerError::Shared {
    int count = 1;
    // Recursive because BuildFullText runs under this lock and calls GetMessage and GetDetails,
    // which may lock it again on the same thread.
    std::recursive_mutex lock;
    wchar_t* fullText = nullptr;
    wchar_t* message = nullptr;
    wchar_t* detailsTemplate = nullptr;
    wchar_t* details = nullptr;
};

// Keeps the file pointer without copying the text, so it must outlive every copy of the error, as
// a __FILE__ literal does.
IInstallerError::IInstallerError(const char* file, int line, int code, ModuleResolver resolver, UINT messageId,
                                 const wchar_t* details)
    : code_(code), messageId_(messageId), line_(line), resolver_(resolver), file_(file ? file : kNoFile),
      shared_(new Shared)
{
    if (details)
        SetDetails(details);
}

IInstallerError::IInstallerError(const IInstallerError& other)
    : std::exception(other), code_(other.code_), messageId_(other.messageId_), line_(other.line_),
      resolver_(other.resolver_), file_(other.file_), shared_(other.shared_)
{
    ++shared_->count;
}

IInstallerError::~IInstallerError()
{
    // With two copies the first destructor takes the count from 2 to 1 and leaves; the second
    // reaches 0 and frees the texts.
    if (--shared_->count >= 1)
        return;
    std::free(shared_->details);
    std::free(shared_->detailsTemplate);
    std::free(shared_->fullText);
    std::free(shared_->message);
    delete shared_;
}

void IInstallerError::SetFile(const char* file) { file_ = file ? file : kNoFile; }

// Takes the pointer by reference so that the second test and the return see what build has stored.
// A build that fails leaves it null; the caller gets the fixed text and the next call tries again.
const wchar_t* IInstallerError::GetText(wchar_t* const& text, void (IInstallerError::*build)() const) const
{
    if (!text) {
        std::lock_guard<std::recursive_mutex> guard(shared_->lock);
        if (!text)
            (this->*build)();
    }
    return text ? text : kNoBuffer;
}

// The call through a member pointer is still virtual, so a derived class's BuildMessage is the one
// that runs.
const wchar_t* IInstallerError::GetMessage() const { return GetText(shared_->message, &IInstallerError::BuildMessage); }

const wchar_t* IInstallerError::GetDetails() const
{
    if (!shared_->detailsTemplate)
        return kNoDetails;
    return GetText(shared_->details, &IInstallerError::BuildDetails);
}

const wchar_t* IInstallerError::GetFullText() const
{
    return GetText(shared_->fullText, &IInstallerError::BuildFullText);
}

void IInstallerError::BuildFullText() const
{
    const std::wstring text = win32::FormatW(L"%S(%d): InstallerError %d\n%s\n%s\n", file_, line_, code_,
                                             GetMessage(), GetDetails());
    shared_->fullText = HeapCopy(text);
}

void IInstallerError::BuildMessage() const
{
    wchar_t* templateText = nullptr;
    LoadMessageString(&templateText);
    // Leaves the message null, which GetText answers with its fixed text.
    if (!templateText)
        return;
    ExpandArguments(&shared_->message, templateText);
    FreeMessageString(&templateText);
}

void IInstallerError::BuildDetails() const { ExpandArguments(&shared_->details, shared_->detailsTemplate); }

void IInstallerError::LoadMessageString(wchar_t** text) const
{
    *text = nullptr;
    const HMODULE module = resolver_ ? resolver_(code_) : KovoToolbox::GetThisModuleHandle();
    for (int room = kTemplateStep;; room += kTemplateStep) {
        std::free(*text);
        *text = static_cast<wchar_t*>(std::calloc(static_cast<size_t>(room) + 1, sizeof(wchar_t)));
        if (!*text)
            return;
        const int count = LoadStringW(module, messageId_, *text, room);
        // LoadStringW cuts a long text to room - 1 characters. With room 256, a count of 254 is
        // surely complete, while 255 may be cut and is tried again with 512. A missing string
        // gives 0 and so an empty message.
        if (count < room - 1)
            return;
    }
}

void IInstallerError::FreeMessageString(wchar_t** text) const
{
    std::free(*text);
    *text = nullptr;
}

void IInstallerError::SetDetails(const wchar_t* details)
{
    std::free(shared_->detailsTemplate);
    shared_->detailsTemplate = details ? HeapCopy(details) : nullptr;
}

// Turns "%%" into "%", ends the text at "%0" and copies a "%" before anything else as it stands.
// With "a" as argument 1, "File %1 at 100%%" becomes "File a at 100%".
void IInstallerError::ExpandArguments(wchar_t** result, const wchar_t* text) const
{
    std::wostringstream out;
    for (const wchar_t* at = text; at && *at;) {
        if (at[0] != L'%') {
            out << *at++;
        } else if (at[1] == L'%') {
            out << L'%';
            at += 2;
        } else if (at[1] == L'0') {
            break;
        } else if (at[1] >= L'1' && at[1] <= L'9') {
            wchar_t* end = nullptr;
            // Reads all digits, so "%12" is argument 12 and not argument 1 followed by "2"; end
            // then points behind the number.
            const long number = std::wcstol(at + 1, &end, 10);
            WriteArgument(static_cast<int>(number), out);
            at = end;
        } else {
            out << *at++;
        }
    }
    *result = HeapCopy(out.str());
}

// Answers false so that a WriteArgument override can return this call directly for a number it
// does not know.
bool IInstallerError::WriteInvalidArgument(std::wostream& out)
{
    out << L"<Invalid argument number!>";
    return false;
}

}  // namespace QVInstallerError
