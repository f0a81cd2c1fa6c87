// The four firmware downloads of dorvex against the device simulator on a wire paced at 115,200
// and 921,600 baud: 64 KiB through the boot loader and as text lines, 32 KiB to the 8051 boot
// loader and 16 KiB (an ATmega16's flash) through the in-system programmer. Each run is set
// against the protocol's line-rate bound (every byte both ways at ten bits a byte, the fixed
// waits left out) and against a minimal blocking client of the same protocol in this run.
// Targets: at least 0.8 of the bound at 115,200 baud (0.85 for the 8051 and text flash downloads, whose every
// record waits for its answer); at least 0.8 x the client at 921,600 baud.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/device_sim_client.h"
#include "dorvex_uir.h"
#include "platform/tpxrte/tpxrte.h"
#include "terminal/device_modules.h"
#include "terminal/dorvex_main.h"
#include "terminal/download_protocol.h"
#include "terminal/firmware_image.h"
#include "terminal/firmware_panel.h"
#include "terminal/serial_link.h"

namespace fs = std::filesystem;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using Sim = DeviceSimClient;

// One download as measured from outside: its time without the closing sleep, the simulator's byte
// count for the same stretch, and the check of the device's flash.
struct Run {
    double seconds = 0;
    unsigned long long wireBytes = 0;
    bool same = false;   // the device's memory holds the image
};

// ---- the minimal blocking clients ---------------------------------------------------------------

int g_peer = -1;

// write may take fewer bytes than it is given, so the loop goes on from the first byte not yet
// sent.
void PeerWrite(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(g_peer, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
    }
}
// Blocks until a byte arrives. The unsigned type keeps a received 0xFF at 255, apart from the -1
// that reports a failed read or the end.
int PeerByte() {
    unsigned char c;
    return read(g_peer, &c, 1) == 1 ? c : -1;
}
// Reads up to and including the given character and drops what came before it; a failed read ends
// it too.
void PeerLine(char until) {
    int c;
    while ((c = PeerByte()) >= 0 && c != until) {
    }
}

// Sends the image in frames of 131 bytes: the page number in two bytes, high byte first, 128 bytes
// of data and a checksum. 64 KiB make 512 pages, so the last page, 511, goes out as 01 FF. One
// answer byte is awaited per frame but not looked at; PeerRun judges the result by the flash
// contents.
void PeerBootloader(const std::string& image) {
    PeerWrite("isp\r");
    PeerLine('>');
    PeerWrite("<");
    for (int i = 0; i < 5; ++i) PeerByte();   // four codes and '!'
    for (size_t page = 0; page * 128 < image.size(); ++page) {
        std::string frame = {static_cast<char>(page >> 8), static_cast<char>(page & 0xFF)};
        frame += image.substr(page * 128, 128);
        // The sum starts at index 2 and so leaves out the page number; the cast below keeps its
        // low eight bits.
        unsigned sum = 0;
        for (size_t i = 2; i < frame.size(); ++i) sum += static_cast<unsigned char>(frame[i]);
        frame += static_cast<char>(sum);
        PeerWrite(frame);
        PeerByte();
    }
    // FF FF stands where a page number would, and ends the transfer; an image of 512 pages does
    // not come near that number.
    PeerWrite("\xFF\xFF");
    PeerByte();
    PeerWrite("\xFF\xFF");
}

// Sends eight bytes a line and waits for the device's line before the next, so 64 KiB cost 8,192
// exchanges. The eight bytes are read without a length check, so the image size must be a multiple
// of 8.
void PeerTextflash(const std::string& image) {
    PeerWrite("DLSTART\r");
    PeerLine('\r');
    for (size_t at = 0; at < image.size(); at += 8) {
        char line[64];
        const auto* b = reinterpret_cast<const unsigned char*>(image.data() + at);
        std::snprintf(line, sizeof line, "dlval %05X %02X %02X %02X %02X %02X %02X %02X %02X\r", static_cast<unsigned>(at),
                      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
        PeerWrite(line);
        PeerLine('\r');
        // True after each 64 lines: at offset 504 the sum is 512, and the sector just filled is
        // ended and its answer awaited.
        if ((at + 8) % 512 == 0) {
            PeerWrite("DLSECEND\r");
            PeerLine('\r');
        }
    }
    PeerWrite("DLSECEND\r");
}

// Builds one Intel HEX record: colon, length, address, type, data and checksum. The address has
// four digits, so it reaches up to FFFF. Type 3 at address 0 with the single byte 07 sums to 1 + 3
// + 7 = 0B and gives ":0100000307F5".
std::string C51Record(int type, unsigned address, const std::string& data) {
    char text[64];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + static_cast<unsigned>(type);
    std::string out;
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    out = text;
    for (unsigned char c : data) {
        std::snprintf(text, sizeof text, "%02X", c);
        out += text;
        sum += c;
    }
    // The checksum brings the sum of the record's bytes to zero modulo 256. The outer mask matters
    // when the sum already is: 0x100 - 0 would otherwise print as three digits.
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return out + text;
}

// Sends one record at a time and waits for the CR of its answer, so the 32 KiB image takes 2,048
// data records of 16 bytes.
void PeerC51(const std::string& image) {
    auto ask = [](const std::string& record) {
        PeerWrite(record);
        PeerLine('\r');
    };
    ask(C51Record(0x03, 0, "\x07"));
    // The image size goes in as two bytes, high byte first: 32,768 becomes 80 00.
    ask(C51Record(0x04, 0, std::string{0, 0, static_cast<char>(image.size() >> 8), static_cast<char>(image.size()), 1}));
    for (size_t at = 0; at < image.size(); at += 16) ask(C51Record(0x00, static_cast<unsigned>(at), image.substr(at, 16)));
    // The length is given because the data ends in zero bytes, which a plain C string would lose.
    // No answer is awaited after this record.
    PeerWrite(C51Record(0x03, 0, std::string("\x03\x01\x00\x00", 4)));
}

// Programs pages of 128 bytes, which are 64 words: it sets the address, sends each word as a low
// byte with c and a high byte with C, then sets the page's address and writes it with m. Each byte
// waits for its own answer, so this protocol spends much of its time on round trips.
void PeerIsp(const std::string& image) {
    auto ask = [](const std::string& bytes, int answers) {
        PeerWrite(bytes);
        for (int i = 0; i < answers; ++i) PeerByte();
    };
    ask("\x1B", 1);
    ask("p", 1);
    ask("P", 1);
    ask("s", 3);
    for (size_t page = 0; page * 128 < image.size(); ++page) {
        ask(std::string("A\0\0", 3), 1);
        for (size_t i = 0; i < 128; i += 2) {
            ask(std::string("c") + image[page * 128 + i], 1);
            ask(std::string("C") + image[page * 128 + i + 1], 1);
        }
        // The address counts words, hence page x 64: page 3 gives 192 and goes out as 00 C0.
        ask(std::string{'A', static_cast<char>((page << 6) >> 8), static_cast<char>((page << 6) & 0xFF)}, 1);
        ask("m", 1);
    }
    PeerWrite("L");
}

// Runs one blocking client against its own simulator and measures it the way OurRun measures
// dorvex. The simulator is told the protocol and the rate before the port is opened.
Run PeerRun(Sim& sim, const fs::path& link, const char* protocol, double baud, const std::string& image,
            void (*client)(const std::string&)) {
    sim.Command(std::string("protocol ") + protocol);
    sim.Command("baud " + std::to_string(baud));
    g_peer = open(link.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(g_peer, &tio);
    // Raw mode, because a terminal line would otherwise echo, turn CR into LF and act on control
    // characters within the binary data.
    cfmakeraw(&tio);
    tcsetattr(g_peer, TCSANOW, &tio);
    // This count is dropped; it marks the start, so that the one after the run covers the download
    // alone.
    sim.Count();
    Run run;
    double start = Now();
    client(image);
    usleep(20000);   // the last bytes reach the device
    // The 20 ms slept for the last bytes are taken off again, so the wait does not lower the rate.
    run.seconds = Now() - start - 0.02;
    run.wireBytes = sim.Count();
    close(g_peer);
    const std::string dump = fs::current_path() / "peer.dump";
    sim.Command("dump flash " + dump);
    std::ifstream in(dump, std::ios::binary);
    std::string flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares as many bytes as the image has and ignores the flash behind it. A dump that is too
    // short or empty counts as different.
    run.same = flash.compare(0, image.size(), image) == 0;
    return run;
}

// ---- ours -----------------------------------------------------------------------------------------

void SetImage(const std::string& image) {
    // The rest of the buffer is set to FF, the value of erased flash, so nothing of a longer
    // earlier image stays behind. The image must fit into pgdata.
    std::memset(pgdata, 0xFF, sizeof pgdata);
    std::memcpy(pgdata, image.data(), image.size());
    pglen = static_cast<int>(image.size());
    pg_info_class = 0;
}

// Runs the event loop as the program's own does: it sleeps until something happens.
bool Pump(const std::function<bool()>& done, double seconds) {
    // The limit is looked at between rounds of the event loop, so it is noticed when the next
    // event wakes the loop.
    const double end = Now() + seconds;
    while (!done()) {
        if (Now() > end) return false;
        // Without a time limit: Qt drops WaitForMoreEvents from the timed form, which then spins.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Drives dorvex's own download functions as its panels would. The functions only start the work,
// so each branch then pumps the event loop until the state it watches reports the end. A download
// that runs into the limit is not reported here; it shows as a flash that differs from the image.
Run OurRun(Sim& sim, const char* protocol, double baud, const std::string& image) {
    sim.Command(std::string("protocol ") + protocol);
    sim.Command("baud " + std::to_string(baud));
    // Drops input left from an earlier run, which dorvex could otherwise take for an answer to
    // this one.
    FlushInQ(comport);
    sim.Count();
    Run run;
    double start = Now();
    const double limit = 600;
    if (std::strcmp(protocol, "bootloader") == 0) {
        fw_start();
        SetImage(image);
        fw_download();
        Pump([] { return fw_panel == 0; }, limit);
    } else if (std::strcmp(protocol, "textflash") == 0) {
        fw_start();
        SetImage(image);
        fw_flash();
        Pump([] { return !fw_flash_running(); }, limit);
        fw_stop();
    } else if (std::strcmp(protocol, "8051") == 0) {
        // Set for this protocol alone and put back to 0 below, so that later cases do not run with
        // the 8051 setting.
        controller_family = 1;
        std::ofstream("c51.bin", std::ios::binary) << image;
        fw_c51_start();
        FW8051DL("c51.bin");
        Pump([] { return dlstep == 0; }, limit);
        fw_c51_stop();
        controller_family = 0;
    } else {
        std::string rom;
        for (size_t at = 0; at < image.size(); at += 2) {
            char line[32];
            // One line per 16-bit word, with the word address and the low byte first in the image:
            // the bytes 34 12 at offset 2 become "000001:1234".
            std::snprintf(line, sizeof line, "%06X:%04X\r\n", static_cast<unsigned>(at / 2),
                          static_cast<unsigned char>(image[at]) | static_cast<unsigned char>(image[at + 1]) << 8);
            rom += line;
        }
        // The load callback below asks for a file through a popup, and the handler set in main
        // answers with this name in the current folder.
        std::ofstream("loader.rom", std::ios::binary) << rom;
        Loader_Start(0, 0, nullptr, 0);
        CBF_CB_LOADER(p_loader, LOADER_CB_CONNECT, EVENT_COMMIT, nullptr, 0, 0);
        Pump([] { return loader_status == 11; }, limit);
        start = Now();   // identification is not part of the payload's way
        // The byte count starts anew together with the clock; otherwise the bytes of the
        // identification would be set against a time that leaves them out.
        sim.Count();
        CBF_CB_LOADER(p_loader, LOADER_CB_LOAD, EVENT_COMMIT, nullptr, 0, 0);
        CBF_CB_LOADER(p_loader, LOADER_CB_PROGRAM, EVENT_COMMIT, nullptr, 0, 0);
        Pump([] { return loader_status == 0; }, limit);
        CBF_CB_LOADER(p_loader, LOADER_CB_LOADERQUIT, EVENT_COMMIT, nullptr, 0, 0);
    }
    usleep(20000);
    run.seconds = Now() - start - 0.02;
    run.wireBytes = sim.Count();
    const std::string dump = fs::current_path() / "ours.dump";
    sim.Command("dump flash " + dump);
    std::ifstream in(dump, std::ios::binary);
    std::string flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run.same = flash.compare(0, image.size(), image) == 0;
    return run;
}

// The share of the line's bound a download reaches at 115,200 baud.
double BoundTarget(const char* protocol) {
    return std::strcmp(protocol, "8051") == 0 || std::strcmp(protocol, "textflash") == 0 ? 0.85 : 0.8;
}

// Seconds of the fixed waits a run holds: the text flash waits 1 s before it starts, the 8051 download 1.5 s.
double FixedWaits(const char* protocol) {
    if (std::strcmp(protocol, "8051") == 0) return 1.5;
    return std::strcmp(protocol, "textflash") == 0 ? 1.0 : 0.0;
}

}  // namespace

// Optional arguments: one protocol, one baud rate.
const char kHelp[] =
    "The four firmware downloads of dorvex against the device simulator on a wire paced at 115,200 and 921,600\n"
    "baud: 64 KiB through the boot loader and as text lines, 32 KiB to the 8051 boot loader and 16 KiB (an\n"
    "ATmega16's flash) through the in-system programmer. Each run is set against the protocol's line-rate bound\n"
    "(every byte both ways at ten bits a byte, the fixed waits left out) and against a minimal blocking client of\n"
    "the same protocol in this run. Targets: at least 0.8 of the bound at 115,200 baud (0.85 for the 8051 and\n"
    "text flash downloads); at least 0.8 x the client at 921,600 baud.\n";

int main(int argc, char** argv) {
    if (bench::AnswersHelp(argc, argv, kHelp)) return 0;
    const std::string onlyProtocol = argc > 1 ? argv[1] : "";
    // 0, which atof also returns for text that is no number, stands for both rates.
    const double onlyBaud = argc > 2 ? std::atof(argv[2]) : 0;
    fs::path dir = fs::temp_directory_path() / ("dorvex_download_bench_" + std::to_string(getpid()));
    fs::create_directories(dir / "ports");
    // The images and dumps are written under relative names or under the current path, so this
    // keeps them in the scratch folder.
    fs::current_path(dir);
    // The environment is set before dorvex_start, as Qt picks its platform when the application
    // object is made. A platform chosen by the caller is kept.
    setenv("DORVEX_PORTS", (dir / "ports").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    struct Case {
        const char* protocol;
        size_t size;
        void (*client)(const std::string&);
    };
    // Each size must stay a multiple of its client's block: 128 bytes for the boot loader and the
    // programmer, 8 for the text lines. The clients do not pad a last partial block.
    const Case cases[] = {{"bootloader", 65536, PeerBootloader},
                          {"textflash", 65536, PeerTextflash},
                          {"8051", 32768, PeerC51},
                          {"isp", 16384, PeerIsp}};
    const double bauds[] = {115200, 921600};
    // The fixed seed gives the same images on each run with the same arguments, so results can be
    // compared between runs.
    std::mt19937 random(3);

    // Each side has a simulator of its own: the clients open com8 and close it after each run,
    // while dorvex keeps COM7 open throughout.
    Sim peerSim, sim;
    if (!peerSim.Start(dir / "ports" / "com8") || !sim.Start(dir / "ports" / "com7")) {
        std::fprintf(stderr, "device simulator did not start\n");
        return 2;
    }
    // Must be there before dorvex_start reads it. The rate in it stays as it is for both passes;
    // OurRun changes the pace at the simulator.
    std::ofstream(dir / "dorvex.ini") << "[INTERFACE]\nport = 7\nbaud = 921600\n";
    tpx::SetSerialDeviceRoots({});
    // Answers the popups in place of a user. File selections get loader.rom; other kinds get the
    // default answer.
    tpx::SetPopupHandler([](const tpx::PopupRequest& r) {
        tpx::PopupAnswer answer;
        if (r.kind == tpx::PopupKind::FileSelect) {
            answer.result = VAL_EXISTING_FILE_SELECTED;
            answer.text = (fs::current_path() / "loader.rom").string();
        }
        return answer;
    });
    char name[] = "dorvex";
    char* args[] = {name, nullptr};
    if (dorvex_start(1, args) != 0 || !isinit) {
        std::fprintf(stderr, "dorvex did not open COM7\n");
        return 2;
    }

    std::printf("dorvex firmware downloads on a paced wire; bound = every byte both ways at 10 bits a byte\n");
    std::printf("%-10s %7s %7s | %8s %8s %6s | %8s %8s %6s | %6s %5s\n", "protocol", "baud", "KiB", "ours s", "B/s",
                "bound", "client s", "B/s", "bound", "ratio", "same");
    bool met = true;
    for (double baud : bauds) {
        if (onlyBaud > 0 && baud != onlyBaud) continue;
        for (const Case& c : cases) {
            if (!onlyProtocol.empty() && onlyProtocol != c.protocol) continue;
            std::string image(c.size, '\0');
            for (char& b : image) b = static_cast<char>(random());
            // The 8051 image carries no length marker, so that its stamp only adds the CRC field.
            Run peer = PeerRun(peerSim, dir / "ports" / "com8", c.protocol, baud, image, c.client);
            Run ours = OurRun(sim, c.protocol, baud, image);
            // Taken off ours alone, since the blocking clients hold no such waits.
            const double oursActive = ours.seconds - FixedWaits(c.protocol);
            // The least time the wire needs for the counted bytes, divided by the time taken; 1.0
            // would be a wire that is never idle. 100,000 bytes at 115,200 baud need 8.68 s, so a
            // run of 10 s reaches 0.87.
            const double oursBound = static_cast<double>(ours.wireBytes) * 10.0 / baud / oursActive;
            const double peerBound = static_cast<double>(peer.wireBytes) * 10.0 / baud / peer.seconds;
            const double oursRate = static_cast<double>(c.size) / oursActive;
            const double peerRate = static_cast<double>(c.size) / peer.seconds;
            // Both sides move the same image, so this is the client's time over ours; above 1
            // dorvex was the faster.
            const double ratio = oursRate / peerRate;
            const bool same = ours.same && peer.same;
            // The limit of 200,000 tells the two rates apart: at 115,200 the share of the bound
            // decides, at 921,600 the ratio to the client. A wrong flash on either side fails the
            // row whatever its speed.
            const bool ok = same && (baud < 200000 ? oursBound >= BoundTarget(c.protocol) : ratio >= 0.8);
            met = met && ok;
            std::printf("%-10s %7.0f %7zu | %8.2f %8.0f %6.2f | %8.2f %8.0f %6.2f | %6.2f %5s%s\n", c.protocol, baud,
                        c.size / 1024, oursActive, oursRate, oursBound, peer.seconds, peerRate, peerBound, ratio,
                        same ? "yes" : "NO", ok ? "" : "  (target missed)");
            // A row takes seconds to measure, so it is flushed at once and shows up even when the
            // output goes to a file or a pipe.
            std::fflush(stdout);
        }
    }
    std::printf("targets: >= 0.8 of the bound at 115,200 baud (8051, text flash 0.85), >= 0.8 x the client at 921,600 "
                "baud: %s\n",
                met ? "met" : "MISSED");
    pgende();
    // Leaves the scratch folder before removing it, so that the process does not stand in a
    // deleted directory.
    fs::current_path("/");
    fs::remove_all(dir);
    return met ? 0 : 1;
}
