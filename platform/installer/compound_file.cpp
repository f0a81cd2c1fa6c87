// Compound files read through our own reader and written through libgsf's OLE writer.
#include "platform/installer/compound_file.h"

#include "platform/installer/compound_file_reader.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace msi_service {

namespace {

// Moves a flat compound file between the disk and a map of stream names to bytes. Reading goes
// through CompoundFileReader, whose Open checks the structure first, and gives up at the first
// unreadable stream, so a caller gets the whole file or nothing. Writing stacks libgsf outputs, a
// child for each stream on a storage on a sink, with GsfRef dropping each reference at the end of
// its scope; the result is renamed into place once all of them have closed well.
template <class T>
struct GsfRef {
    T* p = nullptr;
    explicit GsfRef(T* object) : p(object) {}
    GsfRef(const GsfRef&) = delete;
    GsfRef& operator=(const GsfRef&) = delete;
    ~GsfRef() { if (p) g_object_unref(p); }
};

// Takes the error over and frees it, so the caller must not touch it afterwards.
std::string TakeMessage(GError* error)
{
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

void Note(std::string* problem, std::string text)
{
    if (problem)
        *problem = std::move(text);
}

} // namespace

std::optional<CompoundFile> ReadCompoundFile(const std::string& hostPath, std::string* problem)
{
    CompoundFileReader reader;
    std::string fault;
    if (!reader.Open(hostPath, fault)) {
        Note(problem, hostPath + ": not a sound compound file: " + fault);
        return std::nullopt;
    }
    if (reader.HasStorages()) {
        Note(problem, hostPath + ": holds storages");
        return std::nullopt;
    }
    CompoundFile file;
    file.classId = reader.RootClassId();
    for (const auto& [name, size] : reader.Streams()) {
        auto bytes = reader.ReadStream(name);
        if (!bytes) {
            Note(problem, hostPath + ": unreadable stream");
            return std::nullopt;
        }
        file.streams[name] = std::move(*bytes);
    }
    return file;
}

bool WriteCompoundFile(const std::string& hostPath, const CompoundFile& file, std::string* problem)
{
    // The process id keeps two processes that write the same target out of each other's scratch
    // file.
    std::string scratch = hostPath + ".writing-" + std::to_string(::getpid());
    bool written = false;
    {
        // This block ends the references, storage before sink, ahead of the rename or removal
        // below.
        GError* error = nullptr;
        GsfRef<GsfOutput> sink(gsf_output_stdio_new(scratch.c_str(), &error));
        if (!sink.p) {
            Note(problem, hostPath + ": " + TakeMessage(error));
            return false;
        }
        GsfRef<GsfOutfile> storage(gsf_outfile_msole_new(sink.p));
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(storage.p), file.classId.data());
        written = true;
        for (const auto& [name, bytes] : file.streams) {
            GsfRef<GsfOutput> stream(gsf_outfile_new_child(storage.p, name.c_str(), FALSE));
            bool ok = stream.p != nullptr &&
                      (bytes.empty() || gsf_output_write(stream.p, bytes.size(), reinterpret_cast<const guint8*>(bytes.data())));
            // The close stands left of && so that it runs even after a failed write.
            if (stream.p)
                ok = gsf_output_close(stream.p) && ok;
            if (!ok) {
                Note(problem, hostPath + ": cannot write stream of " + std::to_string(bytes.size()) + " bytes");
                written = false;
                break;
            }
        }
        // The OLE writer puts down its directory and allocation tables at this close, so success
        // is known only now. It runs after a failed stream too.
        written = gsf_output_close(GSF_OUTPUT(storage.p)) && written;
        // Closing the storage may already have closed the sink, so that is asked first.
        written = (gsf_output_is_closed(sink.p) || gsf_output_close(sink.p)) && written;
    }
    std::error_code ec;
    if (written) {
        std::filesystem::rename(scratch, hostPath, ec);
        if (!ec)
            return true;
        Note(problem, hostPath + ": " + ec.message());
    } else if (problem && problem->empty()) {
        *problem = hostPath + ": write failed";
    }
    // A failed write and a failed rename both arrive here, and neither leaves the scratch file
    // behind.
    std::filesystem::remove(scratch, ec);
    return false;
}

} // namespace msi_service
