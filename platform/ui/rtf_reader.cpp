// The RTF reader: a tokenizer over the bytes, a stack of group states, the runs of the paragraphs read so far.
#include "platform/ui/rtf_reader.h"

#include "platform/win32/code_page.h"

#include <QTextBlock>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <type_traits>

namespace ui {

namespace {

// Where the current group's bytes go. Text builds runs, FontTable collects names, ColorTable reads
// colour words and semicolons, BulletDef only looks for \pnlvlblt, and Skip drops everything. It
// is part of the group state, so a closing brace returns to the outer group's destination.
enum class RtfDest { Text, Skip, FontTable, ColorTable, BulletDef };

struct RtfFontEntry {
    QString name;
    int charSet = ANSI_CHARSET;
    BYTE pitchAndFamily = 0;
};

struct RtfGroupState {
    RtfDest dest = RtfDest::Text;
    RichCharProps chars;
    int font = -1;  // -1: the document's default font
    // Index into the colour table. 0 always gives the automatic colour, whatever the table holds
    // there.
    int colorIndex = 0;
    RichParaProps para;
    int uc = 1;
};

// The state that \plain returns to. The face is left empty because FlushRun fills it from the font
// table; a run whose font number has no entry there keeps the empty name.
RichCharProps RtfPlainChars()
{
    RichCharProps props;
    props.height = 240;  // \fs24, the format's default size
    props.face.clear();
    return props;
}

bool RtfIsDestinationToSkip(const std::string& word)
{
    // Sorted: every control word is looked up here, and a document may hold millions of them.
    static constexpr std::string_view kSkipped[] = {
        "aftncn",    "aftnsep",   "aftnsepc",  "bkmkend",    "bkmkstart",         "colorschememapping",
        "datastore", "docvar",    "filetbl",   "fldinst",    "footer",            "footerf",
        "footerl",   "footerr",   "footnote",  "ftncn",      "ftnsep",            "ftnsepc",
        "generator", "header",    "headerf",   "headerl",    "headerr",           "info",
        "latentstyles",           "listoverridetable",       "listtable",         "listtext",
        "mmathPr",   "nonshppict", "objdata",  "object",     "pgdsctbl",          "pict",
        "pntext",    "private",   "result_skip_never",       "revtbl",            "rsidtbl",
        "shp",       "shppict",   "stylesheet", "tc",        "template",          "themedata",
        "txe",       "userprops", "xe"};
    // binary_search needs this order, so a word added out of place stops the build instead of
    // being missed at run time.
    static_assert(std::is_sorted(std::begin(kSkipped), std::end(kSkipped)));
    return std::binary_search(std::begin(kSkipped), std::end(kSkipped), std::string_view(word));
}

// A run holds no paragraph break and none of the characters the text document keeps for itself: \u may name
// any of them.
QString RtfRunText(const QString& text)
{
    // Paragraph separators become line separators, so the text cannot split a block behind the
    // parser's back. U+FDD0, U+FDD1 and U+FFFC become the replacement character, and control
    // characters other than tab are dropped. The result can therefore be shorter than the input,
    // even empty.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == 0x2029)
            out.append(QChar(QChar::LineSeparator));
        else if (unit == 0xFDD0 || unit == 0xFDD1 || unit == 0xFFFC)
            out.append(QChar(QChar::ReplacementCharacter));
        else if (unit >= 0x20 || unit == '\t')
            out.append(c);
    }
    return out;
}

// A twips value of the document within what the control keeps, so that sums of two stay in range.
LONG RtfTwips(long long value)
{
    // For example, 2147483647 becomes 16777215, and two such values still add up within a 32-bit
    // LONG.
    return static_cast<LONG>(std::clamp<long long>(value, -kRichMaxTwips, kRichMaxTwips));
}

// Works on one document. Bytes and characters gather in pendingBytes_ and pendingText_, FlushRun
// turns them into a run of current_ with the format then in force, and \par moves current_ into
// the document. So whatever changes the character format has to flush first, or text already read
// would take the new format.
class RtfParser {
public:
    // The bytes are `first`, then whatever `source` (when given) hands over block by block.
    RtfParser(std::string_view first, const RtfSource* source, UINT codePage, long long maxCharacters)
        : data_(first), source_(source), docCodePage_(codePage), limit_(maxCharacters)
    {
    }

    // Fails only for groups nested too deep or a bad \bin; the document then holds the paragraphs
    // finished before that point. Data that simply stops is accepted as it stands.
    bool Run(RtfDocument& document, std::string& error)
    {
        document.paragraphs.clear();
        doc_ = &document;
        state_.chars = RtfPlainChars();
        while (Have(1) && !finished_) {
            if (OverLimit()) {
                // The control keeps no more than this: the rest is not read at all.
                FlushRun();
                break;
            }
            const unsigned char c = static_cast<unsigned char>(data_[pos_]);
            if (c == '{') {
                ++pos_;
                if (!OpenGroup(error))
                    return false;
            } else if (c == '}') {
                ++pos_;
                CloseGroup();
            } else if (c == '\\') {
                ++pos_;
                if (!ControlToken(error))
                    return false;
            } else {
                ++pos_;
                groupStart_ = false;
                TextByte(c);
            }
        }
        // Data may end without its closing brace, so text can still be waiting here.
        FlushRun();
        // The last piece is added even when empty and is not marked as ended: {\rtf1 a\par} gives
        // the paragraph "a" and an empty one after it. A successful parse thus yields at least one
        // paragraph.
        current_.props = state_.para;
        doc_->paragraphs.push_back(std::move(current_));
        return true;
    }

private:
    // Whether `count` unread bytes are at hand, pulling more from the source as needed.
    bool Have(size_t count)
    {
        // A character or word may be cut between two blocks, so the unread tail is copied in front
        // of the new bytes. This moves the data and sets pos_ back to 0: no position or pointer
        // into data_ may be held across a call.
        while (data_.size() - pos_ < count) {
            if (!source_ || sourceEnded_)
                return false;
            std::string next(data_.substr(pos_));
            const size_t kept = next.size();
            // A source that reports false or adds nothing is not asked again, but bytes it added
            // in that last call are still read.
            if (!(*source_)(next) || next.size() == kept)
                sourceEnded_ = true;
            // The tail was copied into next beforehand because data_ may be looking at block_,
            // which is replaced here.
            block_ = std::move(next);
            data_ = block_;
            pos_ = 0;
        }
        return true;
    }

    bool OverLimit() const
    {
        // A negative limit means none. With 10 characters produced, 3 pending and 8 bytes waiting,
        // the count is 10 + 3 + 2 = 15.
        if (limit_ < 0)
            return false;
        // Bytes waiting for their code page give at least one character per four.
        return produced_ + static_cast<long long>(pendingText_.size() + pendingBytes_.size() / 4) > limit_;
    }

    bool OpenGroup(std::string& error)
    {
        // Text before the brace belongs to the outer group and is closed off before the state can
        // change inside.
        FlushRun();
        // Each level keeps a full copy of the state, tab stops included, so the depth limit also
        // bounds the memory that a run of opening braces can take.
        if (stack_.size() >= static_cast<size_t>(kRtfMaxGroupDepth)) {
            error = "RTF groups are nested deeper than " + std::to_string(kRtfMaxGroupDepth) + " levels";
            return false;
        }
        stack_.push_back(state_);
        // Lets a \* that follows directly be recognised as the mark of an optional destination.
        groupStart_ = true;
        starSeen_ = false;
        return true;
    }

    void CloseGroup()
    {
        // Has to come before the outer state is restored, otherwise the inner text would get the
        // outer format.
        FlushRun();
        skipChars_ = 0;
        groupStart_ = false;
        starSeen_ = false;
        // A font's entry may end with its group instead of a semicolon; groups inside a name do not end it.
        if (state_.dest == RtfDest::FontTable && stack_.size() == fontGroupDepth_ &&
            (!pendingText_.isEmpty() || !pendingBytes_.empty()))
            CommitFont();
        // The stack holds the state from before each open group, so one entry left means that this
        // brace closes the outermost group.
        if (stack_.size() <= 1) {
            // The document's own group ended (its state is the one of the last paragraph); what follows is not
            // part of it.
            finished_ = true;
            return;
        }
        state_ = stack_.back();
        stack_.pop_back();
    }

    // After a backslash.
    bool ControlToken(std::string& error)
    {
        // A lone backslash at the end of the data is ignored.
        if (!Have(1))
            return true;
        const char c = data_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return ControlSymbol(c);
        std::string word;
        while (Have(1) && std::isalpha(static_cast<unsigned char>(data_[pos_]))) {
            // Letters past the 32nd are consumed but not kept, so an endless word costs no memory.
            if (word.size() < 32)
                word.push_back(data_[pos_]);
            ++pos_;
        }
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        // A minus sign counts as part of the number only when a digit follows; otherwise it stays
        // in the data as text.
        if (Have(2) && data_[pos_] == '-' && std::isdigit(static_cast<unsigned char>(data_[pos_ + 1]))) {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (Have(1) && std::isdigit(static_cast<unsigned char>(data_[pos_]))) {
            hasParam = true;
            // Fifteen digits fit a long long with room to spare. Further digits are consumed but
            // ignored, so they neither overflow nor turn up as text.
            if (++digits <= 15)
                param = param * 10 + (data_[pos_] - '0');
            ++pos_;
        }
        if (negative)
            param = -param;
        // One space belongs to the control word as its delimiter; a second one is text, so "\b  x"
        // gives " x".
        if (Have(1) && data_[pos_] == ' ')
            ++pos_;
        // Handled before Word looks at the destination, because the raw bytes may contain braces
        // and backslashes. They have to be stepped over in skipped groups too, or the group
        // nesting would be lost.
        if (word == "bin") {
            FlushRun();
            if (param < 0 || param > kRtfMaxBinBytes || !SkipBytes(static_cast<size_t>(param))) {
                error = "\\bin announces " + std::to_string(param) + " bytes: not a size the document holds or " +
                        "the reader takes";
                return false;
            }
            groupStart_ = false;
            return true;
        }
        // The range is symmetric, so negating the value later cannot overflow.
        const int value = static_cast<int>(std::clamp<long long>(param, -2147483647ll, 2147483647ll));
        Word(word, hasParam, value);
        return true;
    }

    // Passes over binary data without keeping it; false when the document ends first.
    bool SkipBytes(size_t count)
    {
        // Takes what is at hand and asks for more only when that is used up, so large binary data
        // passes through block by block without piling up.
        while (count > 0) {
            if (!Have(1))
                return false;
            const size_t step = std::min(count, data_.size() - pos_);
            pos_ += step;
            count -= step;
        }
        return true;
    }

    bool ControlSymbol(char c)
    {
        ++pos_;
        switch (c) {
        case '\'': {
            int byte = 0;
            int got = 0;
            while (got < 2 && Have(1) && std::isxdigit(static_cast<unsigned char>(data_[pos_]))) {
                const char h = data_[pos_++];
                byte = byte * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                ++got;
            }
            groupStart_ = false;
            if (got == 0)
                return true;
            if (skipChars_ > 0) {
                --skipChars_;
                return true;
            }
            if (state_.dest == RtfDest::Text || state_.dest == RtfDest::FontTable)
                pendingBytes_.push_back(static_cast<char>(byte));
            return true;
        }
        // Leaves groupStart_ set on purpose: Word needs both flags to see that the control word
        // after \* opens the group.
        case '*':
            if (groupStart_)
                starSeen_ = true;
            return true;
        case '\\':
        case '{':
        case '}':
            groupStart_ = false;
            TextByte(static_cast<unsigned char>(c));
            return true;
        case '~':
            Produce(QChar(0x00A0));
            return true;
        case '-':
            Produce(QChar(0x00AD));
            return true;
        case '_':
            Produce(QChar(0x2011));
            return true;
        // A backslash before a line end means \par. After "\r\n" only one paragraph ends, because
        // TextByte drops the "\n" left over.
        case '\r':
        case '\n':
            Word("par", false, 0);
            return true;
        default:
            groupStart_ = false;
            return true;
        }
    }

    // The checks run from the outside in: starred groups, skipped groups, words that open a
    // destination, then the words of the current destination. Only what passes them all is a
    // formatting or text word.
    void Word(const std::string& word, bool hasParam, int param)
    {
        const bool opensGroup = groupStart_;
        const bool starred = starSeen_;
        groupStart_ = false;
        starSeen_ = false;
        // A starred group is dropped whole, even if its word would otherwise be known. The one
        // exception is \pn in running text, which is read for its bullet.
        if (opensGroup && starred) {
            FlushRun();
            state_.dest = word == "pn" && state_.dest == RtfDest::Text ? RtfDest::BulletDef : RtfDest::Skip;
            return;
        }
        // Inside a skipped group only braces and \bin still have an effect.
        if (state_.dest == RtfDest::Skip)
            return;
        if (word == "fonttbl") {
            FlushRun();
            state_.dest = RtfDest::FontTable;
            return;
        }
        if (word == "colortbl") {
            FlushRun();
            state_.dest = RtfDest::ColorTable;
            colorSet_ = false;
            red_ = green_ = blue_ = 0;
            return;
        }
        if (RtfIsDestinationToSkip(word)) {
            FlushRun();
            state_.dest = RtfDest::Skip;
            return;
        }
        switch (state_.dest) {
        case RtfDest::FontTable:
            if (word != "u" && word != "uc") {
                FontTableWord(word, hasParam, param);
                return;
            }
            break;
        case RtfDest::ColorTable:
            // Any one component marks the entry as a real colour, so \red0 alone gives black and
            // not the automatic colour.
            if (word == "red")
                red_ = param, colorSet_ = true;
            else if (word == "green")
                green_ = param, colorSet_ = true;
            else if (word == "blue")
                blue_ = param, colorSet_ = true;
            return;
        case RtfDest::BulletDef:
            // The bullet is written into the saved outer state, because the state of the \pn group
            // itself is thrown away at its closing brace.
            if (word == "pnlvlblt" && !stack_.empty())
                stack_.back().para.numbering = PFN_BULLET;
            return;
        default:
            break;
        }
        TextWord(word, hasParam, param);
    }

    void FontTableWord(const std::string& word, bool hasParam, int param)
    {
        if (word == "f") {
            // A name without its semicolon is stored under the old number before that number is
            // overwritten.
            if (!pendingText_.isEmpty() || !pendingBytes_.empty())
                CommitFont();
            fontNumber_ = param;
            fontEntry_ = RtfFontEntry{};
            // Remembers the depth at which the entry began, so that CloseGroup ends the entry with
            // this group and not with one nested in the name.
            fontGroupDepth_ = stack_.size();
        } else if (word == "fcharset") {
            fontEntry_.charSet = static_cast<BYTE>(param);
        } else if (word == "fprq") {
            // The low two bits hold the pitch and the high four the family; each word keeps the
            // other's bits, so they may come in either order. \fswiss\fprq2 gives 0x22.
            fontEntry_.pitchAndFamily = static_cast<BYTE>((fontEntry_.pitchAndFamily & 0xF0) | (param & 3));
        } else {
            static const std::pair<const char*, BYTE> kFamilies[] = {{"fnil", 0x00},    {"froman", 0x10},
                                                                   {"fswiss", 0x20},  {"fmodern", 0x30},
                                                                   {"fscript", 0x40}, {"fdecor", 0x50},
                                                                   {"ftech", 0x50},   {"fbidi", 0x00}};
            for (const auto& family : kFamilies)
                if (word == family.first)
                    fontEntry_.pitchAndFamily = static_cast<BYTE>((fontEntry_.pitchAndFamily & 0x0F) | family.second);
        }
    }

    void TextWord(const std::string& word, bool hasParam, int param)
    {
        // \b and \b1 switch on, \b0 switches off.
        const bool on = !hasParam || param != 0;
        auto effect = [&](DWORD bit, bool set) {
            FlushRun();
            state_.chars.effects = set ? (state_.chars.effects | bit) : (state_.chars.effects & ~bit);
        };
        // The paragraph takes the format in force at its end, so an alignment given halfway
        // applies to all of it. state_.para is left alone: the next paragraph goes on with the
        // same format until \pard. Page, section and table row ends become plain paragraph ends.
        if (word == "par" || word == "page" || word == "sect" || word == "row") {
            FlushRun();
            ++produced_;
            current_.props = state_.para;
            current_.ended = true;
            doc_->paragraphs.push_back(std::move(current_));
            current_ = RtfParagraph{};
        } else if (word == "pard") {
            FlushRun();
            state_.para = RichParaProps{};
        } else if (word == "plain") {
            FlushRun();
            state_.chars = RtfPlainChars();
            state_.font = -1;
            state_.colorIndex = 0;
        } else if (word == "b") {
            effect(CFE_BOLD, on);
        } else if (word == "i") {
            effect(CFE_ITALIC, on);
        } else if (word == "strike") {
            effect(CFE_STRIKEOUT, on);
        } else if (word == "protect") {
            effect(CFE_PROTECTED, on);
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" ||
                   word == "ulth" || word == "ulwave") {
            effect(CFE_UNDERLINE, on);
        } else if (word == "ulnone") {
            effect(CFE_UNDERLINE, false);
        } else if (word == "fs") {
            FlushRun();
            // The parameter is in half points of 10 twips each: \fs17 gives 170. Zero, negative or
            // huge sizes fall back to the default 240.
            state_.chars.height = param > 0 && param <= 32767 ? param * 10 : 240;
        } else if (word == "f") {
            FlushRun();
            state_.font = param;
        } else if (word == "cf") {
            FlushRun();
            state_.colorIndex = param;
        } else if (word == "up" || word == "dn") {
            // Half points; the offset is kept in twips.
            FlushRun();
            // Clamped before the multiplication so that the twips value stays within
            // kRichMaxTwips. Without a number the shift is 6 half points, or 60 twips.
            const long long halfPoints = std::clamp<long long>(hasParam ? param : 6, -kRichMaxTwips / 10,
                                                               kRichMaxTwips / 10);
            state_.chars.offset = static_cast<LONG>((word == "up" ? halfPoints : -halfPoints) * 10);
        } else if (word == "li") {
            // The left edge of the other lines is \li, the first line's is \li + \fi.
            state_.para.startIndent = RtfTwips(param) - state_.para.offset;
        } else if (word == "fi") {
            // Keeps the left edge of the other lines while the first line moves. With
            // \li720\fi-360 the edge is 720, offset becomes 360 and startIndent 360: the first
            // line starts at 360, the others at 720. The reverse order passes through startIndent
            // -360 and ends the same.
            const long long left = static_cast<long long>(state_.para.startIndent) + state_.para.offset;
            state_.para.offset = -RtfTwips(param);
            state_.para.startIndent = static_cast<LONG>(left - state_.para.offset);
        } else if (word == "ri") {
            state_.para.rightIndent = RtfTwips(param);
        } else if (word == "sb") {
            state_.para.spaceBefore = RtfTwips(param);
        } else if (word == "sa") {
            state_.para.spaceAfter = RtfTwips(param);
        } else if (word == "ql") {
            state_.para.alignment = PFA_LEFT;
        } else if (word == "qr") {
            state_.para.alignment = PFA_RIGHT;
        } else if (word == "qc") {
            state_.para.alignment = PFA_CENTER;
        } else if (word == "qj") {
            state_.para.alignment = PFA_JUSTIFY;
        } else if (word == "tx") {
            // The paragraph record has room for 32 tab stops; later ones are dropped.
            if (state_.para.tabs.size() < MAX_TAB_STOPS)
                state_.para.tabs.push_back(RtfTwips(param));
        } else if (word == "uc") {
            state_.uc = std::clamp(param, 0, 16);
        } else if (word == "u") {
            // Bytes read earlier are converted first, so that they stay ahead of this character.
            if (state_.dest == RtfDest::Text || state_.dest == RtfDest::FontTable) {
                FlushBytes();
                const int unit = param < 0 ? param + 65536 : param;
                if (unit > 0 && unit <= 0xFFFF)
                    pendingText_.append(QChar(static_cast<char16_t>(unit)));
            }
            skipChars_ = state_.uc;
        } else if (word == "ansi") {
            docCodePage_ = 1252;
        } else if (word == "mac") {
            docCodePage_ = 10000;
        } else if (word == "pc") {
            docCodePage_ = 437;
        } else if (word == "pca") {
            docCodePage_ = 850;
        } else if (word == "ansicpg") {
            // An unknown page number is ignored and the earlier code page stays in force.
            if (param > 0 && IsValidCodePage(static_cast<UINT>(param)))
                docCodePage_ = static_cast<UINT>(param);
        } else if (word == "deff") {
            defaultFont_ = param;
        } else if (word == "tab" || word == "cell") {
            // A table is flattened to text: \cell becomes a tab and \row ends the paragraph.
            Produce(QChar('\t'));
        } else if (word == "line") {
            Produce(QChar(QChar::LineSeparator));
        } else if (word == "emdash") {
            Produce(QChar(0x2014));
        } else if (word == "endash") {
            Produce(QChar(0x2013));
        } else if (word == "bullet") {
            Produce(QChar(0x2022));
        } else if (word == "lquote") {
            Produce(QChar(0x2018));
        } else if (word == "rquote") {
            Produce(QChar(0x2019));
        } else if (word == "ldblquote") {
            Produce(QChar(0x201C));
        } else if (word == "rdblquote") {
            Produce(QChar(0x201D));
        } else if (word == "emspace") {
            Produce(QChar(0x2003));
        } else if (word == "enspace") {
            Produce(QChar(0x2002));
        }
    }

    void TextByte(unsigned char c)
    {
        if (state_.dest == RtfDest::Skip || state_.dest == RtfDest::BulletDef)
            return;
        if (state_.dest == RtfDest::ColorTable) {
            // A semicolon closes each entry, also an empty one. From ";\red255;" entry 0 is the
            // automatic colour and entry 1 is red, which \cf1 then selects.
            if (c == ';') {
                colors_.push_back(colorSet_ ? RGB(static_cast<BYTE>(red_), static_cast<BYTE>(green_),
                                                  static_cast<BYTE>(blue_))
                                            : kRtfAutoColor);
                colorSet_ = false;
                red_ = green_ = blue_ = 0;
            }
            return;
        }
        if (c == '\r' || c == '\n')
            return;
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        if (state_.dest == RtfDest::FontTable) {
            if (c == ';')
                CommitFont();
            else
                pendingBytes_.push_back(static_cast<char>(c));
            return;
        }
        if (c == '\t') {
            Produce(QChar('\t'));
            return;
        }
        if (c < 0x20)
            return;
        // Held back until the run of high bytes ends, so that both halves of a double-byte
        // character are converted together.
        if (c >= 0x80) {
            pendingBytes_.push_back(static_cast<char>(c));
            return;
        }
        FlushBytes();
        pendingText_.append(QChar(c));
    }

    void Produce(QChar character)
    {
        groupStart_ = false;
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        if (state_.dest != RtfDest::Text)
            return;
        FlushBytes();
        pendingText_.append(character);
    }

    // A font's name is read in the font's own character set, running text in that of the current
    // font. Character sets without a page of their own, ANSI among them, use the document's code
    // page.
    UINT CurrentCodePage() const
    {
        int charSet = ANSI_CHARSET;
        if (state_.dest == RtfDest::FontTable) {
            charSet = fontEntry_.charSet;
        } else {
            const auto font = fonts_.find(state_.font < 0 ? defaultFont_ : state_.font);
            if (font != fonts_.end())
                charSet = font->second.charSet;
        }
        const UINT codePage = CodePageOfCharSet(charSet);
        return codePage ? codePage : docCodePage_;
    }

    void FlushBytes()
    {
        if (pendingBytes_.empty())
            return;
        pendingText_.append(QString::fromStdWString(win32::MultiByteToWide(CurrentCodePage(), pendingBytes_)));
        pendingBytes_.clear();
    }

    void FlushRun()
    {
        // Keeps the name's pieces together across nested groups and formatting words.
        if (state_.dest == RtfDest::FontTable)
            return;  // a font's name ends at its semicolon or its group
        FlushBytes();
        if (pendingText_.isEmpty())
            return;
        if (state_.dest == RtfDest::Text) {
            // Font and colour are looked up here and put only into the run; state_.chars never
            // holds them.
            RtfRun run{RtfRunText(pendingText_), state_.chars};
            const auto font = fonts_.find(state_.font < 0 ? defaultFont_ : state_.font);
            if (font != fonts_.end()) {
                run.props.face = font->second.name.toStdWString();
                run.props.charSet = static_cast<BYTE>(font->second.charSet);
                run.props.pitchAndFamily = font->second.pitchAndFamily;
            }
            // An index outside the table and an entry without components both end as the automatic
            // colour.
            if (state_.colorIndex > 0 && static_cast<size_t>(state_.colorIndex) < colors_.size() &&
                colors_[state_.colorIndex] != kRtfAutoColor) {
                run.props.effects &= ~CFE_AUTOCOLOR;
                run.props.color = colors_[state_.colorIndex];
            } else {
                run.props.effects |= CFE_AUTOCOLOR;
                run.props.color = 0;
            }
            // Counts the filtered text, which is what the document really receives.
            produced_ += static_cast<long long>(run.text.size());
            current_.runs.push_back(std::move(run));
        }
        // Also discards text gathered outside running text, so it cannot leak into the next run.
        pendingText_.clear();
    }

    void CommitFont()
    {
        // Has to run while the entry's character set is still the current one, as that decides how
        // the name's bytes are read.
        FlushBytes();
        fontEntry_.name.clear();
        for (const QChar c : RtfRunText(pendingText_))
            if (c != QChar('\t'))
                fontEntry_.name.append(c);
        fontEntry_.name = fontEntry_.name.trimmed();
        // A number defined twice keeps its last entry.
        fonts_[fontNumber_] = fontEntry_;
        pendingText_.clear();
        fontEntry_.name.clear();
    }

    // Cannot clash with a colour of the table, because RGB leaves the top byte zero.
    static constexpr COLORREF kRtfAutoColor = 0xFFFFFFFFu;

    // Looks at the caller's first block until the source delivers, so that block has to outlive
    // Run.
    std::string_view data_;
    size_t pos_ = 0;
    const RtfSource* source_ = nullptr;
    std::string block_;  // the bytes data_ looks at once the source has been asked
    bool sourceEnded_ = false;
    UINT docCodePage_;
    long long limit_ = -1;
    long long produced_ = 0;  // characters in the paragraphs so far, a paragraph mark counting one
    bool finished_ = false;
    int defaultFont_ = 0;
    std::map<int, RtfFontEntry> fonts_;
    int fontNumber_ = 0;
    size_t fontGroupDepth_ = 0;
    RtfFontEntry fontEntry_;
    std::vector<COLORREF> colors_;
    bool colorSet_ = false;
    int red_ = 0, green_ = 0, blue_ = 0;
    std::vector<RtfGroupState> stack_;
    RtfGroupState state_;
    bool groupStart_ = false;
    bool starSeen_ = false;
    int skipChars_ = 0;
    // These bytes always come after pendingText_ in reading order; whatever appends to
    // pendingText_ has to call FlushBytes first.
    std::string pendingBytes_;
    QString pendingText_;
    RtfDocument* doc_ = nullptr;
    RtfParagraph current_;
};

}  // namespace

// Line breaks stand between paragraphs and not after the last, so a document that ends in \par
// still ends in a newline, thanks to its empty last paragraph.
QString RtfDocument::PlainText() const
{
    QString text;
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        if (i)
            text.append(QChar('\n'));
        for (const RtfRun& run : paragraphs[i].runs)
            text.append(run.text);
    }
    return text;
}

// The parser starts a new run at every brace and format word, so a{b}c comes out as three runs of
// equal format. Joining them, and dropping empty ones, lets documents be compared by their content
// and not by how they were written.
void RtfDocument::Normalize()
{
    for (RtfParagraph& paragraph : paragraphs) {
        std::vector<RtfRun> runs;
        for (RtfRun& run : paragraph.runs) {
            if (run.text.isEmpty())
                continue;
            if (!runs.empty() && runs.back().props == run.props)
                runs.back().text.append(run.text);
            else
                runs.push_back(std::move(run));
        }
        paragraph.runs = std::move(runs);
    }
}

bool operator==(const RtfRun& a, const RtfRun& b)
{
    return a.text == b.text && a.props == b.props;
}

// Runs are compared one by one, so the same text split differently counts as different unless both
// documents were normalized.
bool operator==(const RtfParagraph& a, const RtfParagraph& b)
{
    return a.runs == b.runs && a.props == b.props && a.ended == b.ended;
}

bool operator==(const RtfDocument& a, const RtfDocument& b)
{
    return a.paragraphs == b.paragraphs;
}

bool LooksLikeRtf(std::string_view data)
{
    // Data shorter than five bytes is simply not RTF. Nothing may stand before the brace, not even
    // a space.
    return data.substr(0, 5) == "{\\rtf";
}

bool ParseRtf(std::string_view data, UINT codePage, RtfDocument& document, std::string& error)
{
    // At this point the document is still untouched; once Run starts, its old paragraphs are gone
    // even if parsing fails.
    if (!LooksLikeRtf(data)) {
        error = "the text does not begin with {\\rtf";
        return false;
    }
    RtfParser parser(data, nullptr, codePage == CP_ACP ? GetACP() : codePage, -1);
    return parser.Run(document, error);
}

bool ParseRtfStream(std::string_view first, const RtfSource& source, UINT codePage, long long maxCharacters,
                    RtfDocument& document, std::string& error)
{
    // Only the first block is looked at, so it has to hold at least the five bytes of the
    // signature.
    if (!LooksLikeRtf(first)) {
        error = "the text does not begin with {\\rtf";
        return false;
    }
    RtfParser parser(first, &source, codePage == CP_ACP ? GetACP() : codePage, maxCharacters);
    return parser.Run(document, error);
}

int InsertRtfDocument(QTextCursor& cursor, const RtfDocument& document)
{
    // One edit block makes removing the selection and inserting everything a single undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Taken after the selection is gone, so the result counts only what was inserted.
    const int start = cursor.position();
    // A block made by a paragraph mark already has the format of the paragraph before it.
    const RichParaProps* inherited = nullptr;
    for (const RtfParagraph& paragraph : document.paragraphs) {
        // A paragraph the document ends inside (no \par) takes its format only into a paragraph of its own: a
        // piece put into the middle of a paragraph keeps that paragraph's format.
        if ((paragraph.ended || cursor.block().length() <= 1) && !(inherited && *inherited == paragraph.props))
            SetRichBlockFormat(cursor, paragraph.props);
        for (const RtfRun& run : paragraph.runs)
            cursor.insertText(run.text, ToQtCharFormat(run.props));
        if (paragraph.ended) {
            cursor.insertBlock();
            inherited = &paragraph.props;
        }
    }
    cursor.endEditBlock();
    // A paragraph mark counts as one position: "ab", \par and "c" give 2 + 1 + 1 = 4.
    return cursor.position() - start;
}

// Returns 0 for a character set without a page of its own; CurrentCodePage then falls back to the
// document's.
UINT CodePageOfCharSet(int charSet)
{
    switch (charSet) {
    case SHIFTJIS_CHARSET:
        return 932;
    case HANGUL_CHARSET:
        return 949;
    case GB2312_CHARSET:
        return 936;
    case CHINESEBIG5_CHARSET:
        return 950;
    case GREEK_CHARSET:
        return 1253;
    case TURKISH_CHARSET:
        return 1254;
    case VIETNAMESE_CHARSET:
        return 1258;
    case HEBREW_CHARSET:
        return 1255;
    case ARABIC_CHARSET:
        return 1256;
    case BALTIC_CHARSET:
        return 1257;
    case RUSSIAN_CHARSET:
        return 1251;
    case THAI_CHARSET:
        return 874;
    case EASTEUROPE_CHARSET:
        return 1250;
    // The same code page that \mac selects.
    case 77:
        return 10000;
    case 2:  // symbol fonts: their bytes stand for themselves
        return 1252;
    default:
        return 0;
    }
}

}  // namespace ui
