// dorvex.ini: defaults on first start, reading back, damaged files, bit rows, and the
// configuration table's panel copies, change detection and parameter download.
#include <gtest/gtest.h>

#include "dorvex_fixture.h"
#include <cstring>

#include "terminal/device_settings.h"
#include "terminal/rzt_panel.h"

namespace dorvex_test {
namespace {

class SettingsFile : public DorvexTest {};

TEST_F(SettingsFile, TableHasAllRows) { EXPECT_EQ(cfgvar_row_count(), CFGVAR_ROWS); }

TEST_F(SettingsFile, FirstStartWritesTheDefaults) {
    ASSERT_EQ(Start(), 0);
    std::string ini = ReadFile("dorvex.ini");
    EXPECT_EQ(ini, ReadFile(KOVO_TEST_SOURCE_DIR "/golden/default_dorvex.ini"));
    EXPECT_TRUE(popups.empty());
    // It holds the SIM PIN: only its owner may read it, also after the program wrote it again.
    EXPECT_EQ(fs::status("dorvex.ini").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    pgende();
    EXPECT_EQ(fs::status("dorvex.ini").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFile, FirstStartKeepsOnlyTheToolsInTheHardwareMenu) {
    ASSERT_EQ(Start(), 0);
    std::string name;
    char buffer[256];
    for (int item = MBT_HARDWARE_DWN5500; item <= MBT_HARDWARE_KOMPRESTA; ++item)
        EXPECT_LT(GetMenuBarAttribute(mbt_mbar, item, ATTR_ITEM_NAME, buffer), 0) << item;
    for (int item : {MBT_HARDWARE_PINTEST, MBT_HARDWARE_LOADER, MBT_HARDWARE_CONFIG})
        EXPECT_EQ(GetMenuBarAttribute(mbt_mbar, item, ATTR_ITEM_NAME, buffer), 0) << item;
}

TEST_F(SettingsFile, SecondStartReadsBackAndTheEndWritesTheSameFile) {
    WriteFile("dorvex.ini",
              "[FORMAT]\nCRCF = 0\nSTZ = 1\n"
              "[HARDWARE]\nBRIXTA = 1\n"
              "[INTERFACE]\nbaud = 19200\nbaudrates = \"1200;9600,,19200\"\n"
              "[MACRO]\nMAC_00 = \"T<h>:<m><e>\"\nMACTAKT_02 = 1\nTIMERINTERVALL = 250\n"
              "[PARAMETER]\nPIN = \"12\\\"3\"\n"
              "[RZT-2271]\ncccheck = 1\ntest24hoff = 0\nskale = 2500.5\n");
    ASSERT_EQ(Start({"/tmp/fw/image.hex"}), 0);
    EXPECT_EQ(crcf, 0);
    EXPECT_EQ(stz, 1);
    EXPECT_EQ(hw_brixta, 1);
    EXPECT_EQ(baudrate, 19200);
    EXPECT_EQ(comport, 1);  // no port key: the default stays
    EXPECT_STREQ(baudrates, "1200;9600,,19200");
    EXPECT_STREQ(mac_text[0], "T<h>:<m><e>");
    EXPECT_EQ(mac_takt[2], 1);
    EXPECT_EQ(timerintervall, 250);
    EXPECT_STREQ(pin, "12\"3");
    EXPECT_EQ(rztcfg.cccheck, 0x1);
    EXPECT_EQ(skale, 2500.5);
    EXPECT_STREQ(avr_file, "/tmp/fw/image.hex");
    double interval = 0;
    GetCtrlAttribute(mainpanel, DX_TIMER, ATTR_INTERVAL, &interval);
    EXPECT_EQ(interval, 0.25);

    pgende();
    std::string written = ReadFile("dorvex.ini");
    for (const char* line : {"CRCF = 0\r\n", "STZ = 1\r\n", "BRIXTA = 1\r\n", "baud = 19200\r\n",
                             "baudrates = \"1200;9600,,19200\"\r\n", "MAC_00 = \"T<h>:<m><e>\"\r\n",
                             "PIN = \"12\\\"3\"\r\n", "cccheck = 1\r\n", "test24hoff = 0\r\n", "skale = 2500.5\r\n",
                             "AVR = \"/tmp/fw/image.hex\"\r\n", "port = 1\r\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line;

    // A third start reads exactly what the second wrote.
    std::string second = written;
    FreshEngine();
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(popups.empty());
    pgende();
    EXPECT_EQ(ReadFile("dorvex.ini"), second);
}

TEST_F(SettingsFile, DamagedFileStartsWithDefaultsAndSaysSo) {
    const std::string damaged = std::string("\n[INTERFACE]\nbaud = fast\nport = 3\n\x01\x02garbage\xff\n[FORMAT\nSTZ=") +
                                std::string(600, 'x') + "\n";
    WriteFile("dorvex.ini", damaged);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(baudrate, 9600);   // unreadable value: default
    EXPECT_EQ(comport, 3);       // readable values are taken
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].substr(0, 44), "Warnung|Die Einstellungsdatei dorvex.ini ist");
    EXPECT_EQ(ReadFile("dorvex.ini.bak"), damaged);
}

TEST_F(SettingsFile, FileWithoutAnySectionIsDamagedToo) {
    WriteFile("dorvex.ini", std::string("\x7F" "ELF\x02\x01\x01\0\0\0garbage = 5\n", 22));
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(baudrate, 9600);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].substr(0, 8), "Warnung|");
}

TEST_F(SettingsFile, BitRowsShareOneVariable) {
    WriteFile("dorvex.ini", "[RZT-2271]\ncccheck = 0\ntest24hoff = 7\n");
    rztcfg.cccheck = 0x11;
    ASSERT_EQ(read_ini("dorvex.ini", CFG_RZT), 0);
    EXPECT_EQ(rztcfg.cccheck, 0x12);
    ASSERT_EQ(write_ini("rzt.acfg", CFG_RZT), 0);
    std::string file = ReadFile("rzt.acfg");
    EXPECT_NE(file.find("cccheck = 0\r\n"), std::string::npos);
    EXPECT_NE(file.find("test24hoff = 1\r\n"), std::string::npos);
    EXPECT_EQ(file.find("[INTERFACE]"), std::string::npos);  // mask 4 holds only the load limiter
}

cfgvar_entry* Row(const char* key) {
    for (int i = 0; cfgvar[i].group != 0; ++i)
        if (std::strcmp(cfgvar[i].key, key) == 0) return &cfgvar[i];
    return nullptr;
}

TEST_F(SettingsFile, DownloadSendsChangedRowsOnceEachWithTheWholeValue) {
    WriteFile("dorvex.ini", "[INTERFACE]\nport = 7\n");
    DeviceSim& sim = StartSim(7);
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(isinit, 1);

    // The two bit rows of cccheck, bound for this test to two check boxes of a real panel.
    cfgvar_entry* bit0 = Row("cccheck");
    cfgvar_entry* bit1 = Row("test24hoff");
    ASSERT_TRUE(bit0 && bit1);
    cfgvar_entry saved0 = *bit0, saved1 = *bit1;
    // The load limiter's other rows have controls of their own panel: unbound for this test.
    std::vector<std::pair<cfgvar_entry*, int>> unbound;
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        if (cfgvar[i].panel != &rztc || &cfgvar[i] == bit0 || &cfgvar[i] == bit1) continue;
        unbound.push_back({&cfgvar[i], cfgvar[i].control});
        cfgvar[i].control = 0;
    }
    int panel = LoadPanel(0, "dorvex.uir", CONFIG);
    ASSERT_GT(panel, 0);
    int saved_rztc = rztc;
    rztc = panel;
    bit0->control = CONFIG_DWN5500;
    bit1->control = CONFIG_BRQ6670;

    rztcfg.cccheck = 0x4;
    read_data(panel);
    int on = -1;
    GetCtrlVal(panel, CONFIG_DWN5500, &on);
    EXPECT_EQ(on, 0);
    SetCtrlVal(panel, CONFIG_DWN5500, 1);
    SetCtrlVal(panel, CONFIG_BRQ6670, 1);
    act_param_change(panel, 1, CFG_RZT);
    EXPECT_EQ(bit0->changed, 1);
    EXPECT_EQ(bit1->changed, 1);
    write_data(panel);
    EXPECT_EQ(rztcfg.cccheck, 0x7);

    double before = Timer();
    param_download(panel);
    EXPECT_EQ(sim.WaitReceived(34), "PARAM CCCHECK 7\r\nPARAM CCCHECK 7\r\n");
    PumpUntil([] { return false; }, 0.1);   // and nothing after them
    EXPECT_EQ(sim.Received(), "PARAM CCCHECK 7\r\nPARAM CCCHECK 7\r\n");
    EXPECT_NEAR(Timer() - before, 1.0, 1e-9);      // half a second after each line
    EXPECT_EQ(balkenwert, CFGVAR_ROWS);    // the count runs past the bar's maximum
    EXPECT_EQ(ks_balken, 0);

    // Marks stay until change detection without keep looks again.
    act_param_change(panel, 1, CFG_RZT);
    EXPECT_EQ(bit0->changed, 1);
    act_param_change(panel, 0, CFG_RZT);
    EXPECT_EQ(bit0->changed, 0);
    EXPECT_EQ(bit1->changed, 0);

    EXPECT_STREQ(GetLabelString(panel, &rztcfg.cccheck), "DWN-5500*");
    EXPECT_STREQ(GetLabelString(panel, &skale), "Label nicht gefunden");

    *bit0 = saved0;
    *bit1 = saved1;
    for (auto& [row, control] : unbound) row->control = control;
    rztc = saved_rztc;
}

TEST_F(SettingsFile, SettingsPanelChangesTheSwitchesOnlyOnOk) {
    ASSERT_EQ(Start(), 0);
    einstellungen_show();
    ASSERT_GT(p_config, 0);
    ASSERT_TRUE(tpx::Click(p_config, CONFIG_PGA308));
    ASSERT_TRUE(tpx::Click(p_config, CONFIG_CANCEL));
    EXPECT_EQ(p_config, 0);
    EXPECT_EQ(hw_pga308, 0);
    einstellungen_show();
    ASSERT_TRUE(tpx::Click(p_config, CONFIG_PGA308));
    ASSERT_TRUE(tpx::Click(p_config, CONFIG_OK));
    EXPECT_EQ(hw_pga308, 1);
    // The menu follows at the next start only.
    char buffer[256];
    EXPECT_LT(GetMenuBarAttribute(mbt_mbar, MBT_HARDWARE_PGA, ATTR_ITEM_NAME, buffer), 0);
}

}  // namespace
}  // namespace dorvex_test

namespace dorvex_test {
namespace {

mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A file that holds a secret (the SIM PIN in the settings, the Bluetooth password in a load-limiter
// configuration) is the owner's only, however readable it was before; the format keeps the value as
// it was, and a device configuration without a secret keeps its mode.
TEST_F(SettingsFile, FilesHoldingASecretAreTheOwnersOnly) {
    struct Case {
        const char* file;
        uint32_t mask;
        const char* holds;   // the secret's line, or nullptr
    };
    const Case cases[] = {
        {"dorvex.ini", 255, "PIN = \"4711\""},
        {"limiter.acfg", CFG_RZT, "btpassword = \"x7Q2\""},
        {"unit.cfg", CFG_NIR_RZTCFG, nullptr},
    };
    std::strcpy(pin, "4711");
    std::strcpy(rztcfg.btpassword, "x7Q2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(c.file, "[OLD]\nkey = 1\n");
        ASSERT_EQ(::chmod(c.file, 0644), 0);
        ASSERT_EQ(write_ini(c.file, c.mask), 0);
        const std::string text = ReadFile(c.file);
        if (c.holds) {
            EXPECT_EQ(ModeOf(c.file), 0600u);
            EXPECT_NE(text.find(c.holds), std::string::npos) << text;
        } else {
            EXPECT_EQ(ModeOf(c.file), 0644u);
            EXPECT_EQ(text.find("4711"), std::string::npos);
            EXPECT_EQ(text.find("x7Q2"), std::string::npos);
        }
    }
    // A settings file made new is the owner's from the start.
    fs::remove("dorvex.ini");
    ASSERT_EQ(write_ini("dorvex.ini", 255), 0);
    EXPECT_EQ(ModeOf("dorvex.ini"), 0600u);
}

// The PIN typed into the modem panel and saved at the program's end leaves a settings file that
// was made world-readable by hand readable by its owner only.
TEST_F(SettingsFile, SavingThePinTightensAHandMadeMode) {
    WriteFile("dorvex.ini", "[PARAMETER]\nPIN = \"1234\"\n");
    ASSERT_EQ(::chmod("dorvex.ini", 0644), 0);
    ASSERT_EQ(Start(), 0);
    std::strcpy(pin, "9876");
    pgende();
    EXPECT_EQ(ModeOf("dorvex.ini"), 0600u);
    EXPECT_NE(ReadFile("dorvex.ini").find("PIN = \"9876\""), std::string::npos);
}

}  // namespace
}  // namespace dorvex_test
