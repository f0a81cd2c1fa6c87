// Routines over the configuration table: INI files by group mask, panel copies in both
// directions, change detection and the download of changed values to the device.
#include "terminal/cfgvar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tpxrte/tpxrte.h"
#include "platform/win32/crt_format.h"
#include "terminal/serial_link.h"
#include "terminal/tools.h"
#include "toolbox/IniTextNarrow.h"

namespace {

// Counts bytes including the terminator, so at most 254 characters of an INI value reach a string
// variable, whatever the row's own size allows.
constexpr int INI_STRING_BUFFER = 255;
constexpr int COMPARE_BUFFER = 1024;
constexpr double DOWNLOAD_PAUSE = 0.5;   // seconds the device needs per parameter line

// One shared bit is enough here, unlike the pattern test of the panel routines, which wants all
// bits. Group 6 passes mask 2, and mask 0 selects nothing.
bool in_mask(const cfgvar_entry& row, uint32_t mask) { return (row.group & mask) != 0; }

// The panel handle is read through the pointer on every call, so a row follows its panel when the
// handle changes. A null pointer, a handle of 0 or below, or control 0 leaves the row out of all
// panel work.
bool bound_to(const cfgvar_entry& row, int panel) {
    return row.panel && *row.panel > 0 && *row.panel == panel && row.control != 0;
}

// Bits count from 1: bit 2 gives flag 2, so a value of 5 becomes 7 when switched on. Bit 0 means
// the whole value and must be handled by the caller, since it would shift by -1.
void set_bit(int* v, int bit, bool on) {
    int flag = 1 << (bit - 1);
    *v = on ? (*v | flag) : (*v & ~flag);
}

bool get_bit(const int* v, int bit) { return (*v & (1 << (bit - 1))) != 0; }

// Cuts the text to the row's size, terminator included: size 8 keeps 7 characters. A size of 0
// counts as 1, so only the terminator is written.
void copy_string(cfgvar_entry* row, const char* text) {
    size_t size = row->size ? row->size : 1;
    std::snprintf(static_cast<char*>(row->variable), size, "%s", text);
}

// A text-box control appends on SetCtrlVal; other text controls replace.
bool is_text_box(const cfgvar_entry& row) {
    int style = 0;
    GetCtrlAttribute(*row.panel, row.control, ATTR_CTRL_STYLE, &style);
    return style == CTRL_TEXT_BOX || style == CTRL_TEXT_BOX_LS;
}

}  // namespace

// Tells how a row is stored in the INI file: 0 for the whole value, 1 or 2 for a single bit, -1
// for not at all. Kinds 3 and 6 are stored whole here, yet panel_bit refuses them, so they live in
// the file but are never exchanged with a panel.
int cfgvar_bit(int kind) {
    switch (kind) {
        case CFG_WHOLE:
        case 3:
        case 6: return 0;
        case CFG_BIT0: return 1;
        case CFG_BIT1: return 2;
        default: return -1;
    }
}

// The same answer for the panel side. Callers skip a row on -1, so a new kind takes part in panel
// copies only once it has a case here.
static int panel_bit(int kind) {
    switch (kind) {
        case CFG_WHOLE: return 0;
        case CFG_BIT0: return 1;
        case CFG_BIT1: return 2;
        default: return -1;
    }
}

// Returns 0, CFG_INI_DAMAGED, or the negative code of a failed read or write. Damage does not stop
// the loading: rows that can be read are still taken over, and the others keep the value they had.
int read_ini(const char* file, uint32_t mask) {
    long size = 0;
    // A missing file is an expected outcome here, so the library must not break on it. The former
    // setting is put back only if it was on.
    int breaks = DisableBreakOnLibraryErrors();
    int exists = TPX_GetFileSize(file, &size);
    if (breaks) EnableBreakOnLibraryErrors();
    if (exists < 0) return write_ini(file, mask);  // the defaults become the file

    IniHandle* ini = Ini_New(1);
    if (!ini) return -12;
    int result = Ini_ReadFromFile(ini, file);
    if (result < 0) {
        Ini_Dispose(ini);
        return result;
    }
    // A file with content but not one section in it is no settings file at all.
    bool damaged = size > 0 && Ini_NumberOfSections(ini) == 0;
    // The table ends at the first row with group 0; a row of group 0 placed in the middle would
    // hide everything after it from all loops in this file.
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        cfgvar_entry& row = cfgvar[i];
        if (row.section[0] == 0 || !in_mask(row, mask)) continue;
        int bit = cfgvar_bit(row.kind);
        // A missing key gives 0 and is no damage, so files without newer keys still load cleanly.
        // Only a negative result, from an entry that is there but cannot be read, counts.
        if (bit >= 0 && read_ini_tag(&row, ini, bit) < 0) damaged = true;
    }
    Ini_Dispose(ini);
    return damaged ? CFG_INI_DAMAGED : 0;
}

// Makes a regular file readable and writable by its owner only; a link is left alone.
static void keep_owner_only(const char* file) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a pipe.
    // Check and change then both use this descriptor, so they concern the same file even if the
    // name is given to another one meanwhile.
    int fd = ::open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    // The mask 07777 includes the set-id and sticky bits, so 04600 is reset as well as 0644. A
    // file already at 0600 is not touched.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    ::close(fd);
}

// The INI object starts empty and receives only the rows of the mask. Since the file is replaced
// by it, the mask has to cover every group that the file is meant to keep.
int write_ini(const char* file, uint32_t mask) {
    // The SIM PIN and the load limiter's Bluetooth password are stored as the file format
    // has them, in clear: a file that holds one is readable by its owner only, before the
    // secret is written (the writer keeps the mode of the file it replaces) and after.
    bool secret = false;
    for (int i = 0; cfgvar[i].group != 0; ++i)
        if (cfgvar[i].section[0] != 0 && in_mask(cfgvar[i], mask) && cfgvar_is_secret(cfgvar[i])) secret = true;
    long size = 0;
    int breaks = DisableBreakOnLibraryErrors();
    if (TPX_GetFileSize(file, &size) < 0) {
        // O_EXCL lets this create a file but never open one that appeared in between. A new file
        // starts at 0600 even without a secret; an existing one without a secret keeps its mode. A
        // failure here is not reported, the later write gives the result.
        int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    } else if (secret) {
        keep_owner_only(file);
    }
    if (breaks) EnableBreakOnLibraryErrors();
    IniHandle* ini = Ini_New(1);
    if (!ini) return -12;
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        cfgvar_entry& row = cfgvar[i];
        if (row.section[0] == 0 || !in_mask(row, mask)) continue;
        int bit = cfgvar_bit(row.kind);
        if (bit >= 0) write_ini_tag(&row, ini, bit);
    }
    int result = Ini_WriteToFile(ini, file);
    Ini_Dispose(ini);
    if (secret) keep_owner_only(file);
    return result < 0 ? result : 0;
}

// The getters return above 0 for found, 0 for missing and below 0 for an error; the variable
// changes only when found. The result is therefore 0 or negative. The bit matters to CFG_INT
// alone.
int read_ini_tag(cfgvar_entry* row, void* object, int bit) {
    IniHandle* ini = static_cast<IniHandle*>(object);
    int value = 0;
    double number = 0;
    char text[INI_STRING_BUFFER] = "";
    int found = 0;
    switch (row->type) {
        case CFG_INT:
            if ((found = Ini_GetInt(ini, row->section, row->key, &value)) <= 0) return found;
            // For a bit row any non-zero entry switches the bit on and leaves its neighbours
            // alone: variable 1, bit 2 and entry 1 give 3.
            if (bit == 0) *static_cast<int*>(row->variable) = value;
            else set_bit(static_cast<int*>(row->variable), bit, value != 0);
            return 0;
        case CFG_FLOAT:
            if ((found = Ini_GetDouble(ini, row->section, row->key, &number)) <= 0) return found;
            *static_cast<float*>(row->variable) = static_cast<float>(number);
            return 0;
        case CFG_DOUBLE:
            if ((found = Ini_GetDouble(ini, row->section, row->key, &number)) <= 0) return found;
            *static_cast<double*>(row->variable) = number;
            return 0;
        case CFG_STRING:
            found = Ini_GetStringIntoBuffer(ini, row->section, row->key, text, sizeof text);
            // An empty entry is treated like a missing one, so a text cannot be cleared through
            // the file; the variable keeps its former content.
            if (found <= 0 || text[0] == 0) return found < 0 ? found : 0;
            copy_string(row, text);
            return 0;
        case CFG_RAWSTRING:
            found = Ini_GetRawStringIntoBuffer(ini, row->section, row->key, text, sizeof text);
            if (found <= 0 || text[0] == 0) return found < 0 ? found : 0;
            // Forces an end at the last byte before copy_string reads the buffer as a C string,
            // for raw text that fills it completely.
            text[sizeof text - 1] = 0;
            copy_string(row, text);
            return 0;
        case CFG_U16:
            // The value is narrowed without a range check: 65537 is stored as 1.
            if ((found = Ini_GetInt(ini, row->section, row->key, &value)) <= 0) return found;
            *static_cast<uint16_t*>(row->variable) = static_cast<uint16_t>(value);
            return 0;
        case CFG_U8:
            // Narrowed in the same way, to 8 bits: 300 is stored as 44.
            if ((found = Ini_GetInt(ini, row->section, row->key, &value)) <= 0) return found;
            *static_cast<uint8_t*>(row->variable) = static_cast<uint8_t>(value);
            return 0;
    }
    return 0;
}

// Counterpart of read_ini_tag. Bit rows are written as 0 or 1 under their own key, so a variable
// of 2 appears as 0 for bit 1 and as 1 for bit 2.
void write_ini_tag(cfgvar_entry* row, void* object, int bit) {
    IniHandle* ini = static_cast<IniHandle*>(object);
    switch (row->type) {
        case CFG_INT: {
            int v = *static_cast<int*>(row->variable);
            Ini_PutInt(ini, row->section, row->key, bit == 0 ? v : (get_bit(&v, bit) ? 1 : 0));
            return;
        }
        case CFG_FLOAT: Ini_PutDouble(ini, row->section, row->key, *static_cast<float*>(row->variable)); return;
        case CFG_DOUBLE: Ini_PutDouble(ini, row->section, row->key, *static_cast<double*>(row->variable)); return;
        case CFG_STRING: Ini_PutString(ini, row->section, row->key, static_cast<char*>(row->variable)); return;
        case CFG_RAWSTRING: Ini_PutRawString(ini, row->section, row->key, static_cast<char*>(row->variable)); return;
        case CFG_U16: Ini_PutInt(ini, row->section, row->key, *static_cast<uint16_t*>(row->variable)); return;
        case CFG_U8: Ini_PutInt(ini, row->section, row->key, *static_cast<uint8_t*>(row->variable)); return;
    }
}

// Copies from the variable to the control: "read" is meant from the panel's side. Floats travel as
// double and the small unsigned types as int, the same two forms in which write_panel_data fetches
// them.
void read_panel_data(cfgvar_entry* row, int bit) {
    int panel = *row->panel;
    switch (row->type) {
        case CFG_INT: {
            int v = *static_cast<int*>(row->variable);
            SetCtrlAttribute(panel, row->control, row->attribute, bit == 0 ? v : (get_bit(&v, bit) ? 1 : 0));
            return;
        }
        case CFG_FLOAT:
            SetCtrlAttribute(panel, row->control, row->attribute, static_cast<double>(*static_cast<float*>(row->variable)));
            return;
        case CFG_DOUBLE: SetCtrlAttribute(panel, row->control, row->attribute, *static_cast<double*>(row->variable)); return;
        case CFG_STRING:
        case CFG_RAWSTRING:
            // Without emptying it first, a second refresh of a text box holding "A1" would show
            // "A1A1".
            if (is_text_box(*row)) ResetTextBox(panel, row->control, "");
            SetCtrlAttribute(panel, row->control, row->attribute, static_cast<const char*>(row->variable));
            return;
        case CFG_U16:
            SetCtrlAttribute(panel, row->control, row->attribute, static_cast<int>(*static_cast<uint16_t*>(row->variable)));
            return;
        case CFG_U8:
            SetCtrlAttribute(panel, row->control, row->attribute, static_cast<int>(*static_cast<uint8_t*>(row->variable)));
            return;
    }
}

// Reads a text control's value whole, however long, and copies what fits.
static void read_text_control(cfgvar_entry* row) {
    // The length is asked first so that the buffer fits the control's text plus terminator; the
    // cut to the row's size happens only in copy_string.
    int length = 0;
    GetCtrlAttribute(*row->panel, row->control, ATTR_STRING_TEXT_LENGTH, &length);
    if (length < 0) length = 0;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetCtrlAttribute(*row->panel, row->control, row->attribute, text.data());
    copy_string(row, text.c_str());
}

// Copies from the control to the variable, the opposite of read_panel_data. It does not touch the
// changed flag, so a difference found earlier stays marked for the download.
void write_panel_data(cfgvar_entry* row, int bit) {
    int panel = *row->panel;
    int i = 0;
    double d = 0;
    switch (row->type) {
        case CFG_INT:
            GetCtrlAttribute(panel, row->control, row->attribute, &i);
            if (bit == 0) *static_cast<int*>(row->variable) = i;
            else set_bit(static_cast<int*>(row->variable), bit, i != 0);
            return;
        case CFG_FLOAT:
            GetCtrlAttribute(panel, row->control, row->attribute, &d);
            *static_cast<float*>(row->variable) = static_cast<float>(d);
            return;
        case CFG_DOUBLE: GetCtrlAttribute(panel, row->control, row->attribute, static_cast<double*>(row->variable)); return;
        case CFG_STRING:
        case CFG_RAWSTRING: read_text_control(row); return;
        case CFG_U16:
            GetCtrlAttribute(panel, row->control, row->attribute, &i);
            *static_cast<uint16_t*>(row->variable) = static_cast<uint16_t>(i);
            return;
        case CFG_U8:
            GetCtrlAttribute(panel, row->control, row->attribute, &i);
            *static_cast<uint8_t*>(row->variable) = static_cast<uint8_t>(i);
            return;
    }
}

// A row needs all bits of the pattern: pattern 6 takes groups 6 and 7 but not 2. Pattern 0 takes
// every row bound to the panel.
static void read_rows(int panel, uint32_t pattern, bool skipActive) {
    int active = skipActive ? GetActiveCtrl(panel) : -1;
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        cfgvar_entry& row = cfgvar[i];
        if (!bound_to(row, panel) || (row.group & pattern) != pattern) continue;
        // Leaves the active control alone, so a refresh does not overwrite an entry the user is
        // still typing.
        if (skipActive && row.control == active) continue;
        int bit = panel_bit(row.kind);
        if (bit >= 0) read_panel_data(&row, bit);
    }
}

void read_data(int panel) { read_rows(panel, 0, false); }
void read_data_pattern(int panel, uint32_t pattern) { read_rows(panel, pattern, false); }
void read_data_val(int panel) { read_rows(panel, 0, true); }

// Takes over every bound row, the active control included. Rows sharing one integer do not disturb
// each other, because each sets only its own bit.
void write_data(int panel) {
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        cfgvar_entry& row = cfgvar[i];
        if (!bound_to(row, panel)) continue;
        int bit = panel_bit(row.kind);
        if (bit >= 0) write_panel_data(&row, bit);
    }
}

// Marks whether control and variable differ. With keep 1 a mark once set stays; otherwise it is
// worked out anew and can fall back to 0. The comparison has to run before write_data, which makes
// both sides equal.
void vgl_panel_data(cfgvar_entry* row, int keep, int bit) {
    if (keep == 1 && row->changed) return;
    int panel = *row->panel;
    int i = 0;
    double d = 0;
    bool differs = false;
    switch (row->type) {
        case CFG_INT: {
            GetCtrlAttribute(panel, row->control, row->attribute, &i);
            int v = *static_cast<int*>(row->variable);
            differs = bit == 0 ? i != v : get_bit(&v, bit) != (i != 0);
            break;
        }
        case CFG_FLOAT:
            GetCtrlAttribute(panel, row->control, row->attribute, &d);
            // The control's double is narrowed first. Compared as double, an entry of 0.1 would
            // differ forever from a stored float 0.1, which widens to about 0.1000000015.
            differs = static_cast<float>(d) != *static_cast<float*>(row->variable);
            break;
        case CFG_DOUBLE:
            GetCtrlAttribute(panel, row->control, row->attribute, &d);
            differs = d != *static_cast<double*>(row->variable);
            break;
        case CFG_STRING:
        case CFG_RAWSTRING: {
            int length = 0;
            GetCtrlAttribute(panel, row->control, ATTR_STRING_TEXT_LENGTH, &length);
            std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
            GetCtrlAttribute(panel, row->control, row->attribute, text.data());
            // The whole control text counts, including any part beyond the row's size that
            // copy_string would cut off.
            differs = std::strcmp(text.c_str(), static_cast<const char*>(row->variable)) != 0;
            break;
        }
        case CFG_U16:
            GetCtrlAttribute(panel, row->control, row->attribute, &i);
            differs = static_cast<uint16_t>(i) != *static_cast<uint16_t*>(row->variable);
            break;
        case CFG_U8:
            GetCtrlAttribute(panel, row->control, row->attribute, &i);
            differs = static_cast<uint8_t>(i) != *static_cast<uint8_t*>(row->variable);
            break;
    }
    row->changed = differs ? 1 : 0;
}

// Sets the marks that param_download works from. As the download sends variables and not control
// contents, the order is this call, then write_data, then param_download.
void act_param_change(int panel, int keep, uint32_t pattern) {
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        cfgvar_entry& row = cfgvar[i];
        if (!bound_to(row, panel) || (row.group & pattern) != pattern) continue;
        int bit = panel_bit(row.kind);
        if (bit >= 0) vgl_panel_data(&row, keep, bit);
    }
}

// Sends each marked row that has a device name. The marks are not cleared here; they last until a
// later comparison resets them.
void param_download(int panel) {
    ladebalken(116, "Parameter Download");
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        // Runs for every table row, before the filter, so the number of steps depends on the
        // table's length and not on how many values are sent.
        incbalken();
        cfgvar_entry& row = cfgvar[i];
        if (!bound_to(row, panel) || !row.changed || panel_bit(row.kind) < 0 || row.device_name[0] == 0) continue;
        // The line goes through "%s" so that a percent sign inside a value is not taken as a
        // format.
        sendstr_fmt("%s", paramstr(row.device_name, row.variable, row.type));
        // Follows each line sent, so ten changed values take at least five seconds.
        Delay(DOWNLOAD_PAUSE);
    }
    loeschebalken();
}

// Builds the "name value" line in a static buffer, valid until the next call and cut at 255
// characters. A double gets six decimals, 0.5 becoming "0.500000". There is no bit argument: an
// integer is always written whole.
const char* paramstr(const char* deviceName, const void* variable, int type) {
    static char buffer[256];
    switch (type) {
        case CFG_INT: _snprintf_s(buffer, sizeof buffer, _TRUNCATE, "%s %i", deviceName, *static_cast<const int*>(variable)); break;
        case CFG_DOUBLE:
            _snprintf_s(buffer, sizeof buffer, _TRUNCATE, "%s %lf", deviceName, *static_cast<const double*>(variable));
            break;
        case CFG_STRING:
            _snprintf_s(buffer, sizeof buffer, _TRUNCATE, "%s %s", deviceName, static_cast<const char*>(variable));
            break;
        default: break;  // the buffer keeps its previous text
    }
    return buffer;
}

// Gives 0 for equal and non-zero for different; for strings the sign is that of strcmp. Types
// without a case count as different.
int typ_vgl(const void* a, const void* b, int type) {
    switch (type) {
        case CFG_INT: return *static_cast<const int*>(a) == *static_cast<const int*>(b) ? 0 : 1;
        case CFG_DOUBLE: return *static_cast<const double*>(a) == *static_cast<const double*>(b) ? 0 : 1;
        case CFG_STRING: {
            char x[COMPARE_BUFFER], y[COMPARE_BUFFER];
            // Only the first 1023 characters of each text take part in the comparison.
            std::snprintf(x, sizeof x, "%s", static_cast<const char*>(a));
            std::snprintf(y, sizeof y, "%s", static_cast<const char*>(b));
            return std::strcmp(x, y);
        }
        default: return 1;
    }
}

// Finds the row by the variable's address, not its content, so the caller must pass the very
// variable named in the table. If several rows share it on this panel, the first one supplies the
// label. The next call overwrites the returned text.
const char* GetLabelString(int panel, const void* variable) {
    static char label[256];
    // Set before the search, so this text is what the caller gets when no row matches.
    std::strcpy(label, "Label nicht gefunden");
    for (int i = 0; cfgvar[i].group != 0; ++i) {
        const cfgvar_entry& row = cfgvar[i];
        if (row.variable != variable || !row.panel || *row.panel != panel || row.control == 0) continue;
        GetCtrlAttribute(panel, row.control, ATTR_LABEL_TEXT, label);
        break;
    }
    return label;
}
