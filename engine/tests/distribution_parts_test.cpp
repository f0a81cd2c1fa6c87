// The realistic distribution's parts read by the part model through the load: the whole log, the record's part
// entries, the maps by product and upgrade code, volume labels from the parts' packages, and an abort that keeps
// the parts added so far.
#include "distribution_test_fixture.h"
#include "engine/Part.h"
#include "msi/QVDistributionInfo.h"

#include <thread>

namespace {

using namespace distribution_tests;

using DistributionParts = DistributionLoad;

// Loads a distribution of three parts, to its end or up to an abort, and reads the result back
// through the log, the lookups, the record and the volumes. Configure prepares config_, and Load
// or PopulateFromIniInfo then fills distribution_ from it, so the order of these calls matters.
// Parts are reached by index, product code or upgrade code, and the tests compare pointers to show
// that these ways lead to the same CPart objects. The codes here have to match those in the
// packages the fixture supplies.
const wchar_t kLoadCodeA[] = L"{D0000000-0000-0000-0000-0000000000A1}";
const wchar_t kLoadCodeB[] = L"{D0000000-0000-0000-0000-0000000000A2}";
const wchar_t kLoadCodeC[] = L"{D0000000-0000-0000-0000-0000000000A3}";
const wchar_t kLoadUpgradeA[] = L"{D0000000-0000-0000-0000-0000000000D1}";
// Shared by parts B and C while A has its own code, so the lookup is tried on a list of two and on
// a list of one.
const wchar_t kLoadUpgradeBC[] = L"{D0000000-0000-0000-0000-0000000000D2}";

TEST_F(DistributionParts, LogsEveryStepOfTheLoadAsTheGoldenLogShows)
{
    StartApp(L"/log C:\\setup.log");
    app_->OpenLog();
    // The clock is fixed before the load starts, so all the lines below carry the same time and
    // the text can be compared whole.
    win32::SetClock(FixedClock());
    Configure();
    Load();
    // Comparing the whole text also catches an added, missing or moved line. The patch lines come
    // after the end of the part step because patches are read once all the parts exist.
    EXPECT_EQ(LogText(),
              "KovoInstaller: Decompressing gfx.cab. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Start: CConfigInfo::Populate. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** End: CConfigInfo::Populate. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Start: Creating the QVDistributionInfo object. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** End: Creating the QVDistributionInfo object. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Start: Calling QVDistributionInfo methods. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** End: Calling QVDistributionInfo methods. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Start: Creating CPart objects. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Entering CPart::Populate for Part A. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CPart::Populate for Part A. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Entering CPart::Populate for Part B. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CPart::Populate for Part B. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Entering CPart::Populate for Part C. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CPart::Populate for Part C. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** End: Creating CPart objects. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Entering CPatch::Populate for Part A Fix 1. Thu Mar 05 09:03:07 2026\r\n"
              "KovoInstaller: ***Progress Info*** Exiting CPatch::Populate for Part A Fix 1. Thu Mar 05 09:03:07 2026\r\n");
}

TEST_F(DistributionParts, PartsAreFoundByProductCodeAndByUpgradeCodeInAddingOrder)
{
    Configure();
    Load();
    // An ASSERT, because the calls below index up to 2 and an index beyond the count throws.
    ASSERT_EQ(distribution_->GetPartCount(), 3u);
    CPart* a = distribution_->FindPartByProductCode(kLoadCodeA);
    CPart* b = distribution_->FindPartByProductCode(kLoadCodeB);
    CPart* c = distribution_->FindPartByProductCode(kLoadCodeC);
    EXPECT_EQ(distribution_->GetPart(0), a);
    EXPECT_EQ(distribution_->GetPart(1), b);
    EXPECT_EQ(distribution_->GetPart(2), c);
    EXPECT_EQ(c->distribution, distribution_.get());
    // C is the third part, so its configuration is the entry with index 2 and not a copy of it.
    EXPECT_EQ(c->configuration, config_->GetPartInfo(2));
    // Valid indexes run from 0 to 2; an index equal to the count already raises.
    EXPECT_THROW(distribution_->GetPart(3), ValueOutOfRange);

    // B and C share an upgrade code: one vector, in adding order.
    EXPECT_EQ(distribution_->GetNextPartByUpgradeCode(kLoadUpgradeBC, 0), b);
    EXPECT_EQ(distribution_->GetNextPartByUpgradeCode(kLoadUpgradeBC, 1), c);
    // Running past the last match gives null, so a caller can count the index up from 0 until null
    // ends the loop: B, C, null.
    EXPECT_EQ(distribution_->GetNextPartByUpgradeCode(kLoadUpgradeBC, 2), nullptr);
    EXPECT_EQ(distribution_->GetNextPartByUpgradeCode(kLoadUpgradeA, 0), a);
    // Codes compare exactly.
    std::wstring lower = kLoadUpgradeA;
    // Position 0 is the brace, so this changes the first letter of the code and nothing else.
    lower[1] = L'd';
    EXPECT_EQ(distribution_->GetNextPartByUpgradeCode(lower, 0), nullptr);
    std::wstring lowerCode = kLoadCodeA;
    lowerCode[1] = L'd';
    // An unknown product code raises, whereas an unknown upgrade code gave null above. Callers
    // have to handle the two differently.
    EXPECT_THROW(distribution_->FindPartByProductCode(lowerCode), ObjectNotFound);

    distribution_->SetPartProperty(kLoadCodeB, L"PARTB_MODE", L"first");
    // The first value given to a property stays; setting the same name again changes nothing and
    // raises nothing.
    distribution_->SetPartProperty(kLoadCodeB, L"PARTB_MODE", L"second");
    EXPECT_EQ(b->ownProperties, (std::map<std::wstring, std::wstring>{{L"PARTB_MODE", L"first"}}));

    // The record's entries carry what the parts read.
    const QVDistributionInfo* record = distribution_->GetDistributionRecord();
    ASSERT_EQ(record->GetPartCount(), 3);
    // The record returns C strings, so STREQ compares their text where EQ would compare addresses.
    EXPECT_STREQ(record->GetPart(1)->GetProductCode(), kLoadCodeB);
    EXPECT_STREQ(record->GetPart(1)->GetPackageCode(), L"{D0000000-0000-0000-0000-0000000000F2}");
    EXPECT_STREQ(record->GetPart(1)->GetProductLanguage(), L"1033");
    EXPECT_STREQ(record->GetPart(1)->GetProductVersion(), L"2.0.0.0");
    EXPECT_STREQ(record->GetPart(1)->GetPartRelativePath(), L"partb.msi");
    EXPECT_EQ(record->GetPart(1)->GetVolume(), 2);
}

TEST_F(DistributionParts, VolumesWithoutLabelsInSetupIniTakeTheFirstLabelOfTheirParts)
{
    // Removing the section takes away the labels but not the volumes, because the parts still name
    // the volume they are on.
    Configure([](std::string& ini) { Replace(ini, "[Volume Labels]\n1=SUITE_CD1\n2=SUITE_CD2\n", ""); });
    Load();
    ASSERT_EQ(distribution_->GetVolumes().size(), 2u);
    EXPECT_EQ(distribution_->GetVolumes()[0].label, L"PARTA_CD");
    // Part B lies on volume 2, so the second volume takes its label from B's package.
    EXPECT_EQ(distribution_->GetVolumes()[1].label, L"PARTB_CD");
}

TEST_F(DistributionParts, AbortFromAnotherThreadKeepsThePartsAddedSoFar)
{
    Configure();
    // The lambda captures nothing; the distribution reaches it through the context pointer, which
    // is the last argument of the call below.
    auto cancelAfterFirstPart = [](void* context, int) {
        auto* distribution = static_cast<CDistribution*>(context);
        // With one part added the abort is signalled from a second thread. Joining that thread
        // before the callback returns ensures the signal is set before the load goes on; without
        // the join, Part B might be added first.
        if (distribution->GetPartCount() == 1)
            std::thread([distribution] { distribution->SignalAbort(); }).join();
    };
    EXPECT_THROW(distribution_->PopulateFromIniInfo(*config_, cancelAfterFirstPart, distribution_.get()),
                 OperationAborted);
    ASSERT_EQ(distribution_->GetPartCount(), 1u);
    EXPECT_EQ(distribution_->GetPart(0)->productName, L"Part A");
    // The code lookup, the index and the record agree on the one part, so the abort leaves no
    // half-added entry.
    EXPECT_EQ(distribution_->FindPartByProductCode(kLoadCodeA), distribution_->GetPart(0));
    EXPECT_EQ(distribution_->GetDistributionRecord()->GetPartCount(), 1);
    // Volumes are filled after the parts, which can supply their labels, so an abort among the
    // parts leaves the list empty.
    EXPECT_TRUE(distribution_->GetVolumes().empty());
}

}  // namespace
