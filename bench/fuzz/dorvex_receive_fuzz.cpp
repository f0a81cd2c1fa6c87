// Fuzzing harness for what dorvex makes of received bytes: mutated streams, cut into chunks,
// pass the PIN masks, the line log, the reply dispatcher with the modem and directory tables,
// the data logger's, the gas meter's and the NIR spectrometer's, and the terminal display, as
// the receive callback passes them.
// Run by hand under the sanitizers: dorvex_receive_fuzz [--seconds N] [--seed N].
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/fuzz/dorvex_fuzz_support.h"
#include "bench/fuzz/mutation_loop.h"
#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_modules.h"
#include "terminal/directory_browser.h"
#include "terminal/dorvex_main.h"
#include "terminal/dwn5500_panel.h"
#include "terminal/dwn5570_panel.h"
#include "terminal/modem.h"
#include "terminal/nir_panel.h"
#include "terminal/recordings.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/terminal_window.h"

int main(int argc, char** argv) {
    using kovo_fuzz::Bytes;
    const std::filesystem::path folder = kovo_fuzz::StartDorvexForFuzzing("dorvex_receive_fuzz");
    if (folder.empty()) return 2;
    tpx::SetPopupHandler([](const tpx::PopupRequest& r) {
        return r.kind == tpx::PopupKind::FileSelect ? tpx::PopupAnswer{VAL_NEW_FILE_SELECTED, "/dev/null"}
                                                    : tpx::PopupAnswer{};
    });
    dir_start();
    start_dwn5500();
    start_dwn_5570();
    start_nir();
    log_aufzeichnung();
    modembetrieb = 1;
    modemstatus = 2;

    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::vector<Bytes> seeds = {
        text("\x05" "ABCC6\r\nABCC7\r\r\n"),
        text("\x03" "AT+CPIN=7394\r\r\n+CPIN: SIM PIN\r\nCONNECT 9600\r\nNO DIALTONE\r\n"),
        text("\x07" "DIRSTART\r\nDIR a\r\n#FILE b c\r\nTYPEFILE\r\nTYPE   x  y\r\nTYPE\r\nTYPEFILEEND\r\n"),
        text("\x09" "AC 2 1 120 3800 25.0 1.25  bar \r\nDC 16 1\r\nFC 2 1 2.5 l/min\r\nSK 0 0 60\r\n"
             "AN: 1 2 3 4 5 6 7 8\r\nFR: 1 2\r\nD: 8001\r\nAC 9\r\nD:\r\n"),
        text("\x0b" "VER DWN-5570 V2\r\nMVAL 1 2 3 4 5 6 7\r\nSTARTSHOW\r\nVERBR_MONAT 11 5.5\r\nVERBR_TAG 9 1\r\n"
             "VERBR_STUNDE 23 2\r\nENDSHOW\r\nGSMUSE 1\r\nGSMPIN 4711\r\nDATE: 00:30:00 01.04.2024\r\n"),
        text("\x13" "VERS BRQ V1\r\nMESSSTART\r\nMESS 650 1 2 3 4 5 6 7 8\r\nMESS -3 9 9 9 9\r\nMESSENDE\r\nRDY\r\n"),
        text(std::string("\x40") + std::string(5000, 'Z') + "\r" + std::string(30, ' ') + "\r"),
    };
    kovo_fuzz::RunMutationLoop("dorvex_receive_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [](const Bytes& input) {
        if (input.empty()) return;
        // The first byte sets the chunk size, as the port's reads cut the stream.
        const size_t chunk = input[0] % 64 + 1;
        static char buffer[RS232_LINE_SIZE * 4 + 1];
        for (size_t at = 1; at < input.size(); at += chunk) {
            int count = static_cast<int>(std::min(chunk, input.size() - at));
            std::memcpy(buffer, input.data() + at, static_cast<size_t>(count));
            count = modem_mask_pin(buffer, count);
            buffer[count] = 0;
            static char shown[sizeof buffer];
            std::memcpy(shown, buffer, static_cast<size_t>(count) + 1);
            int shownCount = dwn5570_mask_pin(shown, count);
            shown[shownCount] = 0;
            aufz_handle(shown, shownCount);
            log_handle(shown);
            rs232_handle(buffer);
            dir_handle(buffer);
            TermDarstellung(shown, shownCount);
        }
        if (!modembetrieb) modembetrieb = 1;   // a NO DIALTONE ends it
        if (!dir) dir_start();
        if (!dwn) start_dwn5500();
        if (!dwn5570) start_dwn_5570();
        if (!nir) start_nir();
        if (!log_aufz) log_aufzeichnung();
    });
    recordings_stop_all();
    kovo_fuzz::EndDorvexFuzzing(folder);
    return 0;
}
