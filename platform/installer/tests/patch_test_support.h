// The patch tests' builder: a patch package made from two wixl packages (see patch_builder.h).
#pragma once

#include "platform/installer/tests/install_test_support.h"
#include "testing/patch_builder.h"

namespace patch_test {

// <folder>/<name>.msp; fails the current test when it cannot be made.
inline std::filesystem::path BuildPatch(const kovo_testing::ScratchFolder& folder, const std::string& name,
                                        const std::filesystem::path& base, const std::filesystem::path& updated,
                                        const std::string& patchCode, const std::string& targets,
                                        const std::vector<std::pair<std::string, std::filesystem::path>>& cabinetFiles)
{
    std::filesystem::path patch = folder.Path() / (name + ".msp");
    std::string problem = patch_builder::BuildPatchPackage(folder.Path() / (name + ".parts"), patch, base, updated, patchCode,
                                                           targets, cabinetFiles);
    EXPECT_EQ(problem, "");
    return patch;
}

} // namespace patch_test
