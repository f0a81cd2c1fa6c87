// Reading side of the procedural INI library: object life and settings, the line grammar, building the
// model from a file, a stream or any line source, lookups and the typed getters.
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <utility>

#include "platform/win32/regular_file.h"
#include "toolbox/IniTextBuild.h"
#include "toolbox/IniTextLines.h"

namespace KovoToolbox::Ini {
namespace {

using Object = IniObject<BuildPolicy>;

// Constructing a string_view from a null pointer is undefined, so a null section or tag name
// becomes an empty name before any lookup.
std::string_view View(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Strips one pair of enclosing quotes as the read flags ask; returns the quote character removed, or 0.
char Unquote(std::string_view& value, int readFlags) {
    // A lone quote character is its own front and back and would otherwise count as an enclosing
    // pair.
    if (value.size() < 2) return 0;
    // The loop returns at the first match and double quotes are tried first, so only the outer
    // pair goes: with both flags set, "'x'" becomes 'x' and the single quotes stay in the value.
    for (const auto& [flag, quote] : {std::pair{INI_READ_UNQUOTE_DOUBLE, '"'}, std::pair{INI_READ_UNQUOTE_SINGLE, '\''}}) {
        if ((readFlags & flag) && value.front() == quote && value.back() == quote) {
            value = value.substr(1, value.size() - 2);
            return quote;
        }
    }
    return 0;
}

// Builds the model one line at a time.
class ModelBuilder {
public:
    // Constructing a builder empties the object at once. Call Line for each line in input order
    // and then Finish; if a read stops before Finish, the object keeps the lines taken so far,
    // with pieces unjoined and nothing sorted.
    explicit ModelBuilder(Object& object) : object_(object) { object_.ClearContent(); }

    // Sorts a line into comment, header or item. Whatever fits none of these is passed to Comment
    // with the unparsed mark, so reading goes on and no line is an error.
    void Line(std::string_view line, int lineNumber) {
        std::string_view rest = line;
        while (!rest.empty() && IsSpace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
        // The whole line is passed on, not the stripped rest, so a kept comment retains its
        // indentation.
        if (!rest.empty() && rest.front() == ';') return Comment(line, lineNumber, false);
        if (!rest.empty() && rest.front() == '[') {
            // Text after the closing bracket is ignored. A header without a bracket or with a
            // blank name leaves the current section as it is, so the items below it still go to
            // the section before.
            const size_t close = rest.find(']');
            const std::string_view name = close == std::string_view::npos ? std::string_view() : Trim(rest.substr(1, close - 1));
            if (name.empty()) return Comment(line, lineNumber, true);
            return Header(name, lineNumber);
        }
        const bool colon = (object_.readFlags & INI_READ_COLON_AND_NULL_SECTION) != 0;
        // The first separator wins and later ones belong to the value. With the colon flag
        // "a:=b=c" splits at index 1, the equals sign after it is skipped too, and the value is
        // "b=c". Without the flag "a:=b" splits at index 2 and the tag is "a:".
        const size_t sep = rest.find_first_of(colon ? std::string_view(":=") : std::string_view("="));
        if (sep == std::string_view::npos) return Comment(line, lineNumber, true);
        size_t valueStart = sep + 1;
        if (rest[sep] == ':' && valueStart < rest.size() && rest[valueStart] == '=') ++valueStart;
        const std::string_view tag = Trim(rest.substr(0, sep));
        const std::string_view value = Trim(rest.substr(valueStart));
        // The emptiness test runs before quotes are stripped, so a="" is accepted even without the
        // empty-value flag and then yields an empty value when double quotes are removed.
        if (tag.empty() || (value.empty() && !(object_.readFlags & INI_READ_EMPTY_VALUES)))
            return Comment(line, lineNumber, true);
        ItemLine(tag, value, lineNumber);
    }

    // Joins multi-line items and sorts a sorted object.
    void Finish() {
        // The last section has no following header to trim it, so it is done here. Joining has to
        // precede sorting: it needs the pieces next to each other in number order, and a text sort
        // puts Line10 before Line2.
        FitItems();
        for (Section* section : object_.sections.entries) JoinLineItems(*section);
        if (object_.sorted) object_.SortAll();
    }

private:
    // Kept lines collect in the object until the next header or item takes them, so a comment
    // belongs to what follows it; those after the last item stay pending. A sorted object keeps
    // none, whatever the flag says. The first unparsed line number is recorded in either case.
    void Comment(std::string_view line, int lineNumber, bool unparsed) {
        if (unparsed && object_.lineOfFirstUnparsed == -1) object_.lineOfFirstUnparsed = lineNumber;
        if ((object_.readFlags & INI_READ_KEEP_COMMENTS) && !object_.sorted)
            object_.pendingComments.push_back(CommentLine{std::string(line), lineNumber});
    }

    void Header(std::string_view name, int lineNumber) {
        // A repeated header reopens the section already there: its new items join the old ones,
        // and the section's line becomes that of the latest header.
        Section* section = object_.FindSection(name);
        if (!section) section = NewSection(name);
        section->line = lineNumber;
        // A repeated header adds its comment lines to those of the first, so none is lost.
        if (!object_.pendingComments.empty()) TakePendingComments(object_.CommentsFor(*section));
        // This must run before current_ changes, because it trims the section that has just ended.
        FitItems();
        current_ = section;
    }

    Section* NewSection(std::string_view name) {
        Section* fresh = object_.sectionPool.New(name, object_.sorted, &object_.texts);
        try {
            return object_.sections.Append(fresh, object_.CaseSensitive(), NameOfSection);
        } catch (...) {
            // If the append fails, the section is in the pool but in no list, so it is given back
            // before the error travels on.
            object_.sectionPool.Release(fresh);
            throw;
        }
    }

    // The section being read takes exactly the room its items need once it ends.
    void FitItems() {
        // Shrinking may move the items to new storage, so no Item pointer may be held across this
        // call. The builder itself keeps only the Section pointer.
        if (current_ && current_->items.entries.capacity() > current_->items.entries.size())
            current_->items.entries.shrink_to_fit();
    }

    void ItemLine(std::string_view tag, std::string_view value, int lineNumber) {
        if (!current_) {
            // Items ahead of the first header are dropped unless the flag is set; then they gather
            // in a section named "(null)", which stays current until a header comes.
            if (!(object_.readFlags & INI_READ_COLON_AND_NULL_SECTION)) return;  // comments stay pending
            current_ = NewSection("(null)");
        }
        // The value was trimmed before this, so blanks inside the quotes survive: " x " in quotes
        // keeps both spaces.
        const char quote = Unquote(value, object_.readFlags);
        // Position -1 means append. With repeated tags kept, the lookup is skipped altogether, so
        // each occurrence becomes an item of its own.
        const long pos = (object_.readFlags & INI_READ_KEEP_REPEATED_TAGS)
                             ? -1
                             : current_->FindItem(tag, object_.CaseSensitive());
        Item* item;
        if (pos >= 0) {
            item = &current_->items.entries[static_cast<size_t>(pos)];
            object_.lineOfLastAccess = item->line;
            // A repeated tag is unquoted like a new one, so a file read and written twice keeps its text.
            item->SetValue(value);
        } else {
            Item fresh;
            fresh.Place(object_.texts, tag, value);
            item = &current_->items.Append(std::move(fresh), object_.CaseSensitive(), NameOfItem);
        }
        // Set for new and repeated items alike, so a repeat without quotes also clears the quote
        // character left by the earlier value.
        item->SetQuoteChar(quote);
        item->line = lineNumber;
        if (!object_.pendingComments.empty()) TakePendingComments(object_.CommentsFor(*item));
    }

    void TakePendingComments(CommentList& target) {
        if (target.empty()) {
            target = std::move(object_.pendingComments);
        } else {
            target.insert(target.end(), std::make_move_iterator(object_.pendingComments.begin()),
                          std::make_move_iterator(object_.pendingComments.end()));
        }
        // A moved-from vector has no specified content, and moving single elements leaves their
        // empty shells behind, so the list is cleared after both branches.
        object_.pendingComments.clear();
    }

    // "<base> Line<digits>" with a number that fits a signed 32-bit integer.
    static bool ParseLineTag(std::string_view tag, std::string_view& base, long long& number) {
        // Works from the right end. "Path Line12" has 11 characters and 2 digits, so the marker
        // starts at 11 - 2 - 5 = 4 and the base is "Path". Leading zeros do no harm: Line0001 is
        // number 1.
        size_t digits = 0;
        while (digits < tag.size() && tag[tag.size() - 1 - digits] >= '0' && tag[tag.size() - 1 - digits] <= '9') ++digits;
        if (digits == 0 || tag.size() < digits + 5) return false;
        const size_t marker = tag.size() - digits - 5;
        if (tag.substr(marker, 5) != " Line") return false;
        number = 0;
        for (size_t i = tag.size() - digits; i < tag.size(); ++i) {
            number = number * 10 + (tag[i] - '0');
            // Checked after every digit, so the sum cannot overflow however many digits the tag
            // has. On this return number is already changed while base is not.
            if (number > 2147483647ll) return false;
        }
        base = tag.substr(0, marker);
        return true;
    }

    // Compacts the items in place: write never passes i, so nothing unread is overwritten. From A,
    // "B Line0001"=x, "B Line0002"=y, C it makes A, B=xy, C and cuts the list from 4 to 3. A
    // numbered piece with no Line1 run before it stays an ordinary item.
    void JoinLineItems(Section& section) {
        auto& items = section.items.entries;
        std::string_view base;
        long long number = 0;
        bool any = false;
        for (const Item& item : items)
            if (ParseLineTag(item.Tag(), base, number) && number == 1) any = true;
        // Sections without a first piece leave here, so their order and index remain valid.
        if (!any) return;
        size_t write = 0;
        for (size_t i = 0; i < items.size();) {
            if (!(ParseLineTag(items[i].Tag(), base, number) && number == 1)) {
                // The test avoids moving an item onto itself while no gap has opened yet.
                if (write != i) items[write] = std::move(items[i]);
                ++write;
                ++i;
                continue;
            }
            std::string joined(items[i].Value());
            // base is a view into the item's own tag, and the loop below points it at other tags,
            // so the text is copied before the item is rewritten.
            const std::string baseTag(base);
            size_t j = i + 1;
            // Numbers need not be consecutive; any numbered tag other than 1 continues the value,
            // and the next Line1 starts a new one.
            while (j < items.size() && ParseLineTag(items[j].Tag(), base, number) && number != 1) {
                joined.append(items[j].Value());
                ++j;
            }
            items[i].Place(object_.texts, baseTag, joined);
            if (write != i) items[write] = std::move(items[i]);
            ++write;
            i = j;
        }
        items.resize(write);
        // Tags have changed and items have moved, so a lookup through the old order or index would
        // find the wrong place.
        section.items.ordered = false;
        section.items.index.Invalidate();
    }

    Object& object_;
    Section* current_ = nullptr;
};

// The byte-order mark check: -3 for UTF-16 and UTF-32 marks, a UTF-8 mark is skipped.
int SkipByteOrderMark(FILE* stream) {
    // The check starts at the current position, not at the start of the file, so the stream must
    // support telling and seeking.
    const long start = std::ftell(stream);
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t got = std::fread(bytes, 1, 4, stream);
    // Fewer than four bytes is normal for a tiny file; only the error flag separates that from a
    // failed read.
    if (got < 4 && std::ferror(stream)) return INI_ERR_READ_FAILED;
    if (got == 4 && ((bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) ||
                     (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF)))
        return INI_ERR_UNICODE_BOM;
    long skip = 0;
    if (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        skip = 3;
    else if (got >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return INI_ERR_UNICODE_BOM;
    // The bytes read for the test are given back by seeking to start, or to start + 3 past a UTF-8
    // mark. The seek also clears the end-of-file flag that a file shorter than four bytes has set.
    if (start < 0 || std::fseek(stream, start + skip, SEEK_SET) != 0) return INI_ERR_STREAM_POSITION;
    return INI_OK;
}

// The mark is tested before the builder exists, so a refused stream leaves the object's earlier
// content alone. Once the builder is made, that content is gone even if reading then fails.
int ReadStream(Object& object, FILE* stream) {
    const int bom = SkipByteOrderMark(stream);
    if (bom != INI_OK) return bom;
    return GuardMemory([&] {
        ModelBuilder builder(object);
        LineSplitter lines(stream);
        std::string_view line;
        while (lines.Next(line)) builder.Line(line, lines.LineNumber());
        // The line loop ends on a read failure as well as at the end of input, so the two are told
        // apart here and a broken read is never finished as a complete one.
        if (lines.Failed()) return static_cast<int>(INI_ERR_READ_FAILED);
        builder.Finish();
        return static_cast<int>(INI_OK);
    });
}

// An empty path and a failed stat both give false and leave time unset.
bool LastWriteTime(const std::string& hostPath, uint64_t& time) {
    struct stat st;
    if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0) return false;
    time = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return true;
}

// Escape decoding of the decoding getters.
std::string DecodeEscapes(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Unknown letters lose only their backslash, so \q gives q and a doubled backslash gives one.
    // The wide build treats \r this way too and yields the letter r.
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out.push_back(value[i]);
            continue;
        }
        if (++i == value.size()) break;  // a backslash at the very end is dropped
        const char c = value[i];
        if (c == 'n') {
            out.push_back('\n');
        } else if (c == 't') {
            out.push_back('\t');
        } else if (c == 'r' && BuildPolicy::kCarriageReturnLetter) {
            out.push_back('\r');
        } else if (c == 'x' && i + 1 < value.size() && hex(value[i + 1]) >= 0) {
            // One or two hexadecimal digits; a lone "\x" is the letter x.
            int byte = hex(value[++i]);
            // At most two digits are taken: \x4Bc gives 4 * 16 + 11 = 75, the letter K, followed
            // by a plain c. In \x4G the byte is 4 and G stays.
            if (i + 1 < value.size() && hex(value[i + 1]) >= 0) byte = byte * 16 + hex(value[++i]);
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Keeps valueBuffer between need and need + 1024 bytes, at least 256.
void FitValueBuffer(Object& object, size_t need) {
    // For a need of 300 a buffer of 300 to 1324 bytes is kept as it is; outside that range it is
    // replaced, which can invalidate pointers handed out earlier.
    need = std::max<size_t>(256, need);
    if (object.valueBuffer.size() < need || object.valueBuffer.size() > need + 1024) object.valueBuffer.assign(need, '\0');
}

enum class Decode { Raw, Escapes };

// The common part of the string getters: the value (decoded when asked) in valueBuffer.
int FetchValue(Object* object, const char* section, const char* tag, Decode decode, const char** text) {
    // A missing item returns INI_OK and leaves the text pointer unset; INI_FOUND is the only
    // status with a value. The text lives in the object's single buffer, so the next string getter
    // overwrites it.
    Item* item = object->FindItem(View(section), View(tag));
    if (!item) return INI_OK;
    object->lineOfLastAccess = item->line;
    const std::string_view raw = item->Value();
    FitValueBuffer(*object, raw.size() + 1);
    std::memcpy(object->valueBuffer.data(), raw.data(), raw.size());
    object->valueBuffer[raw.size()] = '\0';
    if (decode == Decode::Escapes) {
        const std::string decoded = DecodeEscapes(raw);
        // Decoding never lengthens a value, so this second fit can only shrink the buffer, when
        // the decoded text is over 1024 bytes below the size held.
        FitValueBuffer(*object, decoded.size() + 1);
        std::memcpy(object->valueBuffer.data(), decoded.data(), decoded.size());
        object->valueBuffer[decoded.size()] = '\0';
    }
    *text = object->valueBuffer.data();
    return INI_FOUND;
}

int GetIntoBuffer(Object* object, const char* section, const char* tag, char* buffer, int size, Decode decode) {
    // Cleared before the lookup, so a missing item or a memory failure leaves the caller an empty
    // string instead of old bytes.
    if (buffer && size >= 1) buffer[0] = '\0';
    return GuardMemory([&] {
        const char* text = nullptr;
        const int status = FetchValue(object, section, tag, decode, &text);
        if (status == INI_FOUND && buffer && size >= 1) {
            // A longer value is cut silently and the status is still INI_FOUND: with size 4,
            // "hello" arrives as "hel" and its terminator.
            const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
            std::memcpy(buffer, text, n);
            buffer[n] = '\0';
        }
        return status;
    });
}

// The copy is made with strdup, so the caller owns it and releases it with free. The pointer is
// null on every status other than INI_FOUND.
int GetCopy(Object* object, const char* section, const char* tag, char** copy, Decode decode) {
    if (copy) *copy = nullptr;
    return GuardMemory([&] {
        const char* text = nullptr;
        const int status = FetchValue(object, section, tag, decode, &text);
        if (status != INI_FOUND) return status;
        char* dup = ::strdup(text);
        if (!dup) return static_cast<int>(INI_ERR_OUT_OF_MEMORY);
        if (copy)
            *copy = dup;
        else
            std::free(dup);
        return status;
    });
}

// The trimmed value of a typed getter; false when the item is missing or its value blank.
bool TypedValue(Object* object, const char* section, const char* tag, std::string_view& value) {
    // The view points into the item's own text and valueBuffer is not touched, so typed getters
    // leave pointers from the string getters valid. The last access is recorded even when the
    // value turns out blank.
    Item* item = object->FindItem(View(section), View(tag));
    if (!item) return false;
    object->lineOfLastAccess = item->line;
    value = Trim(item->Value());
    return !value.empty();
}

// Optional sign directly before one or more digits; the magnitude accumulated must fit 32 bits unsigned.
bool ParseInteger(std::string_view text, bool& negative, unsigned long long& magnitude) {
    size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
        // Tested per digit, which keeps the 64-bit sum far from overflow: 4294967295 passes and
        // 4294967296 is refused at its last digit.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperClassic(a[i]) != UpperClassic(b[i])) return false;
    return true;
}

// Decimal number syntax: sign, digits with an optional point, optional exponent. Hexadecimal floats,
// "nan" and "infinity", which the C library would also take, are not numbers here.
bool IsDecimalNumber(std::string_view text) {
    size_t i = 0, digits = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass while "." does not. An
    // exponent letter needs digits of its own, so "1e" fails.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == text.size();
}

// strtod in the classic locale, whatever locale the program has set.
double ClassicStrtod(const std::string& text, bool& rangeError) {
    // Created once on first use and kept for the life of the process. A program locale with a
    // decimal comma would otherwise stop the conversion of "1.5" at the point.
    static locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod sets errno only on trouble and never resets it, so an old ERANGE would look like a
    // range error here.
    errno = 0;
    const double value = ::strtod_l(text.c_str(), nullptr, classic);
    rangeError = errno == ERANGE;
    return value;
}

}  // namespace
}  // namespace KovoToolbox::Ini

using namespace KovoToolbox::Ini;

#ifdef KOVO_INI_NARROW
// This function takes only an int, so both builds would declare the same signature; the namespace
// keeps them apart. Functions taking an IniHandle* already differ through the policy in its type.
IniHandle* ini_narrow::Ini_New(int sorted)
#else
IniHandle* Ini_New(int sorted)
#endif
{
    return new (std::nothrow) IniHandle(sorted != 0);
}

void Ini_Dispose(IniHandle* handle) { delete handle; }

// Returns the previous setting, so a caller can restore it afterwards.
int Ini_SetDuplicateChecking(IniHandle* handle, int value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return std::exchange(handle->duplicateChecking, value);
}

int Ini_SetCaseSensitivity(IniHandle* handle, int value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    const int previous = std::exchange(handle->caseSensitive, value);
    // Only a change between zero and nonzero alters the comparison rule; going from 1 to 2 keeps
    // orders and indexes.
    if ((previous != 0) != (value != 0)) {
        // Orders and indexes were made under the other rule.
        handle->sections.ordered = false;
        handle->sections.index.Invalidate();
        for (Section* s : handle->sections.entries) {
            s->items.ordered = false;
            s->items.index.Invalidate();
        }
    }
    return previous;
}

int Ini_SetInputOptions(IniHandle* handle, int readFlags) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    // The flags are consulted while lines are read, so set them before a read; items already held
    // are not parsed again.
    handle->readFlags = readFlags;
    return INI_FOUND;
}

int Ini_SetOutputOptions(IniHandle* handle, int lineWidth, char splitChar, int writeFlags) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    handle->lineWidth = lineWidth;
    handle->splitChar = splitChar;
    handle->writeFlags = writeFlags;
    return INI_FOUND;
}

int Ini_ReadFromFile(IniHandle* handle, const IniPathChar* path) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    if (!path || !*path) return INI_ERR_OPEN_FOR_READING;
    return GuardMemory([&] {
        const std::string host = BuildPolicy::HostPath(path);
        // A FIFO or a device would never end the read (or never start it): only regular files are read.
        win32::RegularFileOpen opened;
        FILE* file = win32::OpenRegularStream(host, &opened);
        if (!file) return static_cast<int>(INI_ERR_OPEN_FOR_READING);
        const struct stat& st = opened.info;
        // The time used below was obtained at opening, before the content is read, so a write that
        // changes the file's time during the read shows up later in Ini_FileChanged.
        const int status = ReadStream(*handle, file);
        std::fclose(file);
        // Path and time are recorded only after a complete read, as a pair for Ini_FileChanged to
        // compare.
        if (status == INI_OK) {
            handle->filePath = path;
            handle->fileTime = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        }
        return status;
    });
}

// Reads from the current position and leaves the stream open for the caller. No path or time is
// recorded here.
int Ini_ReadFromStream(IniHandle* handle, FILE* stream) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    if (!stream) return INI_ERR_READ_FAILED;
    return ReadStream(*handle, stream);
}

int Ini_ReadGeneric(IniHandle* handle, IniLineSource lineSource, void* context) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    if (!lineSource) return INI_ERR_READ_FAILED;
    return GuardMemory([&] {
        ModelBuilder builder(*handle);
        // One buffer serves all lines and only grows. Its old bytes stay in place, so a source
        // that fills less than the capacity must end its text with a zero byte, for an empty line
        // too.
        std::vector<char> buffer(256);
        for (;;) {
            size_t used = 0;
            int endOfInput = 0, lineComplete = 0, lineNumber = 0;
            for (;;) {
                // The first call for a line may fill size - 1 bytes; after doubling, the new half.
                const size_t capacity = used == 0 ? buffer.size() - 1 : buffer.size() - 1 - used;
                endOfInput = lineComplete = 0;
                const int status = lineSource(context, buffer.data() + used, static_cast<int>(capacity), &endOfInput,
                                              &lineComplete, &lineNumber);
                // A negative status from the source is passed through unchanged, and the object is
                // left partly built without Finish.
                if (status < 0) return status;
                // The length is bounded by the capacity, so a piece that fills its room needs no
                // terminator. A 300-byte line takes 255 bytes in the first call; the buffer
                // doubles to 512 and the next call may fill 511 - 255 = 256 more.
                used += ::strnlen(buffer.data() + used, capacity);
                if (lineComplete || endOfInput) break;
                // Capacities travel as int: a line that outgrows them cannot be held.
                if (buffer.size() > static_cast<size_t>(INT32_MAX) / 2) return static_cast<int>(INI_ERR_OUT_OF_MEMORY);
                buffer.resize(buffer.size() * 2);
            }
            // End of input with nothing collected is no line. A last line without a line end has
            // used above 0 and is still handed to the builder.
            if (endOfInput && !lineComplete && used == 0) break;
            builder.Line(std::string_view(buffer.data(), used), lineNumber);
            if (endOfInput) break;
        }
        builder.Finish();
        return static_cast<int>(INI_OK);
    });
}

int Ini_NumberOfSections(IniHandle* handle) {
    return handle ? static_cast<int>(handle->sections.entries.size()) : INI_ERR_NULL_OBJECT;
}

int Ini_NthSectionName(IniHandle* handle, int n, char** name) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    // Counting starts at 1. As in the other lookups, INI_OK means not found, and the output
    // pointer is then left unchanged.
    if (n < 1 || static_cast<size_t>(n) > handle->sections.entries.size()) return INI_OK;
    if (name) *name = handle->sections.entries[static_cast<size_t>(n - 1)]->NameData();
    return INI_FOUND;
}

int Ini_SectionExists(IniHandle* handle, const char* section) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return handle->FindSection(View(section)) ? INI_FOUND : INI_OK;
}

int Ini_NumberOfItems(IniHandle* handle, const char* section) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    Section* s = handle->FindSection(View(section));
    // A missing section and an empty one both give 0; Ini_SectionExists tells them apart.
    return s ? static_cast<int>(s->items.entries.size()) : 0;
}

namespace {
// The result points into the section's item vector, so it holds only until items are added,
// removed or reordered.
Item* NthItem(IniHandle* handle, const char* section, int n) {
    Section* s = handle->FindSection(View(section));
    if (!s || n < 1 || static_cast<size_t>(n) > s->items.entries.size()) return nullptr;
    return &s->items.entries[static_cast<size_t>(n - 1)];
}
}  // namespace

int Ini_NthItemName(IniHandle* handle, const char* section, int n, char** tag) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    Item* item = NthItem(handle, section, n);
    if (!item) return INI_OK;
    if (tag) *tag = item->TagPointer();
    return INI_FOUND;
}

int Ini_NthItemValue(IniHandle* handle, const char* section, int n, char** value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    Item* item = NthItem(handle, section, n);
    if (!item) return INI_OK;
    if (value) *value = item->ValuePointer();
    return INI_FOUND;
}

int Ini_ItemExists(IniHandle* handle, const char* section, const char* tag) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    Item* item = handle->FindItem(View(section), View(tag));
    if (!item) return INI_OK;
    // Asking for existence counts as an access, unlike Ini_NthItemName, Ini_NthItemValue and
    // Ini_LineOfItem, which leave the last-access line alone.
    handle->lineOfLastAccess = item->line;
    return INI_FOUND;
}

int Ini_LineOfLastAccess(IniHandle* handle) { return handle ? handle->lineOfLastAccess : INI_ERR_NULL_OBJECT; }

int Ini_LineOfSection(IniHandle* handle, const char* section) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    Section* s = handle->FindSection(View(section));
    return s ? s->line : -1;
}

int Ini_LineOfItem(IniHandle* handle, const char* section, const char* tag) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    Item* item = handle->FindItem(View(section), View(tag));
    return item ? item->line : -1;
}

int Ini_LineOfFirstUnparsed(IniHandle* handle) { return handle ? handle->lineOfFirstUnparsed : INI_ERR_NULL_OBJECT; }

int Ini_FileChanged(IniHandle* handle) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    if (handle->filePath.empty()) return INI_ERR_EMPTY_TIME_PATH;
    return GuardMemory([&] {
        uint64_t now = 0;
        if (!LastWriteTime(BuildPolicy::HostPath(handle->filePath.c_str()), now))
            return static_cast<int>(INI_ERR_FILE_NOT_FOUND);
        // Any difference counts as a change, so a file replaced by an older one is reported too.
        return now != handle->fileTime ? static_cast<int>(INI_FOUND) : static_cast<int>(INI_OK);
    });
}

// The pointer leads into the buffer shared by all string getters, so it is good only until the
// next of them runs or the object is disposed of. Writing through it does not alter the stored
// item.
int Ini_GetPointerToRawString(IniHandle* handle, const char* section, const char* tag, char** value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GuardMemory([&] {
        const char* text = nullptr;
        const int status = FetchValue(handle, section, tag, Decode::Raw, &text);
        if (status == INI_FOUND && value) *value = const_cast<char*>(text);
        return status;
    });
}

int Ini_GetPointerToString(IniHandle* handle, const char* section, const char* tag, char** value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GuardMemory([&] {
        const char* text = nullptr;
        const int status = FetchValue(handle, section, tag, Decode::Escapes, &text);
        if (status == INI_FOUND && value) *value = const_cast<char*>(text);
        return status;
    });
}

int Ini_GetRawStringCopy(IniHandle* handle, const char* section, const char* tag, char** copy) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GetCopy(handle, section, tag, copy, Decode::Raw);
}

int Ini_GetStringCopy(IniHandle* handle, const char* section, const char* tag, char** copy) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GetCopy(handle, section, tag, copy, Decode::Escapes);
}

int Ini_GetRawStringIntoBuffer(IniHandle* handle, const char* section, const char* tag, char* buffer, int size) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GetIntoBuffer(handle, section, tag, buffer, size, Decode::Raw);
}

int Ini_GetStringIntoBuffer(IniHandle* handle, const char* section, const char* tag, char* buffer, int size) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GetIntoBuffer(handle, section, tag, buffer, size, Decode::Escapes);
}

int Ini_GetInt(IniHandle* handle, const char* section, const char* tag, int* value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    std::string_view text;
    if (!TypedValue(handle, section, tag, text)) return INI_OK;
    bool negative = false;
    unsigned long long magnitude = 0;
    // The negative range reaches one further than the positive, so -2147483648 is accepted and
    // 2147483648 is not.
    if (!ParseInteger(text, negative, magnitude) || magnitude > (negative ? 2147483648ull : 2147483647ull))
        return INI_ERR_NOT_INT;
    // Negated as long long first, because 2147483648 has no positive int form.
    if (value) *value = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
    return INI_FOUND;
}

int Ini_GetUInt(IniHandle* handle, const char* section, const char* tag, unsigned int* value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    std::string_view text;
    if (!TypedValue(handle, section, tag, text)) return INI_OK;
    bool negative = false;
    unsigned long long magnitude = 0;
    // Any minus sign is refused, even in "-0"; a plus sign is accepted.
    if (!ParseInteger(text, negative, magnitude) || negative) return INI_ERR_NOT_UINT;
    if (value) *value = static_cast<unsigned int>(magnitude);
    return INI_FOUND;
}

int Ini_GetDouble(IniHandle* handle, const char* section, const char* tag, double* value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    std::string_view text;
    if (!TypedValue(handle, section, tag, text)) return INI_OK;
    return GuardMemory([&] {
        // Infinity is matched by these three spellings before the conversion, as IsDecimalNumber
        // would refuse them.
        if (EqualsNoCase(text, "Inf") || EqualsNoCase(text, "+Inf") || EqualsNoCase(text, "-Inf")) {
            if (value) *value = text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
            return static_cast<int>(INI_FOUND);
        }
        bool rangeError = false;
        const double converted = ClassicStrtod(std::string(text), rangeError);
        // For "abc" the caller receives 0 and for "0x10" it receives 16, each with
        // INI_ERR_NOT_NUMBER, so the status must be checked before the value is used.
        if (value) *value = converted;  // written even when the text is refused
        return IsDecimalNumber(text) && !rangeError ? static_cast<int>(INI_FOUND) : static_cast<int>(INI_ERR_NOT_NUMBER);
    });
}

int Ini_GetBoolean(IniHandle* handle, const char* section, const char* tag, int* value) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    std::string_view text;
    if (!TypedValue(handle, section, tag, text)) return INI_OK;
    // Only these two words count, in any letter case; "1" or "yes" returns an error and leaves the
    // output unchanged.
    if (EqualsNoCase(text, "True")) {
        if (value) *value = 1;
    } else if (EqualsNoCase(text, "False")) {
        if (value) *value = 0;
    } else {
        return INI_ERR_NOT_BOOLEAN;
    }
    return INI_FOUND;
}
