// Editing and writing side of the procedural INI library: typed puts, removal, renaming and sorting,
// the text form of items, and writing to a line sink, a stream or a file through a temporary file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "toolbox/IniTextBuild.h"
#include "toolbox/IniTextFileOps.h"

namespace KovoToolbox::Ini {
namespace {

using Object = IniObject<BuildPolicy>;

// Changes an INI object in memory and turns it back into text. The typed puts format their value
// and meet in Put, which finds or creates the section and the item; removals pass the comments of
// what they delete on to whatever follows. For output, WriteLines alone decides which lines exist
// and hands each to a callback. Ini_WriteGeneric gives those lines to the caller's sink, while the
// stream and file writers put WriteText in between to turn them into bytes. A negative status from
// any callback ends the run and travels back up to the caller.
std::string_view ViewOrEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Stores one value, creating the section and the item when needed. Both names are trimmed first,
// and a null or blank one is refused before the object is touched.
int Put(Object& object, const char* sectionName, const char* tagName, std::string_view value, char quote) {
    const std::string_view section = Trim(ViewOrEmpty(sectionName));
    const std::string_view tag = Trim(ViewOrEmpty(tagName));
    if (section.empty() || tag.empty()) return INI_ERR_EMPTY_NAME;
    try {
        const bool cs = object.CaseSensitive();
        Section* target = object.currentSection;
        // When currentSection already has this name the search is skipped. The name is compared on
        // every put, so a section renamed since the last one is not mistaken for its old name.
        if (!target || CompareNames(target->Name(), section, cs) != 0) target = object.FindSection(section);
        Section* fresh = nullptr;
        // A new section stays out of the section list until its item is in place, so running out
        // of memory on the item does not leave an empty section behind.
        if (!target) target = fresh = object.sectionPool.New(section, object.sorted, nullptr);
        try {
            const long pos = target->FindItem(tag, cs);
            Item* item;
            // With duplicateChecking at 0 a tag that is already there gets a further item;
            // otherwise the item found takes the new value and, below, the new quote character.
            if (pos >= 0 && object.duplicateChecking != 0) {
                item = &target->items.entries[static_cast<size_t>(pos)];
                item->SetValue(Trim(value));
            } else {
                Item added;
                added.Assign(tag, Trim(value));
                item = target->sorted ? &target->items.InsertInOrder(std::move(added), cs, NameOfItem)
                                      : &target->items.Append(std::move(added), cs, NameOfItem);
            }
            item->SetQuoteChar(quote);
            if (fresh) {
                if (object.sorted)
                    object.sections.InsertInOrder(fresh, cs, NameOfSection);
                else
                    object.sections.Append(fresh, cs, NameOfSection);
            }
        } catch (const std::bad_alloc&) {
            // The section comes from the pool and is not in use yet, so it goes back there before
            // the outer handler turns the exception into a status.
            if (fresh) object.sectionPool.Release(fresh);
            throw;
        }
        object.currentSection = target;
        return BuildPolicy::kPutSucceeded;
    } catch (const std::bad_alloc&) {
        // The next put then has to search for its section instead of relying on a pointer from a
        // put that failed.
        object.currentSection = nullptr;
        return INI_ERR_OUT_OF_MEMORY;
    }
}

// Turns control characters, double quotes and backslashes into backslash sequences. The bytes 41
// 09 01 become A\t\x01. A carriage return becomes \r in a build with kCarriageReturnLetter and
// falls through to \x0d in the other. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
// intact.
std::string EncodeEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r' && BuildPolicy::kCarriageReturnLetter) {
            out += "\\r";
        } else if ((u >= 0x01 && u <= 0x1F) || u == 0x7F) {
            out += win32::FormatA("\\x%02x", u);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int PutText(Object* object, const char* section, const char* tag, const char* text, bool quoted, bool escaped) {
    if (!object) return INI_ERR_NULL_OBJECT;
    try {
        const std::string_view raw = ViewOrEmpty(text);
        // Escaping comes before the trimming in Put, so a tab at the end of the text is already a
        // backslash and a t when Trim sees it. A null text is stored as an empty value.
        const std::string value = escaped ? EncodeEscapes(raw) : std::string(raw);
        return Put(*object, section, tag, value, quoted ? '"' : 0);
    } catch (const std::bad_alloc&) {
        return INI_ERR_OUT_OF_MEMORY;
    }
}

int PutFormatted(Object* object, const char* section, const char* tag, const std::string& text) {
    if (!object) return INI_ERR_NULL_OBJECT;
    return Put(*object, section, tag, text, 0);
}

// Comment lines of a removed entry go to the front of what follows it: the next item, the next section,
// or the end comments.
void HandOnComments(Object& object, size_t sectionPos, long nextItemPos, CommentList&& comments) {
    // Runs after the item has been erased, so the position the item had now belongs to its
    // follower, if there is one.
    if (comments.empty()) return;
    Section& section = *object.sections.entries[sectionPos];
    CommentList* target;
    if (nextItemPos >= 0 && static_cast<size_t>(nextItemPos) < section.items.entries.size())
        target = &object.CommentsFor(section.items.entries[static_cast<size_t>(nextItemPos)]);
    else if (sectionPos + 1 < object.sections.entries.size())
        target = &object.CommentsFor(*object.sections.entries[sectionPos + 1]);
    else
        target = &object.pendingComments;
    // Inserting at the front keeps the order of the text: the removed entry's comments stood
    // before those of its follower.
    target->insert(target->begin(), std::make_move_iterator(comments.begin()), std::make_move_iterator(comments.end()));
}

// The lines of the whole text, each handed to emit(std::string_view) -> status.
template <class Emit>
int WriteLines(Object& object, Emit&& emit) {
    // Comments kept in the object are written only when this flag is set; it also changes where
    // blank lines go between sections.
    const bool comments = (object.writeFlags & INI_WRITE_COMMENTS) != 0;
    const std::string_view sep = (object.writeFlags & INI_WRITE_SPACED_SEPARATOR) ? " = " : "=";
    std::string line;
    int status = INI_OK;
    // Keeps the callback's result in status, so every place that sees false can return the exact
    // negative code the callback gave.
    auto out = [&](std::string_view text) {
        status = emit(text);
        return status >= 0;
    };
    auto outComments = [&](const CommentList& list) {
        for (const CommentLine& c : list)
            if (!out(c.text)) return false;
        return true;
    };
    const auto& sections = object.sections.entries;
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& section = *sections[i];
        // Items of the section named (null) are written without a header line.
        const bool isNull = section.Name() == "(null)";
        // With comments on, a section that has a source line gets no blank line after it. A
        // section without one (line is -1) that follows it therefore brings its own blank line
        // here.
        if (comments && section.line == -1 && i > 0 && sections[i - 1]->line >= 0 && !out("")) return status;
        if (!isNull) {
            const CommentList* own = object.CommentsOf(section);
            if (comments && own && !outComments(*own)) return status;
            line.assign("[").append(section.Name()).append("]");
            if (!out(line)) return status;
        }
        for (const Item& item : section.items.entries) {
            const CommentList* own = object.CommentsOf(item);
            if (comments && own && !outComments(*own)) return status;
            const std::string_view tag = item.Tag();
            const std::string_view value = item.Value();
            const char q = item.QuoteChar();
            const size_t quotes = q ? 2 : 0;
            const size_t full = tag.size() + sep.size() + value.size() + quotes;
            long room;
            if (BuildPolicy::kFixedPieceLength > 0) {
                // In a build with a fixed piece length only the size of the value counts, not the
                // whole line; lineWidth matters just as the switch that turns splitting off with
                // -1.
                room = (object.lineWidth == -1 || value.size() <= static_cast<size_t>(BuildPolicy::kFixedPieceLength))
                           ? -1
                           : BuildPolicy::kFixedPieceLength;
            } else {
                // An item that fits into lineWidth stays whole. Otherwise room is what a piece may
                // hold: width 80, a tag of 4 and quotes give 80 - 4 - 12 - 2 = 62. With the spaced
                // separator such a line is 4 + 9 for " Line0001" + 3 + 2 + 62 = 80 characters. The
                // max keeps a negative width from becoming a huge size_t.
                room = (object.lineWidth == -1 || full <= static_cast<size_t>(std::max(object.lineWidth, 0)))
                           ? -1
                           : static_cast<long>(object.lineWidth) - static_cast<long>(tag.size()) - 12 -
                                 static_cast<long>(quotes);
                if (room != -1 && room <= 0) return INI_ERR_NO_ROOM_TO_SPLIT;
            }
            if (room == -1) {
                line.assign(tag).append(sep);
                if (q) line.push_back(q);
                line.append(value);
                if (q) line.push_back(q);
                if (!out(line)) return status;
                continue;
            }
            std::string_view rest = value;
            for (int number = 1; !rest.empty(); ++number) {
                size_t take = rest.size();
                if (rest.size() > static_cast<size_t>(room)) {
                    take = static_cast<size_t>(room);
                    // Prefers to cut just after the last splitChar that fits. With room 10 and a
                    // comma, alpha,beta,gamma gives "alpha," and then "beta,gamma", whose 10
                    // characters fit whole. Without a splitChar in reach the cut falls at room, so
                    // each round takes at least one character and the loop ends.
                    if (object.splitChar != 0) {
                        const size_t at = rest.substr(0, take).rfind(object.splitChar);
                        if (at != std::string_view::npos) take = at + 1;
                    }
                }
                // Pieces are numbered from 1 and each has its own pair of quotes; joined in this
                // order without them, they give the value back.
                line.assign(tag).append(win32::FormatA(" Line%04d", number)).append(sep);
                if (q) line.push_back(q);
                line.append(rest.substr(0, take));
                if (q) line.push_back(q);
                if (!out(line)) return status;
                rest.remove_prefix(take);
            }
        }
        // Closes the section with a blank line. With comments on, this is left out after a section
        // that has a source line and after the (null) section.
        if (!(comments && (section.line >= 0 || isNull)) && !out("")) return status;
    }
    if (comments && !outComments(object.pendingComments)) return status;
    // Positive results of the callback are not passed on: a complete run gives INI_OK.
    return INI_OK;
}

// Byte output of a text: optional UTF-8 mark, every line and every line feed inside it as CR LF.
template <class Bytes>
int WriteText(Object& object, Bytes&& bytes) {
    if ((object.writeFlags & INI_WRITE_UTF8_BOM) && !bytes("\xEF\xBB\xBF", 3)) return INI_ERR_WRITE_FAILED;
    return WriteLines(object, [&](std::string_view line) {
        // Each stretch between line feeds goes out on its own, then the rest: a line a, LF, b
        // becomes a, CR LF, b, CR LF. An empty line calls bytes with size 0, which has to count as
        // success.
        size_t start = 0;
        for (size_t lf = line.find('\n'); lf != std::string_view::npos; lf = line.find('\n', start)) {
            if (!bytes(line.data() + start, lf - start) || !bytes("\r\n", 2)) return static_cast<int>(INI_ERR_WRITE_FAILED);
            start = lf + 1;
        }
        if (!bytes(line.data() + start, line.size() - start) || !bytes("\r\n", 2)) return static_cast<int>(INI_ERR_WRITE_FAILED);
        return static_cast<int>(INI_OK);
    });
}

// Buffered writes to a file descriptor through the replaceable file operations.
class DescriptorWriter {
public:
    // The descriptor still belongs to the caller. There is no flush on destruction, so Flush must
    // be called, and its result checked, before the descriptor is closed.
    explicit DescriptorWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
    bool Write(const char* data, size_t size) {
        // Flushing first keeps the bytes in order, also for a block so large that it bypasses the
        // buffer below. With 65000 bytes waiting, 1000 more exceed 65536, so the 65000 are written
        // and the 1000 start a new buffer.
        if (buffer_.size() + size > kBufferSize && !Flush()) return false;
        if (size >= kBufferSize) return WriteAll(data, size);
        buffer_.append(data, size);
        return true;
    }
    bool Flush() {
        const bool ok = WriteAll(buffer_.data(), buffer_.size());
        // The buffer is emptied even when the write failed, so a failed flush cannot be repeated;
        // the caller has to give up the output.
        buffer_.clear();
        return ok;
    }

private:
    static constexpr size_t kBufferSize = 1 << 16;
    bool WriteAll(const char* data, size_t size) {
        while (size > 0) {
            // write may take only part of the data, so the loop goes on behind what was taken. A
            // call broken off by a signal is repeated, and a result of 0 counts as failure because
            // it would otherwise loop forever.
            const ssize_t n = CurrentFileOps().write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    int fd_;
    std::string buffer_;
};

// Keeps the slash, so a file name can be appended directly: a/b.ini gives a/, /b.ini gives /, and
// b.ini gives an empty string.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name of the temporary file next to the target when numbered names are not asked for.
std::string DerivedTemporaryName(const std::string& target) {
    const size_t slash = target.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t lastDot = target.rfind('.');
    // A dot in the folder part is no extension: v1.2/app becomes v1.2/app.TMP. With one dot in the
    // name, app.ini becomes app.ini.TMP; with two, app.v2.ini becomes app.v2.TMP.
    if (lastDot == std::string::npos || lastDot < nameStart) return target + ".TMP";
    // A name whose stem itself holds a dot gets its extension replaced.
    const std::string_view stem(target.data() + nameStart, lastDot - nameStart);
    if (stem.find('.') != std::string_view::npos) return target.substr(0, lastDot + 1) + "TMP";
    return target + ".TMP";
}

// Opens a new numbered temporary file "ini$$<n>.TMP" in the target's folder. Creation is exclusive, so a
// name another process takes between the search and the creation is skipped rather than shared.
int CreateNumberedTemporary(const std::string& target, std::string& name, int& fd) {
    const std::string folder = ParentFolder(target);
    for (int n = 0; n < 1000; ++n) {
        name = folder + "ini$$" + std::to_string(n) + ".TMP";
        fd = CurrentFileOps().open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) return INI_OK;
        // Only a name already taken leads to the next number. Any other error, such as a missing
        // folder, would come back for each of the 1000 names.
        if (errno != EEXIST) return INI_ERR_CREATE_OUTPUT;
    }
    return INI_ERR_NO_TEMP_NAME;
}

// Tests whether the target could be written without changing its content, and leaves its stat data
// in existing for the caller, valid only when exists is true.
bool TargetWritable(const std::string& target, struct stat& existing, bool& exists) {
    const FileOps& ops = CurrentFileOps();
    exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode)) return false;
        // Opened without O_TRUNC, so the old text stays.
        const int fd = ops.open(target.c_str(), O_RDWR, 0);
        if (fd < 0) return false;
        ops.close(fd);
        return true;
    }
    // For a missing target the test is to create it and remove it again. O_EXCL makes sure that
    // the file unlinked below is the one created here and not another process's.
    const int fd = ops.open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return false;
    ops.close(fd);
    ops.unlink(target.c_str());
    return true;
}

void SyncFolder(const std::string& target) {
    std::string folder = ParentFolder(target);
    // A bare file name lies in the current folder, and open needs a name for that.
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename is done; only its durability across a power loss is not assured
    ::fsync(fd);
    ::close(fd);
}

// Writes the object to the file. Through a temporary file the old file stays whole until the new one is
// complete and on disk: the temporary file is synced and then renamed over the target in one step.
int WriteFile(Object& object, const std::string& target) {
    const FileOps& ops = CurrentFileOps();
    const bool throughTemp = (object.writeFlags & INI_WRITE_THROUGH_TEMP) != 0;
    std::string written = target;
    struct stat existing {};
    bool exists = false;
    int fd = -1;
    // A FIFO or a device in the file's place would block the open or swallow the text: it is not written.
    if (struct stat target_ {}; ::stat(target.c_str(), &target_) == 0 && !S_ISREG(target_.st_mode) &&
                                !S_ISDIR(target_.st_mode))
        return BuildPolicy::kNotWritable;
    if (throughTemp) {
        // A rename needs rights on the folder, not on the file, so without this test a
        // write-protected target would be replaced.
        if (!TargetWritable(target, existing, exists)) return BuildPolicy::kNotWritable;
        if (object.writeFlags & INI_WRITE_NUMBERED_TEMP) {
            const int status = CreateNumberedTemporary(target, written, fd);
            if (status != INI_OK) return status;
        } else {
            written = DerivedTemporaryName(target);
            fd = ops.open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) return INI_ERR_CREATE_OUTPUT;
        }
        // After the rename the new file stands in place of the old one, so it takes over the old
        // permission bits first.
        if (exists) ::fchmod(fd, existing.st_mode & 07777);
    } else {
        fd = ops.open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) return INI_ERR_CREATE_OUTPUT;
    }
    // Common way out after a failure: closes the descriptor if it is still open and removes the
    // output. Without a temporary file, written is the target itself, whose old text the open had
    // already cut off.
    auto discard = [&](int status) {
        if (fd >= 0) ops.close(fd);
        ops.unlink(written.c_str());
        return status;
    };
    DescriptorWriter writer(fd);
    const int status = WriteText(object, [&](const char* data, size_t size) { return writer.Write(data, size); });
    if (status < 0) return discard(status);
    if (!writer.Flush()) return discard(INI_ERR_WRITE_FAILED);
    // The order matters: the buffer is flushed before the sync, and the sync comes before the
    // rename, so the target's name never points to text that is not yet on disk.
    if (throughTemp && ops.fsync(fd) != 0) return discard(INI_ERR_WRITE_FAILED);
    const int closed = ops.close(fd);
    // Marks the descriptor as closed, even when close reported an error, so that discard does not
    // close a number that may already belong to another file.
    fd = -1;
    if (closed != 0) return discard(INI_ERR_WRITE_FAILED);
    if (throughTemp) {
        if (ops.rename(written.c_str(), target.c_str()) != 0) return discard(INI_ERR_FILE_NOT_FOUND);
        SyncFolder(target);
    }
    return INI_OK;
}

}  // namespace
}  // namespace KovoToolbox::Ini

using namespace KovoToolbox::Ini;

int Ini_PutInt(IniHandle* handle, const char* section, const char* tag, int value) {
    return PutFormatted(handle, section, tag, win32::FormatA(BuildPolicy::kNarrow ? "%ld" : "%d", static_cast<long>(value)));
}

int Ini_PutUInt(IniHandle* handle, const char* section, const char* tag, unsigned int value) {
    return PutFormatted(handle, section, tag, win32::FormatA("%u", value));
}

int Ini_PutDouble(IniHandle* handle, const char* section, const char* tag, double value) {
    return PutFormatted(handle, section, tag, win32::FormatA(BuildPolicy::kDoubleFormat, value));
}

int Ini_PutBoolean(IniHandle* handle, const char* section, const char* tag, int value) {
    // Any value other than 0 is stored as True.
    return PutFormatted(handle, section, tag, value ? "True" : "False");
}

int Ini_PutString(IniHandle* handle, const char* section, const char* tag, const char* text) {
    // Quoted and escaped, so quotes and line feeds in the text stay inside one line.
    return PutText(handle, section, tag, text, true, true);
}

int Ini_PutRawString(IniHandle* handle, const char* section, const char* tag, const char* text) {
    return PutText(handle, section, tag, text, true, false);
}

int Ini_PutStringEx(IniHandle* handle, const char* section, const char* tag, const char* text, int quoted, int escaped) {
    return PutText(handle, section, tag, text, quoted != 0, escaped != 0);
}

int Ini_RemoveItem(IniHandle* handle, const char* section, const char* tag) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GuardMemory([&] {
        const long sectionPos = handle->FindSectionPosition(ViewOrEmpty(section));
        if (sectionPos < 0) return static_cast<int>(INI_OK);
        Section& s = *handle->sections.entries[static_cast<size_t>(sectionPos)];
        const long pos = s.FindItem(ViewOrEmpty(tag), handle->CaseSensitive());
        if (pos < 0) return static_cast<int>(INI_OK);
        // The comments are taken out before the erase, while the item they are looked up by still
        // exists.
        CommentList comments;
        if (CommentList* own = handle->CommentsOf(s.items.entries[static_cast<size_t>(pos)]))
            comments = std::move(*own);
        s.items.Erase(static_cast<size_t>(pos));
        HandOnComments(*handle, static_cast<size_t>(sectionPos), pos, std::move(comments));
        return static_cast<int>(INI_FOUND);
    });
}

int Ini_RemoveSection(IniHandle* handle, const char* section) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    return GuardMemory([&] {
        const long pos = handle->FindSectionPosition(ViewOrEmpty(section));
        if (pos < 0) return static_cast<int>(INI_OK);
        Section* removed = handle->sections.entries[static_cast<size_t>(pos)];
        // Collects the section's own comments and then those of its items, in the order WriteLines
        // would write them.
        CommentList comments;
        if (CommentList* own = handle->CommentsOf(*removed)) comments = std::move(*own);
        for (Item& item : removed->items.entries)
            if (CommentList* own = handle->CommentsOf(item))
                comments.insert(comments.end(), std::make_move_iterator(own->begin()), std::make_move_iterator(own->end()));
        handle->sections.Erase(static_cast<size_t>(pos));
        handle->sectionPool.Release(removed);
        // Put reads the name through currentSection, so the pointer must not outlast the section.
        if (handle->currentSection == removed) handle->currentSection = nullptr;
        if (!comments.empty()) {
            // After the erase, pos is the place of the following section, if there is one;
            // otherwise the comments go to the end of the text.
            CommentList& target = static_cast<size_t>(pos) < handle->sections.entries.size()
                                      ? handle->CommentsFor(*handle->sections.entries[static_cast<size_t>(pos)])
                                      : handle->pendingComments;
            target.insert(target.begin(), std::make_move_iterator(comments.begin()),
                          std::make_move_iterator(comments.end()));
        }
        return static_cast<int>(INI_FOUND);
    });
}

int Ini_RenameSection(IniHandle* handle, const char* section, const char* newName) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    const std::string_view name = Trim(ViewOrEmpty(newName));
    if (name.empty()) return INI_ERR_EMPTY_NAME;
    try {
        Section* s = handle->FindSection(ViewOrEmpty(section));
        if (!s) return INI_OK;
        s->AssignName(name);
        // The section keeps its place, so the list may no longer be in order.
        handle->sections.ordered = false;
        // The index was built with the old name, so it has to be dropped before the next lookup.
        handle->sections.index.Invalidate();
        return INI_FOUND;
    } catch (const std::bad_alloc&) {
        return INI_OK;
    }
}

void Ini_Sort(IniHandle* handle) {
    if (handle) handle->SortAll();
}

void Ini_SortSections(IniHandle* handle) {
    if (handle) handle->SortSections();
}

int Ini_SortSection(IniHandle* handle, const char* section) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    Section* s = handle->FindSection(ViewOrEmpty(section));
    if (!s) return INI_OK;
    handle->SortItems(*s);
    return INI_FOUND;
}

int Ini_WriteGeneric(IniHandle* handle, IniLineSink lineSink, void* context) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    if (!lineSink) return INI_ERR_WRITE_FAILED;
    return GuardMemory([&] {
        std::string line;
        return WriteLines(*handle, [&](std::string_view text) {
            // The view need not end in a zero, which the sink's C string needs. The copy is reused
            // for each line, so the sink must not keep the pointer after it returns.
            line.assign(text);
            return lineSink(context, line.c_str());
        });
    });
}

int Ini_WriteToStream(IniHandle* handle, FILE* stream) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    if (!stream) return INI_ERR_WRITE_FAILED;
    return GuardMemory([&] {
        const int status = WriteText(*handle, [&](const char* data, size_t size) {
            return size == 0 || std::fwrite(data, 1, size, stream) == size;
        });
        if (status < 0) return status;
        // fwrite may only have filled the stream's buffer, so the flush brings out late write
        // errors. The stream stays open for the caller.
        return std::fflush(stream) == 0 ? static_cast<int>(INI_OK) : static_cast<int>(INI_ERR_WRITE_FAILED);
    });
}

int Ini_WriteToFile(IniHandle* handle, const IniPathChar* path) {
    if (!handle) return INI_ERR_NULL_OBJECT;
    if (!path || !*path) return INI_ERR_FILE_NOT_FOUND;
    return GuardMemory([&] {
        const std::string target = BuildPolicy::HostPathForChange(path);
        if (target.empty()) return static_cast<int>(INI_ERR_FILE_NOT_FOUND);
        const int status = WriteFile(*handle, target);
        if (status != INI_OK) return status;
        struct stat st;
        // Path and time are taken over only after a successful write, so a failed one leaves the
        // object tied to its earlier file. If stat fails here, the old time stays.
        handle->filePath = path;
        if (::stat(target.c_str(), &st) == 0) handle->fileTime = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        return static_cast<int>(INI_OK);
    });
}
