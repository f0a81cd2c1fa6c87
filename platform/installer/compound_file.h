// Flat compound files (one storage of streams), read by our own checking reader and written through
// libgsf: the container of transforms. Stream names are the UTF-8 of the names as stored (already encoded by the caller).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace msi_service {

struct CompoundFile {
    std::array<uint8_t, 16> classId{};
    std::map<std::string, std::string> streams;  // stored name -> bytes
};

// Reads every stream of the root storage. Nothing for a file that is missing or no compound file,
// or that holds sub-storages (which a flat reader would lose); `problem` says which.
std::optional<CompoundFile> ReadCompoundFile(const std::string& hostPath, std::string* problem = nullptr);

// Writes the file whole: to a scratch file beside the target, renamed over it once complete, so that
// a failed write leaves the old file as it was.
bool WriteCompoundFile(const std::string& hostPath, const CompoundFile& file, std::string* problem = nullptr);

} // namespace msi_service
