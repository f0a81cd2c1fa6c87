/*
 * Tests KovoInstallerSettings against a real settings.xml under the test folder, where
 * machine/drive_c stands for the C: drive. The fixture writes raw file content for the object to
 * read, and reads back what the object saved through XmlFile and XmlFileItem, so getters and
 * setters are checked from both sides. Two defaults run through the tests: 3 for the cached
 * product count and false for the caching switch, given when a value is not set and also once the
 * object is unusable. Errors do not reach the caller as exceptions; they show in IsUsable and in
 * the user log.
 */
#include "channel_fixture.h"

#include "platform/win32/registry.h"
#include "platform/win32/winerror.h"
#include "toolbox/KovoInstallerSettings.h"
#include "toolbox/XmlInitialization.h"

#include <xercesc/dom/DOMElement.hpp>

using kovo_toolbox_testing::ChannelTest;

namespace {

class InstallerSettings : public ChannelTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because folder_ is used on the next line. Only ProgramData
        // is made here, not RVK below it, so a test can tell whether the object created its own
        // folders.
        ChannelTest::SetUp();
        std::filesystem::create_directories(folder_ / "machine" / "drive_c" / "ProgramData");
    }

    std::filesystem::path SettingsFile() const
    {
        return folder_ / "machine" / "drive_c" / "ProgramData" / "RVK" / "KovoInstaller" / "settings.xml";
    }

    void WriteSettings(const std::string& xml)
    {
        std::filesystem::create_directories(SettingsFile().parent_path());
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before a settings object opens the file. Existing content is replaced, which lets one
        // test write several files in turn.
        std::ofstream(SettingsFile(), std::ios::binary) << xml;
    }

    static std::string Xml(const std::string& children)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KovoInstallerSettings>" + children +
               "</KovoInstallerSettings>\n";
    }

    // The saved document as XML reads it back: the root's name and its children's names and texts in order.
    std::vector<std::wstring> SavedContent() const
    {
        // FF FE is the little-endian byte order mark: the object saves UTF-16 even though the
        // tests write their own input as UTF-8. A mismatch is only recorded, and the parse below
        // still runs.
        EXPECT_EQ(FileBytes(SettingsFile()).substr(0, 2), std::string("\xFF\xFE", 2));  // UTF-16
        KovoToolbox::XmlFile file;
        file.Load(win32::FromHostPath(SettingsFile()).c_str());
        std::wstring name;
        file.root.GetName(name);
        std::vector<std::wstring> content = {name};
        // Only element children are visited, so white space between them does not show. A child
        // added a second time instead of reused would appear twice in the result.
        for (xercesc::DOMElement* child = file.root.GetElement()->getFirstElementChild(); child;
             child = child->getNextElementSibling()) {
            KovoToolbox::XmlFileItem item;
            item.SetFile(&file);
            item.SetElement(child);
            std::wstring text;
            item.GetName(name);
            item.GetValue(text);
            content.push_back(name + L"=" + text);
        }
        return content;
    }

    // The Windows form of the folder that SettingsFile spells out as a host path.
    const std::wstring kFolder = L"C:\\ProgramData";
};

}  // namespace

TEST_F(InstallerSettings, AnEmptyFolderGivesAnUnusableObjectThatWritesNothing)
{
    KovoInstallerSettings settings(L"");
    EXPECT_FALSE(settings.IsUsable());
    EXPECT_EQ(settings.GetCacheProductsAtInstall(), 3u);
    EXPECT_FALSE(settings.GetCachingDefaultsEnabled());
    // Setters on an unusable object return quietly, and the empty log below shows that an empty
    // folder is not reported as an error.
    settings.SetCacheProductsAtInstall(2);
    settings.SetCachingDefaultsEnabled(true);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "machine" / "drive_c" / "RVK"));
    EXPECT_TRUE(DrainUserLog().empty());
}

TEST_F(InstallerSettings, SettersCreateTheFileAndReuseTheirChild)
{
    KovoInstallerSettings settings(kFolder);
    ASSERT_TRUE(settings.IsUsable());
    EXPECT_EQ(std::wstring(settings.GetPath().GetString()), L"C:\\ProgramData\\RVK\\KovoInstaller\\settings.xml");
    EXPECT_EQ(settings.GetCacheProductsAtInstall(), 3u);  // no file yet: not set, and no error
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    settings.SetCacheProductsAtInstall(2);
    EXPECT_EQ(SavedContent(), (std::vector<std::wstring>{L"KovoInstallerSettings", L"cacheProductsAtInstall=2"}));
    // The new value replaces the old one in the same element: 2 becomes 1, the list still has one
    // cacheProductsAtInstall, and the switch is added after it.
    settings.SetCacheProductsAtInstall(1);
    settings.SetCachingDefaultsEnabled(true);
    EXPECT_EQ(SavedContent(), (std::vector<std::wstring>{L"KovoInstallerSettings", L"cacheProductsAtInstall=1",
                                                         L"cachingDefaultsEnabled=true"}));

    // A second object holds nothing from the first, so 1 and true can only come from the saved
    // file.
    KovoInstallerSettings reread(kFolder);
    EXPECT_EQ(reread.GetCacheProductsAtInstall(), 1u);
    EXPECT_TRUE(reread.GetCachingDefaultsEnabled());
    EXPECT_TRUE(reread.IsUsable());
}

TEST_F(InstallerSettings, WithoutAFileTheXmlLibraryIsNotUsedAndAFileIsStillHonoured)
{
    // The count belongs to the process, not to an object, so the checks below mean something only
    // if it starts at 0.
    ASSERT_EQ(KovoToolbox::XmlInitializationCount(), 0);
    {
        KovoInstallerSettings settings(kFolder);
        EXPECT_TRUE(settings.IsUsable());
        EXPECT_EQ(settings.GetCacheProductsAtInstall(), 3u);
        EXPECT_FALSE(settings.GetCachingDefaultsEnabled());
        EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 0);
    }
    WriteSettings(Xml("<cacheProductsAtInstall>2</cacheProductsAtInstall>"));
    KovoInstallerSettings settings(kFolder);
    // With a file present the count is already 1 before a getter is called, so the constructor
    // itself brings in the XML library.
    EXPECT_EQ(KovoToolbox::XmlInitializationCount(), 1);
    EXPECT_EQ(settings.GetCacheProductsAtInstall(), 2u);
    EXPECT_TRUE(DrainUserLog().empty());
}

TEST_F(InstallerSettings, DamagedContentMakesTheObjectUnusableForGood)
{
    // The expected values are those of the first reads, cache products before caching defaults.
    // That order matters in "not a number": abc fails the first read, so the second answers false
    // although the file says true. Two elements of one name are an error, not a choice between 1
    // and 2, while another root name is accepted and its 0 is read.
    struct Case {
        const char* name;
        std::string content;
        DWORD cacheProducts;
        bool cachingDefaults;
        bool usableAfterReads;
    } cases[] = {
        {"valid", Xml("<cacheProductsAtInstall> 2 </cacheProductsAtInstall>"
                      "<cachingDefaultsEnabled> TRUE </cachingDefaultsEnabled>"), 2, true, true},
        {"numeric boolean", Xml("<cachingDefaultsEnabled>1</cachingDefaultsEnabled>"), 3, true, true},
        {"other root name", "<Other><cacheProductsAtInstall>0</cacheProductsAtInstall></Other>", 0, false, true},
        {"not a number", Xml("<cacheProductsAtInstall>abc</cacheProductsAtInstall>"
                             "<cachingDefaultsEnabled>true</cachingDefaultsEnabled>"), 3, false, false},
        {"two children", Xml("<cacheProductsAtInstall>1</cacheProductsAtInstall>"
                             "<cacheProductsAtInstall>2</cacheProductsAtInstall>"), 3, false, false},
        {"not a boolean", Xml("<cachingDefaultsEnabled>maybe</cachingDefaultsEnabled>"), 3, false, false},
        {"not XML", "<KovoInstallerSettings><cacheProductsAtInstall>", 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.content);
        KovoInstallerSettings settings(kFolder);
        EXPECT_EQ(settings.GetCacheProductsAtInstall(), c.cacheProducts);
        EXPECT_EQ(settings.GetCachingDefaultsEnabled(), c.cachingDefaults);
        // Asked after both getters, since a bad value may first be met when it is read.
        EXPECT_EQ(settings.IsUsable(), c.usableAfterReads);
        if (!c.usableAfterReads) {
            // Every later call answers "not set" and leaves the file alone.
            settings.SetCacheProductsAtInstall(1);
            EXPECT_EQ(settings.GetCacheProductsAtInstall(), 3u);
            EXPECT_EQ(FileBytes(SettingsFile()), c.content);
            EXPECT_FALSE(DrainUserLog().empty());  // the absorbed error was still reported
        }
    }
}

TEST_F(InstallerSettings, AFailedSaveIsAbsorbed)
{
    // A file where the settings folder should be: the folder cannot be made.
    std::ofstream(folder_ / "machine" / "drive_c" / "ProgramData" / "RVK") << "in the way";
    KovoInstallerSettings settings(kFolder);
    // The blocked folder does not matter to the constructor; the save is what runs into it.
    ASSERT_TRUE(settings.IsUsable());
    settings.SetCacheProductsAtInstall(2);
    EXPECT_FALSE(settings.IsUsable());
    // The value just set is not kept either: the getter answers 3, not 2.
    EXPECT_EQ(settings.GetCacheProductsAtInstall(), 3u);
    EXPECT_EQ(FileBytes(folder_ / "machine" / "drive_c" / "ProgramData" / "RVK"), "in the way");
}

TEST_F(InstallerSettings, TheFolderComesFromTheRegistryWhenNotGiven)
{
    {
        // Without a registry value the default constructor has no folder to use. The scope ends
        // this object before the value is written.
        KovoInstallerSettings settings;
        EXPECT_FALSE(settings.IsUsable());
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quorvant\\Common\\Installer", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = kFolder;
    // REG_SZ data is counted in bytes with its ending null: 14 characters plus 1, times 2 bytes,
    // gives 30.
    ASSERT_EQ(RegSetValueExW(key, L"QVPUBAPPDATADIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    WriteSettings(Xml("<cacheProductsAtInstall>2</cacheProductsAtInstall>"));
    KovoInstallerSettings settings;
    EXPECT_TRUE(settings.IsUsable());
    EXPECT_EQ(settings.GetCacheProductsAtInstall(), 2u);
}
