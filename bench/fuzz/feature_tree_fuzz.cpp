// Fuzzing harness for the feature model's readers of the merged package: mutated bytes become the rows of the
// Feature and QVFeatureProduct tables of a real package (one line a row, fields split at tabs: key, parent,
// display, level, product), which the feature tree then reads and applies an install level to; the first
// line's fields also go to a dependency row as version range and languages.
// Run by hand under the sanitizers: feature_tree_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "engine/DependencyRows.h"
#include "engine/Distribution.h"
#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "msi/MsiSession.h"
#include "msi/MsiView.h"
#include "msi/QVInstallerError.h"
#include "platform/win32/host_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const wchar_t kFuzzPart[] = L"{FC000000-0000-0000-0000-000000000001}";

std::vector<std::vector<std::wstring>> SplitRows(const kovo_fuzz::Bytes& input)
{
    auto rows = kovo_fuzz::SplitTabRows(input);
    for (auto& row : rows)
        row.resize(5);
    return rows;
}

bool BuildFuzzPackage(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "src" / "seed.txt") << "seed\n";
    std::ofstream(dir / "fuzz.wxs") <<
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        " <Product Id=\"{FC000000-0000-0000-0000-100000000000}\" Name=\"TreeFuzz\" Language=\"1033\" Version=\"1.0.0\""
        " Manufacturer=\"Kovo\" UpgradeCode=\"{FC000000-0000-0000-0000-200000000000}\">\n"
        "  <Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
        "  <Media Id=\"1\" Cabinet=\"f.cab\" EmbedCab=\"yes\"/>\n"
        "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"INSTALLDIR\" Name=\"Fuzz\">\n"
        "   <Component Id=\"Seed\" Guid=\"{FC000000-0000-0000-0000-300000000000}\"><File Id=\"seed\" Name=\"seed.txt\" Source=\"src/seed.txt\"/></Component>\n"
        "  </Directory></Directory>\n"
        "  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"Seed\"/></Feature>\n"
        " </Product>\n</Wix>\n";
    std::ofstream(dir / "QVFeatureProduct.idt", std::ios::binary)
        << "Feature_\tProductCode\r\ns38\ts38\r\nQVFeatureProduct\tFeature_\r\n";
    return std::system(("cd '" + dir.string() + "' && wixl -o fuzz.msi fuzz.wxs && msibuild fuzz.msi -i QVFeatureProduct.idt")
                           .c_str()) == 0;
}

void FuzzOnce(const std::filesystem::path& dir, const kovo_fuzz::Bytes& input)
{
    const auto rows = SplitRows(input);
    const CQvDependencyRow dependency(L"{U}", L"", {}, rows[0][0], rows[0][1], rows[0][2], 0x700, L"F", nullptr, L"");
    dependency.Matches(L"{U}", rows[0][3], 1033);

    std::filesystem::copy_file(dir / "fuzz.msi", dir / "work.msi", std::filesystem::copy_options::overwrite_existing);
    const std::wstring package = win32::FromHostPath((dir / "work.msi").string());
    {
        MsiSmartPtr<MsiDatabase> database = MsiDatabase::Open(package.c_str(), MSIDBOPEN_TRANSACT);
        for (const auto& row : rows) {
            MsiSmartPtr<MsiRecord> values = MsiRecord::Create(4);
            values->SetString(1, row[0].c_str());
            values->SetString(2, row[1].c_str());
            values->SetInteger(3, static_cast<int>(std::wcstol(row[2].c_str(), nullptr, 10)));
            values->SetInteger(4, static_cast<int>(std::wcstol(row[3].c_str(), nullptr, 10)));
            try {
                database->ExecuteQuery(L"INSERT INTO `Feature` (`Feature`, `Feature_Parent`, `Display`, `Level`, "
                                       L"`Attributes`) VALUES (?, ?, ?, ?, 0)",
                                       values);
                if (!row[4].empty()) {
                    MsiSmartPtr<MsiRecord> link = MsiRecord::Create(2);
                    link->SetString(1, row[0].c_str());
                    link->SetString(2, row[4] == L"p" ? kFuzzPart : row[4].c_str());
                    database->ExecuteQuery(L"INSERT INTO `QVFeatureProduct` (`Feature_`, `ProductCode`) VALUES (?, ?)", link);
                }
            } catch (const MsiInstallerError&) {
                // A row the database refuses is simply not there.
            }
        }
        database->Commit();
    }
    CConfigInfo config;
    CDistribution distribution(config);
    auto* part = new CPart();
    part->productCode = kFuzzPart;
    distribution.AdoptPart(part);
    std::vector<CQvDependencyRow> placeholderRows;
    CFeatureTree tree(distribution, placeholderRows);
    try {
        tree.Populate(MsiSession::OpenPackage(package.c_str()));
        if (CFeature* root = tree.GetRoot()) {
            root->ApplyInstallLevel(3);
            root->SetState(3, true, nullptr, nullptr);
            for (CFeature* node = root; node != nullptr; node = node->GetNextInTree()) {
                int reason = 0;
                node->IsUnavailable(&reason);
                node->HasUnavailableDependent();
            }
        }
    } catch (const QVInstallerError::IInstallerError&) {
        // Unknown product codes, trees that are not trees: refused, as they should be.
    } catch (const MsiInstallerError&) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("feature-tree-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "machine" / "drive_c");
    ::setenv("SETUP_MACHINE_ROOT", (dir / "machine").c_str(), 1);
    // The package lies on the host drive beside the machine, which the machine may change only with its owner's leave.
    std::ofstream(dir / "machine" / "drives") << "Z+=/\n";
    if (!BuildFuzzPackage(dir)) {
        std::fprintf(stderr, "feature_tree_fuzz: could not build the package\n");
        return 1;
    }
    std::vector<kovo_fuzz::Bytes> seeds;
    for (const std::string& seed : {std::string("1.0\t2.0\t1033, 1031\t1.5\np\tMain\t3\t1\tp\nq\tp\t2\t0\tp\nr\tq\t1\t5\tp"),
                                   std::string("x\ty\t1\t1\ny\tx\t1\t1\nz\tz\t1\t1"),
                                   std::string("a'b\t\t1\t1\t{UNKNOWN}\nc\ta'b\t-5\t70000\tp")})
        seeds.emplace_back(seed.begin(), seed.end());
    kovo_fuzz::RunMutationLoop("feature_tree_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const kovo_fuzz::Bytes& input) { FuzzOnce(dir, input); });
    std::filesystem::remove_all(dir);
    return 0;
}
