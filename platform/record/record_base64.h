// Base64, as a recording holds its camera frames and image files: the
// recorder writes it, the replay and robot-sim report read it.
#ifndef ROBOT_PLATFORM_RECORD_BASE64_H
#define ROBOT_PLATFORM_RECORD_BASE64_H

#include <stdint.h>

#include <string>

// Converts whole strings to and from base64 in memory, three bytes to four characters. The two
// functions share no state: the encoder indexes this table, the decoder works from character
// ranges, so the alphabet's order must agree in both.
static const char record_base64_abc[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string record_base64_encode(const std::string &in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (size_t i = 0; i < in.size(); i += 3) {
        // The cast through uint8_t keeps a byte above 127 from sign-extending over the other bits.
        uint32_t v = (uint32_t)(uint8_t)in[i] << 16;
        if (i + 1 < in.size())
            v |= (uint32_t)(uint8_t)in[i + 1] << 8;
        if (i + 2 < in.size())
            v |= (uint8_t)in[i + 2];
        out.push_back(record_base64_abc[(v >> 18) & 63]);
        out.push_back(record_base64_abc[(v >> 12) & 63]);
        out.push_back(i + 1 < in.size() ? record_base64_abc[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < in.size() ? record_base64_abc[v & 63] : '=');
    }
    return out;
}

// Characters outside the alphabet ('=' among them) are passed over.
inline std::string record_base64_decode(const std::string &in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0)
            continue;
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // "TQ==" gives 19 and 16, so acc is 1232 with 12 bits; shifted right by 4 it is 77,
            // 'M'. The 4 bits left over are never written.
            out.push_back((char)((acc >> bits) & 0xff));
        }
    }
    return out;
}

#endif
