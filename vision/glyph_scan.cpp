#include "glyph_scan.h"

#include <stdio.h>

// The digit, then its seven strokes in the order of the feature line:
// upper left, upper right, lower left, lower right, top, bottom, middle.
// 1 and 8 share the all-ones pattern and are told apart separately.
static const unsigned char glyph_scan_table[8][8] = {
    {0, 1, 1, 1, 1, 1, 1, 0}, {2, 0, 1, 1, 0, 1, 1, 1}, {3, 0, 1, 0, 1, 1, 1, 1},
    {4, 1, 1, 0, 1, 0, 0, 1}, {5, 1, 0, 0, 1, 1, 1, 1}, {6, 1, 0, 1, 1, 1, 1, 1},
    {7, 0, 1, 0, 1, 1, 0, 0}, {9, 1, 1, 0, 1, 1, 1, 1},
};

static inline const unsigned char *glyph_scan_at(const cv::Mat &roi, int y, int x) {
    return roi.ptr<unsigned char>(y) + (size_t)x * roi.elemSize();
}

static inline int glyph_scan_ink(const cv::Mat &roi, int y, int x) {
    return *glyph_scan_at(roi, y, x) <= 200;
}

// Ink anywhere in row y from column x0 up to x1 - 1.
static int glyph_scan_row(const cv::Mat &roi, int y, int x0, int x1) {
    for (int x = x0; x < x1; x++)
        if (glyph_scan_ink(roi, y, x))
            return 1;
    return 0;
}

// Ink anywhere in column x from row y0 down to y1 - 1.
static int glyph_scan_column(const cv::Mat &roi, int x, int y0, int y1) {
    for (int y = y0; y < y1; y++)
        if (glyph_scan_ink(roi, y, x))
            return 1;
    return 0;
}

// The background prints as "1" and the strokes as blanks; its cut (200 and
// above) differs from the probes' by the one value 200.
static void glyph_scan_dump(const cv::Mat &roi) {
    for (int y = 0; y < roi.rows; y++) {
        for (int x = 0; x < roi.cols; x++)
            putchar(*glyph_scan_at(roi, y, x) >= 200 ? '1' : ' ');
        putchar('\n');
    }
}

int glyph_scan(cv::Mat roi) {
    const int h = roi.rows, w = roi.cols;
    if (h <= 0 || w <= 0)
        return -1;
    glyph_scan_dump(roi);

    const int upper = h / 4;
    const int lower = (3 * h) / 4;
    const int centre = w / 2;
    const int quarter = w / 4;

    int f[10];
    f[1] = glyph_scan_row(roi, upper, 0, quarter);
    f[2] = glyph_scan_row(roi, upper, centre, w);
    f[3] = glyph_scan_row(roi, lower, 0, centre);
    f[4] = glyph_scan_row(roi, lower, centre, w);
    f[5] = glyph_scan_column(roi, centre, 0, upper);
    f[6] = glyph_scan_column(roi, centre, lower, h);
    f[7] = glyph_scan_column(roi, centre, upper, lower);
    f[8] = glyph_scan_ink(roi, upper, centre);
    f[9] = glyph_scan_ink(roi, lower, centre);
    printf("f1=%d  f2=%d  f3=%d  f4=%d  f5=%d   f6=%d  f7=%d  f8=%d  f9=%d\n", f[1], f[2], f[3],
           f[4], f[5], f[6], f[7], f[8], f[9]);

    if (f[1] && f[2] && f[3] && f[4] && f[5] && f[6] && f[7]) {
        // 1 and 8 share the pattern: an 8 has background at both centre
        // pixels (its holes), and a 1 is narrow.
        bool narrow = (double)w / (double)h < 0.3;
        return (f[8] || f[9] || narrow) ? 1 : 8;
    }
    for (int i = 0; i < 8; i++) {
        bool match = true;
        for (int k = 1; k <= 7; k++)
            if (glyph_scan_table[i][k] != f[k])
                match = false;
        if (match)
            return glyph_scan_table[i][0];
    }
    return -1;
}
