// Compound files through libgsf's OLE reader and writer.
#include "platform/installer/compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace msi_service {

namespace {

template <class T>
struct GsfRef {
    T* p = nullptr;
    explicit GsfRef(T* object) : p(object) {}
    GsfRef(const GsfRef&) = delete;
    GsfRef& operator=(const GsfRef&) = delete;
    ~GsfRef() { if (p) g_object_unref(p); }
};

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
    GError* error = nullptr;
    GsfRef<GsfInput> input(gsf_input_stdio_new(hostPath.c_str(), &error));
    if (!input.p) {
        Note(problem, hostPath + ": " + TakeMessage(error));
        return std::nullopt;
    }
    GsfRef<GsfInfile> storage(gsf_infile_msole_new(input.p, &error));
    if (!storage.p) {
        Note(problem, hostPath + ": not a compound file: " + TakeMessage(error));
        return std::nullopt;
    }
    CompoundFile file;
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage.p), file.classId.data());
    int count = gsf_infile_num_children(storage.p);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(storage.p, i);
        GsfRef<GsfInput> child(gsf_infile_child_by_index(storage.p, i));
        if (!name || !child.p) {
            Note(problem, hostPath + ": unreadable stream " + std::to_string(i));
            return std::nullopt;
        }
        if (GSF_IS_INFILE(child.p) && gsf_infile_num_children(GSF_INFILE(child.p)) >= 0) {
            Note(problem, hostPath + ": holds the storage " + name);
            return std::nullopt;
        }
        std::string bytes(static_cast<size_t>(gsf_input_size(child.p)), '\0');
        if (!bytes.empty() && !gsf_input_read(child.p, bytes.size(), reinterpret_cast<guint8*>(bytes.data()))) {
            Note(problem, hostPath + ": short stream " + name);
            return std::nullopt;
        }
        file.streams[name] = std::move(bytes);
    }
    return file;
}

bool WriteCompoundFile(const std::string& hostPath, const CompoundFile& file, std::string* problem)
{
    std::string scratch = hostPath + ".writing-" + std::to_string(::getpid());
    bool written = false;
    {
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
            if (stream.p)
                ok = gsf_output_close(stream.p) && ok;
            if (!ok) {
                Note(problem, hostPath + ": cannot write stream of " + std::to_string(bytes.size()) + " bytes");
                written = false;
                break;
            }
        }
        written = gsf_output_close(GSF_OUTPUT(storage.p)) && written;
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
    std::filesystem::remove(scratch, ec);
    return false;
}

} // namespace msi_service
