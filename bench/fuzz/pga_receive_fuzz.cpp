// Fuzzing harness for what the PGA308 panel and the reference voltmeter make of received bytes:
// mutated streams, cut into chunks, pass the reply dispatcher with the PGA308 table (registers,
// banks, select registers, readings) and both meters' line assembly.
// Run by hand under the sanitizers: pga_receive_fuzz [--seconds N] [--seed N].
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/fuzz/dorvex_fuzz_support.h"
#include "bench/fuzz/mutation_loop.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_modules.h"
#include "terminal/dorvex_main.h"
#include "terminal/pga_panel.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/voltmeter_link.h"

int main(int argc, char** argv) {
    using kovo_fuzz::Bytes;
    const std::filesystem::path folder = kovo_fuzz::StartDorvexForFuzzing("pga_receive_fuzz");
    if (folder.empty()) return 2;
    tpx::SetPopupHandler([](const tpx::PopupRequest&) { return tpx::PopupAnswer{}; });
    start_pga();

    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::vector<Bytes> seeds = {
        text("\x07" "RAMREG 0 32768\r\nRAMREG 2 23173\r\nRAMREG 4 3328\r\nRAMREG 7 80\r\nRAMREG 10 1\r\n"
             "RAMREG 11 5\r\nRAMREG -1 2\r\nRAMREG 2 -1\r\nRAMREG 2 99999999999\r\n"),
        text("\x03" "BSEL 1 3\r\nBSEL 5 1\r\nOTPBANK 7 1\r\nOTPBANK 0 1\r\nS: 1 2.5\r\nDMSADU 1e308\r\nPGACH 9\r\n"
             "VGES 1466.5\r\nALL_GAIN nan\r\nVABS inf\r\nCOS -0.01\r\nNP 0.5\r\nZDAC\r\nGDAC 1\r\n"),
        text("\x11" "+1.2345 V\r\n  -7.25   V  \r1.\x01" "75 V\rDC 0.512 V\rAC 0.9 V\rDC\r"),
        text(std::string("\x20") + std::string(5000, '7') + " V\r" + std::string(30, ' ') + "\r"),
    };
    kovo_fuzz::RunMutationLoop("pga_receive_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [](const Bytes& input) {
        if (input.empty()) return;
        // The first byte sets the chunk size, as the port's reads cut the stream.
        const size_t chunk = input[0] % 64 + 1;
        static char buffer[RS232_LINE_SIZE * 4 + 1];
        for (size_t at = 1; at < input.size(); at += chunk) {
            size_t count = std::min(chunk, input.size() - at);
            std::memcpy(buffer, input.data() + at, count);
            buffer[count] = 0;
            rs232_handle(buffer);
            HM_handle(buffer);
            MXD_handle(buffer);
        }
        if (!pga) start_pga();
    });
    stop_pga();
    kovo_fuzz::EndDorvexFuzzing(folder);
    return 0;
}
