// The distribution that the install benchmarks share: by default 8 parts with 4,000 files in all (wixl packages
// built at run time, 500 files each in ten folders under Program Files\\Bench\\P<p>, 25 registry values per part)
// and a merged package carrying every table the engine reads of the parts, so that a run logs no error. Other
// shapes (one part of 4,000 files, four of 1,000) are the same packages with other counts.
#pragma once

#include "bench/bench_support.h"
#include "bench/distribution_bench_support.h"

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

// Writes WiX sources and table archives, has wixl and msibuild turn them into packages, and lays
// the results out in one folder. BuildSuiteDistribution is the way in: it builds and copies each
// part, then the merged package, and writes the ini and id files last, giving up with false at the
// first build that fails. What ties the pieces together is InstallBenchCode: the product code
// compiled into a part package is computed again for the merged tables and for the ini, so these
// places must keep using the same kind and number.
constexpr int kParts = 8;
constexpr int kFilesPerPart = 500;
// The file count of a part must be a multiple of this. The folder loop writes filesPerPart / 10
// files per folder, while the ComponentRef loop counts up to filesPerPart, so only then does each
// reference have its component. 500 files give 50 per folder, 4,000 give 400.
constexpr int kFoldersPerPart = 10;
constexpr int kRegistryValuesPerPart = 25;
constexpr int kFileBytes = 2 * 1024;

namespace fs = std::filesystem;

// How many parts, and how many files each holds.
struct SuiteShape {
    int parts = kParts;
    int filesPerPart = kFilesPerPart;
    size_t fileBytes = kFileBytes;
    bool noise = false;  // bytes that do not compress, so that the cabinet is as large as the files
};

// Bytes that deflate cannot shrink.
inline std::string NoiseBytes(uint32_t seed, size_t size)
{
    // The loop fills whole four-byte words, so with a size that is no multiple of four the last
    // one to three bytes stay zero. 2,048 bytes take 512 words.
    std::string bytes(size, '\0');
    // Xorshift never leaves a state of zero, so the seed must not equal this constant. The seeds
    // used for the default shape stay far below it: the last one is 3999 * 7919 + 1 = 31,668,082.
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        std::memcpy(&bytes[i], &x, 4);
    }
    return bytes;
}

inline std::string InstallBenchCode(int kind, int number)
{
    // The kind fills the first group and the number the last, both as decimal digits, which are
    // valid hex too: (1, 3) gives {DB000001-0000-4000-8000-000000000003}. That is 38 characters,
    // the width of the s38 columns in the merged tables. The kinds keep codes apart: 1 product, 2
    // package, 3 upgrade, 7 to 9 the merged package, and 10 + p the components of part p, which
    // therefore never meet the lower ones.
    char code[48];
    std::snprintf(code, sizeof code, "{DB%06d-0000-4000-8000-%012d}", kind, number);
    return code;
}

// Part p: feature P<p> with one component of one file each under Program Files\Bench\P<p>\d0..d9.
inline bool BuildSuitePartPackage(const fs::path& work, int p, SuiteShape shape = {})
{
    const int filesPerPart = shape.filesPerPart;
    const std::string name = "part" + std::to_string(p);
    const fs::path src = work / name;
    fs::create_directories(src);
    std::ostringstream wxs;
    wxs << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           " <Product Id=\"" << InstallBenchCode(1, p) << "\" Name=\"Bench Part " << p
        << "\" Language=\"1033\" Version=\"1.0.0\" Manufacturer=\"Kovo\" UpgradeCode=\"" << InstallBenchCode(3, p)
        << "\">\n"
           "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
           "  <Media Id=\"1\" Cabinet=\"p.cab\" EmbedCab=\"yes\"/>\n"
           "  <Property Id=\"ALLUSERS\" Value=\"1\"/>\n"
           "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">"
           "<Directory Id=\"BENCHDIR\" Name=\"Bench\"><Directory Id=\"PARTDIR\" Name=\"P" << p << "\">\n";
    // Runs on across the folders, so that component, file and source names are unique within the
    // part: with 50 files per folder, d1 starts at f050.txt.
    int file = 0;
    for (int d = 0; d < kFoldersPerPart; ++d) {
        wxs << "   <Directory Id=\"D" << d << "\" Name=\"d" << d << "\">\n";
        for (int i = 0; i < filesPerPart / kFoldersPerPart; ++i, ++file) {
            char fileName[32];
            std::snprintf(fileName, sizeof fileName, "f%03d.txt", file);
            // Numbers the files through the whole distribution, so no two parts share contents.
            // The product is computed as int before the cast, which holds up to a file index of
            // 271,181.
            const uint32_t seed = static_cast<uint32_t>((p * filesPerPart + file) * 7919 + 1);
            std::ofstream(src / fileName, std::ios::binary)
                << (shape.noise ? NoiseBytes(seed, shape.fileBytes) : ProgramFileText(seed, shape.fileBytes));
            // The source path is relative to the work folder because BuildWithWixl changes into
            // that folder before it calls wixl.
            wxs << "    <Component Id=\"c" << file << "\" Guid=\"" << InstallBenchCode(10 + p, file) << "\">"
                << "<File Id=\"f" << file << "\" Name=\"" << fileName << "\" Source=\"" << name << "/" << fileName
                << "\" KeyPath=\"yes\"/>";
            // Only the first 25 files carry a registry value; at 50 files per folder they all lie
            // in d0. The value is formatted text: [D0] is replaced at install time by the folder's
            // path, so the stored string depends on where the part goes.
            if (file < kRegistryValuesPerPart)
                wxs << "<RegistryValue Root=\"HKLM\" Key=\"Software\\Kovo\\Bench\\P" << p << "\" Name=\"v" << file
                    << "\" Value=\"[D" << d << "]" << fileName << "\" Type=\"string\"/>";
            wxs << "</Component>\n";
        }
        wxs << "   </Directory>\n";
    }
    wxs << "  </Directory></Directory></Directory></Directory>\n  <Feature Id=\"P" << p << "\" Level=\"1\">\n";
    for (int i = 0; i < filesPerPart; ++i)
        wxs << "   <ComponentRef Id=\"c" << i << "\"/>\n";
    wxs << "  </Feature>\n </Product>\n</Wix>\n";
    // The stream is a temporary, closed at the end of this statement, so the source is complete on
    // disk when wixl opens it.
    std::ofstream(work / (name + ".wxs")) << wxs.str();
    return BuildWithWixl(work, name);
}

// The merged package: a wixl seed with the features P0..P7 tied to their parts, all on the first volume.
inline bool BuildSuiteMergedPackage(const fs::path& work, SuiteShape shape = {})
{
    fs::create_directories(work / "merged");
    std::ofstream(work / "merged" / "seed.txt") << "seed\n";
    // The one seed file and its feature give wixl a complete product to build. The Feature table
    // imported below replaces the one made here, leaving P0, P1 and so on as the features.
    std::ofstream(work / "merged.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"" << InstallBenchCode(7, 0) << "\" Name=\"Bench Suite\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"" << InstallBenchCode(9, 0) << "\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"m.cab\" EmbedCab=\"yes\"/>\n"
        "  <Property Id=\"OrlaBuilderVersion\" Value=\"5.2.0\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\"><Directory Id=\"INSTALLDIR\" Name=\"Suite\">\n"
        "   <Component Id=\"Seed\" Guid=\"" << InstallBenchCode(8, 0) << "\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"merged/seed.txt\"/></Component>\n"
        "  </Directory></Directory></Directory>\n"
        "  <Feature Id=\"Seed\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    // The package must exist before the import, which changes it in place.
    if (!BuildWithWixl(work, "merged"))
        return false;
    std::ofstream features(work / "Feature.idt", std::ios::binary);
    std::ofstream products(work / "QVFeatureProduct.idt", std::ios::binary);
    std::ofstream summary(work / "QVSummaryProduct.idt", std::ios::binary);
    std::ofstream costs(work / "QVComponentCost.idt", std::ios::binary);
    std::ofstream media(work / "QVMediaProduct.idt", std::ios::binary);
    // No part upgrades another product, but the engine reads each part's upgrade rows.
    std::ofstream upgrades(work / "QVUpgradeProduct.idt", std::ios::binary);
    // Each archive opens with three lines: column names, column types, then the table name with
    // its key columns. In the types a capital letter allows null and the digits give the width.
    // This table gets no rows, and neither do the media and cost tables.
    upgrades << "ProductCode\tUpgradeCode_\tVersionMin_\tVersionMax_\tLanguage_\tAttributes_\tActionProperty\tRemove\t"
                "PreventsInstall\r\ns38\ts38\tS20\tS20\tS255\tI4\tS72\tS255\tI2\r\n"
                "QVUpgradeProduct\tProductCode\tUpgradeCode_\r\n";
    media << "ProductCode\tVolumeLabel\r\ns38\ts72\r\nQVMediaProduct\tProductCode\tVolumeLabel\r\n";
    features << "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\r\n"
                "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\r\nFeature\tFeature\r\n";
    products << "Feature_\tProductCode\r\ns38\ts38\r\nQVFeatureProduct\tFeature_\r\n";
    summary << "ProductCode\tPackageCode\tProductLanguage\tProductVersion\tProductName\tUpgradeCode\tUniquifier\t"
               "MSISize\tRollBackCostIn4KB\tNumberFiles\r\n"
               "s38\ts38\tS255\ts32\tL255\tS38\tS32\tI4\tI4\tI4\r\nQVSummaryProduct\tProductCode\r\n";
    costs << "Component_\tFileCostsIn4KB\tRegCosts\tNumFiles\r\ns72\tI4\tI4\tI4\r\nQVComponentCost\tComponent_\r\n";
    for (int p = 0; p < shape.parts; ++p) {
        const std::string code = InstallBenchCode(1, p);
        // The empty fields are the parent, the description and the directory, so each part is a
        // top-level feature. Display runs 2, 4, 6: it sets the order in the tree, and an even
        // number shows the feature collapsed.
        features << "P" << p << "\t\tBench Part " << p << "\t\t" << 2 * (p + 1) << "\t1\t\t0\r\n";
        products << "P" << p << "\t" << code << "\r\n";
        // The fields must follow the header's ten columns. Uniquifier and RollBackCostIn4KB stay
        // empty, and the size is a fixed 4096 whatever the shape; only the file count follows it.
        summary << code << "\t" << InstallBenchCode(2, p) << "\tIntel;1033\t1.0.0\tBench Part " << p << "\t"
                << InstallBenchCode(3, p) << "\t\t4096\t\t" << shape.filesPerPart << "\r\n";
    }
    // msibuild is another process and sees only what has been flushed, so all six archives are
    // closed before the import.
    for (auto* stream : {&features, &products, &summary, &costs, &media, &upgrades})
        stream->close();
    return ImportTables(work, "merged.msi",
                               {"Feature.idt", "QVFeatureProduct.idt", "QVSummaryProduct.idt", "QVComponentCost.idt",
                                "QVMediaProduct.idt", "QVUpgradeProduct.idt"});
}

// The distribution folder, copied into each fresh machine root.
inline bool BuildSuiteDistribution(const fs::path& dist, const fs::path& work, const char* bench, SuiteShape shape = {})
{
    fs::create_directories(dist);
    for (int p = 0; p < shape.parts; ++p) {
        const std::string name = "part" + std::to_string(p);
        if (!BuildSuitePartPackage(work, p, shape))
            return false;
        // copy_file throws when the target exists, so the distribution folder must not hold
        // packages from an earlier build.
        fs::copy_file(work / (name + ".msi"), dist / (name + ".msi"));
    }
    if (!BuildSuiteMergedPackage(work, shape))
        return false;
    fs::copy_file(work / "merged.msi", dist / "merged.msi");
    // The callback supplies the lines for part p; the path is the bare file name, as the packages
    // lie directly in the distribution folder.
    const std::string ini = DistributionIni(shape.parts, "1=BENCH_CD1\n", [](int p) {
        return "Path=part" + std::to_string(p) + ".msi\nProductCode=" + InstallBenchCode(1, p) + "\n";
    });
    std::ofstream(dist / "qvdist.id") << "[Volume Id]\nDistributionGUID={11111111-2222-3333-4444-555555555555}\n"
                                         "DistributionVersion=1.2.3.4\nDistributionType=Bench\n"
                                         "DistributionLanguage=1033\nVolume=1\n";
    return WriteDistributionFiles(dist, bench, "Install Bench", ini);
}

}  // namespace bench
