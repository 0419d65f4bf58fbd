// The digit classifier on any small image: a digit 0..9 or -1, and no read
// outside the image.
//
// Input: width and height (1..64 each), then the pixels, one bit each
// (set: ink), row by row; missing bits are background.
#include "glyph_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    int width = data[0] % 64 + 1, height = data[1] % 64 + 1;
    // Exactly the image's bytes: a view into a larger buffer would hide a
    // read past its edge from the address checker.
    uint8_t *pixels = (uint8_t *)malloc((size_t)width * height);
    for (int i = 0; i < width * height; i++) {
        size_t byte = 2 + (size_t)i / 8;
        bool ink = byte < size && (data[byte] >> (i % 8) & 1);
        pixels[i] = ink ? 0 : 255;
    }
    int digit = glyph_scan(cv::Mat(height, width, CV_8UC1, pixels));
    free(pixels);
    if (digit < -1 || digit > 9)
        abort();
    return 0;
}
