// Patch packages (.msp): a compound file whose summary names the patch code, the target products and the
// transforms, with each transform in a substorage and the new files' cabinets as streams.
#pragma once

#include "platform/installer/compound_file_reader.h"
#include "platform/win32/windows_types.h"

#include <memory>
#include <string>
#include <vector>

namespace msi_service {

class DatabaseObject;
class StoredTables;

struct PatchPackage {
    std::wstring patchCode;
    std::vector<std::wstring> targets;      // product codes
    std::vector<std::wstring> transforms;   // substorage names, without the leading ':'
    std::wstring transformList;             // as the summary lists them
};

// 0, 1635 when the file cannot be opened, 1636 when it is no patch package.
UINT ReadPatchPackage(const std::wstring& path, PatchPackage& patch);

// Writes the substorage `name` of the patch as a transform file at `target` (a Windows path).
bool ExtractPatchTransform(const std::wstring& patchPath, const std::wstring& name, const std::wstring& target);

// The ProductCode property of a package; empty when it cannot be read.
std::wstring PackageProductCode(const std::wstring& packagePath);

// The bytes of a stream of a package or patch database (a cabinet); false when it has none of that name.
bool ReadDatabaseStream(const std::wstring& databasePath, const std::wstring& name, std::vector<char>& bytes);
bool ReadDatabaseStream(DatabaseObject& database, const std::wstring& name, std::vector<char>& bytes);
// Where the same stream lies in the database's file, for reading a large one a piece at a time: the tables to read
// it through (which keep the file open), null where only reading it whole answers.
std::shared_ptr<const StoredTables> PlaceDatabaseStream(DatabaseObject& database, const std::wstring& name,
                                                        CompoundFileReader::StreamPlace& place);

} // namespace msi_service
