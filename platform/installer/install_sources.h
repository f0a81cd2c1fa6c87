// Where the files of a package come from: the source tree beside the package for uncompressed files, or
// the cabinets of the Media table, embedded in the package ("#name") or beside it.
#pragma once

#include "platform/installer/session_object.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace msi_service {

struct PackageFileRow {
    std::wstring key;
    std::wstring component;
    std::wstring name;          // long name, in the target folder and in the source tree alike
    int64_t size = 0;
    std::wstring version;
    int attributes = 0;
    int sequence = 0;
};

// The package code (the summary's revision number).
std::wstring PackageCode(SessionObject& session);
// Whether the package's files are compressed unless a file says otherwise (the summary's word count).
bool PackageCompressedByDefault(SessionObject& session);

// The File table in sequence order.
std::vector<PackageFileRow> PackageFiles(SessionObject& session);

// The package's media: whether its files are compressed by default, and its cabinets by last sequence.
class PackageMedia {
public:
    explicit PackageMedia(SessionObject& session);
    // Whether a file's bytes are in a cabinet (its own attributes, else the package's summary).
    bool FileIsCompressed(const PackageFileRow& file) const;
    // The Cabinet value of the Media row that holds a file sequence; empty when none does.
    std::wstring CabinetOfSequence(int sequence) const;

private:
    bool compressed_ = false;
    std::vector<std::pair<int, std::wstring>> cabinets_;  // last sequence, cabinet, in order
};

// Whether a cabinet is one the run's patch brought (not in the package, in the patch).
bool CabinetFromPatch(SessionObject& session, const std::wstring& cabinet);

// The bytes of a Media row's cabinet: a stream of the package (or of the run's patch) for "#name", else the
// file beside the package; false when there is none.
bool ReadCabinetBytes(SessionObject& session, const std::wstring& cabinet, std::vector<char>& bytes);

// Hands `write` the bytes of each named file (by its File key) of a cabinet; false (logged) when the
// cabinet cannot be read or lacks a file, or when `write` answers false. The keys are the caller's, which
// must live until the call returns.
using CabinetFileWriter = std::function<bool(const std::wstring& key, const std::vector<char>& bytes)>;
bool ExtractCabinetFiles(SessionObject& session, const std::wstring& cabinet,
                         const std::vector<const std::wstring*>& keys, const CabinetFileWriter& write);

} // namespace msi_service
