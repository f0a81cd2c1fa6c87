// tpx_uirc <file.uir> <header out> <resource name>: checks a panel resource and writes its header.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/tpxrte/uir_resource.h"

// Exit codes are 2 for a wrong argument count, 1 for an input that cannot be read or parsed or a
// header that cannot be written, and 0 once the header is in place.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tpx_uirc <file.uir> <header> <resource name>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot be read\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        tpx::UirResource res = tpx::ParseUir(text.str());
        std::string header = tpx::GenerateUirHeader(res, text.str(), argv[3]);
        // The header goes to a temporary name beside the target first, so a write failure detected
        // below leaves an earlier header untouched. The inner block closes the stream before the
        // rename.
        std::string tmp = std::string(argv[2]) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << header;
            if (!out) {
                std::cerr << argv[2] << ": cannot be written\n";
                return 1;
            }
        }
        if (std::rename(tmp.c_str(), argv[2]) != 0) {
            std::cerr << argv[2] << ": cannot be written\n";
            return 1;
        }
    } catch (const tpx::UirError& e) {
        // The message already starts with the line, so the output reads like panel.uir:12: reason.
        std::cerr << argv[1] << ":" << e.what() << "\n";
        return 1;
    }
    return 0;
}
