// Summary-information property sets written for transforms (one section, the summary format id).
#include "platform/installer/transform_summary.h"

#include "platform/installer/msi_defs.h"
#include "platform/installer/msi_text.h"
#include "platform/win32/code_page.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace msi_service {

namespace {

// Builds the summary stream of a transform from the two databases it leads between. ReadFacts
// collects summary texts and three Property table values from each one, holding that database's
// lock only while it reads. TransformSummaryStream then merges both sets into one property list,
// and PropertySet lays the list out as bytes. Values that cannot be read turn into empty strings
// or zero, so a sparse database still yields a stream.
constexpr unsigned kSummaryCodepage = 1252;
constexpr uint8_t kSummaryFormatId[16] = {0xe0, 0x85, 0x9f, 0xf2, 0xf9, 0x4f, 0x68, 0x10,
                                          0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9};

void Put(std::string& out, uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The type decides which alternative is read: VT_LPSTR needs a string and the other types an int,
// otherwise std::get throws.
struct Property {
    uint32_t id;
    uint32_t type;
    std::variant<int, std::string> value;
};

// Checks the stored type before fetching, so a property that is absent or of another type gives an
// empty string. The text is copied into the result and does not depend on `si` afterwards.
std::string SummaryText(LibmsiSummaryInfo* si, LibmsiProperty property)
{
    if (!si || libmsi_summary_info_get_property_type(si, property, nullptr) != LIBMSI_PROPERTY_TYPE_STRING)
        return {};
    const gchar* text = libmsi_summary_info_get_string(si, property, nullptr);
    return text ? text : "";
}

int SummaryInteger(LibmsiSummaryInfo* si, LibmsiProperty property)
{
    if (!si || libmsi_summary_info_get_property_type(si, property, nullptr) != LIBMSI_PROPERTY_TYPE_INT)
        return 0;
    return libmsi_summary_info_get_int(si, property, nullptr);
}

struct DatabaseFacts {
    std::string title, subject, author, keywords, comments, templateText, productCode, productVersion, upgradeCode;
    int pageCount = 0;
};

DatabaseFacts ReadFacts(DatabaseObject& db)
{
    DatabaseFacts facts;
    // Held until the function returns, so the summary and the Property rows are read under one
    // lock.
    std::lock_guard lock(db.mutex);
    GErrorHolder error;
    GObjectPtr<LibmsiSummaryInfo> si(libmsi_summary_info_new(db.Libmsi(), 0, error.out()));
    facts.subject = SummaryText(si.get(), LIBMSI_PROPERTY_SUBJECT);
    facts.author = SummaryText(si.get(), LIBMSI_PROPERTY_AUTHOR);
    facts.keywords = SummaryText(si.get(), LIBMSI_PROPERTY_KEYWORDS);
    facts.comments = SummaryText(si.get(), LIBMSI_PROPERTY_COMMENTS);
    facts.templateText = SummaryText(si.get(), LIBMSI_PROPERTY_TEMPLATE);
    // This value is written out again as PID_PAGECOUNT.
    facts.pageCount = SummaryInteger(si.get(), LIBMSI_PROPERTY_VERSION);
    // A missing table, a failed query and no matching row all give an empty string. Fields count
    // from 1 here: the parameter list starts with an unused field, and the selected value is read
    // from index 1.
    auto property = [&db](const wchar_t* name) {
        std::vector<std::vector<RecordField>> rows;
        if (!db.TableExists("Property") ||
            db.Select("SELECT `Value` FROM `Property` WHERE `Property`=?", {RecordField{}, RecordField::Str(name)}, "s", rows) != ERROR_SUCCESS ||
            rows.empty())
            return std::string();
        return ToUtf8(rows[0][1].AsText());
    };
    facts.productCode = property(L"ProductCode");
    facts.productVersion = property(L"ProductVersion");
    facts.upgradeCode = property(L"UpgradeCode");
    return facts;
}

// Offsets count from the start of the section, so the table's size must be known before any value
// is placed. With 11 properties the table takes 8 + 8 * 11 = 96 bytes: the code page value starts
// at 96, fills 8 bytes, and the title follows at 104.
std::string PropertySet(std::vector<Property> properties)
{
    // Sorting comes first because offsets and table entries are matched by position below.
    std::sort(properties.begin(), properties.end(), [](const Property& a, const Property& b) { return a.id < b.id; });
    std::string values;
    std::vector<uint32_t> offsets;
    uint32_t tableSize = 8 + 8 * static_cast<uint32_t>(properties.size());
    for (const auto& property : properties) {
        offsets.push_back(tableSize + static_cast<uint32_t>(values.size()));
        Put(values, property.type, 4);
        if (property.type == VT_LPSTR) {
            std::string bytes = win32::WideToMultiByte(kSummaryCodepage, FromUtf8(std::get<std::string>(property.value)));
            // The stored length counts the terminating zero but not the padding. "Transform" is
            // stored as 10 and then padded by two bytes, so that the next value starts on a
            // multiple of four.
            Put(values, static_cast<uint32_t>(bytes.size() + 1), 4);
            values += bytes;
            values += '\0';
            while (values.size() % 4)
                values += '\0';
        } else if (property.type == VT_I2) {
            // A 16-bit value is filled up to four bytes to keep the same alignment.
            Put(values, static_cast<uint32_t>(std::get<int>(property.value)), 2);
            Put(values, 0, 2);
        } else {
            Put(values, static_cast<uint32_t>(std::get<int>(property.value)), 4);
        }
    }
    std::string section;
    // The section size covers its own eight-byte head, the table and all values.
    Put(section, tableSize + static_cast<uint32_t>(values.size()), 4);
    Put(section, static_cast<uint32_t>(properties.size()), 4);
    for (size_t i = 0; i < properties.size(); ++i) {
        Put(section, properties[i].id, 4);
        Put(section, offsets[i], 4);
    }
    section += values;

    std::string stream;
    Put(stream, 0xfffe, 2);
    Put(stream, 0, 2);
    Put(stream, 0x00020006, 4);  // the writing system: a Win32 of version 6
    stream.append(16, '\0');
    Put(stream, 1, 4);
    stream.append(reinterpret_cast<const char*>(kSummaryFormatId), 16);
    // The section begins right after this header: 2 + 2 + 4 + 16 + 4 + 16 + 4 = 48 bytes. Any
    // change to the fields above has to change this number.
    Put(stream, 48, 4);
    return stream + section;
}

} // namespace

// `database` is the state after the transform and `reference` the state before it; swapping them
// would reverse the transform's stated requirements and result.
std::string TransformSummaryStream(DatabaseObject& database, DatabaseObject& reference, int errorConditions, int validation)
{
    DatabaseFacts after = ReadFacts(database), before = ReadFacts(reference);
    // The revision text joins each product code directly to its version, as in
    // "{A}1.0;{A}1.1;{U}". In the last property, validation 1 with error conditions 0x1f gives
    // 0x0001001f; the masks keep either half from spilling into the other.
    std::vector<Property> properties = {
        {PID_CODEPAGE, VT_I2, static_cast<int>(kSummaryCodepage)},
        {PID_TITLE, VT_LPSTR, std::string("Transform")},
        {PID_SUBJECT, VT_LPSTR, after.subject},
        {PID_AUTHOR, VT_LPSTR, after.author},
        {PID_KEYWORDS, VT_LPSTR, after.keywords},
        {PID_COMMENTS, VT_LPSTR, after.comments},
        // The platform and languages a database must have to take the transform, and those it has after.
        {PID_TEMPLATE, VT_LPSTR, before.templateText},
        {PID_LASTAUTHOR, VT_LPSTR, after.templateText},
        {PID_REVNUMBER, VT_LPSTR, before.productCode + before.productVersion + ";" + after.productCode + after.productVersion + ";" +
                                      before.upgradeCode},
        {PID_PAGECOUNT, VT_I4, std::max(after.pageCount, before.pageCount)},
        // Error conditions to suppress in the low word, validations in the high word.
        {PID_CHARCOUNT, VT_I4, static_cast<int>((static_cast<uint32_t>(validation & 0xffff) << 16) |
                                                static_cast<uint32_t>(errorConditions & 0xffff))},
    };
    return PropertySet(std::move(properties));
}

} // namespace msi_service
