// Splits a byte stream into the lines of an INI text: a line ends at LF, CR or NUL; a line end at the start of
// a line that differs from the one that ended the previous line is skipped, so CR LF and LF CR end one line.
#pragma once

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace KovoToolbox::Ini {

class LineSplitter {
public:
    // maxLines is lowered only by tests; past it the read fails.
    explicit LineSplitter(FILE* stream, int maxLines = std::numeric_limits<int>::max())
        : stream_(stream), block_(new char[kBlockSize]), maxLines_(maxLines) {}

    // The next line without its end; false at the end of the input or on a read error (Failed()).
    // The view stays valid until the next call.
    bool Next(std::string_view& line) {
        carry_.clear();
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Refill()) {
                if (!any || failed_ || !CountLine()) return false;
                line = carry_;
                return true;
            }
            if (atLineStart_) {
                while (pos_ < end_ && IsLineEnd(block_[pos_]) && block_[pos_] != previousEnd_) ++pos_;
                if (pos_ == end_) continue;
                atLineStart_ = false;
            }
            const size_t start = pos_;
            while (pos_ < end_ && !IsLineEnd(block_[pos_])) ++pos_;
            any = true;
            if (pos_ == end_) {
                carry_.append(block_.get() + start, pos_ - start);
                continue;
            }
            previousEnd_ = block_[pos_];
            atLineStart_ = true;
            if (!CountLine()) return false;
            if (carry_.empty()) {
                line = std::string_view(block_.get() + start, pos_ - start);
            } else {
                carry_.append(block_.get() + start, pos_ - start);
                line = carry_;
            }
            ++pos_;
            return true;
        }
    }

    int LineNumber() const { return lineNumber_; }
    bool Failed() const { return failed_; }

private:
    static constexpr size_t kBlockSize = 1 << 16;
    static bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }

    // Line numbers travel as int: an input with more lines (a device of endless NULs) is refused as a
    // failed read rather than counted past the limit.
    bool CountLine() {
        if (lineNumber_ >= maxLines_) {
            failed_ = true;
            return false;
        }
        ++lineNumber_;
        return true;
    }

    bool Refill() {
        if (eof_) return false;
        pos_ = 0;
        end_ = std::fread(block_.get(), 1, kBlockSize, stream_);
        if (end_ < kBlockSize) {
            eof_ = true;
            if (std::ferror(stream_)) failed_ = true;
        }
        return end_ > 0 && !failed_;
    }

    FILE* stream_;
    // Left uninitialised: a file of a few hundred bytes (setup.ini, the distribution's id file) then touches one
    // page of it, not all sixteen.
    std::unique_ptr<char[]> block_;
    std::string carry_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool atLineStart_ = true;
    char previousEnd_ = '\0';  // before the first line, as if a NUL had ended a previous one
    int lineNumber_ = 0;
    int maxLines_;
};

// The line-source protocol over a LineSplitter: a long line is handed out in parts of at most capacity bytes.
class ChunkedLineSource {
public:
    explicit ChunkedLineSource(FILE* stream) : lines_(stream) {}

    int Deliver(char* buffer, int capacity, int* endOfInput, int* lineComplete, int* lineNumber) {
        *endOfInput = 0;
        *lineComplete = 0;
        if (!inLine_) {
            std::string_view line;
            if (!lines_.Next(line)) {
                buffer[0] = '\0';
                *endOfInput = 1;
                *lineNumber = lines_.LineNumber();
                return lines_.Failed() ? -5002 : 0;
            }
            current_.assign(line);
            offset_ = 0;
            inLine_ = true;
        }
        const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
        const size_t take = std::min(room, current_.size() - offset_);
        current_.copy(buffer, take, offset_);
        buffer[take] = '\0';
        offset_ += take;
        *lineNumber = lines_.LineNumber();
        if (offset_ == current_.size()) {
            *lineComplete = 1;
            inLine_ = false;
        }
        return 0;
    }

private:
    LineSplitter lines_;
    std::string current_;
    size_t offset_ = 0;
    bool inLine_ = false;
};

}  // namespace KovoToolbox::Ini
