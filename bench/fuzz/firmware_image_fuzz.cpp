// Fuzzing harness of the firmware image loader: mutated Intel-hex, word-list and binary files (and
// EEPROM companions) are loaded, stamped, searched for their information block and written back.
// Run by hand under the sanitizers: firmware_image_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "terminal/dorvex_main.h"
#include "terminal/firmware_image.h"

int main(int argc, char** argv) {
    using kovo_fuzz::Bytes;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("firmware_image_fuzz_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::vector<Bytes> seeds = {
        text(":100000000C942A000C9434000C9434000C94340052\r\n:020000040001F9\r\n:0400100055AA66BB3A\r\n"
             ":020000020001FB\r\n:00000001FF\r\n"),
        text(":020000040800F2\r\n:10300000112233445566778899AABBCCDDEEFF0060\r\n:00000001FF"),
        text("000000:1234\r\n000001:BB66\r\n000002:AA55\r\n000003:CCDD\r\n\r\n00FFFF:0001\r\n"),
        text(std::string("\x01\x02\x55\xAA\x66\xBB\x88\xDD\x77\xCC\0\0\0\0\x39\x30" "Dec 14", 22) + std::string(80, 'x')),
    };
    const char* names[] = {"image.hex", "image.rom", "image.bin"};
    std::uint64_t round = 0;
    kovo_fuzz::RunMutationLoop("firmware_image_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv),
                               [&](const Bytes& input) {
        const fs::path image = dir / names[round % 3];
        kovo_fuzz::WriteBytes(image.string(), input);
        // Every fourth input is also the EEPROM companion of the image.
        if (round % 4 == 3) kovo_fuzz::WriteBytes((dir / "image.eep").string(), input);
        else fs::remove(dir / "image.eep");
        controller_family = static_cast<int>(round / 3 % 2);
        ++round;
        if (load_pg_file(image.c_str()) != 1) return;
        save_pglen_crc51();
        get_file_info();
        save_pg_file_as_hex((dir / "out.hex").c_str());
        save_pg_file_as_rom((dir / "out.rom").c_str());
        save_as_c((dir / "out.c").c_str());
    });
    fs::remove_all(dir);
    return 0;
}
