/*
 * Keeps the process-wide map from page number to wizard page and answers questions about page
 * order, permitted UI modes and configuration records. A static object at the end fills the map
 * through RegisterDialog, the same entry point other callers use. Because the map is sorted by
 * page number, its order is also the order in which GetNextDialogState walks the wizard. Creating
 * a record goes from the page number to its entry, and from there to the entry's factory, which
 * receives the entry's section name.
 */
#include "config/PageRegistry.h"

#include "app/InstallerErrors.h"
#include "config/DialogInfo.h"
#include "config/EndPage.h"
#include "config/LicensePages.h"
#include "config/PageSettings.h"

#include <map>
#include <string>

namespace {

using PageMap = std::map<int, PageRegistry::Entry>;

// Null until the first registration and again after the last page leaves.
PageMap* registeredPages = nullptr;

// Separates two failures for its callers: no map at all raises UninitializedObject, while a map
// without this page raises ValueOutOfRange. A returned iterator therefore always points at an
// entry.
PageMap::const_iterator RequirePage(int page)
{
    if (!registeredPages)
        throw UninitializedObject(__FILE__, __LINE__, typeid(PageMap), L"M_DialogInfoMap",
                                  L"Object '%2' of type %1 has not been initialized.");
    auto it = registeredPages->find(page);
    if (it == registeredPages->end())
        throw ValueOutOfRange(__FILE__, __LINE__, L"id", page, L"%1=%2");
    return it;
}

template <typename Record>
class PageRecordFactory : public CConfigInfo::IDialogConfigFactory {
public:
    // The record comes from plain new and is handed over as a raw pointer, so the caller has to
    // take ownership.
    CConfigInfo::DialogInfo* Create(CConfigInfo* config, const wchar_t* section) const override
    {
        return new Record(config, section);
    }
};
using PlainDialogInfoFactory = PageRecordFactory<CConfigInfo::DialogInfo>;

// The program's pages, registered before the entry code runs.
struct ProgramPages {
    ProgramPages()
    {
        // Static because the registry stores the factory's address, which must outlive this
        // constructor.
        static const PlainDialogInfoFactory plain;
        struct Row {
            int page;
            const wchar_t* section;
            uint32_t mask;
        };
        // Numbers need not be consecutive: 3 has no row, so the page after 2 is 4.
        static const Row rows[] = {
            {1, L"Welcome", 0x27},          {2, L"UserInfo", 0x04},     {4, L"FeatureInfo1", 0x04},
            {5, L"SingleDirectory", 0x04},  {6, L"InstallationType", 0x04}, {7, L"FeatureTree", 0x14},
            {8, L"FeatureInfo", 0x14},      {9, L"PhoneHome", 0x14},    {10, L"License", 0x14},
            {11, L"License2", 0x14},        {12, L"License2", 0x14},    {13, L"QVCertificate", 0x04},
            {14, L"WinFastStartup", 0x04},  {15, L"ConfirmStart", 0x14}, {16, L"Progress", 0x3f},
            {17, L"EndExecute", 0x3d},      {18, L"End", 0x04},
        };
        for (const Row& row : rows)
            PageRegistry::RegisterDialog(row.page, nullptr, row.mask, row.section, ConfigFactoryOf(row.page, plain));
    }
    static const CConfigInfo::IDialogConfigFactory* ConfigFactoryOf(int page,
                                                                     const CConfigInfo::IDialogConfigFactory& plain);
};

}  // namespace

void PageRegistry::RegisterDialog(int page, INestedInstallerDialogFactory* pageFactory, uint32_t mask,
                                  const wchar_t* section, const CConfigInfo::IDialogConfigFactory* configFactory)
{
    if (!registeredPages)
        registeredPages = new PageMap;
    // Entry holds the section and factory pointers, not copies, so both must live as long as the
    // registration. emplace does nothing when the page is already present.
    registeredPages->emplace(page, Entry{pageFactory, section, configFactory, mask});
}

// For a page that is not registered, configFactory keeps whatever the caller put in it.
void PageRegistry::UnregisterDialog(int page, const CConfigInfo::IDialogConfigFactory*& configFactory)
{
    if (!registeredPages)
        return;
    auto it = registeredPages->find(page);
    if (it == registeredPages->end())
        return;
    // Must be read before the erase, which destroys the entry.
    configFactory = it->second.configFactory;
    registeredPages->erase(it);
    if (registeredPages->empty()) {
        delete registeredPages;
        registeredPages = nullptr;
    }
}

int PageRegistry::GetNextDialogState(int page)
{
    if (!registeredPages || registeredPages->empty())
        return 0;
    // 0 doubles as the start and the end of the walk, so it must not be used as a page number.
    // With the program's pages, 0 gives 1, 2 gives 4 and 18 gives 0.
    if (page == 0)
        return registeredPages->begin()->first;
    auto it = registeredPages->find(page);
    if (it == registeredPages->end())
        throw ValueOutOfRange(__FILE__, __LINE__, L"current", page, L"%1=%2");
    ++it;
    return it == registeredPages->end() ? 0 : it->first;
}

CConfigInfo::DialogInfo* PageRegistry::CreateDialogInfo(int page, CConfigInfo* config)
{
    const Entry& entry = RequirePage(page)->second;
    return entry.configFactory->Create(config, entry.section);
}

bool PageRegistry::IsDialogAllowedInMode(int page, uint32_t mode)
{
    // One common bit is enough: mask 0x14 admits mode 0x10, while mask 0x04 does not.
    return (RequirePage(page)->second.mask & mode) != 0;
}

// The pointer stays valid while other pages come and go, since map entries do not move, but dies
// with its own page's removal.
const PageRegistry::Entry* PageRegistry::Find(int page)
{
    if (!registeredPages)
        return nullptr;
    auto it = registeredPages->find(page);
    return it == registeredPages->end() ? nullptr : &it->second;
}

const CConfigInfo::IDialogConfigFactory* ProgramPages::ConfigFactoryOf(int page, const CConfigInfo::IDialogConfigFactory& plain)
{
    // These factories hold no data, so one static instance of each serves for the whole run, and
    // pages 10, 11 and 12 can share one.
    static const PageRecordFactory<CConfigInfo::WelcomeDialogInfo> welcome;
    static const PageRecordFactory<CConfigInfo::UserInfoDialogInfo> userInfo;
    static const PageRecordFactory<CConfigInfo::SingleDirectoryDialogInfo> singleDirectory;
    static const PageRecordFactory<CConfigInfo::InstallTypeDialogInfo> installType;
    static const PageRecordFactory<CConfigInfo::WinFastStartupDialogInfo> winFastStartup;
    static const PageRecordFactory<CConfigInfo::LicenseDialogInfo> license;
    static const PageRecordFactory<CConfigInfo::EndDialogInfo> end;
    switch (page) {
    case 1:
        return &welcome;
    case 2:
        return &userInfo;
    case 5:
        return &singleDirectory;
    case 6:
        return &installType;
    case 10:
    case 11:
    case 12:
        return &license;
    case 14:
        return &winFastStartup;
    case 18:
        return &end;
    default:
        return &plain;
    }
}

// registeredPages is a constant-initialized null pointer, so it is ready before this constructor
// runs, whatever the order of static objects across source files.
static const ProgramPages programPages;
