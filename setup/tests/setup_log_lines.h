// The lines of setup's UTF-16 log without their prefix, with time stamps as "<time>" and the program's
// version as "<v>", for whole comparisons.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

inline std::vector<std::string> SetupLogLines(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] ? '?' : bytes[i];
    text = std::regex_replace(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}"), "<time>");
    text = std::regex_replace(text, std::regex("version [0-9.]*: "), "version <v>: ");
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start).substr(std::min<size_t>(15, end - start)));
    return lines;
}
