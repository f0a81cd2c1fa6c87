// INI files through the profile functions.
#include "toolbox/IniFile.h"

#include "platform/win32/crt_format.h"
#include "platform/win32/last_error.h"
#include "platform/win32/profile.h"
#include "toolbox/CompareWideStringsNoCase.h"
#include "toolbox/DecimalScan.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/PathTexts.h"
#include "toolbox/SpecFileTemplate.h"

#include <cerrno>
#include <cwchar>
#include <memory>
#include <new>

namespace KovoToolbox {

namespace {

// Reads and writes INI files through the Windows profile functions, without keeping the content in
// memory. IniFile::ForEach fetches a list of names and passes each to a functor; collecting and
// finding sections or keys are both built on it. Getters of a section first look for the key in
// that list, then let an Item fetch and convert the value, so each access goes through the profile
// functions again. Require forms report a missing name as an error, Try forms return false.
constexpr DWORD kFirstListSize = 2048;
constexpr DWORD kFirstValueSize = 256;
constexpr unsigned kIniFileContext = 9333;
constexpr const wchar_t* kNoFile = L"The ini file does not exist.";
constexpr const wchar_t* kOutOfMemory = L"malloc returned NULL - out of memory!";

std::unique_ptr<wchar_t[]> AllocateList(DWORD size)
{
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
    if (!buffer)
        KovoOutput::ReportError(ErrorOutOfMemory, kOutOfMemory);
    return buffer;
}

// A value that is not one number: the scan's failure, as the runtime library reports it.
void ReportScanFailure()
{
    KovoOutput::ReportRuntimeError(L"_stscanf", EINVAL);
}

}  // namespace

// The remembered answer of Exists belongs to the old path and must be dropped with it.
void IniFile::SetPath(const StrictPath& path)
{
    path_ = path;
    existsKnown_ = false;
}

// Only a positive answer is remembered. A missing file is looked for again on the next call, while
// one seen once counts as present until SetPath.
bool IniFile::Exists()
{
    if (!existsKnown_ && IsFile(path_.GetString()))
        existsKnown_ = true;
    return existsKnown_;
}

// A null sectionName lists the sections, any other name lists the keys of that section. False
// means an empty list, a failure or a functor that stopped early, so callers that search must use
// the functor's own result. The names lie in a local buffer, and a functor must copy what it wants
// to keep.
bool IniFile::ForEach(ForEach_Functor& functor, const wchar_t* sectionName)
{
    DWORD size = kFirstListSize;
    std::unique_ptr<wchar_t[]> buffer = AllocateList(size);
    if (!buffer)
        return false;
    DWORD length = GetPrivateProfileStringW(sectionName, nullptr, L"", buffer.get(), size, path_.GetString());
    if (length == 0)
        return false;
    // For a list of names Windows returns size - 2 when the buffer was too small, as two
    // terminators end the list. A result of 2046 for 2048 therefore leads to another try with
    // 4096.
    while (length >= size - 2) {
        // Stops before doubling could overflow the DWORD.
        if (size > 0x7FFFFFFFu / 2) {
            KovoOutput::ReportError(ErrorOutOfMemory, kOutOfMemory);
            return false;
        }
        size *= 2;
        buffer = AllocateList(size);
        if (!buffer)
            return false;
        length = GetPrivateProfileStringW(sectionName, nullptr, L"", buffer.get(), size, path_.GetString());
        if (length == 0) {
            KovoOutput::ReportWindowsError(L"GetPrivateProfileString");
            return false;
        }
    }
    bool goOn = true;
    for (DWORD at = 0; at < length && buffer[at] != L'\0' && goOn;) {
        const wchar_t* name = buffer.get() + at;
        goOn = functor(name);
        // Names follow each other with one terminator between them, so the next begins one past
        // this one's end.
        at += static_cast<DWORD>(std::wcslen(name)) + 1;
    }
    return goOn;
}

// Adds to sections without clearing it. The result is false for a file without sections.
bool IniFile::GetAllSections(std::vector<Section>& sections)
{
    ForEach_GetAllSections collect(*this, sections);
    return ForEach(collect, nullptr);
}

bool IniFile::GetSection(const wchar_t* name, Section& section)
{
    bool found = false;
    ForEach_HasSection search(name, found);
    // The result is ignored because a match stops the walk and gives false, just like an empty
    // list; found tells them apart.
    ForEach(search, nullptr);
    if (found)
        section = Section(*this, name);
    return found;
}

void IniFile::RequireSection(const wchar_t* name, Section& section)
{
    // A named local, so it exists until the function returns and spans both reports below.
    ErrorContextMessage context(kIniFileContext, path_.GetString());
    if (!Exists())
        KovoOutput::ReportError(ErrorBadInputData, kNoFile);
    if (!GetSection(name, section))
        KovoOutput::ReportError(ErrorBadInputData, L"Ini section not defined: [%s]", name);
}

void IniFile::WriteHeaderComment(std::wstring& text) { FormatSpecFileTemplate(text); }

bool ForEach_GetAllSections::operator()(const wchar_t* name)
{
    sections_.emplace_back(file_, name);
    return true;
}

bool ForEach_GetAllItems::operator()(const wchar_t* name)
{
    items_.emplace_back(section_, name);
    return true;
}

// Returning false ends the walk at the first match. found_ is only ever set to true, so the caller
// must start it as false; a null name_ matches nothing.
bool ForEach_HasName::operator()(const wchar_t* name)
{
    if (name_ && CompareWideStringsNoCase(name, name_) == 0) {
        found_ = true;
        return false;
    }
    return true;
}

bool IniFile::Section::GetAllItems(std::vector<Item>& items) const
{
    ForEach_GetAllItems collect(*this, items);
    return file_->ForEach(collect, name_.c_str());
}

// Looks the key up in the list of names instead of reading its value, since a read with an empty
// default cannot tell a missing key from an empty value.
bool IniFile::Section::GetItem(const wchar_t* key, Item& item) const
{
    bool found = false;
    ForEach_HasItem search(key, found);
    file_->ForEach(search, name_.c_str());
    if (found)
        item = Item(*this, key);
    return found;
}

void IniFile::Section::RequireItem(const wchar_t* key, Item& item) const
{
    ErrorContextMessage context(kIniFileContext, file_->GetPath().GetString());
    if (!file_->Exists())
        KovoOutput::ReportError(ErrorBadInputData, kNoFile);
    if (!GetItem(key, item))
        KovoOutput::ReportError(ErrorBadInputData, L"Ini item not defined: [%s] %s", name_.c_str(), key);
}

namespace {

// The Require forms: the key must be there; then the item reads the value.
template <typename Read>
void RequireThenRead(const IniFile::Section& section, const wchar_t* key, Read read)
{
    // The item starts out unbound; RequireItem ties it to the section and key, so it has to run
    // before read.
    IniFile::Item item;
    section.RequireItem(key, item);
    read(item);
}

// The Try forms: a missing key is an answer, not an error.
template <typename Read>
bool TryThenRead(const IniFile::Section& section, const wchar_t* key, Read read)
{
    IniFile::Item item;
    // When the key is missing, read does not run and the caller's variable keeps its value, so a
    // default can be set beforehand.
    if (!section.GetItem(key, item))
        return false;
    read(item);
    return true;
}

}  // namespace

void IniFile::Section::GetString(const wchar_t* key, std::wstring& value) const
{
    RequireThenRead(*this, key, [&](const Item& item) { item.ReadValue(value); });
}

void IniFile::Section::GetBool(const wchar_t* key, bool& value) const
{
    RequireThenRead(*this, key, [&](const Item& item) { item.ReadBool(value); });
}

void IniFile::Section::GetUInt(const wchar_t* key, DWORD& value) const
{
    RequireThenRead(*this, key, [&](const Item& item) { item.ReadUInt(value); });
}

void IniFile::Section::GetUInt64(const wchar_t* key, ULONGLONG& value) const
{
    RequireThenRead(*this, key, [&](const Item& item) { item.ReadUInt64(value); });
}

void IniFile::Section::ReadPath(const wchar_t* key, StrictPath& path, unsigned flags) const
{
    RequireThenRead(*this, key, [&](const Item& item) { item.ReadPath(path, flags); });
}

bool IniFile::Section::TryGetString(const wchar_t* key, std::wstring& value) const
{
    return TryThenRead(*this, key, [&](const Item& item) { item.ReadValue(value); });
}

bool IniFile::Section::TryGetBool(const wchar_t* key, bool& value) const
{
    return TryThenRead(*this, key, [&](const Item& item) { item.ReadBool(value); });
}

bool IniFile::Section::TryGetUInt(const wchar_t* key, DWORD& value) const
{
    return TryThenRead(*this, key, [&](const Item& item) { item.ReadUInt(value); });
}

bool IniFile::Section::TryGetUInt64(const wchar_t* key, ULONGLONG& value) const
{
    return TryThenRead(*this, key, [&](const Item& item) { item.ReadUInt64(value); });
}

bool IniFile::Section::TryReadPath(const wchar_t* key, StrictPath& path, unsigned flags) const
{
    return TryThenRead(*this, key, [&](const Item& item) { item.ReadPath(path, flags); });
}

// The path is asked from the file at each access and not stored in the item.
const wchar_t* IniFile::Item::FilePath() const { return section_->GetFile()->GetPath().GetString(); }

const wchar_t* IniFile::Item::SectionName() const { return section_->GetName().c_str(); }

// Doubles the buffer until the value fits.
void IniFile::Item::ReadValue(std::wstring& value) const
{
    DWORD size = kFirstValueSize;
    for (;;) {
        try {
            value.resize(size);
        } catch (const std::bad_alloc&) {
            KovoOutput::ReportError(ErrorOutOfMemory, kOutOfMemory);
            return;
        }
        const DWORD length =
            GetPrivateProfileStringW(SectionName(), key_.c_str(), L"", value.data(), size, FilePath());
        // Cuts the string to the text read, since resize had filled it up to the buffer size.
        value.resize(std::wcslen(value.c_str()));
        // With section and key given, a cut value returns size - 1. So 255 with a buffer of 256
        // means another round with 512; a value of exactly 255 characters also takes that round
        // and ends there.
        if (length != size - 1)
            return;
        size *= 2;
    }
}

// Empty text and "false" give false, "true" gives true, case ignored; otherwise a number decides,
// so "2" is true and "0" false. If no number can be read, the failure is reported and value keeps
// what the caller had in it.
void IniFile::Item::ReadBool(bool& value) const
{
    std::wstring text;
    ReadValue(text);
    if (text.empty() || CompareWideStringsNoCase(text, L"false") == 0) {
        value = false;
        return;
    }
    if (CompareWideStringsNoCase(text, L"true") == 0) {
        value = true;
        return;
    }
    const wchar_t* cursor = text.c_str();
    int number = 0;
    if (!ScanIntField(cursor, number)) {
        ReportScanFailure();
        return;
    }
    value = number != 0;
}

// An empty value reads as 0; anything else must start with a number.
ULONGLONG IniFile::Item::ReadUnsigned() const
{
    std::wstring text;
    ReadValue(text);
    if (text.empty())
        return 0;
    const wchar_t* cursor = text.c_str();
    ULONGLONG number = 0;
    if (!ScanUnsignedField(cursor, number))
        ReportScanFailure();
    return number;
}

// The cast keeps the low 32 bits, so 4294967296 would read as 0; ReadUInt64 keeps the full range.
void IniFile::Item::ReadUInt(DWORD& value) const { value = static_cast<DWORD>(ReadUnsigned()); }

void IniFile::Item::ReadUInt64(ULONGLONG& value) const { value = ReadUnsigned(); }

// Reads straight into the path's own buffer, which must hold MAX_PATH characters: 259 of text and
// the terminator. ReleaseBuffer has to follow the write and receives the caller's flags.
void IniFile::Item::ReadPath(StrictPath& path, unsigned flags) const
{
    GetPrivateProfileStringW(SectionName(), key_.c_str(), L"", path.GetBuffer(), MAX_PATH, FilePath());
    path.ReleaseBuffer(flags);
}

// A null text makes Windows delete the key. A failure only goes to the debug output; the caller
// gets no sign of it.
void IniFile::Item::Write(const wchar_t* text) const
{
    if (!WritePrivateProfileStringW(SectionName(), key_.c_str(), text, FilePath()))
        KovoOutput::DebugPrint(L"WritePrivateProfileString [%s] %s in %s failed. Error code: %u", SectionName(),
                               key_.c_str(), FilePath(), GetLastError());
}

void IniFile::Item::WriteUInt(DWORD value) const
{
    // The largest DWORD, 4294967295, needs ten digits and a terminator, so 16 is enough.
    wchar_t text[16];
    if (swprintf_s(text, 16, L"%lu", value) < 0) {
        KovoOutput::ReportRuntimeError(L"_stprintf");
        return;
    }
    Write(text);
}

}  // namespace KovoToolbox
