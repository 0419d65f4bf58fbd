/*
 * Packs an 8-bit image into a PNG held whole in memory, then writes it to disk in one go.
 * png_write lays the pixels out as PNG rows, compresses them with zlib into one IDAT chunk and
 * lets chunk() frame it between header and end, with put32 for the big-endian numbers. The file is
 * opened last, so a refused image or a failed compression leaves an existing file untouched.
 */
#include "png.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {

namespace {

void put32(std::vector<unsigned char> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((unsigned char)(v >> shift));
}

void chunk(std::vector<unsigned char> &out, const char *type, const unsigned char *data,
           size_t size) {
    put32(out, (uint32_t)size);
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    // The length counts the data alone, while the checksum covers type and data: IHDR has length
    // 13 and a checksum over 17 bytes.
    put32(out, (uint32_t)crc32(0, out.data() + start, (uInt)(size + 4)));
}

} // namespace

bool png_write(const std::string &path, const cv::Mat &img) {
    if (img.depth() != CV_8U || (img.channels() != 1 && img.channels() != 3) || img.empty())
        return false;
    const int w = img.cols, h = img.rows, ch = img.channels();
    // Each row: filter type 0, then the pixels (RGB order for colour).
    const size_t stride = (size_t)w * ch + 1;
    std::vector<unsigned char> raw((size_t)h * stride);
    for (int y = 0; y < h; y++) {
        unsigned char *out = &raw[(size_t)y * stride];
        *out++ = 0;
        // Rows are fetched one by one because a cv::Mat may have padding between them.
        const unsigned char *row = img.ptr<unsigned char>(y);
        if (ch == 1) {
            memcpy(out, row, (size_t)w);
            continue;
        }
        for (int x = 0; x < w; x++, out += 3, row += 3) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
        }
    }
    // compressBound gives the worst case; compress2 then lowers packed_size to the bytes used,
    // which is the size IDAT gets.
    uLongf packed_size = compressBound((uLong)raw.size());
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), Z_BEST_SPEED) != Z_OK)
        return false;
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> head;
    put32(head, (uint32_t)w);
    put32(head, (uint32_t)h);
    head.insert(head.end(), {8, (unsigned char)(ch == 3 ? 2 : 0), 0, 0, 0});
    chunk(out, "IHDR", head.data(), head.size());
    chunk(out, "IDAT", packed.data(), packed_size);
    chunk(out, "IEND", nullptr, 0);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

} // namespace sim
