// A real Linux shared object whose constructor leaves a mark file the moment it is loaded as code, built at test
// time with the host's C compiler: whoever finds the mark knows that the object ran. Header-only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovo_testing {

// Builds `output` (any name, ".dll" included); its constructor writes "ran" into `mark`, and it exports each name
// of `exports` as a function of one unsigned argument that writes "called" into `mark` and returns 0.
inline std::filesystem::path BuildMarkingSharedObject(const std::filesystem::path& output,
                                                      const std::filesystem::path& mark,
                                                      const std::vector<std::string>& exports = {})
{
    namespace fs = std::filesystem;
    const fs::path source = output.string() + ".c";
    std::string text = "#include <stdio.h>\n"
                       "static void Mark(const char* what)\n"
                       "{\n"
                       "    FILE* file = fopen(\"" + mark.string() + "\", \"w\");\n"
                       "    if (file) { fputs(what, file); fclose(file); }\n"
                       "}\n"
                       "__attribute__((constructor)) static void Loaded(void) { Mark(\"ran\"); }\n";
    for (const std::string& name : exports)
        text += "unsigned " + name + "(unsigned session) { (void)session; Mark(\"called\"); return 0; }\n";
    fs::create_directories(output.parent_path());
    std::ofstream(source, std::ios::binary) << text;
    const std::string command = "cc -shared -fPIC -o '" + output.string() + "' '" + source.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    fs::remove(source);
    if (status != 0)
        throw std::runtime_error("fixture command failed: " + command);
    return output;
}

}  // namespace kovo_testing
