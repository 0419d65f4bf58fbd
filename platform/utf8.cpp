/*
 * Classifies each character by its lead byte: utf8_length gives its size or 0, and the validating
 * and cleaning loops step forward by that answer. The caller must pass an index inside the string.
 */
#include "utf8.h"

size_t utf8_length(const std::string &s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    size_t n;
    unsigned char lo = 0x80, hi = 0xbf; // the second byte's range
    if (c < 0x80)
        return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
        // surrogate, as in ED A0 80 (U+D800).
        lo = c == 0xe0 ? 0xa0 : 0x80;
        hi = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        lo = c == 0xf0 ? 0x90 : 0x80;
        hi = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char b = (unsigned char)s[i + k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf))
            return 0;
    }
    return n;
}

bool utf8_valid(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = (unsigned char)s[i] < 0x80 ? 1 : utf8_length(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string utf8_clean(const std::string &s) {
    // Well-formed runs are copied whole: most texts are all ASCII.
    std::string o;
    size_t from = 0, i = 0;
    while (i < s.size()) {
        if ((unsigned char)s[i] < 0x80) {
            i++;
            continue;
        }
        size_t n = utf8_length(s, i);
        if (n > 0) {
            i += n;
            continue;
        }
        o.append(s, from, i - from);
        o += "\xEF\xBF\xBD";
        // Steps over one byte only, so a cut-off E2 82 at the end becomes two replacements.
        from = ++i;
    }
    // Each replacement moves `from` past 0, so 0 means nothing was replaced.
    if (from == 0)
        return s;
    o.append(s, from, std::string::npos);
    return o;
}
