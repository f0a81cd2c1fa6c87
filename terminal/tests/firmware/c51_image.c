/* Firmware of a test device of the 8051 family with the big-endian length marker. */
__sfr __at(0x90) P1;
__code unsigned char length_marker[4] = {0xBB, 0x66, 0xAA, 0x55};
__code unsigned char greeting[] = "dorvex 8051 test image";

void main(void) {
    unsigned char i = 0;
    for (;;) {
        P1 = length_marker[i & 3] ^ greeting[i % sizeof greeting];
        ++i;
    }
}
