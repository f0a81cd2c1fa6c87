// The part-model distribution loaded through the configuration and the distribution object, for the part tests:
// the parts' fields as one text, a counting application and the boxes a test answers.
#pragma once

#include "engine/Distribution.h"
#include "engine/Part.h"

#include "config/PartInfo.h"
#include "config/tests/config_fixture.h"
#include "msi/QVPartList.h"
#include "msi/QVProductList.h"
#include "platform/win32/message_box.h"
#include "testing/distribution_fixture.h"

#include <cstring>
#include <map>
#include <sstream>

namespace part_population {

namespace pm = kovo_testing::part_model;

// Widens character by character without any decoding, which is right for ASCII such as the product
// codes and wrong for anything beyond it.
inline std::wstring Wide(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

// Writes a part's fields in a fixed order, so that a test can compare the whole part with one
// string. Lines for related products, removals, patches, the list of codes and files appear when
// there is something to show; the other lines are written for every part, with empty or zero
// values where nothing was set.
inline std::wstring DescribePart(const CPart& part)
{
    std::wostringstream out;
    out << part.productName << L" code=" << part.productCode << L" id=" << part.productId << L" upgrade="
        << part.upgradeCode << L" package=" << part.packageCode << L" size=" << part.packageSize << L" rollback="
        << part.rollbackCost << L" files=" << part.fileCount << L" version=" << part.productVersion << L" language="
        << part.language << L" update=" << part.updateProductCode << L"," << part.updateProductVersion << L"\n";
    // Flags come out as 0 or 1, since the stream is left without boolalpha.
    out << L"visible=" << part.partOfVisibleProduct << L" ownInstaller=" << part.runsOwnInstaller
        << L" skipDependency=" << part.skipDependencyCode << L" volumes=";
    // Every label is followed by a semicolon, so two labels give "DISK2;DISK3;" and a part without
    // labels ends the line right after "volumes=".
    for (const auto& label : part.volumeLabels)
        out << label << L";";
    out << L"\n";
    for (const auto& related : part.GetRelatedParts())
        out << L"related " << related->productName << L" " << related->productCode << L" " << related->version << L" "
            << related->language << L" " << related->packageCode << (related->exclusive ? L" exclusive" : L"") << L"\n";
    for (const auto& removing : part.GetRemovingParts())
        out << L"removing " << removing->packageCode << L"\n";
    for (const auto& patch : part.GetInstalledPatches())
        out << L"patch " << patch.patchCode << L" " << patch.localPackage << L"\n";
    // The four status modes are written without a separator, so "2330" reads as language 2,
    // version 3, upgrade 3 and fourth mode 0. This stays unambiguous as long as each mode is a
    // single digit.
    out << L"installed=" << part.installedState << L" older=" << part.olderInstalledState << L" status="
        << part.status.languageMode << part.status.versionMode << part.status.upgradeMode << part.status.fourthMode
        << L" recorded=" << part.statusProducts.size() << L"\n";
    // A null list leaves the line out, while an empty one would still print "lists". After
    // ResolveCorePart the list is gone, so a description taken then differs from one taken before.
    if (part.partProductCodes) {
        out << L"lists";
        for (const auto& code : *part.partProductCodes)
            out << L" " << code;
        out << L"\n";
    }
    // The attributes are printed from bit 0 to bit 2, left to right: "110" has bits 0 and 1 set,
    // "001" has bit 2.
    out << L"cache=" << part.productCacheName << L" climb=" << part.corePartClimb << L" attributes="
        << part.cacheAttributes[0] << part.cacheAttributes[1] << part.cacheAttributes[2] << L"\n";
    for (const auto& file : part.partFiles)
        out << L"file " << file.relativePath << L" " << file.size << L" " << file.attributes << L"\n";
    return out.str();
}

// Counts the cancellation requests that population makes.
class CountingApp : public COrlaInstallerApp {
public:
    // Does not call the base class, so the request is counted and has no further effect on the
    // test's application.
    void CancelInstallation() override { ++cancellations; }
    int cancellations = 0;
};

// Builds a distribution on disk, loads it through the configuration and keeps both for the test. A
// test that needs the counting application calls UseCountingApp first, then Load, then
// CaptureBoxes if boxes matter.
class PartPopulation : public ConfigFixture {
protected:
    void TearDown() override
    {
        // The distribution was created from the configuration and is attached to it, so it goes
        // before the base class takes its own members down.
        distribution_.reset();
        // The handler set by CaptureBoxes refers to this fixture and must not outlast it.
        win32::SetMessageBoxHandler({});
        // The two lists are shared by the whole process. Deleting them keeps entries of this test
        // out of the next one.
        delete QVProductList::Instance();
        delete QVPartList::Instance();
        ConfigFixture::TearDown();
    }

    void UseCountingApp(const std::wstring& arguments)
    {
        // The configuration and the old application go first, so that the new pair starts from the
        // new command line.
        config_.reset();
        app_.reset();
        win32::SetProcessCommandLine(L"setup.exe " + arguments);
        auto app = std::make_unique<CountingApp>();
        // Taken before ownership moves to app_, since the local pointer is empty after that.
        // counting_ stays valid for as long as app_ holds this application.
        counting_ = app.get();
        app_ = std::move(app);
        app_->ParseCommandLine(app_->GetCmdLine());
        config_ = std::make_unique<CConfigInfo>();
    }

    // Builds the distribution into C:\dist, seeds the store and loads the configuration and the distribution.
    void Load(bool withComponentCost, const std::string& extraSections = "", const std::string& extraParts = "",
              const std::map<std::string, std::string>& extraProperties = {},
              const std::vector<kovo_testing::IdtTable>& extraTables = {})
    {
        // Extra parts go under [Parts], extra sections to the end of the ini, and extra properties
        // and tables into the merged package.
        WriteCustomDll();
        WriteFile(L"post.exe", "x");
        built_ = kovo_testing::BuildPartModelDistribution(folder_, Host(L"C:\\dist"), withComponentCost);
        // The package is completed before anything reads it, since population below takes its
        // values from these tables and properties.
        if (!extraProperties.empty())
            kovo_testing::AddProperties(built_.merged, extraProperties);
        if (!extraTables.empty())
            kovo_testing::ImportTables(built_.merged, extraTables);
        // The store has to hold its products before the distribution is populated, because the
        // parts' installed states and related products are worked out then.
        kovo_testing::SeedPartModelProducts();
        std::string sections = built_.setupIni;
        // The header "[Parts]" with its line break has 9 characters, so the extra entries land on
        // the line right after it, ahead of the regular parts.
        sections.insert(sections.find("[Parts]\r\n") + 9, extraParts);
        WriteIni(std::string(kMinimalIni) + sections + extraSections);
        EarlyPhases();
        config_->Populate();
        distribution_ = std::make_unique<CDistribution>(*config_);
        // The configuration knows its distribution before the parts are populated in the next
        // line.
        config_->AttachDistribution(distribution_.get());
        distribution_->PopulateFromIniInfo(*config_, nullptr, nullptr);
    }

    // Dereferences the lookup's result, so the code must belong to a part that was loaded.
    CPart& Part(const char* code) { return *distribution_->FindPartByProductCode(Wide(code)); }

    // Answers every box with its default and keeps them as "caption: text".
    std::vector<std::wstring>& CaptureBoxes()
    {
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& box) {
            boxes_.push_back(box.caption + L": " + box.text);
            return IDOK;
        });
        return boxes_;
    }

    kovo_testing::PartModelDistribution built_;
    std::unique_ptr<CDistribution> distribution_;
    // Not owned: it points into app_ and is null until UseCountingApp has run.
    CountingApp* counting_ = nullptr;
    std::vector<std::wstring> boxes_;
};

}  // namespace part_population
