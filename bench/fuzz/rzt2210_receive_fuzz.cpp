// Fuzzing harness for what the control-unit panels make of received bytes: mutated streams, cut
// into chunks, pass the reply dispatcher with both panels open (inputs, cabins, outputs, the
// configuration report, converter values, inputs and outputs, DAC values).
// Run by hand under the sanitizers: rzt2210_receive_fuzz [--seconds N] [--seed N].
#include <cstdlib>
#include <string>

#include "bench/fuzz/dorvex_fuzz_start.h"
#include "bench/fuzz/mutation_loop.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_modules.h"
#include "terminal/dorvex_main.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/rzt2210_panel.h"

int main(int argc, char** argv) {
    using kovo_fuzz::Bytes;
    kovo_fuzz::DorvexFuzzRun run("rzt2210_receive_fuzz");
    if (!run.started()) return 2;
    tpx::SetPopupHandler([](const tpx::PopupRequest&) { return tpx::PopupAnswer{}; });
    auto open_panels = [] {
        start_rztval();
        start_rztcfg2210();
    };
    open_panels();

    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::vector<Bytes> seeds = {
        text("\x07" "AIN 1 1.125 1.5 1 1\r\nAIN 8 8.125 8.5 0 255\r\nAIN 9 1 1 1 1\r\nSUM 3 0 0.5 0\r\n"
             "AO 1 110\r\nAO 4 1\r\nVERS RZT-2210.03 V3.12\r\nFW APP 1.4.7\r\n"),
        text("\x13" "CFGAIN 1 100 30001 501.5 1.25 1 1\r\nCFGAO 4 40 1004 104.0\r\nCFGTHRESHOLD 8 80.5 0\r\n"
             "CFGCABINEINIT 7 700.75\r\nCFGCABINE 2 -3.5 2400.5\r\nENDCFG\r\nCFGAIN -1 1e999 nan inf 0 0 0\r\n"),
        text("\x05" "DMSF 1001 1002 1003 1004 1005 1006 1007 1008\r\nINOUT 5 128\r\nINOUT -1 99999999999\r\n"
             "DACO 11 22 33 44\r\nDACO\r\nSETDAC 3 77\r\nSETDAC 0 1\r\n"),
        text(std::string("\x20") + "AIN " + std::string(5000, '9') + "\r" + std::string(30, ' ') + "\r"),
    };
    kovo_fuzz::RunMutationLoop("rzt2210_receive_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const Bytes& input) {
        kovo_fuzz::FeedInChunks(input, [](char* buffer, int) { rs232_handle(buffer); });
        if (!rztval || !rzt2210) open_panels();
    });
    stop_rztval();
    return 0;
}
