// Fuzzing harness for what the load limiter's panels make of received bytes: mutated streams,
// cut into chunks, pass the password mask and the reply dispatcher with both panels open
// (live values, error codes, events, the parameter listing into the configuration controls).
// Run by hand under the sanitizers: rzt_receive_fuzz [--seconds N] [--seed N].
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/fuzz/dorvex_fuzz_start.h"
#include "bench/fuzz/mutation_loop.h"
#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_modules.h"
#include "terminal/dorvex_main.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/rzt_panel.h"
#include "terminal/rztcfg_panel.h"

int main(int argc, char** argv) {
    using kovo_fuzz::Bytes;
    kovo_fuzz::DorvexFuzzRun run("rzt_receive_fuzz");
    if (!run.started()) return 2;
    tpx::SetPopupHandler([](const tpx::PopupRequest&) { return tpx::PopupAnswer{}; });
    auto open = [] {
        rzt_start();
        rztc_start();
        rztgraph = 1;
    };
    open();

    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::vector<Bytes> seeds = {
        text("\x07" "VAL LOAD 0 1234.5 234.5\r\nVAL SENSOR 1 600.25 100.25\r\nVAL SENSOR 9 1 1\r\n"
             "VAL THRES 2 3500 2500\r\nVAL STATUS 0 Ch1 ON Ch2 OFF\r\nVAL STATUS 0 OUT\r\n"
             "VAL TOLERANCE 0 OK 12.5 %\r\nVAL ERROR 0 80000005\r\n"),
        text("\x03" "MIN0= 100 0 1000\r\nPHYS0= 1e-300 0 1e308\r\nFAKT0= nan\r\nMODE= 99 0 8\r\n"
             "BTPASSWD= 123456789\r\nEINHEIT= Kilogramm\r\nBTKENN=\r\nCCCHECK= -1\r\nOUTMODE1= 1\r\n"
             "ADU: 1 2\r\nEVENT a b c\r\nRESET\r\n"),
        text(std::string("\x20") + "EVENT " + std::string(5000, 'e') + "\rBTPASSWD= " + std::string(300, 'p') + "\r"),
        text("\x11" "VAL ERROR 0 ffffffffffffffffffff\r\nVAL LOAD\r\nVAL\r\nVER\r\nADU:\r\n#VAL LOAD 1 2 3\r\n"),
    };
    kovo_fuzz::RunMutationLoop("rzt_receive_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const Bytes& input) {
        static char shown[RS232_LINE_SIZE * 4 + 1];
        kovo_fuzz::FeedInChunks(input, [](char* chunk, int count) {
            std::memcpy(shown, chunk, static_cast<size_t>(count));
            int masked = rzt_mask_password(shown, count);
            if (masked < 0 || masked > count) std::abort();
            rs232_handle(chunk);
        });
        // The event box would otherwise grow without end over a long run.
        if (rzttab1) ResetTextBox(rzttab1, RZTTAB1_EVENT, "");
        if (!rzt || !rztc) open();
    });
    rztc_stop();
    rzt_stop();
    return 0;
}
