#include "number_detect.h"

#include "glyph_scan.h"
#include "grab_frame.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#define NUMBER_DETECT_SIZE 100

static int numbers[NUMBER_DETECT_SIZE];
static int device_cap = 0;
static bool platform_chosen = false; // the window platform, once per process

// The size window: a blob is a candidate when its width and height lie
// strictly inside it.
typedef struct {
    int width_min, width_max, height_min, height_max;
} number_detect_window_t;

// Whether an X server accepts us at $DISPLAY, asked through the same xcb
// library the window system would use (loaded only for this question).
static bool number_detect_display_reachable(void) {
    const char *display = getenv("DISPLAY");
    if (display == NULL || display[0] == '\0')
        return false;
    void *xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == NULL)
        return false;
    typedef void *(*connect_fn)(const char *, int *);
    typedef int (*has_error_fn)(void *);
    typedef void (*disconnect_fn)(void *);
    connect_fn xcb_connect = reinterpret_cast<connect_fn>(dlsym(xcb, "xcb_connect"));
    has_error_fn xcb_has_error =
        reinterpret_cast<has_error_fn>(dlsym(xcb, "xcb_connection_has_error"));
    disconnect_fn xcb_disconnect = reinterpret_cast<disconnect_fn>(dlsym(xcb, "xcb_disconnect"));
    bool reachable = false;
    if (xcb_connect != NULL && xcb_has_error != NULL && xcb_disconnect != NULL) {
        void *connection = xcb_connect(display, NULL);
        reachable = connection != NULL && xcb_has_error(connection) == 0;
        if (connection != NULL)
            xcb_disconnect(connection);
    }
    dlclose(xcb);
    return reachable;
}

// The window system (Qt) ends the whole process at its first window when
// no display is reachable, and a robot usually runs without one. Decided
// once, before the first window: with no display, and unless the user chose
// a platform, the windows go to Qt's offscreen platform, so each is still
// made, waited on and destroyed.
static void number_detect_choose_platform(void) {
    if (platform_chosen)
        return;
    platform_chosen = true;
    const char *platform = getenv("QT_QPA_PLATFORM");
    if (platform != NULL && platform[0] != '\0')
        return;
    if (!number_detect_display_reachable())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

static void number_detect_show(const char *name, const cv::Mat &img) {
    number_detect_choose_platform();
    cv::imshow(name, img);
    cv::waitKey(200);
    cv::destroyWindow(name);
}

// Writes a stage image under a temporary name in img/ and renames it, so
// that a signal during the write never leaves a half-written image behind.
// The first image that cannot be written is reported on standard error.
static void number_detect_write(const char *path, const cv::Mat &img) {
    static bool reported = false;
    std::string name(path);
    size_t slash = name.rfind('/');
    std::string part = name.substr(0, slash + 1) + ".part-" + name.substr(slash + 1);
    if (cv::imwrite(part, img, std::vector<int>()) && rename(part.c_str(), path) == 0)
        return;
    unlink(part.c_str()); // a file only, never what else may stand there
    if (!reported)
        fprintf(stderr, "%s: stage image not written\n", path);
    reported = true;
}

// The integer quotients come first: divisor 70 gives 51 and 91, not 51.4
// and 91.4.
static number_detect_window_t number_detect_window(int divisor) {
    int w = 3600 / divisor;
    int h = 6400 / divisor;
    number_detect_window_t win;
    win.width_max = (int)(w * 1.5);
    win.width_min = (int)(w / 1.5);
    win.height_max = (int)(h * 1.5);
    win.height_min = (int)(h / 1.5);
    return win;
}

// The bounding rectangles of every contour of `img_binr`, as many as the
// contour search found, in its order.
static std::vector<cv::Rect> number_detect_rects(const cv::Mat &img_binr) {
    cv::Mat img_work;
    img_binr.copyTo(img_work); // the contour search may change its image
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(img_work, contours, hierarchy, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE,
                     cv::Point(0, 0));
    std::vector<cv::Rect> rects;
    rects.reserve(contours.size());
    for (const auto &contour : contours)
        rects.push_back(cv::boundingRect(contour));
    return rects;
}

// Left to right by x only; rectangles with the same x keep the order of the
// contour search.
static void number_detect_sort(std::vector<cv::Rect> &rects) {
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::Rect &a, const cv::Rect &b) { return a.x < b.x; });
}

static bool number_detect_fits(const number_detect_window_t &win, const cv::Rect &r) {
    return win.width_min < r.width && r.width < win.width_max && win.height_min < r.height &&
           r.height < win.height_max;
}

// Draws every rectangle on `img_label`, reads every candidate and stores
// its digit while the store has room. Returns the number of digits stored;
// *labels is the number of candidates read.
static int number_detect_read(const number_detect_window_t &win, const std::vector<cv::Rect> &rects,
                              const cv::Mat &img_binr, cv::Mat &img_label, int *labels) {
    int count = 0;
    *labels = 0;
    for (int j = 0; j < (int)rects.size(); j++) {
        const cv::Rect &r = rects[j];
        cv::Point from(r.x, r.y), to(r.x + r.width, r.y + r.height);
        cv::rectangle(img_label, from, to, cv::Scalar(255, 255, 255), 1, cv::LINE_8, 0);
        if (!number_detect_fits(win, r))
            continue;
        cv::rectangle(img_label, from, to, cv::Scalar(0, 255, 0), 3, cv::LINE_8, 0);
        number_detect_show("LB Rectangle", img_label);
        cv::Mat img_binr_roi(img_binr, r);
        number_detect_show("BINR_ROI", img_binr_roi);
        number_detect_write("./img/img_binr_roi.jpg", img_binr_roi);
        int number = glyph_scan(img_binr_roi);
        printf("label[%2d] (cntr[%2d]) : number = %2d\n", *labels, j, number);
        (*labels)++;
        if (number >= 0 && number <= 9 && count < NUMBER_DETECT_SIZE)
            numbers[count++] = number;
    }
    return count;
}

// The size the JPEG in `b` declares in its frame header: 0, or -1 when it
// is no JPEG or holds no frame header before its image data.
static int number_detect_jpeg_size(const std::vector<unsigned char> &b, int *width, int *height) {
    if (b.size() < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
        return -1;
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF)
            return -1;
        unsigned char m = b[i + 1];
        if (m == 0xFF) { // fill byte
            i++;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { // markers without a length
            i += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA)
            return -1; // end of image, or image data, before any frame header
        size_t length = (size_t)(b[i + 2] << 8 | b[i + 3]);
        bool frame_header = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame_header) {
            if (length < 7 || i + 9 > b.size())
                return -1;
            *height = b[i + 5] << 8 | b[i + 6];
            *width = b[i + 7] << 8 | b[i + 8];
            return 0;
        }
        if (length < 2)
            return -1;
        i += 2 + length;
    }
    return -1;
}

// Reads the frame file back. The camera's frames are 320 x 240 (or its own
// size when it cannot deliver that); a file that is no JPEG, or declares a
// frame far larger than a camera gives, is refused as unreadable before it
// is decoded: a 2 KB file can declare a frame that takes gigabytes.
static int number_detect_load(const char *path, cv::Mat &out) {
    const size_t file_max = 16 * 1024 * 1024;
    const int side_max = 4096;
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return -1;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while (bytes.size() <= file_max && (n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    int width = 0, height = 0;
    if (bytes.size() > file_max || number_detect_jpeg_size(bytes, &width, &height) != 0 ||
        width < 1 || height < 1 || width > side_max || height > side_max)
        return -1;
    cv::Mat img = cv::imdecode(bytes, cv::IMREAD_COLOR);
    if (img.empty())
        return -1;
    out = img;
    return 0;
}

int number_detect(int divisor) {
    puts("Start number_detect ");
    for (int i = 0; i < NUMBER_DETECT_SIZE; i++)
        numbers[i] = -1;
    if (divisor < 1)
        return -1;
    number_detect_window_t win = number_detect_window(divisor);
    printf("width_min = %d, width_max = %d, height_min = %d, height_max = %d\n", win.width_min,
           win.width_max, win.height_min, win.height_max);
    if (grab_frame("img/img_input.jpg", device_cap, 320, 240) != 0)
        return -1;
    cv::Mat img_input;
    if (number_detect_load("img/img_input.jpg", img_input) != 0)
        return -1; // written but not readable back: as good as no frame
    number_detect_show("Input image", img_input);
    cv::Mat img_gray, img_gaus, img_binr;
    cv::cvtColor(img_input, img_gray, cv::COLOR_BGR2GRAY, 0);
    cv::GaussianBlur(img_gray, img_gaus, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    number_detect_show("Gussian Filterd", img_gaus);
    cv::threshold(img_gaus, img_binr, 0, 255, cv::THRESH_BINARY + cv::THRESH_OTSU);
    number_detect_show("BINARY", img_binr);

    std::vector<cv::Rect> rects = number_detect_rects(img_binr);
    number_detect_sort(rects);
    int n = (int)rects.size();
    for (int j = 0; j < n; j++)
        printf("cntr[%2d] : x0 = %3d, y0 = %3d, width = %3d, height = %3d\n", j, rects[j].x,
               rects[j].y, rects[j].width, rects[j].height);

    cv::Mat img_label;
    img_input.copyTo(img_label);
    int labels = 0;
    int count = number_detect_read(win, rects, img_binr, img_label, &labels);
    printf("detected %d contours, %d labels, %d numbers\n", n, labels, count);

    number_detect_write("./img/img_gray.jpg", img_gray);
    number_detect_write("./img/img_gaus.jpg", img_gaus);
    number_detect_write("./img/img_binr.jpg", img_binr);
    number_detect_write("./img/img_label.jpg", img_label);
    return count;
}

void number_get(int *out) {
    for (int i = 0; i < 4; i++)
        out[i] = numbers[i];
}

void number_set_device(int device) {
    device_cap = device;
}
