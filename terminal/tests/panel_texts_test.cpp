// Walks every panel of dorvex's resource and compares its title and the labels, texts and ring
// entries of its controls with the texts the program is specified with, so that a wrong, lost or
// newly added text is caught whichever panel it sits on.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dorvex_fixture.h"

namespace dorvex_test {
namespace {

// Holds the expected wording as data and compares it with the panels as they load. kWalkedPanels
// gives each panel its title and controls; ResourcePanels parses the embedded resource text for
// the panel names and, for tab pages, their host. One test checks that both sides hold the same
// names, the other loads each panel of the table, directly or through its host, and reads back the
// listed controls. The two complete each other, since only the name check notices a panel that the
// table lacks. Panels are loaded straight from the resource, without starting the program or a
// simulator.
struct WalkedText {
    // A row asks one question of one control, so a ring that also has a label takes two rows, as
    // CANBAUD does. The enum is unscoped, which allows Text::Label without naming Kind. A new kind
    // needs its own branch in the second test, because whatever is neither Label nor Value is read
    // there as a ring.
    enum Kind { Label, Value, Entries };
};
using Text = WalkedText;

// Value: what a text message shows. Entries: a ring's labels in order and, where given, their
// values; an empty list means the resource leaves the ring to the program to fill.
struct WalkedControl {
    // Serves only the failure messages, as in "RZTCFG.MODE"; the control is found by its id alone.
    // Keep the two in step, or a failure points its reader to the wrong control.
    const char* name;
    // Looked up on the handle of the panel the row stands under, so the constant has to carry that
    // panel's prefix, as CONFIG_TWLB does under CONFIG.
    int id;
    // Decides which of the following fields are read: text for Label and Value, entries and values
    // for Entries. The others are ignored, so ring rows can leave the text empty.
    Text::Kind kind;
    // Compared byte for byte, with nothing trimmed. Blanks at either end count, as in " ZDAC" and
    // "Relais 2 Funktion ", and so do line breaks and the double underscores of "__Ende". An
    // umlaut matches only if the control returns it in the encoding of this source.
    std::string text;
    // The default lets Label and Value rows stop after the text. For a ring the empty list is a
    // demand of its own: the loaded control must hold no entries. Six rows use it, among them BAUD
    // and the two DMS_SPAN rings.
    std::vector<std::string> entries = {};
    // Runs parallel to entries, so a ring that gives values needs one for each label. Only CANBAUD
    // does so, because its last entry, "undef" at position 8, carries 255 and not its position.
    std::vector<int> values = {};
};

// One row of the table below. It is filled by position, so the order of the fields is the order
// inside the braces, and moving one shifts the meaning of all rows. A panel added to the resource
// needs a row here, if only with its title.
struct WalkedPanel {
    // Must be spelled as the resource's panel line spells it, because both tests join the table
    // and the resource by this name.
    const char* name;
    // The number LoadPanel takes for a panel that stands alone or is the host of a tab page. The
    // page's own number is not used for loading, since the page is reached through its host. It
    // has to differ from 0, which WalkedPanelId returns for a name it does not find.
    int resourceId;
    const char* title;   // nullptr: a tab page, whose page label is not specified
    // May be empty, as for BALKEN, INFO, PIN and MODEM. Such a panel is still loaded and its title
    // compared.
    std::vector<WalkedControl> controls;
};

// Controls without specified texts (drawing aids, values, the bit rows of the loader, the
// numbered inputs of the data logger) are left out.
const std::vector<WalkedPanel> kWalkedPanels = {
    {"BALKEN", BALKEN, "Ladevorgang", {
    }},
    {"CONFIG", CONFIG, "Einstellungen", {
        {"TEXT_HW", CONFIG_TEXT_HW, Text::Value, "verfügbare Hardware:"},
        {"DWN5500", CONFIG_DWN5500, Text::Label, "DWN-5500*"},
        {"BRQ6670", CONFIG_BRQ6670, Text::Label, "NIR BRQ-6670*"},
        {"PGA308", CONFIG_PGA308, Text::Label, "PGA308*"},
        {"TWLB", CONFIG_TWLB, Text::Label, "TWLB Analyse*"},
        {"RZT2271", CONFIG_RZT2271, Text::Label, "Lastbegrenzung RZT-2271*"},
        {"DWN5570", CONFIG_DWN5570, Text::Label, "Durchflussmengenmesser DWN-5570*"},
        {"RZT2210", CONFIG_RZT2210, Text::Label, "Kleinsteuerung RZT-2210"},
        {"HMQ3320", CONFIG_HMQ3320, Text::Label, "Messverstärker HMQ-3320"},
        {"DWN5550", CONFIG_DWN5550, Text::Label, "Kompresta DWN-5550V2"},
        {"BRIXTA", CONFIG_BRIXTA, Text::Label, "BRIXTA"},
        {"TEXT_HINWEIS", CONFIG_TEXT_HINWEIS, Text::Value, "* Änderungen werden erst nach einem Programmneustart übernommen"},
    }},
    {"INFO", INFO, "Information", {
    }},
    {"MACRO", MACRO, "Makrodefinition", {
        {"MACRO_1", MACRO_MACRO_1, Text::Label, "Shift+F1"},
        {"MACRO_2", MACRO_MACRO_2, Text::Label, "Shift+F2"},
        {"MACRO_3", MACRO_MACRO_3, Text::Label, "Shift+F3"},
        {"MACRO_4", MACRO_MACRO_4, Text::Label, "Shift+F4"},
        {"MACRO_5", MACRO_MACRO_5, Text::Label, "Shift+F5"},
        {"MACRO_6", MACRO_MACRO_6, Text::Label, "Shift+F6"},
        {"MACRO_7", MACRO_MACRO_7, Text::Label, "Shift+F7"},
        {"MACRO_8", MACRO_MACRO_8, Text::Label, "Shift+F8"},
        {"MACRO_9", MACRO_MACRO_9, Text::Label, "Shift+F9"},
        {"MACRO_10", MACRO_MACRO_10, Text::Label, "Shift+F10"},
        {"MACRO_11", MACRO_MACRO_11, Text::Label, "Shift+F11"},
        {"MACRO_12", MACRO_MACRO_12, Text::Label, "Shift+F12"},
        {"TAKT_1", MACRO_TAKT_1, Text::Label, "Takt"},
        {"TAKT_2", MACRO_TAKT_2, Text::Label, "Takt"},
        {"TAKT_3", MACRO_TAKT_3, Text::Label, "Takt"},
        {"TAKT_4", MACRO_TAKT_4, Text::Label, "Takt"},
        {"TAKT_5", MACRO_TAKT_5, Text::Label, "Takt"},
        {"TAKT_6", MACRO_TAKT_6, Text::Label, "Takt"},
        {"TAKT_7", MACRO_TAKT_7, Text::Label, "Takt"},
        {"TAKT_8", MACRO_TAKT_8, Text::Label, "Takt"},
        {"TAKT_9", MACRO_TAKT_9, Text::Label, "Takt"},
        {"TAKT_10", MACRO_TAKT_10, Text::Label, "Takt"},
        {"TAKT_11", MACRO_TAKT_11, Text::Label, "Takt"},
        {"TAKT_12", MACRO_TAKT_12, Text::Label, "Takt"},
        {"MACRO_13", MACRO_MACRO_13, Text::Label, "RESET"},
        {"NM_CNT", MACRO_NM_CNT, Text::Label, "Counterstartwert"},
        {"HINWEIS", MACRO_HINWEIS, Text::Value, "Hinweis: \n<e> sendet Enter (CR)\n<c> sendet counter\n<$xx> sendet beliebiges HEX Zeichen\n<D> aktueller Tag\n<M> aktueller Monat\n<Y> aktuelles Jahr\n<h> aktuelle Stunde\n<m> aktuelle Minute\n<s> aktuelle Sekunde\n\nESC im Terminalfenster beendet das zyklische Senden.\nShift+ESC setzt Counter zurück auf Startwert."},
        {"SAVE", MACRO_SAVE, Text::Label, "__Sichern"},
        {"LOAD", MACRO_LOAD, Text::Label, "__Laden"},
        {"ENDE", MACRO_ENDE, Text::Label, "__Ende"},
    }},
    {"PIN", PIN, "RS232 Handshake", {
    }},
    {"MODEM", MODEM, "Verbindung über Modem ", {
    }},
    {"DIR", DIR, "Speicher Inhalt", {
        {"LB_DIR", DIR_LB_DIR, Text::Label, "Inhalt"},
        {"CB_IMPORT", DIR_CB_IMPORT, Text::Label, "Import"},
        {"CB_SAVE", DIR_CB_SAVE, Text::Label, "Speichern"},
        {"CB_REFRESH", DIR_CB_REFRESH, Text::Label, "Aktualisieren"},
        {"CB_DELETE", DIR_CB_DELETE, Text::Label, "Löschen"},
        {"CB_QUIT", DIR_CB_QUIT, Text::Label, "Ende"},
    }},
    {"DX", DX, "DORVEX für Windows", {
        {"BAUD", DX_BAUD, Text::Entries, "", {}},
        {"CLR", DX_CLR, Text::Label, "__Löschen"},
        {"AVR", DX_AVR, Text::Label, "AVR-Loader [F1]"},
        {"AVRUPDATE", DX_AVRUPDATE, Text::Label, "AVR-Update [F2]"},
        {"AVRLOAD_INFO", DX_AVRLOAD_INFO, Text::Label, "AVR-Loader Info [F3]"},
        {"AVRUPDATE_4460", DX_AVRUPDATE_4460, Text::Label, "KSN-4460-Update"},
        {"AVRUPDATE_4470", DX_AVRUPDATE_4470, Text::Label, "KSN-4470-Update"},
        {"BT_K12", DX_BT_K12, Text::Label, "K12"},
        {"BT_K20", DX_BT_K20, Text::Label, "K20"},
        {"BT_K42", DX_BT_K42, Text::Label, "K42"},
        {"BT_K52", DX_BT_K52, Text::Label, "K52"},
        {"BT_K60", DX_BT_K60, Text::Label, "K60"},
        {"BT_K92", DX_BT_K92, Text::Label, "K92"},
        {"BT_K108", DX_BT_K108, Text::Label, "K108"},
        {"BT_K116", DX_BT_K116, Text::Label, "K116"},
        {"BT_K124", DX_BT_K124, Text::Label, "K124"},
        {"BT_K136", DX_BT_K136, Text::Label, "K136"},
        {"BT_VERS", DX_BT_VERS, Text::Label, "Vers"},
        {"BT_QUIT", DX_BT_QUIT, Text::Label, "Quit"},
        {"TEXTMSG", DX_TEXTMSG, Text::Value, "Brixta"},
        {"TXT_AKTIV", DX_TXT_AKTIV, Text::Value, "Aufzeichnungsmodus aktiv"},
        {"LOG_AKTIV", DX_LOG_AKTIV, Text::Value, "TWLB Analysemodus aktiv"},
        {"HEX_AKTIV", DX_HEX_AKTIV, Text::Value, "HEX Eingabemodus!"},
        {"AUFLEGEN", DX_AUFLEGEN, Text::Label, "__Auflegen"},
    }},
    {"UPDATE", UPDATE, "Firmware Update", {
        {"FLASH", UPDATE_FLASH, Text::Label, "Flash"},
        {"SAVE", UPDATE_SAVE, Text::Label, "Save"},
        {"ENDE", UPDATE_ENDE, Text::Label, "Ende"},
        {"EEPD", UPDATE_EEPD, Text::Label, "EEPROM"},
        {"START", UPDATE_START, Text::Label, "Start Download"},
        {"LOAD", UPDATE_LOAD, Text::Label, "Load File"},
        {"LASTFILES", UPDATE_LASTFILES, Text::Label, "Letzte Dateien:"},
    }},
    {"UPDATE_C51", UPDATE_C51, "Firmware Update C51", {
        {"ENDE", UPDATE_C51_ENDE, Text::Label, "Ende"},
    }},
    {"LOADER", LOADER, "Bootloader Programmierung", {
        {"CB_CONNECT", LOADER_CB_CONNECT, Text::Label, "connect"},
        {"CB_DISCONNECT", LOADER_CB_DISCONNECT, Text::Label, "disconnect"},
        {"CB_LOAD", LOADER_CB_LOAD, Text::Label, "load"},
        {"CB_PROGRAM", LOADER_CB_PROGRAM, Text::Label, "program"},
        {"CB_CLEAR", LOADER_CB_CLEAR, Text::Label, "clear"},
        {"LED_PROG", LOADER_LED_PROG, Text::Label, "Programmer"},
        {"LED_CHIP", LOADER_LED_CHIP, Text::Label, "Chip"},
        {"STR_SIG", LOADER_STR_SIG, Text::Label, "Signature"},
        {"STR_CHIP", LOADER_STR_CHIP, Text::Label, "Name"},
    }},
    {"NIR", NIR, "NIR Spektrometer", {
        {"BLENDE", NIR_BLENDE, Text::Label, "Blende"},
        {"FREQ", NIR_FREQ, Text::Label, "Frequenz"},
        {"OFFSET", NIR_OFFSET, Text::Label, "Offset"},
        {"GAIN", NIR_GAIN, Text::Label, "Gain"},
        {"YMIN", NIR_YMIN, Text::Label, "Y-MIN"},
        {"YMAX", NIR_YMAX, Text::Label, "Y-MAX"},
        {"MESSUNGABS", NIR_MESSUNGABS, Text::Label, "Anzeige Absolut"},
        {"MESSUNGEA", NIR_MESSUNGEA, Text::Label, "Messung"},
        {"DUNKEL", NIR_DUNKEL, Text::Label, "Dunkelspektrum"},
        {"REFERENZ", NIR_REFERENZ, Text::Label, "Referenzspektrum"},
        {"SET", NIR_SET, Text::Label, "__Set"},
        {"ENDE", NIR_ENDE, Text::Label, "__Ende"},
    }},
    {"DWN5570", DWN5570, "Gasdurchflussmesser", {
        {"PU", DWN5570_PU, Text::Label, "pu [bar]"},
        {"PD", DWN5570_PD, Text::Label, "pd [bar]"},
        {"TU", DWN5570_TU, Text::Label, "tu [K]"},
        {"TD", DWN5570_TD, Text::Label, "td [K]"},
        {"QN", DWN5570_QN, Text::Label, "qn [Nm³/h]"},
        {"P3", DWN5570_P3, Text::Label, "P3 [bar]"},
        {"WEG", DWN5570_WEG, Text::Label, "Weg [mm]"},
        {"VALL", DWN5570_VALL, Text::Label, "Verbrauch gesamt"},
        {"VJAHR", DWN5570_VJAHR, Text::Label, "Verbrauch aktuelles Jahr"},
        {"VLJAHR", DWN5570_VLJAHR, Text::Label, "Verbrauch letztes Jahr"},
        {"VMONAT_1", DWN5570_VMONAT_1, Text::Label, "Verbrauch Jan"},
        {"VMONAT_2", DWN5570_VMONAT_2, Text::Label, "Verbrauch Feb"},
        {"VMONAT_3", DWN5570_VMONAT_3, Text::Label, "Verbrauch Mär"},
        {"VMONAT_4", DWN5570_VMONAT_4, Text::Label, "Verbrauch Apr"},
        {"VMONAT_5", DWN5570_VMONAT_5, Text::Label, "Verbrauch Mai"},
        {"VMONAT_6", DWN5570_VMONAT_6, Text::Label, "Verbrauch Jun"},
        {"VMONAT_7", DWN5570_VMONAT_7, Text::Label, "Verbrauch Jul"},
        {"VMONAT_8", DWN5570_VMONAT_8, Text::Label, "Verbrauch Aug"},
        {"VMONAT_9", DWN5570_VMONAT_9, Text::Label, "Verbrauch Sep"},
        {"VMONAT_10", DWN5570_VMONAT_10, Text::Label, "Verbrauch Okt"},
        {"VMONAT_11", DWN5570_VMONAT_11, Text::Label, "Verbrauch Nov"},
        {"VMONAT_12", DWN5570_VMONAT_12, Text::Label, "Verbrauch Dez"},
        {"TAG_1", DWN5570_TAG_1, Text::Label, "Verbrauch akt. Tag"},
        {"TAG_2", DWN5570_TAG_2, Text::Label, "Verbrauch Gestern"},
        {"TAG_3", DWN5570_TAG_3, Text::Label, "Verbrauch Vorgestern"},
        {"TAG_4", DWN5570_TAG_4, Text::Label, "Verbrauch vor 3 Tagen"},
        {"TAG_5", DWN5570_TAG_5, Text::Label, "Verbrauch vor 4 Tagen"},
        {"TAG_6", DWN5570_TAG_6, Text::Label, "Verbrauch vor 5 Tagen"},
        {"TAG_7", DWN5570_TAG_7, Text::Label, "Verbrauch vor 6 Tagen"},
        {"TAG_8", DWN5570_TAG_8, Text::Label, "Verbrauch vor 7 Tagen"},
        {"TAG_9", DWN5570_TAG_9, Text::Label, "Verbrauch vor 8 Tagen"},
        {"TAG_10", DWN5570_TAG_10, Text::Label, "Verbrauch vor 9 Tagen"},
        {"MAXSTUNDE", DWN5570_MAXSTUNDE, Text::Label, "max. Stundenverbrauch"},
        {"MAXTAG", DWN5570_MAXTAG, Text::Label, "max. Tagesverbrauch"},
        {"MAXMONAT", DWN5570_MAXMONAT, Text::Label, "max. Monatsverbrauch"},
        {"VSTUNDE_1", DWN5570_VSTUNDE_1, Text::Label, "Stunde 0"},
        {"VSTUNDE_2", DWN5570_VSTUNDE_2, Text::Label, "Stunde 1"},
        {"VSTUNDE_3", DWN5570_VSTUNDE_3, Text::Label, "Stunde 2"},
        {"VSTUNDE_4", DWN5570_VSTUNDE_4, Text::Label, "Stunde 3"},
        {"VSTUNDE_5", DWN5570_VSTUNDE_5, Text::Label, "Stunde 4"},
        {"VSTUNDE_6", DWN5570_VSTUNDE_6, Text::Label, "Stunde 5"},
        {"VSTUNDE_7", DWN5570_VSTUNDE_7, Text::Label, "Stunde 6"},
        {"VSTUNDE_8", DWN5570_VSTUNDE_8, Text::Label, "Stunde 7"},
        {"VSTUNDE_9", DWN5570_VSTUNDE_9, Text::Label, "Stunde 8"},
        {"VSTUNDE_10", DWN5570_VSTUNDE_10, Text::Label, "Stunde 9"},
        {"VSTUNDE_11", DWN5570_VSTUNDE_11, Text::Label, "Stunde 10"},
        {"VSTUNDE_12", DWN5570_VSTUNDE_12, Text::Label, "Stunde 11"},
        {"VSTUNDE_13", DWN5570_VSTUNDE_13, Text::Label, "Stunde 12"},
        {"VSTUNDE_14", DWN5570_VSTUNDE_14, Text::Label, "Stunde 13"},
        {"VSTUNDE_15", DWN5570_VSTUNDE_15, Text::Label, "Stunde 14"},
        {"VSTUNDE_16", DWN5570_VSTUNDE_16, Text::Label, "Stunde 15"},
        {"VSTUNDE_17", DWN5570_VSTUNDE_17, Text::Label, "Stunde 16"},
        {"VSTUNDE_18", DWN5570_VSTUNDE_18, Text::Label, "Stunde 17"},
        {"VSTUNDE_19", DWN5570_VSTUNDE_19, Text::Label, "Stunde 18"},
        {"VSTUNDE_20", DWN5570_VSTUNDE_20, Text::Label, "Stunde 19"},
        {"VSTUNDE_21", DWN5570_VSTUNDE_21, Text::Label, "Stunde 20"},
        {"VSTUNDE_22", DWN5570_VSTUNDE_22, Text::Label, "Stunde 21"},
        {"VSTUNDE_23", DWN5570_VSTUNDE_23, Text::Label, "Stunde 22"},
        {"VSTUNDE_24", DWN5570_VSTUNDE_24, Text::Label, "Stunde 23"},
        {"MESSDATE", DWN5570_MESSDATE, Text::Label, "Abfragedatum"},
        {"MESSTIME", DWN5570_MESSTIME, Text::Label, "Abfragezeit"},
        {"GSMUSE", DWN5570_GSMUSE, Text::Label, "GSM Modem verwenden"},
        {"GSMPIN", DWN5570_GSMPIN, Text::Label, "GSM Pin"},
        {"LESEN", DWN5570_LESEN, Text::Label, "__Daten lesen"},
        {"EXPORT", DWN5570_EXPORT, Text::Label, "__Daten sichern"},
        {"SENDEN", DWN5570_SENDEN, Text::Label, "Setzen"},
        {"ENDE", DWN5570_ENDE, Text::Label, "__OK"},
    }},
    {"PGA", PGA, "PGA-308 Konfiguration", {
        {"RAMTITEL", PGA_RAMTITEL, Text::Value, "PGA RAM Register"},
        {"CFG_1", PGA_CFG_1, Text::Label, "ZDAC"},
        {"CFG_2", PGA_CFG_2, Text::Label, "GDAC"},
        {"CFG_3", PGA_CFG_3, Text::Label, "CFG0"},
        {"CFG_4", PGA_CFG_4, Text::Label, "CFG1"},
        {"CFG_5", PGA_CFG_5, Text::Label, "CFG2"},
        {"CFG_6", PGA_CFG_6, Text::Label, "CHKS"},
        {"CFG_7", PGA_CFG_7, Text::Label, "CHSR"},
        {"CFG_8", PGA_CFG_8, Text::Label, "SFTC"},
        {"CFG_9", PGA_CFG_9, Text::Label, "OENC"},
        {"CFG_10", PGA_CFG_10, Text::Label, "ALRM"},
        {"CFG_11", PGA_CFG_11, Text::Label, "OTPS"},
        {"GAIN", PGA_GAIN, Text::Label, "GDAC"},
        {"GAINP10", PGA_GAINP10, Text::Label, "+10"},
        {"GAINM10", PGA_GAINM10, Text::Label, "-10"},
        {"GAINP100", PGA_GAINP100, Text::Label, "+100"},
        {"GAINM100", PGA_GAINM100, Text::Label, "-100"},
        {"GAINP1000", PGA_GAINP1000, Text::Label, "+1000"},
        {"GAINM1000", PGA_GAINM1000, Text::Label, "-1000"},
        {"GAINP10000", PGA_GAINP10000, Text::Label, "+10000"},
        {"GAINM10000", PGA_GAINM10000, Text::Label, "-10000"},
        {"NP", PGA_NP, Text::Label, " ZDAC"},
        {"ZEROP10", PGA_ZEROP10, Text::Label, "+10"},
        {"ZEROM10", PGA_ZEROM10, Text::Label, "-10"},
        {"ZEROP100", PGA_ZEROP100, Text::Label, "+100"},
        {"ZEROM100", PGA_ZEROM100, Text::Label, "-100"},
        {"ZEROP1000", PGA_ZEROP1000, Text::Label, "+1000"},
        {"ZEROM1000", PGA_ZEROM1000, Text::Label, "-1000"},
        {"ZEROP10000", PGA_ZEROP10000, Text::Label, "+10000"},
        {"ZEROM10000", PGA_ZEROM10000, Text::Label, "-10000"},
        {"FAG", PGA_FAG, Text::Label, "Front Verstärker"},
        {"OAG", PGA_OAG, Text::Label, "OUT Verstärker"},
        {"MUX", PGA_MUX, Text::Label, "Multiplexer"},
        {"COARSE", PGA_COARSE, Text::Label, "Coarse NP"},
        {"COS_RANGE", PGA_COS_RANGE, Text::Label, "Coarse NP-Range"},
        {"CALCGAIN", PGA_CALCGAIN, Text::Label, "Gesamtverstärkung PGA"},
        {"VABS", PGA_VABS, Text::Label, "Gesamtverstärkung System"},
        {"CALCCOS", PGA_CALCCOS, Text::Label, "berechnete Nullpunktverschiebung"},
        {"CALCNP", PGA_CALCNP, Text::Label, "berechneter NP"},
        {"SEL_1", PGA_SEL_1, Text::Label, "SEL Reg."},
        {"RAMOTP", PGA_RAMOTP, Text::Label, "__RAM->OTP"},
        {"OTPSEL", PGA_OTPSEL, Text::Label, "__OTP-Nr->SEL"},
        {"STD", PGA_STD, Text::Label, "__Standard->PGA"},
        {"ZUSTD", PGA_ZUSTD, Text::Label, "__PGA->Standard"},
        {"SETSFTC", PGA_SETSFTC, Text::Label, "Zugriff\nfreigeben"},
        {"NULL_1", PGA_NULL_1, Text::Label, "Abstimmung 1 - NULL"},
        {"MAX_1", PGA_MAX_1, Text::Label, "Abstimmung 2 - Maximalwert"},
        {"NULL_2", PGA_NULL_2, Text::Label, "Abstimmung 3 - Nullpunkt"},
        {"KANAL", PGA_KANAL, Text::Label, "Kanal"},
        {"SAVE", PGA_SAVE, Text::Label, "CFG sichern"},
        {"MXD_ABS", PGA_MXD_ABS, Text::Label, "Voltmeter (abs)"},
        {"STARTMXD", PGA_STARTMXD, Text::Label, "Start"},
        {"MXD_COM", PGA_MXD_COM, Text::Label, "COM"},
        {"MIN", PGA_MIN, Text::Label, "MIN Wert"},
        {"MAX", PGA_MAX, Text::Label, "MAX Wert"},
        {"AUTOSKAL", PGA_AUTOSKAL, Text::Label, "__AUTO-NULL"},
        {"AUTOSKALP", PGA_AUTOSKALP, Text::Label, " next"},
        {"ENDE", PGA_ENDE, Text::Label, "__Ende"},
    }},
    {"QUESSEL", QUESSEL, "HMQ-3320 - Parameter", {
        {"SNO", QUESSEL_SNO, Text::Label, "SNO"},
        {"SNOPREF", QUESSEL_SNOPREF, Text::Label, "SNO_PREFIX"},
        {"INIDENT", QUESSEL_INIDENT, Text::Label, "INIDENT"},
        {"OUTIDENT", QUESSEL_OUTIDENT, Text::Label, "OUTIDENT"},
        {"BIPOL", QUESSEL_BIPOL, Text::Label, "DMS AMPL Bipolar"},
        {"SENDEN", QUESSEL_SENDEN, Text::Label, "SENDEN [F10]"},
        {"ENDE", QUESSEL_ENDE, Text::Label, "ENDE"},
    }},
    {"KOMPRESTA", KOMPRESTA, "Kompresta", {
        {"UM_1", KOMPRESTA_UM_1, Text::Label, "Umrichter 1"},
        {"UM_2", KOMPRESTA_UM_2, Text::Label, "Umrichter 2"},
        {"UM_3", KOMPRESTA_UM_3, Text::Label, "Umrichter 3"},
        {"INIT", KOMPRESTA_INIT, Text::Label, "__Init"},
        {"STOP", KOMPRESTA_STOP, Text::Label, "__Stop [F12]"},
        {"ENDE", KOMPRESTA_ENDE, Text::Label, "__Ende"},
    }},
    {"RZTVAL", RZTVAL, "RZT-2210 Messwerte", {
        {"DMS_1", RZTVAL_DMS_1, Text::Label, "DMS 1"},
        {"DMS_TARA_1", RZTVAL_DMS_TARA_1, Text::Label, "tariert"},
        {"ERR_1", RZTVAL_ERR_1, Text::Label, "Error"},
        {"USE_1", RZTVAL_USE_1, Text::Label, "genutzt"},
        {"DMS_2", RZTVAL_DMS_2, Text::Label, "DMS 2"},
        {"DMS_3", RZTVAL_DMS_3, Text::Label, "DMS 3"},
        {"DMS_4", RZTVAL_DMS_4, Text::Label, "DMS 4"},
        {"DMS_5", RZTVAL_DMS_5, Text::Label, "DMS 5"},
        {"DMS_6", RZTVAL_DMS_6, Text::Label, "DMS 6"},
        {"DMS_7", RZTVAL_DMS_7, Text::Label, "DMS 7"},
        {"DMS_8", RZTVAL_DMS_8, Text::Label, "DMS 8"},
        {"KABINE_1", RZTVAL_KABINE_1, Text::Label, "Kabine 1"},
        {"OUT_1", RZTVAL_OUT_1, Text::Label, "Ausgang 1"},
        {"KABINE_2", RZTVAL_KABINE_2, Text::Label, "Kabine 2"},
        {"OUT_2", RZTVAL_OUT_2, Text::Label, "Ausgang 2"},
        {"KABINE_3", RZTVAL_KABINE_3, Text::Label, "Kabine 3"},
        {"OUT_3", RZTVAL_OUT_3, Text::Label, "Ausgang 3"},
        {"LOAD_1", RZTVAL_LOAD_1, Text::Label, "Volllast"},
        {"VOLLNUM_1", RZTVAL_VOLLNUM_1, Text::Label, "SET"},
        {"TARA_1", RZTVAL_TARA_1, Text::Label, "__Tara"},
        {"NULL_1", RZTVAL_NULL_1, Text::Label, "__Kabine Null"},
        {"VOLL_1", RZTVAL_VOLL_1, Text::Label, "Kabinenlast->Volllast"},
        {"LOAD_2", RZTVAL_LOAD_2, Text::Label, "Volllast"},
        {"VOLLNUM_2", RZTVAL_VOLLNUM_2, Text::Label, "SET"},
        {"TARA_2", RZTVAL_TARA_2, Text::Label, "T__ara"},
        {"NULL_2", RZTVAL_NULL_2, Text::Label, "Ka__bine Null"},
        {"VOLL_2", RZTVAL_VOLL_2, Text::Label, "Kabinenlast->Volllast"},
        {"CFG", RZTVAL_CFG, Text::Label, "K__onfiguration"},
        {"ENDE", RZTVAL_ENDE, Text::Label, "__Ende"},
    }},
    {"RZT", RZT, "RZT-2210 Konfiguration", {
        {"DMS_ADU_1", RZT_DMS_ADU_1, Text::Label, "ADU"},
        {"DMS_MIN_1", RZT_DMS_MIN_1, Text::Label, "MIN"},
        {"ADUMIN_1", RZT_ADUMIN_1, Text::Label, "Set"},
        {"DMS_MAX_1", RZT_DMS_MAX_1, Text::Label, "MAX"},
        {"ADUMAX_1", RZT_ADUMAX_1, Text::Label, "Set"},
        {"DMS_EW_1", RZT_DMS_EW_1, Text::Label, "Endwert"},
        {"DMS_TARA_1", RZT_DMS_TARA_1, Text::Label, "Tara"},
        {"OFF_1", RZT_OFF_1, Text::Label, "Disable"},
        {"ADUMIN_2", RZT_ADUMIN_2, Text::Label, "Set"},
        {"ADUMAX_2", RZT_ADUMAX_2, Text::Label, "Set"},
        {"OFF_2", RZT_OFF_2, Text::Label, "Disable"},
        {"ADUMIN_3", RZT_ADUMIN_3, Text::Label, "Set"},
        {"ADUMAX_3", RZT_ADUMAX_3, Text::Label, "Set"},
        {"OFF_3", RZT_OFF_3, Text::Label, "Disable"},
        {"ADUMIN_4", RZT_ADUMIN_4, Text::Label, "Set"},
        {"ADUMAX_4", RZT_ADUMAX_4, Text::Label, "Set"},
        {"OFF_4", RZT_OFF_4, Text::Label, "Disable"},
        {"ADUMIN_5", RZT_ADUMIN_5, Text::Label, "Set"},
        {"ADUMAX_5", RZT_ADUMAX_5, Text::Label, "Set"},
        {"OFF_5", RZT_OFF_5, Text::Label, "Disable"},
        {"ADUMIN_6", RZT_ADUMIN_6, Text::Label, "Set"},
        {"ADUMAX_6", RZT_ADUMAX_6, Text::Label, "Set"},
        {"OFF_6", RZT_OFF_6, Text::Label, "Disable"},
        {"ADUMIN_7", RZT_ADUMIN_7, Text::Label, "Set"},
        {"ADUMAX_7", RZT_ADUMAX_7, Text::Label, "Set"},
        {"OFF_7", RZT_OFF_7, Text::Label, "Disable"},
        {"ADUMIN_8", RZT_ADUMIN_8, Text::Label, "Set"},
        {"ADUMAX_8", RZT_ADUMAX_8, Text::Label, "Set"},
        {"OFF_8", RZT_OFF_8, Text::Label, "Disable"},
        {"DAC_MIN_1", RZT_DAC_MIN_1, Text::Label, "MIN"},
        {"DACMIN_1", RZT_DACMIN_1, Text::Label, "Set"},
        {"DAC_MAX_1", RZT_DAC_MAX_1, Text::Label, "MAX"},
        {"DACMAX_1", RZT_DACMAX_1, Text::Label, "Set"},
        {"DAC_EW_1", RZT_DAC_EW_1, Text::Label, "Endwert [%]"},
        {"SET_DAC_A_1", RZT_SET_DAC_A_1, Text::Label, "0%"},
        {"SET_DAC_A_2", RZT_SET_DAC_A_2, Text::Label, "50%"},
        {"SET_DAC_A_3", RZT_SET_DAC_A_3, Text::Label, "100%"},
        {"SET_DAC_A_4", RZT_SET_DAC_A_4, Text::Label, "110%"},
        {"DACMIN_2", RZT_DACMIN_2, Text::Label, "Set"},
        {"DACMAX_2", RZT_DACMAX_2, Text::Label, "Set"},
        {"SET_DAC_B_1", RZT_SET_DAC_B_1, Text::Label, "0%"},
        {"SET_DAC_B_2", RZT_SET_DAC_B_2, Text::Label, "50%"},
        {"SET_DAC_B_3", RZT_SET_DAC_B_3, Text::Label, "100%"},
        {"SET_DAC_B_4", RZT_SET_DAC_B_4, Text::Label, "110%"},
        {"DACMIN_3", RZT_DACMIN_3, Text::Label, "Set"},
        {"DACMAX_3", RZT_DACMAX_3, Text::Label, "Set"},
        {"SET_DAC_C_1", RZT_SET_DAC_C_1, Text::Label, "0%"},
        {"SET_DAC_C_2", RZT_SET_DAC_C_2, Text::Label, "50%"},
        {"SET_DAC_C_3", RZT_SET_DAC_C_3, Text::Label, "100%"},
        {"SET_DAC_C_4", RZT_SET_DAC_C_4, Text::Label, "110%"},
        {"DACMIN_4", RZT_DACMIN_4, Text::Label, "Set"},
        {"DACMAX_4", RZT_DACMAX_4, Text::Label, "Set"},
        {"SET_DAC_D_1", RZT_SET_DAC_D_1, Text::Label, "0%"},
        {"SET_DAC_D_2", RZT_SET_DAC_D_2, Text::Label, "50%"},
        {"SET_DAC_D_3", RZT_SET_DAC_D_3, Text::Label, "100%"},
        {"SET_DAC_D_4", RZT_SET_DAC_D_4, Text::Label, "110%"},
        {"SCHWELLEN", RZT_SCHWELLEN, Text::Value, "Schaltschwellen OUT1..8"},
        {"SW_1", RZT_SW_1, Text::Label, "Wert"},
        {"SWMODE_1", RZT_SWMODE_1, Text::Label, "Modus"},
        {"INITTABELLE", RZT_INITTABELLE, Text::Value, "Kabinenlast INIT Tabelle"},
        {"INITLAST_1", RZT_INITLAST_1, Text::Label, "001"},
        {"INITLAST_2", RZT_INITLAST_2, Text::Label, "010"},
        {"INITLAST_3", RZT_INITLAST_3, Text::Label, "011"},
        {"INITLAST_4", RZT_INITLAST_4, Text::Label, "100"},
        {"INITLAST_5", RZT_INITLAST_5, Text::Label, "101"},
        {"INITLAST_6", RZT_INITLAST_6, Text::Label, "110"},
        {"INITLAST_7", RZT_INITLAST_7, Text::Label, "111"},
        {"KABINENULL_1", RZT_KABINENULL_1, Text::Label, "Kabine Nullpunkt"},
        {"KABINELAST_1", RZT_KABINELAST_1, Text::Label, "Kabine 100% Last"},
        {"IN_1", RZT_IN_1, Text::Label, "IN"},
        {"OUT_1", RZT_OUT_1, Text::Label, "OUT"},
        {"CC", RZT_CC, Text::Label, "CC Signal"},
        {"LEDTEST", RZT_LEDTEST, Text::Label, "LED Test"},
        {"DLOAD", RZT_DLOAD, Text::Label, "__Download"},
        {"LOAD", RZT_LOAD, Text::Label, "__Laden"},
        {"SAVE", RZT_SAVE, Text::Label, "__Sichern"},
        {"ENDE", RZT_ENDE, Text::Label, "__Ende"},
    }},
    {"RZT2271", RZT2271, "RZT-2271", {
        {"SUMME", RZT2271_SUMME, Text::Label, "Last"},
        {"SENSOR_1", RZT2271_SENSOR_1, Text::Label, "Kanal 1"},
        {"SENSOR_2", RZT2271_SENSOR_2, Text::Label, "Kanal 2"},
        {"SUMME_RELA", RZT2271_SUMME_RELA, Text::Label, "Last\n(tariert)"},
        {"SENSOR_RELA_1", RZT2271_SENSOR_RELA_1, Text::Label, "Kanal 1\n(tariert)"},
        {"SENSOR_RELA_2", RZT2271_SENSOR_RELA_2, Text::Label, "Kanal 2\n(tariert)"},
        {"TOLERANZ", RZT2271_TOLERANZ, Text::Label, "Toleranz"},
        {"SCHWELLE_1", RZT2271_SCHWELLE_1, Text::Label, "Schwelle 1"},
        {"SCHWELLE_2", RZT2271_SCHWELLE_2, Text::Label, "Schwelle 2"},
        {"SCHWELLE_RELA_1", RZT2271_SCHWELLE_RELA_1, Text::Label, "Schwelle 1\n(tariert)"},
        {"SCHWELLE_RELA_2", RZT2271_SCHWELLE_RELA_2, Text::Label, "Schwelle 2\n(tariert)"},
        {"RELAIS_1", RZT2271_RELAIS_1, Text::Label, "Relais 1"},
        {"RELAIS_2", RZT2271_RELAIS_2, Text::Label, "Relais 2"},
        {"TARA", RZT2271_TARA, Text::Label, "__Tara"},
        {"CFG", RZT2271_CFG, Text::Label, "__Konfiguration"},
        {"ENDE", RZT2271_ENDE, Text::Label, "__Ende"},
    }},
    {"RZTTAB1", RZTTAB1, nullptr, {
        {"ERROR_TXT", RZTTAB1_ERROR_TXT, Text::Label, "Error"},
        {"EVENT", RZTTAB1_EVENT, Text::Label, "Ereignis"},
    }},
    {"RZTTAB2", RZTTAB2, nullptr, {
        {"STARTGRAPH", RZTTAB2_STARTGRAPH, Text::Label, "__Start"},
        {"HALTGRAPH", RZTTAB2_HALTGRAPH, Text::Label, "H__alt"},
        {"CLRGRAPH", RZTTAB2_CLRGRAPH, Text::Label, "__Löschen"},
        {"COL_SUMME", RZTTAB2_COL_SUMME, Text::Label, "Summe"},
        {"COL_CH_1", RZTTAB2_COL_CH_1, Text::Label, "Kanal 1"},
        {"COL_CH_2", RZTTAB2_COL_CH_2, Text::Label, "Kanal 2"},
        {"COL_THRES_1", RZTTAB2_COL_THRES_1, Text::Label, "Schwelle 1"},
        {"COL_THRES_2", RZTTAB2_COL_THRES_2, Text::Label, "Schwelle 2"},
        {"COL_REL_1", RZTTAB2_COL_REL_1, Text::Label, "Rel 1"},
        {"COL_REL_2", RZTTAB2_COL_REL_2, Text::Label, "Rel 2"},
        {"SKALE", RZTTAB2_SKALE, Text::Label, "Skale"},
    }},
    {"RZTCFG", RZTCFG, "Konfiguration RZT-2271", {
        {"DMS_ADU_1", RZTCFG_DMS_ADU_1, Text::Label, "ADU"},
        {"DMS_MIN_1", RZTCFG_DMS_MIN_1, Text::Label, "MIN"},
        {"ADUMIN_1", RZTCFG_ADUMIN_1, Text::Label, "__Set"},
        {"DMS_MAX_1", RZTCFG_DMS_MAX_1, Text::Label, "MAX"},
        {"ADUMAX_1", RZTCFG_ADUMAX_1, Text::Label, "__Set"},
        {"DMS_EW_1", RZTCFG_DMS_EW_1, Text::Label, "Endwert"},
        {"DMS_FAKTOR_1", RZTCFG_DMS_FAKTOR_1, Text::Label, "Lastfaktor"},
        {"DMS_SPAN_1", RZTCFG_DMS_SPAN_1, Text::Entries, "", {}},
        {"DMS_SPAN_1", RZTCFG_DMS_SPAN_1, Text::Label, "Eingang"},
        {"DMS_TARA_1", RZTCFG_DMS_TARA_1, Text::Label, "Tara"},
        {"DMS_MINDIGIT_1", RZTCFG_DMS_MINDIGIT_1, Text::Label, "MIN-Digit"},
        {"DMS_MAXDIGIT_1", RZTCFG_DMS_MAXDIGIT_1, Text::Label, "MAX-Digit"},
        {"DMS_ADU_2", RZTCFG_DMS_ADU_2, Text::Label, "ADU"},
        {"DMS_MIN_2", RZTCFG_DMS_MIN_2, Text::Label, "MIN"},
        {"ADUMIN_2", RZTCFG_ADUMIN_2, Text::Label, "__Set"},
        {"DMS_MAX_2", RZTCFG_DMS_MAX_2, Text::Label, "MAX"},
        {"ADUMAX_2", RZTCFG_ADUMAX_2, Text::Label, "__Set"},
        {"DMS_EW_2", RZTCFG_DMS_EW_2, Text::Label, "Endwert"},
        {"DMS_FAKTOR_2", RZTCFG_DMS_FAKTOR_2, Text::Label, "Lastfaktor"},
        {"DMS_SPAN_2", RZTCFG_DMS_SPAN_2, Text::Entries, "", {}},
        {"DMS_SPAN_2", RZTCFG_DMS_SPAN_2, Text::Label, "Eingang"},
        {"DMS_TARA_2", RZTCFG_DMS_TARA_2, Text::Label, "Tara"},
        {"DMS_MINDIGIT_2", RZTCFG_DMS_MINDIGIT_2, Text::Label, "MIN-Digit"},
        {"DMS_MAXDIGIT_2", RZTCFG_DMS_MAXDIGIT_2, Text::Label, "MAX-Digit"},
        {"CC", RZTCFG_CC, Text::Label, "CC-Signal"},
        {"OUTCFG0", RZTCFG_OUTCFG0, Text::Entries, "", {}},
        {"OUTCFG0", RZTCFG_OUTCFG0, Text::Label, "Relais 1 Funktion"},
        {"OUTCFG1", RZTCFG_OUTCFG1, Text::Entries, "", {}},
        {"OUTCFG1", RZTCFG_OUTCFG1, Text::Label, "Relais 2 Funktion "},
        {"MODE", RZTCFG_MODE, Text::Entries, "", {}},
        {"MODE", RZTCFG_MODE, Text::Label, "Mode"},
        {"MAXTOL", RZTCFG_MAXTOL, Text::Label, "Maximale Toleranz"},
        {"EINHEIT", RZTCFG_EINHEIT, Text::Label, "Einheit"},
        {"BTPASSWD", RZTCFG_BTPASSWD, Text::Label, "Bluetooth Password"},
        {"BTKENNUNG", RZTCFG_BTKENNUNG, Text::Label, "Bluetooth Kennung"},
        {"FILTER", RZTCFG_FILTER, Text::Label, "Filter"},
        {"HYST", RZTCFG_HYST, Text::Label, "Hysterese"},
        {"TOTZEIT", RZTCFG_TOTZEIT, Text::Label, "Totzeit"},
        {"TEST24H", RZTCFG_TEST24H, Text::Label, "24h Test AUS"},
        {"CCCHECK", RZTCFG_CCCHECK, Text::Label, "Sensor mit Kalibriercheckprüfung"},
        {"TIME_DATE", RZTCFG_TIME_DATE, Text::Label, "__Zeit/Datum stellen"},
        {"DLOAD", RZTCFG_DLOAD, Text::Label, "__Download"},
        {"SAVE", RZTCFG_SAVE, Text::Label, "__Sichern"},
        {"LOAD", RZTCFG_LOAD, Text::Label, "__Laden"},
        {"ENDE", RZTCFG_ENDE, Text::Label, "__Ende"},
    }},
    {"DWN5500", DWN5500, "DWN-5500 Konfiguration", {
        {"AKTIV_1", DWN5500_AKTIV_1, Text::Label, "Aktiv"},
        {"DMS_MIN_1", DWN5500_DMS_MIN_1, Text::Label, "MIN"},
        {"ADUMIN_1", DWN5500_ADUMIN_1, Text::Label, "__Set"},
        {"DMS_MAX_1", DWN5500_DMS_MAX_1, Text::Label, "MAX"},
        {"ADUMAX_1", DWN5500_ADUMAX_1, Text::Label, "__Set"},
        {"DMS_EW_1", DWN5500_DMS_EW_1, Text::Label, "Endwert"},
        {"DMS_TARA_1", DWN5500_DMS_TARA_1, Text::Label, "Tara"},
        {"DMS_EINHEIT_1", DWN5500_DMS_EINHEIT_1, Text::Label, "Einheit"},
        {"DMS_ADU_1", DWN5500_DMS_ADU_1, Text::Label, "ADU"},
        {"AKTIV_2", DWN5500_AKTIV_2, Text::Label, "Aktiv"},
        {"DMS_MIN_2", DWN5500_DMS_MIN_2, Text::Label, "MIN"},
        {"ADUMIN_2", DWN5500_ADUMIN_2, Text::Label, "__Set"},
        {"DMS_MAX_2", DWN5500_DMS_MAX_2, Text::Label, "MAX"},
        {"ADUMAX_2", DWN5500_ADUMAX_2, Text::Label, "__Set"},
        {"DMS_EW_2", DWN5500_DMS_EW_2, Text::Label, "Endwert"},
        {"DMS_TARA_2", DWN5500_DMS_TARA_2, Text::Label, "Tara"},
        {"DMS_EINHEIT_2", DWN5500_DMS_EINHEIT_2, Text::Label, "Einheit"},
        {"DMS_ADU_2", DWN5500_DMS_ADU_2, Text::Label, "ADU"},
        {"AKTIV_3", DWN5500_AKTIV_3, Text::Label, "Aktiv"},
        {"DMS_MIN_3", DWN5500_DMS_MIN_3, Text::Label, "MIN"},
        {"ADUMIN_3", DWN5500_ADUMIN_3, Text::Label, "__Set"},
        {"DMS_MAX_3", DWN5500_DMS_MAX_3, Text::Label, "MAX"},
        {"ADUMAX_3", DWN5500_ADUMAX_3, Text::Label, "__Set"},
        {"DMS_EW_3", DWN5500_DMS_EW_3, Text::Label, "Endwert"},
        {"DMS_TARA_3", DWN5500_DMS_TARA_3, Text::Label, "Tara"},
        {"DMS_EINHEIT_3", DWN5500_DMS_EINHEIT_3, Text::Label, "Einheit"},
        {"DMS_ADU_3", DWN5500_DMS_ADU_3, Text::Label, "ADU"},
        {"AKTIV_4", DWN5500_AKTIV_4, Text::Label, "Aktiv"},
        {"DMS_MIN_4", DWN5500_DMS_MIN_4, Text::Label, "MIN"},
        {"ADUMIN_4", DWN5500_ADUMIN_4, Text::Label, "__Set"},
        {"DMS_MAX_4", DWN5500_DMS_MAX_4, Text::Label, "MAX"},
        {"ADUMAX_4", DWN5500_ADUMAX_4, Text::Label, "__Set"},
        {"DMS_EW_4", DWN5500_DMS_EW_4, Text::Label, "Endwert"},
        {"DMS_TARA_4", DWN5500_DMS_TARA_4, Text::Label, "Tara"},
        {"DMS_EINHEIT_4", DWN5500_DMS_EINHEIT_4, Text::Label, "Einheit"},
        {"DMS_ADU_4", DWN5500_DMS_ADU_4, Text::Label, "ADU"},
        {"AKTIV_5", DWN5500_AKTIV_5, Text::Label, "Aktiv"},
        {"DMS_MIN_5", DWN5500_DMS_MIN_5, Text::Label, "MIN"},
        {"ADUMIN_5", DWN5500_ADUMIN_5, Text::Label, "__Set"},
        {"DMS_MAX_5", DWN5500_DMS_MAX_5, Text::Label, "MAX"},
        {"ADUMAX_5", DWN5500_ADUMAX_5, Text::Label, "__Set"},
        {"DMS_EW_5", DWN5500_DMS_EW_5, Text::Label, "Endwert"},
        {"DMS_TARA_5", DWN5500_DMS_TARA_5, Text::Label, "Tara"},
        {"DMS_EINHEIT_5", DWN5500_DMS_EINHEIT_5, Text::Label, "Einheit"},
        {"DMS_ADU_5", DWN5500_DMS_ADU_5, Text::Label, "ADU"},
        {"AKTIV_6", DWN5500_AKTIV_6, Text::Label, "Aktiv"},
        {"DMS_MIN_6", DWN5500_DMS_MIN_6, Text::Label, "MIN"},
        {"ADUMIN_6", DWN5500_ADUMIN_6, Text::Label, "__Set"},
        {"DMS_MAX_6", DWN5500_DMS_MAX_6, Text::Label, "MAX"},
        {"ADUMAX_6", DWN5500_ADUMAX_6, Text::Label, "__Set"},
        {"DMS_EW_6", DWN5500_DMS_EW_6, Text::Label, "Endwert"},
        {"DMS_TARA_6", DWN5500_DMS_TARA_6, Text::Label, "Tara"},
        {"DMS_EINHEIT_6", DWN5500_DMS_EINHEIT_6, Text::Label, "Einheit"},
        {"DMS_ADU_6", DWN5500_DMS_ADU_6, Text::Label, "ADU"},
        {"AKTIV_7", DWN5500_AKTIV_7, Text::Label, "Aktiv"},
        {"DMS_MIN_7", DWN5500_DMS_MIN_7, Text::Label, "MIN"},
        {"ADUMIN_7", DWN5500_ADUMIN_7, Text::Label, "__Set"},
        {"DMS_MAX_7", DWN5500_DMS_MAX_7, Text::Label, "MAX"},
        {"ADUMAX_7", DWN5500_ADUMAX_7, Text::Label, "__Set"},
        {"DMS_EW_7", DWN5500_DMS_EW_7, Text::Label, "Endwert"},
        {"DMS_TARA_7", DWN5500_DMS_TARA_7, Text::Label, "Tara"},
        {"DMS_EINHEIT_7", DWN5500_DMS_EINHEIT_7, Text::Label, "Einheit"},
        {"DMS_ADU_7", DWN5500_DMS_ADU_7, Text::Label, "ADU"},
        {"AKTIV_8", DWN5500_AKTIV_8, Text::Label, "Aktiv"},
        {"DMS_MIN_8", DWN5500_DMS_MIN_8, Text::Label, "MIN"},
        {"ADUMIN_8", DWN5500_ADUMIN_8, Text::Label, "__Set"},
        {"DMS_MAX_8", DWN5500_DMS_MAX_8, Text::Label, "MAX"},
        {"ADUMAX_8", DWN5500_ADUMAX_8, Text::Label, "__Set"},
        {"DMS_EW_8", DWN5500_DMS_EW_8, Text::Label, "Endwert"},
        {"DMS_TARA_8", DWN5500_DMS_TARA_8, Text::Label, "Tara"},
        {"DMS_EINHEIT_8", DWN5500_DMS_EINHEIT_8, Text::Label, "Einheit"},
        {"DMS_ADU_8", DWN5500_DMS_ADU_8, Text::Label, "ADU"},
        {"DAKTIV_1", DWN5500_DAKTIV_1, Text::Label, "Aktiv"},
        {"INVERS_1", DWN5500_INVERS_1, Text::Label, "Invers"},
        {"D_1", DWN5500_D_1, Text::Label, "Digitaleingänge"},
        {"DAKTIV_2", DWN5500_DAKTIV_2, Text::Label, "Aktiv"},
        {"INVERS_2", DWN5500_INVERS_2, Text::Label, "Invers"},
        {"DAKTIV_3", DWN5500_DAKTIV_3, Text::Label, "Aktiv"},
        {"INVERS_3", DWN5500_INVERS_3, Text::Label, "Invers"},
        {"DAKTIV_4", DWN5500_DAKTIV_4, Text::Label, "Aktiv"},
        {"INVERS_4", DWN5500_INVERS_4, Text::Label, "Invers"},
        {"DAKTIV_5", DWN5500_DAKTIV_5, Text::Label, "Aktiv"},
        {"INVERS_5", DWN5500_INVERS_5, Text::Label, "Invers"},
        {"DAKTIV_6", DWN5500_DAKTIV_6, Text::Label, "Aktiv"},
        {"INVERS_6", DWN5500_INVERS_6, Text::Label, "Invers"},
        {"DAKTIV_7", DWN5500_DAKTIV_7, Text::Label, "Aktiv"},
        {"INVERS_7", DWN5500_INVERS_7, Text::Label, "Invers"},
        {"DAKTIV_8", DWN5500_DAKTIV_8, Text::Label, "Aktiv"},
        {"INVERS_8", DWN5500_INVERS_8, Text::Label, "Invers"},
        {"DAKTIV_9", DWN5500_DAKTIV_9, Text::Label, "Aktiv"},
        {"INVERS_9", DWN5500_INVERS_9, Text::Label, "Invers"},
        {"DAKTIV_10", DWN5500_DAKTIV_10, Text::Label, "Aktiv"},
        {"INVERS_10", DWN5500_INVERS_10, Text::Label, "Invers"},
        {"DAKTIV_11", DWN5500_DAKTIV_11, Text::Label, "Aktiv"},
        {"INVERS_11", DWN5500_INVERS_11, Text::Label, "Invers"},
        {"DAKTIV_12", DWN5500_DAKTIV_12, Text::Label, "Aktiv"},
        {"INVERS_12", DWN5500_INVERS_12, Text::Label, "Invers"},
        {"DAKTIV_13", DWN5500_DAKTIV_13, Text::Label, "Aktiv"},
        {"INVERS_13", DWN5500_INVERS_13, Text::Label, "Invers"},
        {"DAKTIV_14", DWN5500_DAKTIV_14, Text::Label, "Aktiv"},
        {"INVERS_14", DWN5500_INVERS_14, Text::Label, "Invers"},
        {"DAKTIV_15", DWN5500_DAKTIV_15, Text::Label, "Aktiv"},
        {"INVERS_15", DWN5500_INVERS_15, Text::Label, "Invers"},
        {"DAKTIV_16", DWN5500_DAKTIV_16, Text::Label, "Aktiv"},
        {"INVERS_16", DWN5500_INVERS_16, Text::Label, "Invers"},
        {"PAKTIV_1", DWN5500_PAKTIV_1, Text::Label, "Aktiv"},
        {"PFACT_1", DWN5500_PFACT_1, Text::Label, "Endwert"},
        {"PEINHEIT_1", DWN5500_PEINHEIT_1, Text::Label, "Einheit"},
        {"PAKTIV_2", DWN5500_PAKTIV_2, Text::Label, "Aktiv"},
        {"PFACT_2", DWN5500_PFACT_2, Text::Label, "Endwert"},
        {"PEINHEIT_2", DWN5500_PEINHEIT_2, Text::Label, "Einheit"},
        {"CAKTIV_1", DWN5500_CAKTIV_1, Text::Label, "Aktiv"},
        {"CID_1", DWN5500_CID_1, Text::Label, "ID"},
        {"CAKTIV_2", DWN5500_CAKTIV_2, Text::Label, "Aktiv"},
        {"CID_2", DWN5500_CID_2, Text::Label, "ID"},
        {"CAKTIV_3", DWN5500_CAKTIV_3, Text::Label, "Aktiv"},
        {"CID_3", DWN5500_CID_3, Text::Label, "ID"},
        {"CANBAUD", DWN5500_CANBAUD, Text::Entries, "", {"10kbit/s", "20kbit/s", "50kbit/s", "100kbit/s", "125kbit/s", "250kbit/s", "500kbit/s", "1Mbit/s", "undef"}, {0, 1, 2, 3, 4, 5, 6, 7, 255}},
        {"CANBAUD", DWN5500_CANBAUD, Text::Label, "CAN Baudrate"},
        {"MEMTAKT", DWN5500_MEMTAKT, Text::Label, "Speichertakt [s]"},
        {"ZEIT", DWN5500_ZEIT, Text::Label, "__Zeit/Datum setzen"},
        {"DLOAD", DWN5500_DLOAD, Text::Label, "__Download"},
        {"LOAD", DWN5500_LOAD, Text::Label, "__Laden"},
        {"SAVE", DWN5500_SAVE, Text::Label, "__Sichern"},
        {"ENDE", DWN5500_ENDE, Text::Label, "__Ende"},
    }},
};

// The resource's panels by name, and for each tab page the panel and tab control it sits on,
// read from the embedded resource text itself.
struct ResourcePanel {
    // Second word of a panel line, and the key matched with the name in the table.
    std::string name;
    // Both stay empty for a panel that stands alone, and the second test branches on an empty
    // hostPanel. For a tab page they hold the host's name and the name of the tab control there.
    // The pair is needed because one host can carry more than one tab control, each with its own
    // pages.
    std::string hostPanel, hostTab;
};
// Goes through the resource text line by line and judges each line by its first words: a panel
// line opens a new element, a tab line after it fills in the host. The elements keep the order of
// the text, and the page index in the second test is built on that order. The text is parsed anew
// for each call, so a caller owns its result.
std::vector<ResourcePanel> ResourcePanels() {
    // sizeof gives the length only because the symbol is declared as an array; for a pointer it
    // would be the size of the pointer. The view copies nothing and needs no terminating zero.
    std::string_view text(reinterpret_cast<const char*>(tpx_uir_text_dorvex_uir), sizeof tpx_uir_text_dorvex_uir);
    std::vector<ResourcePanel> panels;
    // The braces matter: with round brackets the line would be read as the declaration of a
    // function named lines that takes a string. The stream works on its own copy of the text.
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        // A new stream for each line keeps words left unread, or the failed state after a short
        // line, from reaching the next one.
        std::istringstream words(line);
        std::string first, second, third;
        // A line with fewer than three words leaves the later ones empty, so a blank line matches
        // none of the branches below. A carriage return at the end would count as white space and
        // not as part of the last word.
        words >> first >> second >> third;
        // A line such as "panel NIR" adds an element without a host. It counts as standing alone
        // until a tab line says otherwise.
        if (first == "panel") panels.push_back({second, {}, {}});
        else if (first == "menubar" || first == "control") continue;
        else if (first == "tab" && second == "=" && !panels.empty()) {
            // Goes to the panel opened last, so a tab line has to stand after its own panel line
            // and before the next. The test for an empty list in the condition is needed because
            // back() on an empty vector is undefined.
            panels.back().hostPanel = third;
            // Continues in the same stream behind the three words already taken: in "tab = HOST
            // CTRL" the third word is HOST, and this reads CTRL. If the fourth word is absent, the
            // name stays empty.
            words >> panels.back().hostTab;
        }
    }
    return panels;
}

// The resource names a host by its text, while LoadPanel wants a number, and the table is what
// links the two. A host therefore needs a row of its own before any of its tab pages can be
// loaded. The first row with the name wins; a name entered twice is reported by the test that
// compares the names.
int WalkedPanelId(const std::string& name) {
    for (const auto& p : kWalkedPanels)
        if (name == p.name) return p.resourceId;
    // Not in the table. The caller passes the result straight to LoadPanel and checks the handle
    // it gets back.
    return 0;
}

using PanelTexts = DorvexTest;

// Compares names only and loads nothing, so it still gives a full answer when a panel cannot be
// loaded. It uses EXPECT throughout, so that one run lists all differences instead of ending at
// the first.
TEST_F(PanelTexts, TheTableNamesExactlyTheResourcesPanels) {
    // Sets, because the order of the table need not follow that of the resource. The messages come
    // out in alphabetical order as a result.
    std::set<std::string> inResource, inTable;
    for (const auto& p : ResourcePanels()) inResource.insert(p.name);
    // insert reports false in second when the name is already there. Without this check a panel
    // entered twice would pass, since the set folds both rows into one and the comparisons below
    // see no difference.
    for (const auto& p : kWalkedPanels) EXPECT_TRUE(inTable.insert(p.name).second) << "twice in the table: " << p.name;
    // Finds a panel that was added to the resource but not to the table. The second test walks the
    // table and would never come to it.
    for (const auto& name : inResource)
        EXPECT_TRUE(inTable.count(name)) << "panel " << name << " has no texts in the table";
    // The opposite direction: a row whose panel was renamed or removed. The second test would end
    // at such a row, while here the remaining names are still compared.
    for (const auto& name : inTable)
        EXPECT_TRUE(inResource.count(name)) << "panel " << name << " is not in the resource";
}

// Loads one panel at a time, compares it and discards it before the next. A panel that cannot be
// found or loaded ends the test through ASSERT, as there would be nothing to read; a text that
// differs is an EXPECT, so all wrong texts of the loaded panels show up in one run.
TEST_F(PanelTexts, EveryPanelShowsItsTitleLabelsTextsAndRingEntries) {
    // Read once and left unchanged to the end: where points into this vector, and the page index
    // compares the addresses of its elements. Adding or sorting elements inside the loop would
    // break both.
    std::vector<ResourcePanel> resource = ResourcePanels();
    for (const auto& walked : kWalkedPanels) {
        // Adds the panel's name to each failure up to the end of this pass. The ASSERTs on where
        // and host carry no name of their own and depend on it.
        SCOPED_TRACE(walked.name);
        // host is the handle that was loaded and has to be discarded; panel is the one the
        // controls are read from. They are equal for a panel that stands alone and differ for a
        // tab page. Starting at 0 lets the checks below notice a call that delivered nothing.
        int panel = 0, host = 0;
        const ResourcePanel* where = nullptr;
        // The loop variable has to be a reference: the address kept in where must be that of the
        // element in the vector, not of a copy that is gone after the pass.
        for (const auto& r : resource)
            if (r.name == walked.name) where = &r;
        // where is dereferenced in the next line, and without it there is no telling whether the
        // panel is a tab page.
        ASSERT_NE(where, nullptr);
        // Without a host the panel is loaded under its own number with 0 as its parent, and the
        // one handle serves both for reading and for discarding.
        if (where->hostPanel.empty()) {
            panel = host = LoadPanel(0, "dorvex.uir", walked.resourceId);
        } else {
            // A tab page comes with its host panel; its page index is its place among the pages.
            host = LoadPanel(0, "dorvex.uir", WalkedPanelId(where->hostPanel));
            // The handle is used at once to list the host's controls, so a host that does not load
            // has to stop the test here and not at a later, less telling check.
            ASSERT_GT(host, 0);
            // Counts the pages that come before this one on the same tab control. If RZTTAB1 and
            // RZTTAB2 name the same host and control and stand in that order, the first gets 0 and
            // the second 1. This holds as long as the resource lists the pages in the order in
            // which they sit on the control.
            int index = 0;
            for (const auto& r : resource) {
                // Leaves before the page itself is counted, so the first page keeps 0. Comparing
                // addresses works because r and where refer to elements of the same vector.
                if (&r == where) break;
                // Both names have to agree. Pages on another tab control of the same host are
                // numbered separately and would push the index too high.
                if (r.hostPanel == where->hostPanel && r.hostTab == where->hostTab) ++index;
            }
            int tabControl = 0;
            // The table has no id for the tab control and the resource text gives only its name,
            // so the host's controls are searched for the one that bears it.
            for (int id : tpx::ControlIds(host)) {
                // Cleared for each control, so that a name read for the one before cannot be
                // matched a second time.
                char constant[256] = {0};
                GetCtrlAttribute(host, id, ATTR_CONSTANT_NAME, constant);
                // Takes the constant's name either bare or with the panel in front, the form used
                // in the table, where DX and BAUD make DX_BAUD. With a std::string on the left the
                // comparison goes by characters. The search runs on after a hit, so with several
                // hits the last one counts.
                if (where->hostTab == constant || where->hostPanel + "_" + where->hostTab == constant) tabControl = id;
            }
            // Still 0 when no control bears the name. The message then gives the name that was
            // looked for.
            ASSERT_GT(tabControl, 0) << where->hostTab;
            // A page is a panel with a handle of its own, and its controls have to be read through
            // that handle, not the host's. If the call delivers none, panel keeps its 0 and the
            // check after the branch ends the test.
            GetPanelHandleFromTabPage(host, tabControl, index, &panel);
        }
        // Covers both ways of loading, so the comparisons below can rely on a valid handle.
        ASSERT_GT(panel, 0) << walked.name << " does not load";

        // Null for RZTTAB1 and RZTTAB2. The test has to come first, because comparing a
        // std::string with a null pointer is undefined.
        if (walked.title) {
            char title[1024] = {0};
            GetPanelAttribute(panel, ATTR_TITLE, title);
            // Turned into a std::string so that the characters are compared; the array and the
            // table's pointer would otherwise be compared as addresses. A blank at the end counts
            // here too, as in the title of MODEM.
            EXPECT_EQ(std::string(title), walked.title) << walked.name << ": title";
        }
        // Rows do not depend on one another or on their order. A ring with two rows is visited
        // twice, once for its entries and once for its label.
        for (const auto& c : walked.controls) {
            // Built for the messages below, which add what was compared. This keeps two rows of
            // the same control apart: "RZTCFG.MODE: label" and "RZTCFG.MODE: ring entries".
            std::string at = std::string(walked.name) + "." + c.name;
            if (c.kind == Text::Label) {
                char label[4096] = {0};
                // Reads the caption of the control and not its content. For the CANBAUD ring that
                // is "CAN Baudrate", while its rates are read in the last branch.
                GetCtrlAttribute(panel, c.id, ATTR_LABEL_TEXT, label);
                EXPECT_EQ(std::string(label), c.text) << at << ": label";
            } else if (c.kind == Text::Value) {
                // Has to hold the longest text of the table, the note HINWEIS on the MACRO panel,
                // which runs over many lines and several hundred characters.
                char value[4096] = {0};
                // GetCtrlVal writes in the type the control holds, and the buffer here is meant
                // for characters. Value rows are therefore for text controls only; a numeric
                // control would store an int or a double in it.
                GetCtrlVal(panel, c.id, value);
                EXPECT_EQ(std::string(value), c.text) << at << ": text";
            } else {
                // With a count of 0 the loop does not run and both lists stay empty, which is what
                // the rows for rings filled by the program expect. Nothing in this test puts
                // entries into a ring after loading, so what is read here comes from the resource.
                int count = -1;
                GetNumListItems(panel, c.id, &count);
                std::vector<std::string> entries;
                std::vector<int> values;
                // Collected in the order of the ring, so that position i in both vectors belongs
                // to the same entry.
                for (int i = 0; i < count; ++i) {
                    // A new, cleared buffer for each entry, so that the label of the one before
                    // cannot be taken for this one.
                    char label[1024] = {0};
                    GetLabelFromIndex(panel, c.id, i, label);
                    entries.push_back(label);
                    // Starts at -1, which none of the values in the table uses, so an entry whose
                    // value could not be read differs from what is expected.
                    int value = -1;
                    GetValueFromIndex(panel, c.id, i, &value);
                    values.push_back(value);
                }
                // Comparing the whole vectors checks number, wording and order together: two
                // swapped rates fail just as a missing one does, and the failure prints both
                // lists.
                EXPECT_EQ(entries, c.entries) << at << ": ring entries";
                // Where the row gives no values, only the labels are checked. For CANBAUD the
                // comparison goes on: position 7, "1Mbit/s", has to carry 7 and position 8 has to
                // carry 255.
                if (!c.values.empty()) {
                    EXPECT_EQ(values, c.values) << at << ": ring values";
                }
            }
        }
        // The host is what LoadPanel delivered, and its tab pages go with it; for a panel that
        // stands alone it is the same handle as panel. Discarding in each pass keeps the 23 panels
        // of the table from piling up.
        DiscardPanel(host);
    }
}

}  // namespace
}  // namespace dorvex_test
