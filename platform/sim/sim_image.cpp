/*
 * Turns PNG and JPEG bytes into 8-bit OpenCV matrices and back, calling zlib and libjpeg directly.
 * Decoding from memory tries JPEG and then PNG, each recognised by its leading bytes, while
 * reading a file goes through the PNG decoder alone. The PNG path walks the chunks, joins the
 * compressed pieces, inflates them, undoes the row filters and only then converts the channels.
 * Refused input comes back as false or an empty matrix, and libjpeg's fatal errors reach that
 * result through a longjmp. No state is kept between calls.
 */
#include "sim_image.h"

#include <opencv2/imgproc.hpp>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace {

const unsigned char sim_image_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG integers are big-endian whatever the host's byte order: 0x00000102 is appended as 00 00 01
// 02.
void sim_image_put32(std::vector<unsigned char> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((unsigned char)(v >> shift));
}

void sim_image_chunk(std::vector<unsigned char> &out, const char *type, const unsigned char *data,
                     size_t size) {
    sim_image_put32(out, (uint32_t)size);
    // The length field counts the data alone, but the checksum covers type and data, so its start
    // is marked after the length is written.
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    sim_image_put32(out, (uint32_t)crc32(0, out.data() + start, (uInt)(size + 4)));
}

// The casts come before the shifts: a byte of 0x80 or more, promoted to int, would run into the
// sign bit at 24.
uint32_t sim_image_be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b. With a=10, b=20, c=15 the
// estimate is 15, the distances are 5, 5 and 0, and c is returned.
int sim_image_paeth(int a, int b, int c) {
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the filter of each row in place (`bpp` bytes per pixel); false on
// an unknown filter type.
bool sim_image_unfilter(std::vector<unsigned char> &raw, int width, int height, int bpp) {
    const size_t stride = (size_t)width * bpp;
    for (int y = 0; y < height; y++) {
        // A filter byte leads each row: 2 pixels of 3 bytes give a stride of 6, so row 1 starts at
        // byte 7.
        unsigned char *row = &raw[y * (stride + 1)];
        unsigned char *cur = row + 1;
        const unsigned char *up = y > 0 ? cur - (stride + 1) : nullptr;
        for (size_t i = 0; i < stride; i++) {
            // Neighbours are read after their own filter was undone, so rows must go top down and
            // bytes left to right. Those outside the image count as 0.
            int a = i >= (size_t)bpp ? cur[i - bpp] : 0;
            int b = up ? up[i] : 0;
            int c = up && i >= (size_t)bpp ? up[i - bpp] : 0;
            switch (row[0]) {
            case 0:
                break;
            case 1:
                cur[i] = (unsigned char)(cur[i] + a);
                break;
            case 2:
                cur[i] = (unsigned char)(cur[i] + b);
                break;
            case 3:
                // The sum is an int and does not wrap: 200 and 100 average to 150.
                cur[i] = (unsigned char)(cur[i] + (a + b) / 2);
                break;
            case 4:
                cur[i] = (unsigned char)(cur[i] + sim_image_paeth(a, b, c));
                break;
            default:
                return false;
            }
        }
    }
    return true;
}

bool sim_image_decode_png(const unsigned char *data, size_t size, bool color, cv::Mat &out) {
    if (size < 8 || memcmp(data, sim_image_png_signature, 8) != 0)
        return false;
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> packed;
    // Length, type and checksum take 12 bytes. This condition keeps the subtraction below from
    // wrapping, and comparing the length with what remains avoids an overflowing addition.
    for (size_t at = 8; at + 12 <= size;) {
        uint32_t length = sim_image_be32(data + at);
        if (length > size - at - 12)
            return false;
        const unsigned char *type = data + at + 4, *body = data + at + 8;
        if (memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            width = (int)sim_image_be32(body);
            height = (int)sim_image_be32(body + 4);
            // Channels by PNG colour type: 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA. A zero marks
            // types refused here, the palette type 3 among them.
            static const int kChannels[7] = {1, 0, 3, 0, 2, 0, 4};
            int depth = body[8], kind = body[9], interlace = body[12];
            if (depth != 8 || kind > 6 || kChannels[kind] == 0 || interlace != 0)
                return false;
            channels = kChannels[kind];
        } else if (memcmp(type, "IDAT", 4) == 0) {
            // The image data may be split over several chunks that form one zlib stream, so it is
            // joined before inflating.
            packed.insert(packed.end(), body, body + length);
        } else if (memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + (size_t)length;
    }
    // Zero channels means no header chunk was accepted. A size too large for int turns negative in
    // the cast and is refused here too, before it sets the buffer's size.
    if (channels == 0 || width <= 0 || height <= 0 || width > 1 << 14 || height > 1 << 14)
        return false;
    const size_t stride = (size_t)width * channels;
    std::vector<unsigned char> raw(height * (stride + 1));
    uLongf raw_size = (uLongf)raw.size();
    // The inflated data must fill the buffer exactly; a short stream would leave rows of zeros
    // that pass for pixels.
    if (uncompress(raw.data(), &raw_size, packed.data(), (uLong)packed.size()) != Z_OK ||
        raw_size != raw.size() || !sim_image_unfilter(raw, width, height, channels))
        return false;
    // Both tables are indexed by channel count. Entry 2 is unused because grey with alpha is
    // reduced to one channel first.
    static const int kToBgr[5] = {0, cv::COLOR_GRAY2BGR, 0, cv::COLOR_RGB2BGR, cv::COLOR_RGBA2BGR};
    static const int kToGrey[5] = {0, 0, 0, cv::COLOR_RGB2GRAY, cv::COLOR_RGBA2GRAY};
    cv::Mat img(height, width, CV_8UC(channels));
    for (int y = 0; y < height; y++)
        memcpy(img.ptr(y), &raw[y * (stride + 1) + 1], stride);
    if (channels == 2) { // grey and alpha: the alpha is dropped
        cv::Mat grey;
        cv::extractChannel(img, grey, 0);
        img = grey;
        channels = 1;
    }
    if (color)
        cv::cvtColor(img, out, kToBgr[channels]);
    else if (channels == 1)
        out = img;
    else
        cv::cvtColor(img, out, kToGrey[channels]);
    return true;
}

// libjpeg reports errors through this: back to the call, with nothing told.
struct sim_image_jpeg_error {
    // Must stay the first member: the error handler casts libjpeg's pointer to it back to the
    // whole struct.
    jpeg_error_mgr mgr;
    jmp_buf back;
};

// libjpeg requires that error_exit does not return, and its default would end the program.
void sim_image_jpeg_fail(j_common_ptr info) {
    longjmp(reinterpret_cast<sim_image_jpeg_error *>(info->err)->back, 1);
}

void sim_image_jpeg_quiet(j_common_ptr, int) {}

// The library's error handling for one call: quiet, and back by longjmp.
jpeg_error_mgr *sim_image_jpeg_errors(sim_image_jpeg_error *error) {
    jpeg_std_error(&error->mgr);
    error->mgr.error_exit = sim_image_jpeg_fail;
    error->mgr.emit_message = sim_image_jpeg_quiet;
    return &error->mgr;
}

bool sim_image_decode_jpeg(const unsigned char *data, size_t size, bool color, cv::Mat &out) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    jpeg_decompress_struct info;
    sim_image_jpeg_error error;
    info.err = sim_image_jpeg_errors(&error);
    cv::Mat img;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, (unsigned long)size);
    jpeg_read_header(&info, TRUE);
    // Set between reading the header, which chooses a default colour space, and starting
    // decompression, which fixes the output size and components used below.
    info.out_color_space = color ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    img.create((int)info.output_height, (int)info.output_width, CV_8UC(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = img.ptr((int)info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    out = img;
    return true;
}

bool sim_image_jpeg_name(const std::string &path) {
    size_t dot = path.rfind('.');
    // A dot inside a folder name is no extension: "out.jpg/frame" is refused.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const char *ext = path.c_str() + dot + 1;
    return strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpeg") == 0;
}

} // namespace

// Colour is always asked for, so a grey file comes back with three equal channels.
bool sim_image_read_png(const std::string &path, cv::Mat &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return sim_image_decode_png(bytes.data(), bytes.size(), true, out);
}

cv::Mat sim_image_decode(const unsigned char *data, size_t size, bool color) {
    cv::Mat out;
    if (!sim_image_decode_jpeg(data, size, color, out) &&
        !sim_image_decode_png(data, size, color, out))
        return cv::Mat();
    return out;
}

// As OpenCV writes a JPEG by default: its library's defaults at quality 95
// (baseline tables), BGR or grey rows handed over as they are.
bool sim_image_write(const std::string &path, const cv::Mat &img) {
    if (!sim_image_jpeg_name(path) || img.empty() || img.depth() != CV_8U ||
        (img.channels() != 1 && img.channels() != 3))
        return false;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct info;
    sim_image_jpeg_error error;
    info.err = sim_image_jpeg_errors(&error);
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        fclose(f);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = (JDIMENSION)img.cols;
    info.image_height = (JDIMENSION)img.rows;
    info.input_components = img.channels();
    // The input colour space must be set before jpeg_set_defaults, which derives its settings from
    // it.
    info.in_color_space = img.channels() == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.restart_interval = 0;
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < img.rows; y++) {
        JSAMPROW row = const_cast<JSAMPROW>(img.ptr(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The stream's error flag has to be read before fclose, whose own result tells whether the
    // last buffered bytes were written.
    bool ok = !ferror(f);
    return fclose(f) == 0 && ok;
}

// What robot-sim writes: filter type 0 on every row, compressed for speed.
bool sim_image_write_png(const std::string &path, const cv::Mat &img) {
    if (img.depth() != CV_8U || (img.channels() != 1 && img.channels() != 3) || img.empty())
        return false;
    const int w = img.cols, h = img.rows, ch = img.channels();
    // Each row: filter type 0, then the pixels (RGB order for colour).
    const size_t stride = (size_t)w * ch + 1;
    std::vector<unsigned char> raw((size_t)h * stride);
    for (int y = 0; y < h; y++) {
        unsigned char *out = &raw[(size_t)y * stride];
        *out++ = 0;
        const unsigned char *row = img.ptr<unsigned char>(y);
        if (ch == 1) {
            memcpy(out, row, (size_t)w);
            continue;
        }
        // OpenCV keeps BGR and PNG wants RGB, so the outer bytes swap.
        for (int x = 0; x < w; x++, out += 3, row += 3) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
        }
    }
    // Goes in as the buffer's capacity and comes back as the compressed length, which is what the
    // data chunk uses.
    uLongf packed_size = compressBound((uLong)raw.size());
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), Z_BEST_SPEED) != Z_OK)
        return false;
    std::vector<unsigned char> out(sim_image_png_signature, sim_image_png_signature + 8);
    std::vector<unsigned char> head;
    sim_image_put32(head, (uint32_t)w);
    sim_image_put32(head, (uint32_t)h);
    // Bit depth 8, colour type 2 for RGB or 0 for grey, then standard compression, standard
    // filtering and no interlace.
    head.insert(head.end(), {8, (unsigned char)(ch == 3 ? 2 : 0), 0, 0, 0});
    sim_image_chunk(out, "IHDR", head.data(), head.size());
    sim_image_chunk(out, "IDAT", packed.data(), packed_size);
    sim_image_chunk(out, "IEND", nullptr, 0);
    // Opened only once the whole image is encoded, so a failed compression leaves an existing file
    // untouched.
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands first so that the file is closed after a short write too.
    return fclose(f) == 0 && ok;
}
