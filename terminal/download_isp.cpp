// AVR in-system programmer: the LOADER panel connects to an AVR910 programmer on the main port,
// reads the chip's signature, fuses and lock byte, writes the lock byte, erases the chip and
// programs a loader image from a word list page by page.
#include <cstdio>
#include <cstring>

#include "platform/tpxrte/tpxrte.h"
#include "dorvex_uir.h"
#include "terminal/dorvex_main.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/serial_link.h"

// Drives an AVR910 conversation as a byte-driven state machine held in loader_status.
// loader_connect takes the port and sends the first command; from then on the receive callback
// hands each byte to LoaderByte, which checks it against the current state, sends the next command
// and moves on. States 1 to 11 identify the chip and read its bytes, 20 to 24 write the image, and
// in 0 and 11 received bytes are ignored. The panel callbacks edit the same fuse and lock globals
// that the reading states fill. Programming needs a loaded image and an identified chip, because
// the signature selects the page size.
int p_loader;
int loader_status;
unsigned char fuse_low = 0xFF, fuse_high = 0xFF, fuse_ext = 0xFF, lock_bits = 0xFF;
uint32_t chip_signature;
int controller_typ;

namespace {

// A chip's page_size must equal 1 << shift, as 128 goes with 7 and 64 with 6: sizes end the fill
// loop, shifts turn byte offsets into page numbers. fuse_names is indexed by fuse bit, 0 to 7 for
// the low byte, 8 to 15 for the high and 16 to 23 for the extended one; an empty name hides the
// box.
struct controller_entry {
    uint32_t signature;
    char name[20];
    uint32_t page_size;
    uint32_t shift;
    char fuse_names[24][20];
};

const controller_entry controller[] = {
    {0x1E9403, "ATmega16", 128, 7,
     {"CKSEL0", "CKSEL1", "CKSEL2", "CKSEL3", "SUT0", "SUT1", "BODEN", "BODLEVEL", "BOOTRST", "BOOTSZ0", "BOOTSZ1",
      "EESAVE", "CKOPT", "SPIEN", "JTAGEN", "OCDEN"}},
    {0x1E9307, "ATmega8", 64, 6, {}},
    {0, "Unknown Controller", 0, 0, {}},
};
// Both the number of known chips and the index of the "Unknown Controller" row, so a new chip goes
// before that row and raises this by one.
constexpr int CONTROLLER_END = 2;
constexpr int FUSE_BOXES = 21;

unsigned char lddata[PGDATA_SIZE];
// ldlen is the byte offset just behind the image, not its size; with ldlen at 0 no image is
// loaded.
uint32_t ldstart = PGDATA_SIZE, ldlen;
uint32_t page_len = 128, addresshift = 7;
uint32_t start_page, stop_page, akt_page, akt_page_adress, ldadr;

// Relies on the fuse boxes having evenly spaced control ids, the distance being taken from the
// first two.
int FuseBox(int bit) { return LOADER_CB_FB_00 + (LOADER_CB_FB_01 - LOADER_CB_FB_00) * bit; }

void IspSend(const unsigned char* bytes, size_t count) {
    // With the port closed a command is dropped silently, while the caller's state change still
    // happens.
    if (isinit) ComWrt(comport, reinterpret_cast<const char*>(bytes), count);
}
void IspSend(unsigned char command) { IspSend(&command, 1); }
void IspSend(unsigned char command, unsigned char value) {
    unsigned char bytes[2] = {command, value};
    IspSend(bytes, 2);
}

void ShowPages() {
    SetCtrlVal(p_loader, LOADER_AKT_PAGE, static_cast<int>(start_page));
    SetCtrlVal(p_loader, LOADER_LAST_PAGE, static_cast<int>(stop_page));
}

// The pages of the loaded image with the identified chip's page size.
void ComputePages() {
    page_len = controller[controller_typ].page_size;
    addresshift = controller[controller_typ].shift;
    // An image from byte 7168 with its end at 7312 on a 128-byte page chip gives 7168 >> 7 = 56
    // and 7311 >> 7 = 57. The 1 is subtracted so that an image ending exactly on a page border
    // doesn't claim the following page.
    start_page = ldlen > 0 ? ldstart >> addresshift : 0;
    stop_page = ldlen > 0 ? (ldlen - 1) >> addresshift : 0;
    akt_page = start_page;
    akt_page_adress = 0;
    ShowPages();
}

void set_chip_signature() {
    // Starts from the unknown row, so a signature without a match ends up with page size 0, which
    // loader_program refuses.
    controller_typ = CONTROLLER_END;
    for (int i = 0; i < CONTROLLER_END; ++i)
        if (controller[i].signature == chip_signature) controller_typ = i;
    SetCtrlVal(p_loader, LOADER_STR_CHIP, controller[controller_typ].name);
    char text[16];
    std::snprintf(text, sizeof text, "%06X", chip_signature);
    SetCtrlVal(p_loader, LOADER_STR_SIG, text);
}

unsigned char bit_test(int bit) {
    if (bit < 8) return (fuse_low >> bit) & 1;
    if (bit < 16) return (fuse_high >> (bit - 8)) & 1;
    if (bit < 24) return (fuse_ext >> (bit - 16)) & 1;
    return 1;
}

struct LockRadio {
    int control;
    int shift;
    int value;
};
// Lock bits form three two-bit groups at shifts 0, 2 and 4, each with its own radio buttons. With
// 0xEF, (0xEF >> 4) & 3 is 2 and BLB1_10 lights. Value 1 of the lowest group has no button, so
// that group then shows none.
const LockRadio kLockRadios[] = {
    {LOADER_RB_FLASH_NP, 0, 3}, {LOADER_RB_FLASH_PROG_DIS, 0, 2}, {LOADER_RB_FLASH_PROGVER_DIS, 0, 0},
    {LOADER_RB_BLB0_11, 2, 3},  {LOADER_RB_BLB0_10, 2, 2},        {LOADER_RB_BLB0_01, 2, 1},
    {LOADER_RB_BLB0_00, 2, 0},  {LOADER_RB_BLB1_11, 4, 3},        {LOADER_RB_BLB1_10, 4, 2},
    {LOADER_RB_BLB1_01, 4, 1},  {LOADER_RB_BLB1_00, 4, 0},
};

void ShowBytes() {
    SetCtrlVal(p_loader, LOADER_FUSE_LOW, static_cast<int>(fuse_low));
    SetCtrlVal(p_loader, LOADER_FUSE_HIGH, static_cast<int>(fuse_high));
    SetCtrlVal(p_loader, LOADER_FUSE_EXT, static_cast<int>(fuse_ext));
    SetCtrlVal(p_loader, LOADER_LOCK_BITS, static_cast<int>(lock_bits));
}

void set_fuse_bits() {
    ShowBytes();
    for (const LockRadio& r : kLockRadios)
        SetCtrlVal(p_loader, r.control, ((lock_bits >> r.shift) & 3) == r.value ? 1 : 0);
    for (int bit = 0; bit < FUSE_BOXES; ++bit) {
        const char* name = controller[controller_typ].fuse_names[bit];
        SetCtrlAttribute(p_loader, FuseBox(bit), ATTR_VISIBLE, name[0] ? 1 : 0);
        if (!name[0]) continue;
        SetCtrlAttribute(p_loader, FuseBox(bit), ATTR_LABEL_TEXT, name);
        // An AVR fuse counts as programmed when its bit is 0, hence the inversion: a checked box
        // stands for a cleared bit. CBF_CB_FB inverts the same way when writing back.
        SetCtrlVal(p_loader, FuseBox(bit), bit_test(bit) ? 0 : 1);
    }
}

void loader_disconnect() {
    // State 0 makes LoaderByte ignore late answers. The port stays with this protocol; it is given
    // back by quit_loader.
    loader_status = 0;
    SetCtrlVal(p_loader, LOADER_LED_PROG, 0);
    SetCtrlVal(p_loader, LOADER_LED_CHIP, 0);
    if (isinit) IspSend('L');
}

void SendWordAddress(uint32_t word) {
    // The address counts 16-bit words and goes out high byte first.
    unsigned char bytes[3] = {'A', static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word & 0xFF)};
    IspSend(bytes, 3);
}

void LoaderByte(int byte) {
    switch (loader_status) {
        case 1:
            if (byte == '\r') { IspSend('p'); loader_status = 2; }
            return;
        case 2:
            if (byte == 'S') { SetCtrlVal(p_loader, LOADER_LED_PROG, 1); IspSend('P'); loader_status = 3; }
            return;
        case 3:
            if (byte == '@') {
                MessagePopup("Error", "Initialisierung Atmel Chip fehlgeschlagen");
                loader_status = 0;
            } else if (byte == '\r') {
                SetCtrlVal(p_loader, LOADER_LED_CHIP, 1);
                IspSend('s');
                chip_signature = 0;
                loader_status = 4;
            }
            return;
        case 4:
        case 5:
        case 6:
            // The signature arrives lowest byte first as raw data without a carriage return: 0x03,
            // 0x94, 0x1E in states 4, 5 and 6 are shifted by 0, 8 and 16 and give 0x1E9403.
            chip_signature |= static_cast<uint32_t>(byte) << (8 * (loader_status - 4));
            if (++loader_status == 7) {
                set_chip_signature();
                IspSend('F');
            }
            return;
        // States 7 to 10 take whatever byte comes as the value asked for, so a stray byte would
        // shift all later ones.
        case 7: fuse_low = static_cast<unsigned char>(byte); IspSend('N'); loader_status = 8; return;
        case 8: fuse_high = static_cast<unsigned char>(byte); IspSend('Q'); loader_status = 9; return;
        case 9: fuse_ext = static_cast<unsigned char>(byte); IspSend('r'); loader_status = 10; return;
        case 10: lock_bits = static_cast<unsigned char>(byte); set_fuse_bits(); loader_status = 11; return;
        case 20:
            if (byte == '\r') { SendWordAddress(0); loader_status = 21; }
            return;
        case 21:
            if (byte != '\r') return;
            // Each round of states 21 and 22 sends one word, low byte with 'c' and high byte with
            // 'C'. A 128-byte page takes 64 rounds before akt_page_adress reaches page_len and
            // state 23 follows.
            ldadr = (akt_page << addresshift) + akt_page_adress;
            IspSend('c', lddata[ldadr++]);
            loader_status = 22;
            return;
        case 22:
            if (byte != '\r') return;
            IspSend('C', lddata[ldadr++]);
            akt_page_adress += 2;
            loader_status = akt_page_adress < page_len ? 21 : 23;
            return;
        case 23:
            if (byte != '\r') return;
            // Halves the byte offset into words: page 56 with shift 7 gives 56 << 6 = 3584, sent
            // as 0x0E, 0x00.
            SendWordAddress(akt_page << (addresshift - 1));
            SetCtrlVal(p_loader, LOADER_AKT_PAGE, static_cast<int>(akt_page));
            IspSend('m');
            // Compared before the increment, so stop_page itself is written too.
            if (akt_page < stop_page) {
                ++akt_page;
                akt_page_adress = 0;
                loader_status = 20;
            } else {
                loader_status = 24;
            }
            return;
        case 24:
            if (byte == '\r') loader_disconnect();
            return;
        default: return;
    }
}

void Loader_COM_Callback_Func(int port) {
    // p_loader is tested before each byte because LoaderByte writes to the panel's controls.
    while (p_loader && GetInQLen(port) > 0) {
        int byte = ComRdByte(port);
        if (byte < 0) return;
        LoaderByte(byte);
    }
}

void loader_connect() {
    download_take_port(&isp_protocol);
    // Set before the first command leaves, so that its answer already finds state 1.
    loader_status = 1;
    SetCtrlVal(p_loader, LOADER_LED_PROG, 1);
    if (isinit) IspSend(0x1B);
}

void loader_load() {
    // Whole pages are sent, so the buffer starts out as 0xFF, the value of erased flash.
    std::memset(lddata, 0xFF, sizeof lddata);
    char path[MAX_PATHNAME_LEN] = "";
    if (FileSelectPopup("", "*.rom", "*.rom", "Loader File to Read", VAL_LOAD_BUTTON, 0, 0, 1, 0, path) <= 0) return;
    if (load_pg_file(path) != 1) return;
    // Each load describes the image alone: pages of an earlier, larger load are not programmed again.
    ldstart = PGDATA_SIZE;
    ldlen = 0;
    int file = TPX_OpenFile(path, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    if (file < 0) return;
    long lowest = 0, end = 0;
    const char* reason = nullptr;
    int refused = word_list_lesen(file, lddata, PGDATA_SIZE, &lowest, &end, &reason);
    TPX_CloseFile(file);
    if (refused) {
        std::memset(lddata, 0xFF, sizeof lddata);
        return;
    }
    ldstart = static_cast<uint32_t>(lowest);
    ldlen = static_cast<uint32_t>(end);
    ComputePages();
}

void loader_program() {
    // Pages follow the identified chip; with no page size known nothing would land where it belongs.
    if (controller[controller_typ].page_size == 0) {
        MessagePopup("Error", "Unbekannter Controller: Programmierung nicht möglich");
        return;
    }
    // Repeated here because the chip may have been identified after the image was loaded; it also
    // rewinds akt_page to the first page.
    ComputePages();
    IspSend('P');
    loader_status = 20;
}

void quit_loader() {
    // Another download protocol may own the port by now, and its reception must not be cut off.
    if (active_download == &isp_protocol) isp_protocol.stop();
    if (p_loader) DiscardPanel(p_loader);
    p_loader = 0;
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, 1);
    SetActivePanel(mainpanel);
    SetActiveCtrl(mainpanel, DX_TERMINAL);
}

void IspTick() {}
void IspStop() { download_release_port(); }

}  // namespace

void Loader_Start(int, int, void*, int) {
    if (p_loader) {
        SetActivePanel(p_loader);
        return;
    }
    int panel = LoadPanel(0, "dorvex.uir", LOADER);
    if (panel < 0) return;
    p_loader = panel;
    // A newly opened panel knows no chip yet, so programming is refused until a signature has been
    // read.
    controller_typ = CONTROLLER_END;
    DisplayPanel(panel);
    SetCtrlAttribute(mainpanel, DX_TIMER, ATTR_ENABLED, 0);
}

int CBF_CB_LOADER(int, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    switch (control) {
        case LOADER_CB_CONNECT: loader_connect(); break;
        case LOADER_CB_DISCONNECT: loader_disconnect(); break;
        case LOADER_CB_LOAD: loader_load(); break;
        case LOADER_CB_PROGRAM: loader_program(); break;
        case LOADER_CB_LOCK: IspSend('l', lock_bits); break;
        case LOADER_CB_CLEAR: IspSend('e'); break;
        case LOADER_CB_LOADERQUIT: quit_loader(); break;
        default: break;
    }
    return 0;
}

int CBF_CB_FB(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    for (int bit = 0; bit < FUSE_BOXES; ++bit) {
        if (FuseBox(bit) != control) continue;
        int checked = 0;
        GetCtrlVal(panel, control, &checked);
        // Changes only the global byte and the display; nothing is sent to the chip.
        unsigned char* target = bit < 8 ? &fuse_low : bit < 16 ? &fuse_high : &fuse_ext;
        unsigned char mask = static_cast<unsigned char>(1u << (bit % 8));
        if (checked) *target = static_cast<unsigned char>(*target & ~mask);
        else *target = static_cast<unsigned char>(*target | mask);
        ShowBytes();
    }
    return 0;
}

int CBF_RB(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    for (const LockRadio& r : kLockRadios) {
        if (r.control != control) continue;
        for (const LockRadio& other : kLockRadios)
            if (other.shift == r.shift && other.control != control) SetCtrlVal(panel, other.control, 0);
        SetCtrlVal(panel, control, 1);
        // Clears the group and inserts the new value: 0xFF with BLB0_01 becomes 0xF3 | 0x04 =
        // 0xF7. The chip gets it only when LOADER_CB_LOCK sends lock_bits.
        lock_bits = static_cast<unsigned char>((lock_bits & ~(3u << r.shift)) | (static_cast<unsigned>(r.value) << r.shift));
        ShowBytes();
    }
    return 0;
}

const download_protocol isp_protocol = {"isp", loader_connect, Loader_COM_Callback_Func, IspTick, IspStop};
