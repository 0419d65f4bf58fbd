/*
 * Feeds drawn digit frames through a fake camera into number_detect() and checks its return value,
 * its printed lines, the stage images in img/ and the four numbers that number_get() hands out. A
 * test queues frames with frames(), calls detect() and then reads printed, stored() or the files,
 * all of which describe the latest detection. Where the contour order matters, the test repeats
 * the image steps on img/img_input.jpg, so that search has to run after the detection that wrote
 * the file.
 */
#include "digit_draw.h"
#include "fake_camera.h"
#include "fake_devices.h"
#include "number_detect.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The stage images a test removes or looks for as a group. The candidate cut-out,
// img/img_binr_roi.jpg, is not among them, since a frame without candidates has none to cut.
const char *const stage_files[] = {"img/img_gray.jpg", "img/img_gaus.jpg", "img/img_binr.jpg",
                                   "img/img_label.jpg"};

// Splits at newlines and drops them. A final newline adds no empty line, so back() is the last
// line printed.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Matches at the start of a line only: rfind with position 0 cannot find the prefix further in.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> found;
    for (const auto &line : lines_of(text))
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// number_get() fills four ints through the pointer, so the array must hold at least four.
std::array<int, 4> stored() {
    std::array<int, 4> out;
    number_get(out.data());
    return out;
}

// The contour search as the pipeline runs it, on the frame file as the
// detection read it back.
std::vector<cv::Rect> contour_rects_of_input() {
    cv::Mat grey, blurred, binary;
    cv::cvtColor(cv::imread("img/img_input.jpg"), grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0, 0);
    // With THRESH_OTSU the threshold is worked out from the image and the 0 passed here is
    // ignored. Paper turns 255 and ink 0.
    cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    // White is the foreground, so a dark digit is a hole in it, and its contour runs on the white
    // pixels around the ink. RETR_LIST returns outer borders and holes alike in one flat list.
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> rects;
    for (const auto &c : contours)
        rects.push_back(cv::boundingRect(c));
    return rects;
}

// The expected text of a contour line, with j the position after sorting. Numbers are padded to a
// least width, so a 5 prints as two spaces and a 5 where three places are given.
std::string cntr_line(int j, const cv::Rect &r) {
    char line[128];
    snprintf(line, sizeof line, "cntr[%2d] : x0 = %3d, y0 = %3d, width = %3d, height = %3d", j, r.x,
             r.y, r.width, r.height);
    return line;
}

class NumberDetect : public ::testing::Test {
  protected:
    scratch_dir scratch;
    std::string printed;

    void SetUp() override {
        fake_camera_reset();
    }
    // Queues one file per image, in order. The names start again at frame0.png, so a second call
    // in one test replaces the earlier images.
    void frames(const std::vector<cv::Mat> &imgs) {
        std::vector<std::string> files;
        for (size_t i = 0; i < imgs.size(); i++)
            files.push_back(scratch.frame("frame" + std::to_string(i) + ".png", imgs[i]));
        fake_camera_set_files(files);
    }
    // Keeps only the latest call's output: a test that detects twice must look at printed in
    // between.
    int detect(int divisor) {
        fake_capture_begin();
        int result = number_detect(divisor);
        printed = fake_capture_end();
        return result;
    }
};

} // namespace

// The expected values follow from 3600 / divisor for the width and 6400 / divisor for the height,
// cut to whole numbers before two thirds and one and a half times are taken and cut again. Divisor
// 70 gives 51 and 91, hence 34 to 76 and 60 to 136. Cutting only at the end would give 77 and 137
// as the upper bounds.
TEST_F(NumberDetect, SizeWindowFromTheDivisor) {
    // No camera: the window line comes before the capture fails.
    const struct {
        int divisor;
        const char *line;
    } cases[] = {
        {50, "width_min = 48, width_max = 108, height_min = 85, height_max = 192"},
        {100, "width_min = 24, width_max = 54, height_min = 42, height_max = 96"},
        {70, "width_min = 34, width_max = 76, height_min = 60, height_max = 136"},
        {1, "width_min = 2400, width_max = 5400, height_min = 4266, height_max = 9600"},
        {1201, "width_min = 1, width_max = 3, height_min = 3, height_max = 7"},
        {1800, "width_min = 1, width_max = 3, height_min = 2, height_max = 4"},
        {1801, "width_min = 0, width_max = 1, height_min = 2, height_max = 4"},
        {3601, "width_min = 0, width_max = 0, height_min = 0, height_max = 1"},
        {6401, "width_min = 0, width_max = 0, height_min = 0, height_max = 0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(detect(c.divisor), -1);
        EXPECT_EQ(printed, std::string("Start number_detect \n") + c.line + "\n") << c.divisor;
    }
    // One open per case: even a window of zeros does not stop the run before the camera.
    EXPECT_EQ(fake_camera_opened().size(), std::size(cases));
}

TEST_F(NumberDetect, DivisorBelowOnePrintsOnlyTheStart) {
    frames({digit_frame({{3, 40, 40, 100}})});
    // A good detection first, so that the -1 entries below show a store that was cleared and not
    // one that was never filled.
    ASSERT_EQ(detect(100), 1);
    ASSERT_EQ(stored()[0], 3);
    for (int divisor : {0, -1, -50, INT32_MIN}) {
        EXPECT_EQ(detect(divisor), -1);
        EXPECT_EQ(printed, "Start number_detect \n");
        EXPECT_EQ(stored(), (std::array<int, 4>{-1, -1, -1, -1}));
    }
    // Only the good detection opened the camera; the bad divisors were turned away before that.
    EXPECT_EQ(fake_camera_opened().size(), 1u);
}

TEST_F(NumberDetect, FailedCaptureClearsTheStoreAndWritesNothing) {
    frames({digit_frame({{3, 40, 40, 100}, {5, 140, 40, 100}})});
    ASSERT_EQ(detect(100), 2);
    // The good detection wrote these files. They are removed so that any found later must come
    // from the failed one.
    for (const char *f : stage_files)
        fs::remove(f);
    fake_camera_set_dry(true);
    EXPECT_EQ(detect(100), -1);
    EXPECT_EQ(printed, "Start number_detect \n"
                       "width_min = 24, width_max = 54, height_min = 42, height_max = 96\n");
    EXPECT_EQ(stored(), (std::array<int, 4>{-1, -1, -1, -1}));
    for (const char *f : stage_files)
        EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(NumberDetect, FrameThatCannotBeReadBackIsAFailedCapture) {
    // The capture writes into nothing and reports success.
    frames({digit_frame({{3, 40, 40, 100}})});
    // Writes to /dev/null succeed and reads give nothing, so the grab returns 0 while the image
    // read back is empty.
    fs::create_symlink("/dev/null", "img/img_input.jpg");
    EXPECT_EQ(detect(100), -1);
    EXPECT_EQ(printed, "Start number_detect \n"
                       "width_min = 24, width_max = 54, height_min = 42, height_max = 96\n");
    EXPECT_EQ(stored(), (std::array<int, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(fake_camera_opened().size(), 1u);
    for (const char *f : stage_files)
        EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(NumberDetect, FrameWithoutContours) {
    // All black: nothing is left above the threshold, not even the frame's
    // own border.
    frames({cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 0))});
    // A frame that was read but holds nothing gives 0, unlike the -1 of a failed capture, and its
    // stage images are still written.
    EXPECT_EQ(detect(100), 0);
    EXPECT_EQ(printed, "Start number_detect \n"
                       "width_min = 24, width_max = 54, height_min = 42, height_max = 96\n"
                       "detected 0 contours, 0 labels, 0 numbers\n");
    for (const char *f : stage_files)
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(stored(), (std::array<int, 4>{-1, -1, -1, -1}));
}

TEST_F(NumberDetect, DigitsAreStoredLeftToRightByTheirLeftEdge) {
    // The 9 stands higher and the 3 lower than the others; the hole of the 9
    // is a contour of its own, too small to be a candidate.
    frames({digit_frame({{7, 240, 90, 100}, {3, 20, 170, 100}, {9, 130, 5, 100}})});
    EXPECT_EQ(detect(100), 3);
    EXPECT_EQ(stored(), (std::array<int, 4>{3, 9, 7, -1}));
    // The cntr number is the place among all contours by left edge, the label number counts
    // candidates only. Contour 0 is the white background's outer edge at x = 0, then come the 3,
    // the 9, the hole of the 9 and the 7, so the 7 is label 2 but contour 4.
    EXPECT_EQ(lines_starting(printed, "label["),
              (std::vector<std::string>{"label[ 0] (cntr[ 1]) : number =  3",
                                        "label[ 1] (cntr[ 2]) : number =  9",
                                        "label[ 2] (cntr[ 4]) : number =  7"}));
    EXPECT_EQ(lines_of(printed).back(), "detected 5 contours, 3 labels, 3 numbers");
}

TEST_F(NumberDetect, EveryDigitIsReadAtBothSizes) {
    // Five digits across a frame at divisor 100, four at divisor 50.
    const std::vector<std::vector<int>> rows = {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}};
    for (const auto &digits : rows) {
        std::vector<digit_place> places;
        // Steps of 62 put the fifth digit's left edge at 10 + 4 * 62 = 258, which leaves it room
        // in the 320 columns.
        for (size_t i = 0; i < digits.size(); i++)
            places.push_back({digits[i], 10 + 62 * (int)i, 60, 100});
        frames({digit_frame(places)});
        EXPECT_EQ(detect(100), 5);
        // The store has four places, yet the return value counts all five digits. The fifth can be
        // checked only through its label line.
        std::array<int, 4> want = {digits[0], digits[1], digits[2], digits[3]};
        EXPECT_EQ(stored(), want);
        auto labels = lines_starting(printed, "label[");
        ASSERT_EQ(labels.size(), 5u);
        EXPECT_EQ(labels[4].substr(labels[4].size() - 2), " " + std::to_string(digits[4]));
    }
    for (const std::vector<int> &digits : {std::vector<int>{0, 2, 4, 6}, {8, 9, 1, 3}, {5, 7}}) {
        std::vector<digit_place> places;
        for (size_t i = 0; i < digits.size(); i++)
            places.push_back({digits[i], 5 + 78 * (int)i, 50, 50});
        frames({digit_frame(places)});
        EXPECT_EQ(detect(50), (int)digits.size());
        // Places beyond the digits found must hold -1. The row {5, 7} proves it, as the detection
        // before it had filled all four.
        std::array<int, 4> want = {-1, -1, -1, -1};
        for (size_t i = 0; i < digits.size(); i++)
            want[i] = digits[i];
        EXPECT_EQ(stored(), want);
    }
}

TEST_F(NumberDetect, CandidateBoundsAreExclusive) {
    // Solid blocks at divisor 100 (window 24 < width < 54, 42 < height < 96);
    // a block's contour is one pixel larger on every side.
    const struct {
        int width, height;
        bool candidate;
    } cases[] = {
        {24, 60, false}, {25, 60, true}, {53, 60, true}, {54, 60, false},
        {30, 42, false}, {30, 43, true}, {30, 95, true}, {30, 96, false},
    };
    for (const auto &c : cases) {
        cv::Mat img(240, 320, CV_8UC3, cv::Scalar(255, 255, 255));
        // Drawn two pixels smaller than the size under test. For width 24 the ink covers columns
        // 101 to 122 and its contour 100 to 123, which is 24 wide and so just outside the window.
        cv::rectangle(img, cv::Rect(101, 41, c.width - 2, c.height - 2), cv::Scalar(0, 0, 0),
                      cv::FILLED);
        frames({img});
        int got = detect(100);
        std::string where = std::to_string(c.width) + " x " + std::to_string(c.height);
        // Settles first that the contour has the intended size. Without this, a shifted edge would
        // look like a wrong bound in the checks below.
        ASSERT_EQ(lines_starting(printed, "cntr[ 1]"),
                  std::vector<std::string>{cntr_line(1, cv::Rect(100, 40, c.width, c.height))})
            << where;
        EXPECT_EQ(lines_starting(printed, "label[").size(), c.candidate ? 1u : 0u) << where;
        EXPECT_EQ(got, c.candidate ? 1 : 0) << where; // a solid block reads as 1
    }
}

TEST_F(NumberDetect, UnreadCandidateIsCountedButNotStored) {
    // Two small squares, then an L (no digit) at sorted position 3, then a 7.
    cv::Mat img(240, 320, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(img, cv::Rect(10, 20, 8, 8), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(img, cv::Rect(22, 150, 8, 8), cv::Scalar(0, 0, 0), cv::FILLED);
    // The two bars form an L of 36 x 64, whose contour measures 38 x 66. That lies inside the
    // window, so it becomes a candidate and fails only at the reading.
    cv::rectangle(img, cv::Rect(40, 60, 8, 64), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(img, cv::Rect(40, 116, 36, 8), cv::Scalar(0, 0, 0), cv::FILLED);
    digit_draw(img, 7, cv::Rect(150, 60, 36, 64), 8);
    frames({img});
    EXPECT_EQ(detect(100), 1);
    // After the background and the two squares, the L is contour 3 and the 7 is contour 4. The L
    // uses up a label number, but not a place in the store: the 7 lands in the first one.
    EXPECT_EQ(lines_starting(printed, "label["),
              (std::vector<std::string>{"label[ 0] (cntr[ 3]) : number = -1",
                                        "label[ 1] (cntr[ 4]) : number =  7"}));
    EXPECT_EQ(lines_of(printed).back(), "detected 5 contours, 2 labels, 1 numbers");
    EXPECT_EQ(stored(), (std::array<int, 4>{7, -1, -1, -1}));
}

TEST_F(NumberDetect, SameLeftEdgeKeepsTheContourSearchOrder) {
    // A 2 above a 5, both with their left edge at x = 60.
    frames({digit_frame({{2, 60, 10, 100}, {5, 60, 120, 100}})});
    EXPECT_EQ(detect(100), 2);
    std::vector<cv::Rect> search = contour_rects_of_input();
    int two = -1, five = -1;
    for (size_t i = 0; i < search.size(); i++) {
        // The digit's rectangle with the one pixel border: drawn at (60, 10) in 36 x 64, found at
        // (59, 9) in 38 x 66.
        if (search[i] == cv::Rect(59, 9, 38, 66))
            two = (int)i;
        if (search[i] == cv::Rect(59, 119, 38, 66))
            five = (int)i;
    }
    ASSERT_GE(two, 0);
    ASSERT_GE(five, 0);
    // The contour search lists the lower one first, so a sort by position
    // would not give this order.
    ASSERT_LT(five, two);
    // Equal left edges must stay in search order, which calls for a stable sort by x alone in the
    // detection.
    EXPECT_EQ(stored(), (std::array<int, 4>{5, 2, -1, -1}));
}

TEST_F(NumberDetect, LinesComeInTheirOrder) {
    frames({digit_frame({{4, 200, 40, 100}, {6, 60, 100, 100}})});
    ASSERT_EQ(detect(100), 2);
    auto lines = lines_of(printed);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Start number_detect ");
    EXPECT_EQ(lines[1], "width_min = 24, width_max = 54, height_min = 42, height_max = 96");
    std::vector<cv::Rect> search = contour_rects_of_input();
    // The same order as the detection uses: left edge only, ties left as found. A plain std::sort
    // could swap ties and make the comparison fail at random.
    std::stable_sort(search.begin(), search.end(),
                     [](const cv::Rect &p, const cv::Rect &q) { return p.x < q.x; });
    // Index of the next line to check. It moves past each line exactly once, and lines.at() throws
    // if the output is shorter than expected.
    size_t at = 2;
    for (size_t j = 0; j < search.size(); j++)
        ASSERT_EQ(lines.at(at++), cntr_line((int)j, search[j]));
    // Each candidate: its dump (one line per row, one character per column),
    // the feature line, its label line.
    int label = 0;
    for (size_t j = 0; j < search.size(); j++) {
        const cv::Rect &r = search[j];
        // The strict comparisons mirror the printed window for divisor 100; a contour on a bound
        // gets no dump.
        if (!(24 < r.width && r.width < 54 && 42 < r.height && r.height < 96))
            continue;
        for (int y = 0; y < r.height; y++) {
            const std::string &row = lines.at(at++);
            ASSERT_EQ(row.size(), (size_t)r.width) << "row " << y << " of cntr " << j;
            // A dump row holds nothing but the characters 1 and space.
            ASSERT_EQ(row.find_first_not_of("1 "), std::string::npos);
        }
        EXPECT_EQ(lines.at(at++).substr(0, 3), "f1=");
        char want[64];
        // The 6 stands at x = 60 and the 4 at x = 200, so the 6 comes first although the frame
        // lists the 4 first.
        snprintf(want, sizeof want, "label[%2d] (cntr[%2d]) : number = %2d", label, (int)j,
                 label == 0 ? 6 : 4);
        EXPECT_EQ(lines.at(at++), want);
        label++;
    }
    EXPECT_EQ(label, 2);
    char count[64];
    snprintf(count, sizeof count, "detected %d contours, 2 labels, 2 numbers", (int)search.size());
    EXPECT_EQ(lines.at(at++), count);
    // Nothing may follow the count line.
    EXPECT_EQ(at, lines.size());
}

TEST_F(NumberDetect, StageFilesAreWritten) {
    cv::Mat img = digit_frame({{3, 40, 40, 100}});
    // A contour too small to be a candidate: 12 x 12 with its border, starting at (199, 99).
    cv::rectangle(img, cv::Rect(200, 100, 10, 10), cv::Scalar(0, 0, 0), cv::FILLED);
    frames({img});
    ASSERT_EQ(detect(100), 1);
    cv::Mat input = cv::imread("img/img_input.jpg");
    // IMREAD_UNCHANGED keeps the stored channel count. The default mode would turn grey files into
    // three channels and make the checks below meaningless.
    cv::Mat gray = cv::imread("img/img_gray.jpg", cv::IMREAD_UNCHANGED);
    cv::Mat gaus = cv::imread("img/img_gaus.jpg", cv::IMREAD_UNCHANGED);
    cv::Mat binr = cv::imread("img/img_binr.jpg", cv::IMREAD_UNCHANGED);
    cv::Mat label = cv::imread("img/img_label.jpg", cv::IMREAD_UNCHANGED);
    cv::Mat roi = cv::imread("img/img_binr_roi.jpg", cv::IMREAD_UNCHANGED);
    // Must stop the test here, since at() on an empty image reads memory that is not there.
    ASSERT_FALSE(input.empty() || gray.empty() || gaus.empty() || binr.empty() || label.empty() ||
                 roi.empty());
    EXPECT_EQ(gray.channels(), 1);
    EXPECT_EQ(gaus.channels(), 1);
    EXPECT_EQ(binr.channels(), 1);
    EXPECT_EQ(label.channels(), 3);
    EXPECT_EQ(gray.size(), cv::Size(320, 240));
    EXPECT_EQ(roi.size(), cv::Size(38, 66)); // the candidate's rectangle
    // The binary stage as the threshold left it: the digit's ink is still
    // there (the contour search did not work on it).
    EXPECT_LT(binr.at<uint8_t>(45, 45), 60);
    EXPECT_GT(binr.at<uint8_t>(20, 20), 200);
    // The blur softened the edges that the grey image has sharp.
    EXPECT_LT(gray.at<uint8_t>(100, 41), 60);
    // Column 40 is the first column of ink. The 5 x 5 blur reaches two columns of white paper to
    // its left, which lifts it well above black.
    EXPECT_GT(gaus.at<uint8_t>(100, 40), 30);
    // The candidate in green, the small square in white.
    cv::Vec3b green = label.at<cv::Vec3b>(70, 39), white = label.at<cv::Vec3b>(105, 199);
    EXPECT_GT(green[1], 200);
    EXPECT_LT(green[0], 80);
    EXPECT_LT(green[2], 80);
    EXPECT_GT(white[0], 200);
    EXPECT_GT(white[2], 200);
    cv::Vec3b plain = input.at<cv::Vec3b>(70, 39); // drawn on the copy only
    EXPECT_GT(plain[0], 200);
    EXPECT_GT(plain[2], 200);
}

// Noise: a dot every 11 pixels in rows from `top` to `bottom`, each dot a
// contour of its own.
void dots(cv::Mat &img, int top, int bottom) {
    // A fixed seed, so the pattern is the same in every run.
    cv::RNG rng(7);
    // The shift is 0 to 2 pixels, as uniform() leaves out its upper bound. A dot 4 wide then ends
    // at most 5 pixels after its grid point and the next starts at least 11 after it, so 5 white
    // pixels or more keep them apart.
    for (int y = top; y < bottom; y += 11)
        for (int x = 4; x < 316; x += 11)
            cv::rectangle(img, cv::Rect(x + rng.uniform(0, 3), y + rng.uniform(0, 3), 4, 4),
                          cv::Scalar(0, 0, 0), cv::FILLED);
}

// Each stage image goes to a temporary name in img/ first and is renamed:
// none is ever left half written, and nothing temporary stays behind. One
// that cannot be written leaves its old file and is told once.
TEST_F(NumberDetect, StageImagesAreRenamedIntoPlace) {
    cv::Mat img = digit_frame({{3, 40, 40, 100}});
    // One frame for each of the three detections below.
    frames({img, img, img});
    ASSERT_EQ(detect(100), 1);
    for (const auto &entry : fs::directory_iterator("img"))
        EXPECT_EQ(entry.path().filename().string().rfind(".part-", 0), std::string::npos)
            << entry.path();
    // The temporary name of the grey stage taken by a directory.
    std::ofstream("img/img_gray.jpg") << "old";
    // A file cannot be opened for writing under a name held by a directory, so this makes the grey
    // stage fail and no other.
    fs::create_directory("img/.part-img_gray.jpg");
    ::testing::internal::CaptureStderr();
    // The digit is still found: a stage image that cannot be written does not disturb the
    // detection.
    ASSERT_EQ(detect(100), 1);
    ASSERT_EQ(detect(100), 1);
    // Told once (the window system's own notes left aside).
    EXPECT_EQ(lines_starting(::testing::internal::GetCapturedStderr(), "./img/"),
              std::vector<std::string>{"./img/img_gray.jpg: stage image not written"});
    std::ifstream old("img/img_gray.jpg");
    std::string text((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old");
    fs::remove("img/.part-img_gray.jpg");
}

TEST_F(NumberDetect, EveryContourIsTakenHoweverMany) {
    cv::Mat img(240, 320, CV_8UC3, cv::Scalar(255, 255, 255));
    // Rows start at 4, 15 and so on to 235, which makes 22 rows of 29 dots, 638 in all.
    dots(img, 4, 236);
    frames({img});
    EXPECT_EQ(detect(100), 0);
    std::vector<cv::Rect> search = contour_rects_of_input();
    ASSERT_GT(search.size(), 300u);
    // Dots in one grid column have only three possible left edges, so ties are plentiful and the
    // stable sort decides much of the order.
    std::stable_sort(search.begin(), search.end(),
                     [](const cv::Rect &p, const cv::Rect &q) { return p.x < q.x; });
    std::vector<std::string> want;
    for (size_t j = 0; j < search.size(); j++)
        want.push_back(cntr_line((int)j, search[j]));
    EXPECT_EQ(lines_starting(printed, "cntr["), want);
    EXPECT_EQ(lines_of(printed).back(),
              "detected " + std::to_string(search.size()) + " contours, 0 labels, 0 numbers");
}

// A digit among hundreds of dots is read wherever it stands: above them or
// below them.
TEST_F(NumberDetect, ADigitAmongManyContoursIsReadAboveOrBelowThem) {
    // Either way there are 12 rows of 29 dots, 348 in all, and the rows keep clear of the digit:
    // in the second case the dots end by row 130 and the digit starts at row 160.
    struct {
        const char *where;
        int digit_y, dots_top, dots_bottom;
    } cases[] = {{"above", 20, 110, 236}, {"below", 160, 4, 130}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        cv::Mat img = digit_frame({{7, 140, c.digit_y, 100}});
        dots(img, c.dots_top, c.dots_bottom);
        frames({img});
        EXPECT_EQ(detect(100), 1);
        int got[4];
        number_get(got);
        EXPECT_EQ(got[0], 7);
        ASSERT_GT(contour_rects_of_input().size(), 200u);
    }
}

TEST_F(NumberDetect, NoCandidateBeyondDivisor1800) {
    frames({digit_frame({{3, 40, 40, 100}, {1, 140, 40, 100}})});
    // The width window is 0 to 1 here, and no whole number lies strictly between them. At 1800 it
    // is 1 to 3, which still lets a width of 2 through.
    EXPECT_EQ(detect(1801), 0);
    EXPECT_EQ(lines_starting(printed, "label[").size(), 0u);
    // The three contours are the background and the two digits.
    EXPECT_EQ(lines_of(printed).back(), "detected 3 contours, 0 labels, 0 numbers");
}

TEST_F(NumberDetect, SetDeviceChoosesTheCamera) {
    fake_camera_set_files({scratch.frame("f.png", digit_frame({{3, 40, 40, 100}}))}, 2);
    // The chosen device holds until it is set again, so the detection after the change to 0 finds
    // no camera there.
    number_set_device(2);
    EXPECT_EQ(detect(100), 1);
    number_set_device(0);
    EXPECT_EQ(detect(100), -1);
    EXPECT_EQ(fake_camera_opened(), (std::vector<int>{2, 0}));
}
