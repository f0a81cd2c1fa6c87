// Masking of a secret after a fixed prefix in a received byte stream.
#include "terminal/secret_mask.h"

#include <cctype>
#include <cstring>

int secret_mask::apply(char* bytes, int count) {
    const int length = static_cast<int>(std::strlen(prefix));
    int out = 0;
    for (int i = 0; i < count; ++i) {
        char c = bytes[i];
        if (in_secret) {
            if (c == '\r' || c == '\n' || c == 0) {
                in_secret = false;
                bytes[out++] = c;
            } else if (!starred) {
                starred = true;
                bytes[out++] = '*';   // one "*" stands for the whole secret, whatever its length
            }
            continue;
        }
        bytes[out++] = c;
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == prefix[matched]) ++matched;
        else matched = upper == prefix[0] ? 1 : 0;
        if (matched == length) {
            matched = 0;
            in_secret = true;
            starred = false;
        }
    }
    return out;
}
