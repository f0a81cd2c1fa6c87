// The longest stream name libmsi can take. libmsi decodes the name of each stream it opens into a
// buffer of 62 bytes on its stack, the terminating NUL included; a longer name writes past it. A stream
// cell's name is its table, '.', and the row's keys joined by '.', so a package with long keys on a
// table with stream columns (damaged or hostile: no real package holds such names) would crash the
// process that reads it. These checks refuse such tables before libmsi is asked for their streams.
#pragma once

#include "platform/win32/windows_types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace msi_service {

class DatabaseObject;
class ViewObject;
struct QueryShape;
struct RecordField;

inline constexpr size_t kLongestLibmsiStreamName = 61;  // bytes of the decoded name, NUL not counted

// The bytes libmsi's decoded form of a stored (encoded, UTF-8) compound-file stream name takes; the mark
// a table stream starts with does not count.
size_t DecodedStreamNameLength(std::string_view stored);

// The first stream name in `table` (a row's, built as libmsi builds it) longer than libmsi takes; empty
// when the table has no stream column or every name fits. The caller holds the database's lock.
std::string OverlongStreamNameIn(DatabaseObject& db, const std::string& table);

// The same over the tables a query reads, when its columns (letters as in TableColumns::types) hold streams.
std::string OverlongStreamNameOf(DatabaseObject& db, std::string_view sql, const std::string& columnTypes);
// The same for a view; worked out when it executes.
std::string OverlongStreamNameOf(ViewObject& view);

// The stream name a statement would store a stream under, when it is longer than libmsi takes (libmsi overflows
// writing it as well): an INSERT's row, or any row of the table an UPDATE sets a stream in. Empty otherwise, and
// when no parameter or value is a stream. `parameters` are fields [1..].
std::string OverlongStoredStreamName(DatabaseObject& db, const QueryShape& shape, const std::vector<RecordField>& parameters);
// The same for a statement the stand-in built itself.
std::string OverlongStoredStreamName(DatabaseObject& db, const std::string& sql, const std::vector<RecordField>& parameters);
// Such a statement refused: ERROR_FUNCTION_FAILED with the record of a failed table update, and a machine-log line.
UINT RefuseOverlongStoredStreamName(const DatabaseObject& db, const std::string& table, const std::string& name);

// A read refused because stream name `name` is longer than libmsi takes: ERROR_INSTALL_PACKAGE_INVALID,
// with the last-error record of a damaged package and one machine-log line naming the stream.
UINT RefuseOverlongStreamName(const DatabaseObject& db, const std::string& name);

} // namespace msi_service
