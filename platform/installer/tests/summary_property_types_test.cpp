// Summary properties stored with a type other than their own: a wixl package whose summary stream is rebuilt
// with one property changed is refused before libmsi reads it (libmsi would free a text it had overwritten
// with the number it parsed from it), and the same package rebuilt unchanged still opens.
#include "platform/installer/tests/msi_test_support.h"

#include "platform/installer/compound_file.h"
#include "platform/installer/transform_format.h"
#include "testing/msi_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using msi_test::Handle;
namespace fs = std::filesystem;

// Reads four bytes with the lowest first, the reverse of Le32Bytes. The caller must keep all four
// inside `s`. The step through unsigned char matters: a byte of 0x80 or more would otherwise be
// sign-extended and set every bit above it.
uint32_t Le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

std::string Le32Bytes(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// A stored property: its type word and value, padded to whole words.
std::string TextProperty(const std::string& text)
{
    // The stored length counts the terminating zero. For "12" that makes 4 + 4 + 3 = 11 bytes,
    // which the next line pads to 12.
    std::string value = Le32Bytes(30) + Le32Bytes(static_cast<uint32_t>(text.size() + 1)) + text + '\0';
    value.resize((value.size() + 3) & ~size_t{3}, '\0');
    return value;
}
// Type and value take four bytes each, so no padding is needed.
std::string IntegerProperty(uint32_t v) { return Le32Bytes(3) + Le32Bytes(v); }

// The summary stream with its first section laid out anew from its properties, `changes` replacing or adding some.
std::string RebuiltSummary(const std::string& stream, const std::map<uint32_t, std::string>& changes)
{
    // The offset of the first section lies behind the 28-byte stream header and the section's
    // 16-byte format id, hence 44. The section starts with its size and its property count,
    // followed by pairs of id and offset, and those offsets count from the start of the section.
    const size_t section = Le32(stream, 44);
    const uint32_t size = Le32(stream, section), count = Le32(stream, section + 4);
    std::map<uint32_t, uint32_t> offsets;  // id -> offset in the section
    for (uint32_t i = 0; i < count; ++i)
        offsets[Le32(stream, section + 8 + 8 * i)] = Le32(stream, section + 12 + 8 * i);
    std::map<uint32_t, std::string> values;
    // The map is ordered by id, but values may lie in another order, so the end of each is
    // searched as the smallest offset above its own. With offsets 72, 80 and 96 and a size of 120,
    // the value at 80 ends at 96 and the one at 96 at 120. Padding stays with the value before it.
    for (auto it = offsets.begin(); it != offsets.end(); ++it) {
        // A value runs to the next one in the section, or to its end.
        uint32_t end = size;
        for (const auto& [id, at] : offsets)
            if (at > it->second && at < end)
                end = at;
        values[it->first] = stream.substr(section + it->second, end - it->second);
    }
    for (const auto& [id, value] : changes)
        values[id] = value;
    std::string table, data;
    // The values start behind the size, the count and one 8-byte pair per property: with two
    // properties the first value lies at 24. The total must be known before the first pair is
    // written, so changes are merged in above.
    const uint32_t header = 8 + 8 * static_cast<uint32_t>(values.size());
    for (const auto& [id, value] : values) {
        table += Le32Bytes(id) + Le32Bytes(header + static_cast<uint32_t>(data.size()));
        data += value;
    }
    // Everything before the section is kept as it was, so the section offset stored at 44 still
    // holds. The size and count are computed anew, because a change may alter the length of a
    // value or add one.
    return stream.substr(0, section) + Le32Bytes(header + static_cast<uint32_t>(data.size())) +
           Le32Bytes(static_cast<uint32_t>(values.size())) + table + data;
}

// Gives the text of the last line behind its first "] ", or the whole line if it has none. A
// missing or empty log gives an empty text.
std::string LastLogLine(const fs::path& log)
{
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        last = line;
    const size_t at = last.find("] ");
    return at == std::string::npos ? last : last.substr(at + 2);
}

TEST(SummaryPropertyTypes, IntegersAndTimesStoredAsAnotherTypeAreRefused)
{
    kovo_testing::ScratchFolder folder{"summary-types"};
    const fs::path package = kovo_testing::BuildPackage(folder, "good.msi");
    ASSERT_FALSE(package.empty());
    const auto original = msi_service::ReadCompoundFile(package.string());
    ASSERT_TRUE(original);
    const std::string summary = original->streams.at(msi_service::transform_format::kSummaryStream);
    // Without changes the rebuild must match byte for byte. Only then can a refusal below be put
    // down to the changed property and not to the new layout.
    ASSERT_EQ(RebuiltSummary(summary, {}), summary) << "the rebuilt layout is wixl's own";

    struct Case {
        const char* name;
        std::map<uint32_t, std::string> changes;
        std::string reason;  // empty: the package opens
    };
    const std::string refused = "summary information: property ";
    // Every refused case stores a well-formed value of the wrong type. The type number in the
    // reason is the one found in the stream: 30 from TextProperty, 3 from IntegerProperty.
    const Case cases[] = {
        {"unchanged", {}, ""},
        {"word count as a number", {{15, IntegerProperty(12)}}, ""},
        {"word count as text", {{15, TextProperty("12")}}, refused + "15 is an integer stored with the type 30"},
        {"page count as text", {{14, TextProperty("200")}}, refused + "14 is an integer stored with the type 30"},
        {"character count as text", {{16, TextProperty("x")}}, refused + "16 is an integer stored with the type 30"},
        {"security as text", {{19, TextProperty("2")}}, refused + "19 is an integer stored with the type 30"},
        {"code page as text", {{1, TextProperty("1252")}}, refused + "1 is an integer stored with the type 30"},
        {"created as text", {{12, TextProperty("2024/01/02 03:04:05")}}, refused + "12 is a time stored with the type 30"},
        {"last saved as text", {{13, TextProperty("")}}, refused + "13 is a time stored with the type 30"},
        {"last printed as an integer", {{11, IntegerProperty(7)}}, refused + "11 is a time stored with the type 3"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = *original;
        file.streams[msi_service::transform_format::kSummaryStream] = RebuiltSummary(summary, c.changes);
        // Each case gets its own file name, and the expected log line contains that path, so a
        // line left by an earlier case cannot pass for this one.
        const std::string name = "case-" + std::to_string(serial++) + ".msi";
        const fs::path path = folder.Path() / name;
        ASSERT_TRUE(msi_service::WriteCompoundFile(path.string(), file));

        Handle database;
        const UINT opened = MsiOpenDatabaseW(folder.WindowsPath(name).c_str(), MSIDBOPEN_READONLY, database.out());
        Handle summaryInfo;
        // The same file is opened a second time by path, without the database handle, because both
        // ways in have to refuse it.
        const UINT summaryOpened = MsiGetSummaryInformationW(0, folder.WindowsPath(name).c_str(), 0, summaryInfo.out());
        if (c.reason.empty()) {
            EXPECT_EQ(opened, UINT{ERROR_SUCCESS});
            ASSERT_EQ(summaryOpened, UINT{ERROR_SUCCESS});
            UINT type = 0;
            INT words = -1;
            FILETIME time{};
            DWORD length = 0;
            EXPECT_EQ(MsiSummaryInfoGetPropertyW(summaryInfo, 15, &type, &words, &time, nullptr, &length),
                      UINT{ERROR_SUCCESS});
            EXPECT_EQ(type, 3u);
            // The unchanged package has a word count of 2. The case that stores 12 as a proper
            // integer must give 12, which shows that the rebuilt stream is really the one read.
            EXPECT_EQ(words, c.changes.empty() ? 2 : 12);
        } else {
            EXPECT_EQ(opened, UINT{ERROR_INSTALL_PACKAGE_INVALID});
            EXPECT_EQ(summaryOpened, UINT{ERROR_INSTALL_PACKAGE_INVALID});
            // The log is read after both attempts, and the reason must name the property, its own
            // kind and the type found.
            EXPECT_EQ(LastLogLine(folder.Path() / "machine" / "machine.log"),
                      "installer: refused " + path.string() + ": " + c.reason);
        }
    }
}

}  // namespace
