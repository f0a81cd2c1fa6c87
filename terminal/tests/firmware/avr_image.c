/* Firmware of a test device for the ATmega16: an information block of the kind given by
   INFO_KIND, the length marker and EEPROM data, all kept by the linker. */
#include <avr/eeprom.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

struct info_block {
    uint8_t signature[4];
    uint8_t unused[4];
    uint16_t build;
    char date[20];
    char time[20];
    char info[40];
    uint16_t hardware_class;
    uint16_t software_class;
};

#if INFO_KIND == 1
#define INFO_SIGNATURE 0x88
#else
#define INFO_SIGNATURE 0x99
#endif

const struct info_block info PROGMEM __attribute__((used)) = {
    {INFO_SIGNATURE, 0xDD, 0x77, 0xCC}, {0, 0, 0, 0}, 4711, "Dec 14 2026", "18:30:00",
    "dorvex test image", 12, 34};
const uint8_t length_marker[4] PROGMEM __attribute__((used)) = {0x55, 0xAA, 0x66, 0xBB};
uint8_t settings[16] EEMEM = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

int main(void) {
    DDRB = 0xFF;
    for (;;) {
        PORTB = pgm_read_byte(&info.build) ^ pgm_read_byte(&length_marker[1]) ^ eeprom_read_byte(&settings[3]);
    }
}
