// INI values of an install: the IniFile table's lines written (add, create, add a tag to a comma list) and taken
// out again with the RemoveIniFile table's lines, in ANSI or UTF-16 files as Windows keeps them (the rest of a
// file byte for byte); sections and files that end up empty go. Each file is read once and written once per
// action: a write per line would cost a file replacement per line.
#include "platform/installer/install_run.h"

#include "platform/win32/case_compare.h"
#include "platform/installer/machine_file.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/code_page.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/utf16_file.h"

#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace msi_service {
namespace {

// Stored as plain numbers in IniRow::action. WriteIniValuesAction accepts 0, 1 and 3 and fails on
// others; the RemoveIniFile pass tests for 4 and treats other values as removal of the whole line.
enum IniAction { kIniAddLine = 0, kIniCreateLine = 1, kIniRemoveLine = 2, kIniAddTag = 3, kIniRemoveTag = 4 };

// One table row made ready for use: path is folder plus long name, folder ends in a backslash,
// section and key are not empty, and component is not null. IniRows drops rows that cannot meet
// this.
struct IniRow {
    std::wstring path;
    std::wstring folder;
    std::wstring section;
    std::wstring key;
    std::wstring value;
    int action = kIniAddLine;
    SessionComponent* component = nullptr;
};

// Reads either table, since the same column list fits both. The table name goes into the SQL
// unescaped, so pass a literal. A bad file name throws before the callers look at component state,
// so it stops the action even when that row's component is not changing.
std::vector<IniRow> IniRows(SessionObject& session, const char* table)
{
    std::vector<IniRow> rows;
    std::string sql = std::string("SELECT `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, `Component_` FROM `") + table + "`";
    for (auto& row : session.Rows(table, sql)) {
        IniRow entry;
        entry.component = session.FindComponent(row[7].AsText());
        if (entry.component == nullptr)
            continue;
        std::wstring name = row[1].AsText();
        // FileName may hold a short and a long name: "SETTIN~1.INI|settings.ini" becomes
        // "settings.ini". The checks below then run on the name that will really be used.
        size_t bar = name.find(L'|');
        if (bar != std::wstring::npos)
            name = name.substr(bar + 1);
        // One name in its folder: a name that climbs out or names a drive is refused.
        if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring::npos)
            throw std::runtime_error("an INI file has no valid name: " + ToUtf8(name));
        std::wstring folder = row[2].AsText();
        entry.folder = session.FolderPath(folder.empty() ? std::wstring(L"WindowsFolder") : folder);
        // A folder that does not resolve skips the row; going on would build a path from the bare
        // file name.
        if (entry.folder.empty())
            continue;
        if (entry.folder.back() != L'\\')
            entry.folder += L'\\';
        entry.path = entry.folder + name;
        entry.section = FormatSessionText(session, row[3].AsText());
        entry.key = FormatSessionText(session, row[4].AsText());
        entry.value = FormatSessionText(session, row[5].AsText());
        entry.action = row[6].kind == RecordField::Kind::Null ? kIniAddLine : row[6].AsInteger();
        // Tested after formatting, because a section or key made of properties can turn out empty
        // only then.
        if (entry.section.empty() || entry.key.empty())
            continue;
        rows.push_back(std::move(entry));
    }
    return rows;
}

// Empty pieces are dropped, so "a,,b" gives "a" and "b", and an empty list gives no tags. Spaces
// stay part of a tag.
std::vector<std::wstring> SplitTags(const std::wstring& list)
{
    std::vector<std::wstring> tags;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(L',', start);
        std::wstring tag = list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        if (!tag.empty())
            tags.push_back(tag);
        if (comma == std::wstring::npos)
            return tags;
        start = comma + 1;
    }
}

// Newline is missing here because Load has already cut the text at it.
bool IniBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r';
}

// Text made up of blanks alone brings both ends together and gives an empty string, which callers
// use as their test for a blank line.
std::wstring IniTrim(std::wstring_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && IniBlank(text[b]))
        ++b;
    while (e > b && IniBlank(text[e - 1]))
        --e;
    return std::wstring(text.substr(b, e - b));
}

bool SameIniName(std::wstring_view a, std::wstring_view b)
{
    // Ordinal comparison that ignores case, so a match does not depend on the user's locale.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// One INI file in memory: its lines as stored (with their own line ends) and as text.
class IniDocument {
public:
    // Fills a fresh document; lines are appended and nothing is cleared first. A UTF-16
    // little-endian mark sets the encoding for the whole file. Empty input leaves utf16_ false, so
    // a new file is written in the ANSI code page.
    void Load(const std::string& bytes)
    {
        std::string_view view(bytes);
        utf16_ = view.substr(0, 2) == "\xFF\xFE";
        if (utf16_)
            view.remove_prefix(2);
        const size_t unit = utf16_ ? 2 : 1;
        size_t start = 0;
        // UTF-16 is walked two bytes at a time and the high byte must be zero. The bytes 0A 01 are
        // the letter U+010A, not a line end, and a bytewise search would cut the line there.
        for (size_t i = 0; i + unit <= view.size(); i += unit) {
            if (view[i] != '\n' || (utf16_ && view[i + 1] != 0))
                continue;
            // The raw copy takes in the newline and the text copy does not.
            AddStored(view.substr(start, i + unit - start), view.substr(start, i - start));
            start = i + unit;
        }
        // The last line may have no line end; it is kept that way, so an untouched file comes back
        // unchanged.
        if (start < view.size())
            AddStored(view.substr(start), view.substr(start));
    }

    // Joins the raw lines behind the mark that Load took off, so lines nobody edited keep their
    // exact bytes.
    std::string Bytes() const
    {
        std::string bytes = utf16_ ? std::string("\xFF\xFE") : std::string();
        for (const auto& line : lines_)
            bytes += line.raw;
        return bytes;
    }

    // Nullopt means the key is absent; a key with nothing after it gives an empty string. Callers
    // rely on the difference.
    std::optional<std::wstring> Get(const std::wstring& section, const std::wstring& key) const
    {
        auto at = FindKey(section, key);
        if (!at)
            return std::nullopt;
        std::wstring value = ValueOf(lines_[*at].text);
        // One matching pair of quotes is taken off, so "abc" in quotes reads as abc. The length
        // test keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }

    // Replaces the line if the key exists, else adds it to the section, else appends a new
    // section. The document counts as changed even when the value is the same as before.
    void Set(const std::wstring& section, const std::wstring& key, const std::wstring& value)
    {
        changed_ = true;
        if (auto at = FindKey(section, key)) {
            // The line keeps its line end and the key's spelling in the file.
            const std::string& raw = lines_[*at].raw;
            // Looks one character before the newline: in UTF-16 the line ends in 0D 00 0A 00, so
            // the return is four bytes from the end and the newline two.
            bool crlf = raw.size() >= (utf16_ ? 4u : 2u) && raw[raw.size() - (utf16_ ? 4 : 2)] == '\r';
            bool ended = !raw.empty() && raw[raw.size() - (utf16_ ? 2 : 1)] == '\n';
            std::wstring text = KeyOf(lines_[*at].text) + L"=" + value;
            lines_[*at] = Stored(text, ended ? (crlf ? L"\r\n" : L"\n") : L"");
            return;
        }
        auto header = FindSection(section);
        if (!header) {
            // Without this, a last line with no line end would run together with the new header.
            EndLastLine();
            lines_.push_back(Stored(L"[" + section + L"]", L"\r\n"));
            lines_.push_back(Stored(key + L"=" + value, L"\r\n"));
            return;
        }
        // After the section's last entry, before blank lines and comments that lead to the next section.
        size_t end = SectionEnd(*header), at = end;
        while (at > *header + 1 && IniTrim(lines_[at - 1].text).empty())
            --at;
        if (at == lines_.size())
            EndLastLine();
        lines_.insert(lines_.begin() + at, Stored(key + L"=" + value, L"\r\n"));
    }

    // Takes out the first match. A missing key leaves changed_ alone, so the file need not be
    // rewritten.
    void Delete(const std::wstring& section, const std::wstring& key)
    {
        if (auto at = FindKey(section, key)) {
            lines_.erase(lines_.begin() + *at);
            changed_ = true;
        }
    }

    // A section left without entries or comments goes with its header.
    void RemoveIfEmpty(const std::wstring& section)
    {
        auto header = FindSection(section);
        if (!header)
            return;
        size_t end = SectionEnd(*header);
        // Any text counts as content here, so a section holding just a comment stays.
        for (size_t i = *header + 1; i < end; ++i)
            if (!IniTrim(lines_[i].text).empty())
                return;
        // The range runs up to the next header, so the blank lines of the section go too.
        lines_.erase(lines_.begin() + *header, lines_.begin() + end);
        changed_ = true;
    }

    // True for a document with no lines as well; Write uses it to decide that a file should not be
    // put back.
    bool Blank() const
    {
        for (const auto& line : lines_)
            if (!IniTrim(line.text).empty())
                return false;
        return true;
    }

    bool Changed() const { return changed_; }

private:
    // raw is what gets written, text is what lookups read, without its line end. Build changed
    // lines with Stored so that the two agree.
    struct IniLine {
        std::string raw;
        std::wstring text;
    };

    std::wstring Decode(std::string_view bytes) const
    {
        return utf16_ ? win32::FromUtf16LeBytes(bytes.data(), bytes.size()) : win32::MultiByteToWide(CP_ACP, bytes);
    }

    // The return of a CRLF is dropped from the text but stays in raw.
    void AddStored(std::string_view raw, std::string_view body)
    {
        std::wstring text = Decode(body);
        if (!text.empty() && text.back() == L'\r')
            text.pop_back();
        lines_.push_back({std::string(raw), text});
    }

    // Encodes a new line the way the rest of the file is encoded, so one file does not mix the
    // two.
    IniLine Stored(const std::wstring& text, const std::wstring& end) const
    {
        std::wstring whole = text + end;
        return {utf16_ ? win32::ToUtf16LeBytes(whole) : win32::WideToMultiByte(CP_ACP, whole), text};
    }

    void EndLastLine()
    {
        if (lines_.empty())
            return;
        IniLine& last = lines_.back();
        if (last.raw.empty() || last.raw[last.raw.size() - (utf16_ ? 2 : 1)] != '\n')
            last = Stored(last.text, L"\r\n");
    }

    // Nullopt means the line is no header. "[ Fonts ] x" gives "Fonts"; without a closing bracket
    // the rest of the line is the name.
    static std::optional<std::wstring> SectionOf(const std::wstring& text)
    {
        std::wstring t = IniTrim(text);
        if (t.empty() || t.front() != L'[')
            return std::nullopt;
        size_t close = t.find(L']');
        return IniTrim(std::wstring_view(t).substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
    }

    // A line with no equals sign is a key as a whole, because find then returns npos and substr
    // takes everything.
    static std::wstring KeyOf(const std::wstring& text)
    {
        return IniTrim(std::wstring_view(text).substr(0, text.find(L'=')));
    }

    // Splits at the first equals sign, so "a=b=c" has the value "b=c".
    static std::wstring ValueOf(const std::wstring& text)
    {
        size_t eq = text.find(L'=');
        return eq == std::wstring::npos ? std::wstring() : IniTrim(std::wstring_view(text).substr(eq + 1));
    }

    // The first section of that name wins; a later one with the same name is not looked at.
    std::optional<size_t> FindSection(const std::wstring& section) const
    {
        for (size_t i = 0; i < lines_.size(); ++i)
            if (auto name = SectionOf(lines_[i].text); name && SameIniName(*name, section))
                return i;
        return std::nullopt;
    }

    // Gives the index just past the section: the next header, or the line count for the last
    // section.
    size_t SectionEnd(size_t header) const
    {
        size_t end = header + 1;
        while (end < lines_.size() && !SectionOf(lines_[end].text))
            ++end;
        return end;
    }

    std::optional<size_t> FindKey(const std::wstring& section, const std::wstring& key) const
    {
        auto header = FindSection(section);
        if (!header)
            return std::nullopt;
        for (size_t i = *header + 1, end = SectionEnd(*header); i < end; ++i) {
            // Lines starting with a semicolon are comments, so a commented-out entry does not
            // count as the key.
            std::wstring t = IniTrim(lines_[i].text);
            if (!t.empty() && t.front() != L';' && SameIniName(KeyOf(lines_[i].text), key))
                return i;
        }
        return std::nullopt;
    }

    bool utf16_ = false;
    bool changed_ = false;
    std::vector<IniLine> lines_;
};

// The INI files an action edits: each one read once, set aside in the journal before it is written, and
// written once at the end.
class IniFileEdits {
public:
    explicit IniFileEdits(SessionObject& session) : session_(session) {}

    // Loads a file on first use and hands back the same document afterwards, so later rows see the
    // edits of earlier ones. The reference stays good while other files are added, because map
    // entries do not move.
    IniDocument& Document(const IniRow& row)
    {
        auto found = files_.find(row.path);
        if (found != files_.end())
            return found->second.document;
        OpenIni& file = files_[row.path];
        file.folder = row.folder;
        file.existed = GetFileAttributesW(row.path.c_str()) != INVALID_FILE_ATTRIBUTES;
        std::string bytes;
        // A missing file starts as an empty document, but one that exists and cannot be read must
        // stop the action; treated as empty, its contents would be lost on writing.
        if (file.existed && !ReadMachineFile(row.path, bytes))
            throw std::runtime_error("cannot read the INI file " + ToUtf8(row.path));
        file.document.Load(bytes);
        return file.document;
    }

    std::optional<std::wstring> Get(const IniRow& row) { return Document(row).Get(row.section, row.key); }

    // A null value deletes the key and then its section if nothing is left in it. An empty string
    // is a real value and writes "key=".
    void Set(const IniRow& row, const wchar_t* value)
    {
        IniDocument& document = Document(row);
        if (value != nullptr) {
            document.Set(row.section, row.key, value);
        } else {
            document.Delete(row.section, row.key);
            document.RemoveIfEmpty(row.section);
        }
    }

    // Writes the changed files; a file left blank goes.
    void Write()
    {
        InstallJournal& journal = *session_.install->journal;
        for (auto& [path, file] : files_) {
            // Files that were only read are neither set aside nor rewritten.
            if (!file.document.Changed())
                continue;
            // The old file is set aside before the blank test below, which is how a file left
            // without content goes: nothing is written in its place.
            if (!journal.CreateFolderPath(file.folder) || !journal.SetFileAside(path))
                throw std::runtime_error("cannot set the INI file aside: " + ToUtf8(path));
            if (file.document.Blank())
                continue;
            if (!WriteWholeFile(path, file.document.Bytes()))
                throw std::runtime_error("cannot write the INI file " + ToUtf8(path));
        }
    }

private:
    struct OpenIni {
        std::wstring folder;
        bool existed = false;
        IniDocument document;
    };

    SessionObject& session_;
    std::map<std::wstring, OpenIni> files_;
};

// Takes one tag out of a comma list; the line goes with its last tag.
void RemoveTag(IniFileEdits& edits, const IniRow& row)
{
    // Removing "B" from "a,b,c" writes "a,c", since case is ignored. If no tag matches, nothing is
    // set and the line keeps its bytes.
    auto current = edits.Get(row);
    if (!current)
        return;
    std::vector<std::wstring> tags = SplitTags(*current);
    std::wstring kept;
    bool found = false;
    for (const auto& tag : tags) {
        if (SameIniName(tag, row.value)) {
            found = true;
            continue;
        }
        kept += (kept.empty() ? L"" : L",") + tag;
    }
    if (found)
        edits.Set(row, kept.empty() ? nullptr : kept.c_str());
}

// False means the user cancelled, which callers turn into ERROR_INSTALL_USEREXIT.
bool ReportIniRow(SessionObject& session, const IniRow& row)
{
    return ReportActionData(session, L"File: " + row.path + L", Section: " + row.section + L", Key: " + row.key + L", Value: " + row.value, 0);
}

} // namespace

// Edits gather in memory and reach the disk in the closing Write, so a cancel or a bad action
// number midway leaves the INI files as they were.
UINT WriteIniValuesAction(SessionObject& session)
{
    IniFileEdits edits(session);
    for (const auto& row : IniRows(session, "IniFile")) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        if (!ReportIniRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        switch (row.action) {
        case kIniAddLine:
            edits.Set(row, row.value.c_str());
            break;
        case kIniCreateLine:
            // A key that exists with an empty value counts as present and is left alone.
            if (!edits.Get(row))
                edits.Set(row, row.value.c_str());
            break;
        case kIniAddTag: {
            // A missing key reads as an empty list, so the tag becomes the whole value; otherwise
            // "a,b" plus "c" gives "a,b,c". A tag already there in any case is not added twice.
            std::wstring current = edits.Get(row).value_or(std::wstring());
            bool present = false;
            for (const auto& tag : SplitTags(current))
                present = present || SameIniName(tag, row.value);
            if (!present)
                edits.Set(row, (current.empty() ? row.value : current + L"," + row.value).c_str());
            break;
        }
        default:
            session.install->failure = L"IniFile action " + std::to_wstring(row.action) + L" is not valid for " + row.path;
            return ERROR_INSTALL_FAILURE;
        }
    }
    edits.Write();
    return ERROR_SUCCESS;
}

// Both passes share one set of edits, so a file named in both tables is written once, with the
// removals of the first pass already in it.
UINT RemoveIniValuesAction(SessionObject& session)
{
    IniFileEdits edits(session);
    // Lines of components that go: a line is taken only while it still holds what the install wrote.
    for (const auto& row : IniRows(session, "IniFile")) {
        if (!ComponentRemoving(session, *row.component))
            continue;
        if (!ReportIniRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        // A tag row takes out its own tag and leaves those others added. For other rows the value
        // must match exactly, case included, after Get has taken off any quotes.
        if (row.action == kIniAddTag) {
            RemoveTag(edits, row);
        } else if (auto current = edits.Get(row); current && *current == row.value) {
            edits.Set(row, nullptr);
        }
    }
    // RemoveIniFile lines of components that install.
    for (const auto& row : IniRows(session, "RemoveIniFile")) {
        if (!ComponentInstalling(session, *row.component))
            continue;
        if (!ReportIniRow(session, row))
            return ERROR_INSTALL_USEREXIT;
        // Unlike the pass above, the line is removed whatever value it holds.
        if (row.action == kIniRemoveTag)
            RemoveTag(edits, row);
        else if (edits.Get(row))
            edits.Set(row, nullptr);
    }
    edits.Write();
    return ERROR_SUCCESS;
}

} // namespace msi_service
