// PGA308 sensor amplifier: register listing every second, DAC steps and gain codes sent to the
// device, OTP banks, the standard register set, and the voltmeter reading beside the output.
#include "terminal/pga_panel.h"

#include <cstdio>
#include <cstdlib>

#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/cfgvar.h"
#include "terminal/device_modules.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"
#include "terminal/tools.h"
#include "terminal/voltmeter_link.h"

// Shows an amplifier's registers on a panel and sends changes back to it. The timer polls the
// device, and the reply table routes the answers to handlers that store registers in pga_reg,
// decode gains from them and update the controls. A command from the panel usually sets pga_delay,
// which holds back the next polls. get_npabs works from the last reported registers and rear gain,
// and the timer adds its result to the voltmeter reading.
int pgacfg[PGA_REGS];
double pga_min, pga_max;
int pga_reg[PGA_REGS];
int pga_delay;

namespace {

// A command pauses the poll for this many ticks, so that the device answers it first.
constexpr int PGA_PAUSE_TICKS = 2;
constexpr double PGA_REPEAT_PAUSE = 0.2;
constexpr double PGA_STD_PAUSE = 0.5;
// Low byte of register 7 that pga_ramreg compares with and that the PGA_SETSFTC button writes.
constexpr int PGA_SFTC_UNLOCKED = 80;

int pga_gain, pga_zero;
// Set from each report of register 2. The rear gain is 0 until the first one, and get_npabs
// returns 0 as long.
double pga_front_verst, pga_rear_verst;

// The position is the register number, so the order must match the numbers the device reports.
const int pga_reg_ctrl[PGA_REGS] = {PGA_CFG_1, PGA_CFG_2, PGA_CFG_3, PGA_CFG_4,  PGA_CFG_5, PGA_CFG_6,
                                PGA_CFG_7, PGA_CFG_8, PGA_CFG_9, PGA_CFG_10, PGA_CFG_11};
// Bank n stands at position n - 1, as does select register n in the next table.
const int pga_otp_ctrl[] = {PGA_OTP_1, PGA_OTP_2, PGA_OTP_3, PGA_OTP_4, PGA_OTP_5, PGA_OTP_6, PGA_OTP_7};
const int pga_sel_ctrl[] = {PGA_SEL_1, PGA_SEL_2, PGA_SEL_3, PGA_SEL_4};
constexpr int PGA_OTP_BANKS = 7;
constexpr int PGA_SEL_REGS = 4;

// Front-end gain by code 0 ... 15 and output gain by code 0 ... 7.
const double v_fe_faktor[16] = {4, 6, 8, 12, 16, 32, 64, 100, 200, 400, 480, 600, 800, 960, 1200, 1600};
// Indexed by the code from the register, so the order must stay: code 7 means gain 1, although the
// other values rise.
const double v_oa_faktor[8] = {2, 2.4, 3, 3.6, 4, 4.5, 6, 1};

struct pga_step { int control; int step; };
const pga_step pga_gain_steps[] = {
    {PGA_GAINP10, 10},       {PGA_GAINM10, -10},       {PGA_GAINP100, 100},     {PGA_GAINM100, -100},
    {PGA_GAINP1000, 1000},   {PGA_GAINM1000, -1000},   {PGA_GAINP10000, 10000}, {PGA_GAINM10000, -10000},
};
const pga_step pga_zero_steps[] = {
    {PGA_ZEROP10, 10},       {PGA_ZEROM10, -10},       {PGA_ZEROP100, 100},     {PGA_ZEROM100, -100},
    {PGA_ZEROP1000, 1000},   {PGA_ZEROM1000, -1000},   {PGA_ZEROP10000, 10000}, {PGA_ZEROM10000, -10000},
};

// Controls whose value is sent unchanged behind the given command word.
struct pga_param { int control; const char* name; };
const pga_param pga_param_controls[] = {
    {PGA_FAG, "pgafa"},         {PGA_OAG, "pgaoa"},     {PGA_MUX, "pgamux"},
    {PGA_COS_RANGE, "pgacosrange"}, {PGA_COARSE, "pgacos"}, {PGA_NP, "pganp"},
};

int pga_int(int control) {
    int value = 0;
    GetCtrlVal(pga, control, &value);
    return value;
}

void setgain(int step) {
    // The step starts from the displayed value, which reports of register 1 refresh, not from the
    // last value sent. A display of 30000 and a step of 100 send 30100.
    pga_gain = pga_int(PGA_GAIN) + step;   // no limit: the device decides
    SetCtrlVal(pga, PGA_GAIN, pga_gain);
    sendstr_fmt("pgav %i\r", pga_gain);
    pga_delay = PGA_PAUSE_TICKS;
}

void setzero(int step) {
    // Same scheme as setgain; here reports of register 0 refresh the control.
    pga_zero = pga_int(PGA_NP) + step;
    SetCtrlVal(pga, PGA_NP, pga_zero);
    sendstr_fmt("pganp %i\r", pga_zero);
    pga_delay = PGA_PAUSE_TICKS;
}

void paramcmd(int panel, int control, const char* name) {
    int value = 0;
    GetCtrlVal(panel, control, &value);
    sendstr_fmt("%s %i\r", name, value);
    // The same command goes out twice with a short pause between. Setting pga_delay is left to the
    // caller.
    Delay(PGA_REPEAT_PAUSE);
    sendstr_fmt("%s %i\r", name, value);
}

void set_new_std() {
    // Takes the values as the panel shows them, whether reported or typed in; set_pga_std later
    // sends this set to the device.
    for (int n = 0; n < PGA_REGS; ++n) pgacfg[n] = pga_int(pga_reg_ctrl[n]);
}

int pga_otp_in_use(int bank) { return pga_int(pga_otp_ctrl[bank - 1]) != 0; }

// The lowest-numbered free bank; 0 when all are used.
int pga_free_otp_bank() {
    int bank = 0;
    // Counts down so that the last hit is the lowest bank: with 1 and 2 used, bank ends at 3.
    for (int n = PGA_OTP_BANKS; n >= 1; --n)
        if (!pga_otp_in_use(n)) bank = n;
    return bank;
}

void ram2otp() {
    int bank = pga_free_otp_bank();
    if (bank == 0) {
        // A one-time bank cannot take a second configuration.
        MessagePopup("Meldung", "Alle OTP Bänke sind belegt, es wird nichts übertragen!");
        return;
    }
    char question[128];
    std::snprintf(question, sizeof question, "Aktuelle RAM Konfiguration in OTP Bank %i übertragen?", bank);
    // Asked before anything is sent, because writing a one-time bank cannot be undone.
    if (!ConfirmPopup("Frage", question)) return;
    sendstr_fmt("pgaramotpb %i\r", bank);
    pga_delay = PGA_PAUSE_TICKS;
}

void setbsel() {
    int bank = 0;
    // Counts up, so the highest-numbered bank in use remains: with banks 1 to 3 used the result is
    // 3.
    for (int n = 1; n <= PGA_OTP_BANKS; ++n)
        if (pga_otp_in_use(n)) bank = n;
    int current = 0;
    // A select register holding 0 or less is ignored; among several positive ones the last wins.
    for (int n = 1; n <= PGA_SEL_REGS; ++n)
        if (int sel = pga_int(pga_sel_ctrl[n - 1]); sel > 0) current = sel;
    if (bank == current) {
        MyMessagePopup("Meldung", "OTP Register %i ist bereits Power ON Standard!", bank);
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "OTP Register %i als Power ON Standard definieren?", bank);
    if (!ConfirmPopup("Frage", text)) return;
    // Bank 0 gets here when no bank is in use but a select register is set; then no command is
    // sent even after a yes.
    if (bank > 0) sendstr_fmt("pgasetbsel %i\r", bank);
    pga_delay = PGA_PAUSE_TICKS;
}

// Maps the code 0 ... 65535 linearly to a factor from about 1/3 to 1; 32768 gives about 0.667.
double pga_fine_gain(int gdac) { return 0.66666666 * gdac / 65535.0 + 0.33333333; }

void pga_show_cfg0(int v) {
    // Bits 13-15 hold the output gain code, bit 12 the multiplexer, bits 8-11 the front-end gain
    // code and the low byte the coarse offset. The masks keep both codes inside their tables.
    // Example 0x5385: output code 2 is gain 3, multiplexer 1, front-end code 3 is gain 12, offset
    // -5.
    int oa = (v >> 13) & 0x7, fe = (v >> 8) & 0xF;
    SetCtrlValNum(pga, PGA_FAG, fe);
    SetCtrlValNum(pga, PGA_OAG, oa);
    pga_rear_verst = v_oa_faktor[oa];
    pga_front_verst = v_fe_faktor[fe];
    SetCtrlVal(pga, PGA_VREAR, pga_rear_verst);
    SetCtrlVal(pga, PGA_VFRONT, pga_front_verst);
    SetCtrlVal(pga, PGA_MUX, (v >> 12) & 1);
    // Sign and magnitude, not two's complement: 0x85 is -5 and 0x05 is 5.
    int magnitude = v & 0x7F;
    SetCtrlVal(pga, PGA_COARSE, (v & 0x80) ? -magnitude : magnitude);
}

void pga_ramreg() {
    int n = std::atoi(argv[0]), v = std::atoi(argv[1]);
    // The number indexes both the control table and pga_reg, so one outside 0 ... 10 is dropped.
    if (n < 0 || n >= PGA_REGS) return;
    SetCtrlValNum(pga, pga_reg_ctrl[n], v);
    // Kept besides the display because get_npabs calculates from registers 0 and 1.
    pga_reg[n] = v;
    switch (n) {
        case 0: SetCtrlValNum(pga, PGA_NP, v); break;
        case 1:
            SetCtrlValNum(pga, PGA_GAIN, v);
            SetCtrlVal(pga, PGA_VMAIN, pga_fine_gain(v));
            break;
        case 2: pga_show_cfg0(v); break;
        // Bits 10 and 11 select the range; 0x0800 gives 2.
        case 4: SetCtrlVal(pga, PGA_COS_RANGE, (v >> 10) & 0x3); break;
        // The button is visible only while the low byte differs from the value it would write.
        case 7: SetCtrlAttribute(pga, PGA_SETSFTC, ATTR_VISIBLE, (v & 0xFF) != PGA_SFTC_UNLOCKED); break;
        default: break;
    }
}

void pga_coarse() { SetCtrlVal(pga, PGA_CALCCOS, std::atof(argv[0])); }
void pga_vges() { SetCtrlVal(pga, PGA_CALCGAIN, std::atof(argv[0])); }
void pga_vabs() { SetCtrlVal(pga, PGA_VABS, std::atof(argv[0])); }
void pga_np() { SetCtrlVal(pga, PGA_CALCNP, std::atof(argv[0])); }
// These four replies have entries in the table but change nothing on the panel.
void pga_zdac() {}
void pga_fag() {}
void pga_oag() {}
void pga_gdacm() {}

void pga_indexed(const int* controls, int count) {
    int n = std::atoi(argv[0]);
    // The device counts from 1 and the tables from 0: the arguments 3 and 1 set the third control
    // to 1.
    if (n < 1 || n > count) return;
    SetCtrlVal(pga, controls[n - 1], std::atoi(argv[1]));
}
void pga_bsel() { pga_indexed(pga_sel_ctrl, PGA_SEL_REGS); }
void pga_otp() { pga_indexed(pga_otp_ctrl, PGA_OTP_BANKS); }
// This reply carries the reading in its second argument, the next one in its first; both end in
// MXD_val, which the timer displays.
void pga_setval() { MXD_val = std::atof(argv[1]); }
void pga_setval_digit() { MXD_val = std::atof(argv[0]); }
void pga_kanal() { SetCtrlVal(pga, PGA_KANAL, std::atoi(argv[0])); }

void pga_command(const char* line) {
    sendstr_fmt("%s", line);
    pga_delay = PGA_PAUSE_TICKS;
}

// True means the control was found in a table and its command sent, so pga_cb skips its switch. A
// control belongs either in a table or in the switch; a case for a tabled control would never run.
bool pga_step_button(int control) {
    for (const auto& s : pga_gain_steps)
        if (s.control == control) {
            setgain(s.step);
            return true;
        }
    for (const auto& s : pga_zero_steps)
        if (s.control == control) {
            setzero(s.step);
            return true;
        }
    for (const auto& p : pga_param_controls)
        if (p.control == control) {
            paramcmd(pga, control, p.name);
            pga_delay = PGA_PAUSE_TICKS;
            return true;
        }
    return false;
}

int pga_cb(int panel, int control, int event, void*, int, int) {
    // A commit from another panel is ignored, since the control numbers are only meaningful on
    // this one.
    if (event != EVENT_COMMIT || !pga || panel != pga) return 0;
    if (pga_step_button(control)) return 0;
    switch (control) {
        case PGA_GAIN:
            sendstr_fmt("pgav %i\r", pga_int(PGA_GAIN));
            pga_delay = PGA_PAUSE_TICKS;
            break;
        case PGA_STD:
            // Blocks for eleven pauses of half a second, about 5.5 seconds; the poll pause is set
            // afterwards so that it counts from the end.
            set_pga_std();
            pga_delay = PGA_PAUSE_TICKS;
            break;
        case PGA_ZUSTD: set_new_std(); break;
        case PGA_SETSFTC: sendstr_fmt("pgasetram 7 %i\r", PGA_SFTC_UNLOCKED); break;
        case PGA_RAMOTP: ram2otp(); break;
        case PGA_OTPSEL: setbsel(); break;
        case PGA_NULL_1: pga_command("pgatrim 0\r"); break;
        case PGA_MAX_1: pga_command("pgatrim 1\r"); break;
        case PGA_NULL_2: pga_command("pgatrim 2\r"); break;
        case PGA_KANAL:
            sendstr_fmt("pgach %u\r", static_cast<unsigned>(pga_int(PGA_KANAL)));
            pga_delay = PGA_PAUSE_TICKS;
            break;
        case PGA_SAVE: pga_command("pgaget\r"); break;
        case PGA_STARTMXD:
            write_data(pga);
            startkomm_MXD();
            break;
        case PGA_TYP: stopkomm_MXD(); break;
        case PGA_AUTOSKAL: write_data(pga); break;
        case PGA_ENDE:
            write_data(pga);
            stop_pga();
            break;
        default: break;
    }
    return 0;
}

int pga_timer(int, int, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK || !pga) return 0;
    getinfo_MXD();
    SetCtrlVal(pga, PGA_MXD, MXD_val);
    // The voltmeter value is treated as a deviation from the calculated output, so the sum is the
    // absolute one.
    MXD_val_abs = get_npabs() + MXD_val;
    SetCtrlVal(pga, PGA_MXD_ABS, MXD_val_abs);
    // With pga_delay at 2 the next two ticks only count down and the third polls again.
    if (pga_delay > 0) --pga_delay;
    else sendstr_fmt("pgaparram\r");
    return 0;
}

void pga_mcb(int, int, void*, int) { start_pga(); }

}  // namespace

const menu_entry pga_menu[] = {
    {1, pga_ramreg, "RAMREG"}, {1, pga_coarse, "COS"},   {1, pga_zdac, "ZDAC"},  {1, pga_fag, "FE_G"},
    {1, pga_oag, "OA_G"},      {1, pga_gdacm, "GDAC"},   {1, pga_vges, "VGES"},  {1, pga_vges, "ALL_GAIN"},
    {1, pga_vabs, "VABS"},     {1, pga_np, "NP"},        {1, pga_bsel, "BSEL"},  {1, pga_otp, "OTPBANK"},
    {1, pga_setval, "S:"},     {1, pga_setval_digit, "DMSADU"}, {1, pga_kanal, "PGACH"},
    {MENU_END, nullptr, nullptr},
};

void pga_register_callbacks() {
    tpx::RegisterCallback("pga_mcb", static_cast<MenuCallbackPtr>(pga_mcb));
    tpx::RegisterCallback("pga_cb", static_cast<CtrlCallbackPtr>(pga_cb));
    tpx::RegisterCallback("pga_timer", static_cast<CtrlCallbackPtr>(pga_timer));
}

// The standard set pgacfg and the two output targets are left as they are.
void pga_reset() {
    for (int& r : pga_reg) r = 0;
    pga_delay = 0;
    pga_gain = pga_zero = 0;
    pga_front_verst = pga_rear_verst = 0;
}

void start_pga() {
    if (!pga) {
        pga = LoadPanel(0, "dorvex.uir", PGA);
        // The error code is replaced by 0, because the other functions take any nonzero handle for
        // an open panel.
        if (pga < 0) {
            pga = 0;
            return;
        }
        read_data(pga);
        DisplayPanel(pga);
        // The first register would otherwise hold the focus and never show a reported value.
        SetActiveCtrl(pga, PGA_ENDE);
    }
    SetActivePanel(pga);
    // Sent even when the panel was already open, so that fresh values need not wait for a timer
    // tick.
    sendstr_fmt("pgaparram\r");
}

void stop_pga() {
    if (!pga) return;
    DiscardPanel(pga);
    pga = 0;
}

void set_pga_std() {
    for (int n = 0; n < PGA_REGS; ++n) {
        // The position in pgacfg is the register number; the pause gives each write its time
        // before the next.
        sendstr_fmt("pgasetram %i %i\r", n, pgacfg[n]);
        Delay(PGA_STD_PAUSE);
    }
}

double get_npabs() {
    // Fine gain times rear gain times an offset that runs from 2.5 at register 0 = 0 to -2.5 at
    // 65535. With register 1 at 65535, rear gain 2 and register 0 at 0 the result is about 5.0.
    return pga_fine_gain(pga_reg[1]) * pga_rear_verst * (2.5 - 5.0 * pga_reg[0] / 65535.0);
}
