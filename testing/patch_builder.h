// Builds a patch package (.msp) from two packages: the transform between them (our transform writer), the
// updated files in a cabinet (gcab), and a compound file put together with libgsf: the summary of an msitools
// database, a substorage per transform and the cabinet stream. Shared by the patch tests, the patch fuzzer and the
// install fixture.
#pragma once

#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_defs.h"
#include "platform/win32/host_path.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace patch_builder {

inline void CopyStorage(GsfInfile* from, GsfOutfile* to)
{
    int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(from, i);
        GsfInput* child = gsf_infile_child_by_index(from, i);
        bool storage = GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
        GsfOutput* out = gsf_outfile_new_child(to, name, storage);
        if (storage) {
            CopyStorage(GSF_INFILE(child), GSF_OUTFILE(out));
        } else {
            std::string bytes(static_cast<size_t>(gsf_input_size(child)), '\0');
            if (!bytes.empty())
                gsf_input_read(child, bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
            gsf_output_write(out, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
        }
        gsf_output_close(out);
        g_object_unref(out);
        g_object_unref(child);
    }
}

inline std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Writes `patch`: patch code `patchCode` for `targets` (product codes, ';' between), one transform "T1" turning
// `base` into `updated`, the files of `cabinetFiles` (host paths, stored under their File keys) in the stream
// "patch.cab"; `work` is a scratch folder. Answers what went wrong, or the empty text.
inline std::string BuildPatchPackage(const std::filesystem::path& work, const std::filesystem::path& patch,
                                     const std::filesystem::path& base, const std::filesystem::path& updated,
                                     const std::string& patchCode, const std::string& targets,
                                     const std::vector<std::pair<std::string, std::filesystem::path>>& cabinetFiles)
{
    std::filesystem::create_directories(work);
    std::filesystem::path transform = work / "t1.mst";
    MSIHANDLE baseDb = 0, updatedDb = 0;
    bool made = MsiOpenDatabaseW(win32::FromHostPath(updated).c_str(), MSIDBOPEN_READONLY, &updatedDb) == ERROR_SUCCESS &&
                MsiOpenDatabaseW(win32::FromHostPath(base).c_str(), MSIDBOPEN_READONLY, &baseDb) == ERROR_SUCCESS &&
                MsiDatabaseGenerateTransformW(updatedDb, baseDb, win32::FromHostPath(transform).c_str(), 0, 0) == ERROR_SUCCESS &&
                MsiCreateTransformSummaryInfoW(updatedDb, baseDb, win32::FromHostPath(transform).c_str(), 0, 0) == ERROR_SUCCESS;
    MsiCloseHandle(baseDb);
    MsiCloseHandle(updatedDb);
    if (!made)
        return "the transform could not be made";
    std::string names;
    for (const auto& [key, source] : cabinetFiles) {
        std::filesystem::copy_file(source, work / key, std::filesystem::copy_options::overwrite_existing);
        names += " " + Quote(key);
    }
    std::filesystem::path shell = work / "shell.msp";
    std::filesystem::remove(shell);
    std::string command = "cd " + Quote(work.string()) + " && gcab -c -z patch.cab" + names + " >/dev/null 2>&1 && msibuild shell.msp -s Patch Kovo " +
                          Quote(targets) + " " + Quote(patchCode) + " >/dev/null 2>&1 && msibuild shell.msp -a patch.cab patch.cab >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return "gcab or msibuild failed: " + command;
    MSIHANDLE summary = 0;
    if (MsiGetSummaryInformationW(0, win32::FromHostPath(shell).c_str(), 4, &summary) != ERROR_SUCCESS)
        return "the shell's summary cannot be opened";
    // msibuild leaves the code page unset; the texts here are plain ASCII in any.
    bool saved = MsiSummaryInfoSetPropertyW(summary, 1, VT_I2, 1252, nullptr, nullptr) == ERROR_SUCCESS &&
                 MsiSummaryInfoSetPropertyW(summary, 8, VT_LPSTR, 0, nullptr, L":T1") == ERROR_SUCCESS &&
                 MsiSummaryInfoPersist(summary) == ERROR_SUCCESS;
    MsiCloseHandle(summary);
    if (!saved)
        return "the transform list cannot be written";
    GError* error = nullptr;
    GsfInput* shellInput = gsf_input_stdio_new(shell.c_str(), &error);
    GsfInfile* shellFile = shellInput ? gsf_infile_msole_new(shellInput, &error) : nullptr;
    GsfInput* transformInput = gsf_input_stdio_new(transform.c_str(), &error);
    GsfInfile* transformFile = transformInput ? gsf_infile_msole_new(transformInput, &error) : nullptr;
    GsfOutput* sink = gsf_output_stdio_new(patch.c_str(), &error);
    std::string problem;
    if (shellFile && transformFile && sink) {
        GsfOutfile* root = gsf_outfile_msole_new(sink);
        guint8 classId[16] = {};
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(shellFile), classId);
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root), classId);
        CopyStorage(shellFile, root);
        GsfOutput* storage = gsf_outfile_new_child(root, "T1", TRUE);
        CopyStorage(transformFile, GSF_OUTFILE(storage));
        gsf_output_close(storage);
        g_object_unref(storage);
        gsf_output_close(GSF_OUTPUT(root));
        g_object_unref(root);
    } else {
        problem = "libgsf cannot read or write the parts";
    }
    if (error)
        g_error_free(error);
    for (GObject* object : {G_OBJECT(shellFile), G_OBJECT(shellInput), G_OBJECT(transformFile), G_OBJECT(transformInput), G_OBJECT(sink)})
        if (object)
            g_object_unref(object);
    return problem;
}

} // namespace patch_builder
