// The cost of one digit detection without its display, as a ratio to the
// same OpenCV calls made bare in a loop, on a 320 x 240 frame with ten
// digit candidates; and the cost of glyph_scan per candidate. Standard
// output of the modules goes to /dev/null; the figures go to the terminal.
//
// The display calls (imshow, waitKey, destroyWindow) are swapped out at
// link time for calls that return at once (see CMakeLists.txt), so neither
// side pays for windows or their 200 ms pauses.
#include "camera.h"
#include "glyph_scan.h"
#include "grab_frame.h"
#include "link_swaps.h"
#include "number_detect.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
void SWAP_WRAP_cv_imshow(const std::string &, const cv::_InputArray &) {}
int SWAP_WRAP_cv_waitKey(int) {
    return -1;
}
void SWAP_WRAP_cv_destroyWindow(const std::string &) {}
}

static const char *bench_frame = "bench_frame.png";

// The camera: the still frame file, as the unit tests' camera.
bool platform_camera_open(cv::VideoCapture &cap, int) {
    return cap.open(bench_frame, cv::CAP_FFMPEG) && cap.isOpened();
}

// Ten seven-segment digits, 36 x 64 (the size divisor 100 expects), in two
// rows of five.
static cv::Mat bench_make_frame() {
    cv::Mat img(240, 320, CV_8UC3, cv::Scalar(255, 255, 255));
    const char *bars[10] = {"1110111", "1111111", "1011101", "1011011", "0111010",
                            "1101011", "1101111", "1010010", "1111111", "1111011"};
    for (int d = 0; d < 10; d++) {
        int x = 10 + 62 * (d % 5), y = 20 + 120 * (d / 5), w = 36, h = 64, t = 8;
        int mid = y + h / 2 - t / 2;
        cv::Rect seg[7] = {
            {x, y, w, t},        {x, y, t, mid + t - y},   {x + w - t, y, t, mid + t - y},
            {x, mid, w, t},      {x, mid, t, y + h - mid}, {x + w - t, mid, t, y + h - mid},
            {x, y + h - t, w, t}};
        for (int k = 0; k < 7; k++)
            if (bars[d][k] == '1')
                cv::rectangle(img, seg[k], cv::Scalar(0, 0, 0), cv::FILLED);
    }
    return img;
}

// The detection's OpenCV calls, in its order, with nothing of its own.
static int bench_bare(void) {
    {
        cv::VideoCapture cap;
        platform_camera_open(cap, 0);
        cap.set(cv::CAP_PROP_FRAME_WIDTH, 320.0);
        cap.set(cv::CAP_PROP_FRAME_HEIGHT, 240.0);
        cv::Mat frame;
        cap.read(frame);
        cv::imwrite("img/img_input.jpg", frame);
    }
    cv::Mat input = cv::imread("img/img_input.jpg", cv::IMREAD_COLOR);
    cv::Mat gray, gaus, binr, work, label;
    cv::cvtColor(input, gray, cv::COLOR_BGR2GRAY, 0);
    cv::GaussianBlur(gray, gaus, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
    cv::threshold(gaus, binr, 0, 255, cv::THRESH_BINARY + cv::THRESH_OTSU);
    binr.copyTo(work);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(work, contours, hierarchy, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    input.copyTo(label);
    int candidates = 0;
    for (const auto &c : contours) {
        cv::Rect r = cv::boundingRect(c);
        cv::Point from(r.x, r.y), to(r.x + r.width, r.y + r.height);
        cv::rectangle(label, from, to, cv::Scalar(255, 255, 255), 1, cv::LINE_8, 0);
        if (!(24 < r.width && r.width < 54 && 42 < r.height && r.height < 96))
            continue;
        cv::rectangle(label, from, to, cv::Scalar(0, 255, 0), 3, cv::LINE_8, 0);
        cv::imwrite("./img/img_binr_roi.jpg", cv::Mat(binr, r));
        candidates++;
    }
    cv::imwrite("./img/img_gray.jpg", gray);
    cv::imwrite("./img/img_gaus.jpg", gaus);
    cv::imwrite("./img/img_binr.jpg", binr);
    cv::imwrite("./img/img_label.jpg", label);
    return candidates;
}

static double bench_seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double bench_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 300;
    // The figures go to the terminal; standard output, before its first
    // use, to /dev/null (so it is buffered as it would be there).
    FILE *report = fdopen(dup(1), "w");
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);

    char dir[] = "/tmp/robot-bench-XXXXXX";
    if (mkdtemp(dir) == NULL || chdir(dir) != 0 || mkdir("img", 0777) != 0) {
        fprintf(report, "no scratch directory\n");
        return 2;
    }
    cv::imwrite(bench_frame, bench_make_frame());

    int found = number_detect(100), candidates = bench_bare();
    if (found != 10 || candidates != 10) {
        fprintf(report, "frame gives %d digits and %d candidates, not 10\n", found, candidates);
        return 2;
    }
    // Alternating, so that both sides see the same machine.
    std::vector<double> detect, bare, capture;
    for (int i = 0; i < rounds; i++) {
        auto t0 = std::chrono::steady_clock::now();
        number_detect(100);
        detect.push_back(bench_seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        bench_bare();
        bare.push_back(bench_seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        grab_frame("img/img_input.jpg", 0, 320, 240);
        capture.push_back(bench_seconds_since(t0));
    }
    double d = bench_median(detect), b = bench_median(bare), c = bench_median(capture);

    // glyph_scan on one candidate of the thresholded frame, as a view.
    cv::Mat binr = cv::imread("img/img_binr.jpg", cv::IMREAD_GRAYSCALE);
    cv::threshold(binr, binr, 127, 255, cv::THRESH_BINARY);
    cv::Mat roi(binr, cv::Rect(71, 19, 38, 66));
    const int scans = 20000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < scans; i++)
        glyph_scan(roi);
    fflush(stdout);
    double g = bench_seconds_since(t0) / scans;

    const double ratio = d / b;
    fprintf(report,
            "detection, 10 candidates, no display: %.3f ms; the bare OpenCV calls: %.3f ms "
            "(median of %d)\n",
            d * 1e3, b * 1e3, rounds);
    fprintf(report, "ratio %.3f (target at most 1.15)\n", ratio);
    fprintf(report, "of which the capture (grab_frame alone): %.3f ms\n", c * 1e3);
    fprintf(report, "glyph_scan per candidate (38 x 66, output to /dev/null): %.2f us\n", g * 1e6);
    fclose(report);
    std::string rm = std::string("rm -rf ") + dir;
    chdir("/");
    if (system(rm.c_str()) != 0)
        return 2;
    return ratio <= 1.15 ? 0 : 1;
}
