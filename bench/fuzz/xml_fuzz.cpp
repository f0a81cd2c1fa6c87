// Fuzzing harness of the XML reader: mutated documents are loaded (with and without the summary schema), read
// through their items and saved again. Every refusal must be a toolbox error; a crash or a sanitizer report
// is a fault. Run by hand under the sanitizer build: xml_fuzz --seconds 600 [--seed N]; xml_fuzz --replay FILE...
// feeds kept inputs again.
#include "bench/fuzz/mutation_loop.h"

#include "platform/win32/host_path.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/XmlFile.h"
#include "toolbox/XmlFileItem.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using KovoToolbox::KovoOutput;
using KovoToolbox::XmlFile;
using KovoToolbox::XmlFileItem;

std::vector<kovo_fuzz::Bytes> XmlSeeds()
{
    const std::vector<std::string> texts = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<summary xmlns=\"ReZezuvadori\">\n"
        "<installEvent returnCode=\"0\" timeStamp=\"Mon Dec 14 12:00:00 2026\"><distribution>d</distribution>"
        "<fileName>x.xml</fileName></installEvent></summary>\n",
        "<!DOCTYPE r [<!ENTITY who \"the installer\"><!ENTITY two \"&who; &who;\">"
        "<!ATTLIST r kind CDATA \"plain\">]>\n<r a=\"&two;\"><!-- c --><v>by &two;</v><![CDATA[<raw>]]></r>\n",
        "<a><b><c><d><e><f><g x='1' y=\"&lt;&amp;&#65;&#x1F600;\"/></f></e></d></c></b></a>",
        "<?xml version=\"1.1\"?><p:r xmlns:p=\"urn:p\" p:q=\"v\"><?pi data?><p:s>t</p:s>\n\t<p:s/></p:r>",
        "<!DOCTYPE r SYSTEM \"outside.dtd\" [<!ENTITY x SYSTEM \"secret.txt\"><!ENTITY % p \"<!ENTITY y 'z'>\">%p;]>"
        "<r>&x;&y;</r>",
        "<!DOCTYPE r [<!ENTITY a \"xy\"><!ENTITY b \"&a;&a;&a;\"><!ATTLIST r d CDATA \"&b;&b;\">]><r><s>&b;</s></r>",
    };
    std::vector<kovo_fuzz::Bytes> seeds;
    for (const std::string& text : texts)
        seeds.emplace_back(text.begin(), text.end());
    // The same summary as UTF-16LE with a byte-order mark, as the toolbox writes its files.
    const std::u16string wide = u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><summary><e n=\"1\">t</e></summary>";
    kovo_fuzz::Bytes utf16;
    for (char16_t unit : wide) {
        utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    seeds.push_back(utf16);
    return seeds;
}

// Reads what a loaded document offers: every child's name, value and attributes, two levels down.
void ReadItems(XmlFileItem& item, int levels)
{
    std::wstring text;
    item.GetName(text);
    item.GetValue(text);
    item.HasAttribute(L"returnCode", text);
    if (levels == 0)
        return;
    std::vector<XmlFileItem> children;
    for (const wchar_t* name : {L"installEvent", L"v", L"e", L"b"})
        if (item.GetItems(name, children, 0, -1) > 0)
            for (XmlFileItem& child : children)
                ReadItems(child, levels - 1);
}

}  // namespace

int main(int argc, char** argv)
{
    const kovo_fuzz::LoopOptions options = kovo_fuzz::ParseLoopOptions(argc, argv);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kovo-xml-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "machine" / "drive_c");
    setenv("SETUP_MACHINE_ROOT", (folder / "machine").c_str(), 1);
    std::filesystem::copy_file(std::filesystem::path(KOVO_SOURCE_DIR) / "toolbox/tests/data/xml/summary-ns.xsd",
                               folder / "summary.xsd");
    kovo_fuzz::WriteBytes((folder / "secret.txt").string(), {'s'});
    KovoOutput::SetLoggingMode(KovoToolbox::QueueUserLogMessages);

    const std::wstring input = win32::FromHostPath(folder / "input.xml");
    const std::wstring output = win32::FromHostPath(folder / "output.xml");
    const std::wstring schema = win32::FromHostPath(folder / "summary.xsd");
    std::uint64_t loaded = 0;
    std::uint64_t refused = 0;
    auto target = [&](const kovo_fuzz::Bytes& bytes) {
        kovo_fuzz::WriteBytes((folder / "input.xml").string(), bytes);
        for (bool validate : {false, true}) {
            try {
                XmlFile file;
                file.Load(input.c_str(), validate ? schema.c_str() : nullptr, true);
                ++loaded;
                file.root.GetRawValue();
                ReadItems(file.root, 2);
                file.Save(output.c_str());
            } catch (...) {
                ++refused;
                KovoOutput::HandleCurrentException();
            }
            KovoOutput::ClearUserLog();
            KovoOutput::ClearErrorReports();
        }
    };
    // With "--leak-check 1" every input is followed by a leak check, and the first input that leaks is kept.
    [[maybe_unused]] bool leakCheck = false;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--leak-check") == 0) leakCheck = std::atoi(argv[i + 1]) != 0;
    auto checked = [&](const kovo_fuzz::Bytes& bytes) {
        target(bytes);
#ifdef __SANITIZE_ADDRESS__
        if (leakCheck && __lsan_do_recoverable_leak_check() != 0) {
            kovo_fuzz::WriteBytes("xml_fuzz-leak.bin", bytes);
            std::fprintf(stderr, "xml_fuzz: the input kept in xml_fuzz-leak.bin leaks\n");
            std::_Exit(1);
        }
#endif
    };
    std::uint64_t tried = 0;
    if (argc > 2 && std::string(argv[1]) == "--replay") {
        // Inputs kept from an earlier run, one file each.
        for (int i = 2; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i, ++tried)
            checked(kovo_fuzz::ReadBytes(argv[i]));
    } else {
        tried = kovo_fuzz::RunMutationLoop("xml_fuzz", XmlSeeds(), options, checked);
    }
    std::printf("xml_fuzz: %llu inputs, %llu loads, %llu refusals\n", static_cast<unsigned long long>(tried),
                static_cast<unsigned long long>(loaded), static_cast<unsigned long long>(refused));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
