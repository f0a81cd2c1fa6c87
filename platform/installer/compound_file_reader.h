// Our own reader of compound files: it checks the whole structure (header, allocation tables, every
// sector chain, the directory tree, the mini stream) before libmsi or libgsf is given a file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace msi_service {

class CompoundFileReader {
public:
    CompoundFileReader() = default;
    ~CompoundFileReader();
    CompoundFileReader(const CompoundFileReader&) = delete;
    CompoundFileReader& operator=(const CompoundFileReader&) = delete;

    // Opens the file and checks its structure; false with `problem` naming the first fault found.
    bool Open(const std::string& hostPath, std::string& problem);

    const std::array<uint8_t, 16>& RootClassId() const { return rootClassId_; }
    // The descriptor of the open file (-1 before a successful open).
    int Descriptor() const { return fd_; }
    bool HasStorages() const { return hasStorages_; }
    // The streams of the root storage: stored name (UTF-8) -> size in bytes.
    const std::map<std::string, uint64_t>& Streams() const { return streamSizes_; }
    // One stream of the root storage, read whole; nothing when there is no such stream or it is
    // larger than `limit`.
    std::optional<std::string> ReadStream(const std::string& name, uint64_t limit = UINT64_MAX) const;
    // The same into `bytes`, whose storage is reused; false (with `bytes` unspecified) where the above has nothing.
    bool ReadStreamInto(const std::string& name, std::string& bytes, uint64_t limit = UINT64_MAX) const;
    // The same into a vector, for callers that keep the bytes as one: no second copy of a large stream.
    bool ReadStreamInto(const std::string& name, std::vector<char>& bytes, uint64_t limit = UINT64_MAX) const;

    // Where a stream's bytes lie in the file, so that a large one can be read a piece at a time.
    struct StreamPlace {
        struct Run {
            uint64_t streamOffset = 0, fileOffset = 0, length = 0;
        };
        uint64_t size = 0;
        std::vector<Run> runs;  // consecutive bytes of the file, in the stream's order
    };
    // Nothing when the root storage has no such stream.
    std::optional<StreamPlace> PlaceOfStream(const std::string& name) const;
    // `length` bytes of the stream at `offset`; false when they go past its end or cannot be read. Safe from any
    // thread while the reader lives: it only reads what the open checked.
    bool ReadStreamPiece(const StreamPlace& place, uint64_t offset, void* buffer, size_t length) const;

private:
    struct Entry {
        std::string name;
        uint8_t type = 0;
        uint32_t left = 0, right = 0, child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
    };

    bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
    template <typename Bytes>
    bool ReadInto(const std::string& name, Bytes& bytes, uint64_t limit) const;
    bool ReadSector(uint32_t sector, std::string& out) const;
    bool LoadFat(std::string& problem);
    bool WalkChain(uint32_t start, const std::vector<uint32_t>& table, std::vector<uint8_t>& owner, uint32_t limit,
                   std::vector<uint32_t>& chain, const char* what, std::string& problem) const;
    bool LoadDirectory(std::string& problem);
    bool WalkTree(std::string& problem);
    bool CheckStreams(std::string& problem);

    int fd_ = -1;
    uint64_t fileSize_ = 0;
    uint32_t sectorSize_ = 512;
    uint32_t sectorCount_ = 0;
    uint32_t miniCutoff_ = 4096;
    std::array<uint8_t, 16> rootClassId_{};
    std::vector<uint32_t> fat_, miniFat_;
    std::vector<uint32_t> miniStreamChain_;  // sectors of the mini stream, in order
    std::vector<Entry> entries_;
    std::vector<uint8_t> owner_;             // sectors already claimed by a chain or the allocation table
    std::vector<uint32_t> streams_;          // entry indexes of every stream, in storages too
    std::map<std::string, uint64_t> streamSizes_;
    std::map<std::string, uint32_t> streamEntries_;
    bool hasStorages_ = false;
    uint32_t firstMiniFat_ = 0, miniFatSectors_ = 0;
};

} // namespace msi_service
