// Masking of a secret that a device sends after a fixed prefix (a PIN it echoes or reports):
// the recordings and the display get one "*" in its place, across read chunks.
#pragma once

struct secret_mask {
    const char* prefix;   // upper case; received letters match either case
    int matched = 0;
    bool in_secret = false, starred = false;

    void reset() {
        matched = 0;
        in_secret = false;
    }
    // Masks in place; returns the new byte count. The secret ends at CR, LF or NUL.
    int apply(char* bytes, int count);
};
