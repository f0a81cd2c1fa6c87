// A patch package (.msp) built for tests from two wixl packages: the transform from the installed package to
// the updated one (our transform writer), the updated files in a cabinet (gcab), and the whole put together as a
// compound file with libgsf: the summary of an msitools database, a substorage per transform, the cabinet stream.
#pragma once

#include "platform/installer/compound_file.h"
#include "platform/installer/msi_api.h"
#include "platform/installer/msi_service_defs.h"
#include "platform/installer/tests/install_test_support.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

namespace patch_test {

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

// Writes <folder>/<name>.msp: patch code `patchCode` for `targets`, one transform "T1" turning `base` into
// `updated`, the files of `cabinetFiles` (host paths, stored under their File keys) in the stream "patch.cab".
inline std::filesystem::path BuildPatch(const kovo_testing::ScratchFolder& folder, const std::string& name,
                                        const std::filesystem::path& base, const std::filesystem::path& updated,
                                        const std::string& patchCode, const std::string& targets,
                                        const std::vector<std::pair<std::string, std::filesystem::path>>& cabinetFiles)
{
    std::filesystem::path work = folder.Path() / (name + ".parts");
    std::filesystem::create_directories(work);
    // The transform, by our writer.
    std::filesystem::path transform = work / "t1.mst";
    MSIHANDLE baseDb = 0, updatedDb = 0;
    EXPECT_EQ(MsiOpenDatabaseW(install_test::Wide(updated).c_str(), MSIDBOPEN_READONLY, &updatedDb), 0u);
    EXPECT_EQ(MsiOpenDatabaseW(install_test::Wide(base).c_str(), MSIDBOPEN_READONLY, &baseDb), 0u);
    EXPECT_EQ(MsiDatabaseGenerateTransformW(updatedDb, baseDb, install_test::Wide(transform).c_str(), 0, 0), 0u);
    EXPECT_EQ(MsiCreateTransformSummaryInfoW(updatedDb, baseDb, install_test::Wide(transform).c_str(), 0, 0), 0u);
    MsiCloseHandle(baseDb);
    MsiCloseHandle(updatedDb);
    // The cabinet, with each file under its File key.
    std::string names;
    for (const auto& [key, source] : cabinetFiles) {
        std::filesystem::copy_file(source, work / key, std::filesystem::copy_options::overwrite_existing);
        names += " " + kovo_testing::ShellQuote(key);
    }
    // A database that carries the summary and the cabinet stream.
    std::filesystem::path shell = work / "shell.msp";
    int status = 0;
    std::string log = kovo_testing::RunTool("cd " + kovo_testing::ShellQuote(work.string()) + " && gcab -c -z patch.cab" + names +
                                            " 2>&1 && msibuild shell.msp -s Patch Kovo " + kovo_testing::ShellQuote(targets) + " " +
                                            kovo_testing::ShellQuote(patchCode) + " 2>&1 && msibuild shell.msp -a patch.cab patch.cab 2>&1", &status);
    EXPECT_EQ(status, 0) << log;
    MSIHANDLE summary = 0;
    EXPECT_EQ(MsiGetSummaryInformationW(0, install_test::Wide(shell).c_str(), 4, &summary), 0u);
    EXPECT_EQ(MsiSummaryInfoSetPropertyW(summary, 8, VT_LPSTR, 0, nullptr, L":T1"), 0u);
    EXPECT_EQ(MsiSummaryInfoPersist(summary), 0u);
    MsiCloseHandle(summary);
    // The patch: the shell's storage plus the transform as substorage "T1".
    std::filesystem::path patch = folder.Path() / (name + ".msp");
    GError* error = nullptr;
    GsfInput* shellInput = gsf_input_stdio_new(shell.c_str(), &error);
    GsfInfile* shellFile = gsf_infile_msole_new(shellInput, &error);
    GsfInput* transformInput = gsf_input_stdio_new(transform.c_str(), &error);
    GsfInfile* transformFile = gsf_infile_msole_new(transformInput, &error);
    EXPECT_TRUE(shellFile && transformFile);
    GsfOutput* sink = gsf_output_stdio_new(patch.c_str(), &error);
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
    g_object_unref(sink);
    for (GObject* object : {G_OBJECT(shellFile), G_OBJECT(shellInput), G_OBJECT(transformFile), G_OBJECT(transformInput)})
        g_object_unref(object);
    return patch;
}

} // namespace patch_test
