// The state behind a record handle: fields that are null, integers, texts or streams, each stream with
// its own read position; fetched rows remember the view and the key values they came from.
#pragma once

#include "platform/installer/msi_handles.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace msi_service {

class ViewObject;

struct RecordField {
    enum class Kind { Null, Integer, Text, Stream };
    Kind kind = Kind::Null;
    int integer = 0;
    std::wstring text;
    std::shared_ptr<const std::vector<char>> stream;
    size_t streamPosition = 0;

    static RecordField Int(int value);
    static RecordField Str(std::wstring value);
    static RecordField Bytes(std::vector<char> bytes);
    // The text a text getter answers: integers in decimal, null and streams empty.
    std::wstring AsText() const;
    // The integer an integer getter answers: texts that are whole decimal numbers convert, else null.
    int AsInteger() const;
    bool SameValue(const RecordField& other) const;
};

class RecordObject final : public MsiObject {
public:
    explicit RecordObject(size_t fieldCount) : fields(fieldCount + 1) {}

    std::mutex mutex;
    std::vector<RecordField> fields;  // [0] is the template field

    // For rows fetched from a view: the view and the primary-key values the row had when fetched. Most rows are
    // only read, so the fields themselves hold those values until the first change sets them aside.
    std::weak_ptr<ViewObject> sourceView;
    std::vector<RecordField> sourceKeys;
    bool sourceKeysInFields = false;

    // Both under `mutex`: before a field changes, and before the fetched keys are read.
    void KeepSourceKeys();

    size_t FieldCount() const { return fields.size() - 1; }
};

// A new record entered in the handle table.
MSIHANDLE AddRecordHandle(std::shared_ptr<RecordObject> record);

} // namespace msi_service
