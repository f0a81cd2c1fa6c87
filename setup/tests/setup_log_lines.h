// The lines of setup's UTF-16 log without their prefix, with time stamps as "<time>" and the program's version
// as "<v>", for whole comparisons.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

// The UTF-16 text of a file (log, summary log) as narrow text, its byte-order mark dropped; '?' for other than ASCII.
inline std::string SetupUtf16Text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] ? '?' : bytes[i];
    return text;
}

// The log file that setup and the Windows Installer share: setup writes UTF-16 characters, the installer its
// own lines in single bytes between them.
struct SetupSharedLog {
    std::string setupText;
    std::string installerText;
};
inline SetupSharedLog SplitSetupLog(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SetupSharedLog log;
    for (size_t i = 2; i < bytes.size();) {
        if (i + 1 < bytes.size() && bytes[i] != 0 && bytes[i + 1] == 0) {
            log.setupText += bytes[i];
            i += 2;
        } else {
            log.installerText += bytes[i];
            i += 1;
        }
    }
    return log;
}

// The log's lines as setup wrote them, without their "KovoInstaller: " prefix, and the installer's lines among
// them.
inline std::vector<std::string> SetupRawLogLines(const std::filesystem::path& path)
{
    const std::string text = SplitSetupLog(path).setupText;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    {
        const std::string line = text.substr(start, end - start);
        lines.push_back(line.rfind("KovoInstaller: ", 0) == 0 ? line.substr(15) : line);
    }
    return lines;
}

// The program's version is always masked; time stamps unless the run's clock was held, so that they are compared too.
inline std::vector<std::string> SetupLogLines(const std::filesystem::path& path, bool clockHeld = false)
{
    static const std::regex time("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
    static const std::regex version("version [0-9.]*: ");
    std::vector<std::string> lines = SetupRawLogLines(path);
    for (std::string& line : lines)
        line = std::regex_replace(clockHeld ? line : std::regex_replace(line, time, "<time>"), version, "version <v>: ");
    return lines;
}
