/*
 * Parses "key=value" text through a caller's callback and replaces such files whole. Reading
 * survives bad lines: each is logged with the caller's label and the loop goes on. Writing fills a
 * temporary file first and renames it over the target last.
 */
#include "platform/win32/machine_file.h"

#include "platform/win32/machine_log.h"

#include <unistd.h>

#include <fstream>

namespace win32 {

void ReadMachineFile(std::istream& in, const std::string& what,
                     const std::function<void(const std::string& key, const std::string& value)>& apply)
{
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            LogMachineEvent(what + ": line without '=' ignored: " + line);
            continue;
        }
        try {
            // Splits at the first '=', so a=b=c gives key a and value b=c; no spaces are trimmed.
            apply(line.substr(0, eq), line.substr(eq + 1));
        } catch (const std::exception&) {
            LogMachineEvent(what + ": bad value ignored: " + line);
        }
    }
}

void WriteMachineFile(const std::filesystem::path& path, const std::string& what, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A file of this process's own beside the target, so two writers never share a half-written one.
    const std::filesystem::path temporary = path.string() + "." + std::to_string(::getpid()) + ".new";
    {
        // The inner scope closes and flushes the stream before the rename publishes the file.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec)
        LogMachineEvent(what + ": cannot write " + path.string() + ": " + ec.message());
}

}  // namespace win32
