// What the rich-edit and RTF tests share: one application object on the offscreen platform (whoever made it
// first), streaming feeds over byte strings, and runs written compactly.
#pragma once

#include "platform/ui/rich_edit.h"
#include "platform/ui/rtf_reader.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rich_edit_tests {

inline void EnsureRichEditApplication()
{
    if (QApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "platform_ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A stream-in feed: hands out the bytes in pieces of at most the requested size; counts its calls. From the call
// numbered failAt on it reports failCode.
struct ByteFeed {
    std::string bytes;
    size_t position = 0;
    int calls = 0;
    int failAt = -1;
    DWORD failCode = 0;
    LONG largestRequest = 0;

    static DWORD Callback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
    {
        auto* feed = reinterpret_cast<ByteFeed*>(cookie);
        ++feed->calls;
        feed->largestRequest = std::max(feed->largestRequest, size);
        if (feed->failAt >= 0 && feed->calls >= feed->failAt) {
            *done = 0;
            return feed->failCode;
        }
        const size_t count = std::min<size_t>(static_cast<size_t>(size), feed->bytes.size() - feed->position);
        std::memcpy(buffer, feed->bytes.data() + feed->position, count);
        feed->position += count;
        *done = static_cast<LONG>(count);
        return 0;
    }
};

// A stream-out sink.
struct ByteSink {
    std::string bytes;
    int calls = 0;
    static DWORD Callback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
    {
        auto* sink = reinterpret_cast<ByteSink*>(cookie);
        ++sink->calls;
        sink->bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
        *done = size;
        return 0;
    }
};

inline LRESULT StreamInto(ui::RichEditControl& control, DWORD flags, ByteFeed& feed, DWORD* error = nullptr)
{
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&feed), 0, &ByteFeed::Callback};
    const LRESULT result = control.HandleMessage(EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&stream));
    if (error)
        *error = stream.dwError;
    return result;
}

inline std::string StreamOutOf(ui::RichEditControl& control, DWORD flags)
{
    ByteSink sink;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&sink), 0, &ByteSink::Callback};
    control.HandleMessage(EM_STREAMOUT, flags, reinterpret_cast<LPARAM>(&stream));
    return sink.bytes;
}

// One line per run: the text, then what its format sets apart from the plain defaults.
inline std::string DescribeRun(const ui::RtfRun& run)
{
    std::string line = "\"" + run.text.toStdString() + "\"";
    const ui::RichCharProps& p = run.props;
    line += " " + std::to_string(p.height);
    if (p.effects & CFE_BOLD)
        line += " b";
    if (p.effects & CFE_ITALIC)
        line += " i";
    if (p.effects & CFE_UNDERLINE)
        line += " ul";
    if (p.effects & CFE_STRIKEOUT)
        line += " strike";
    if (!(p.effects & CFE_AUTOCOLOR)) {
        char colour[16];
        std::snprintf(colour, sizeof colour, " #%06x", static_cast<unsigned>(p.color));
        line += colour;
    }
    if (p.offset)
        line += " up" + std::to_string(p.offset);
    line += " " + QString::fromStdWString(p.face).toStdString();
    return line;
}

inline std::string DescribeParagraph(const ui::RtfParagraph& paragraph)
{
    const ui::RichParaProps& p = paragraph.props;
    std::string line = "start " + std::to_string(p.startIndent) + " offset " + std::to_string(p.offset) + " right " +
                       std::to_string(p.rightIndent) + " before " + std::to_string(p.spaceBefore) + " after " +
                       std::to_string(p.spaceAfter) + " align " + std::to_string(p.alignment);
    if (p.numbering == PFN_BULLET)
        line += " bullet";
    for (LONG tab : p.tabs)
        line += " tab " + std::to_string(tab);
    if (!paragraph.ended)
        line += " (last)";
    return line;
}

// The document as lines: each paragraph's description, then its runs indented.
inline std::vector<std::string> Describe(const ui::RtfDocument& document)
{
    std::vector<std::string> lines;
    for (const ui::RtfParagraph& paragraph : document.paragraphs) {
        lines.push_back(DescribeParagraph(paragraph));
        for (const ui::RtfRun& run : paragraph.runs)
            lines.push_back("  " + DescribeRun(run));
    }
    return lines;
}

}  // namespace rich_edit_tests
