/*
 * Checks the digit glyph_scan returns and the exact text it prints, a dump of the pixels followed
 * by one line of nine features. Single images go through a helper that captures standard output
 * around the call, and the expected text is built beside it. For small sizes every possible black
 * and white image is tried and the set of results is compared, which fixes what a size can and
 * cannot give. Larger images come from the drawing helpers shared with the detection's tests, cut
 * or layered to check views, channels and borders.
 */
#include "digit_draw.h"
#include "fake_devices.h"
#include "glyph_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

struct scan_result {
    int digit;
    std::string out;
};

// Captures what the call prints, so it must not be used inside another capture; the sweep over all
// images calls glyph_scan directly for that reason.
scan_result scan(const cv::Mat &roi) {
    fake_capture_begin();
    int digit = glyph_scan(roi);
    std::string out = fake_capture_end();
    return {digit, out};
}

// The last line of the output: the feature line.
std::string feature_line(const std::string &out) {
    // The text ends in a newline, so the search for the line's start begins one character before
    // it. For "11\nf1\n" end is 5 and start is 2, and the three characters from 3 on are "f1\n",
    // newline included.
    size_t end = out.rfind('\n');
    size_t start = out.rfind('\n', end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

std::string features(const int f[9]) {
    char line[128];
    // The spacing is part of what is compared: three spaces stand before f6 and two before each of
    // the others.
    snprintf(line, sizeof line, "f1=%d  f2=%d  f3=%d  f4=%d  f5=%d   f6=%d  f7=%d  f8=%d  f9=%d\n",
             f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    return line;
}

cv::Mat blank(int rows, int cols, int value = 255) {
    return cv::Mat(rows, cols, CV_8UC1, cv::Scalar(value));
}

// Every image of `rows` x `cols` pixels of 0 and 255, given to `check`.
void each_binary_image(int rows, int cols, const std::function<void(const cv::Mat &)> &check) {
    // The work doubles with each pixel: 15 pixels are 32768 images. The pixel count must stay
    // below the number of value bits in a long.
    const int n = rows * cols;
    for (long bits = 0; bits < (1L << n); bits++) {
        cv::Mat img = blank(rows, cols);
        // Bit i is the pixel in row i / cols and column i % cols, and a set bit is ink. The sweep
        // runs from the blank image to the solid one.
        for (int i = 0; i < n; i++)
            if (bits & (1L << i))
                img.at<uint8_t>(i / cols, i % cols) = 0;
        check(img);
    }
}

// The results every image of the size can give.
std::set<int> results_of_all(int rows, int cols) {
    std::set<int> seen;
    // One capture spans the whole sweep, which keeps thousands of dumps out of the test's output.
    fake_capture_begin();
    each_binary_image(rows, cols, [&](const cv::Mat &img) { seen.insert(glyph_scan(img)); });
    fake_capture_end();
    return seen;
}

} // namespace

TEST(GlyphScan, SevenOfEightRowsByFiveColumnsWithItsDumpAndFeatures) {
    cv::Mat img = blank(8, 5);
    img.row(0).setTo(0);
    img.col(4).setTo(0);
    scan_result r = scan(img);
    EXPECT_EQ(r.digit, 7);
    // Ink prints as a space and background as 1, so the full top row is five spaces and each row
    // below ends in one.
    std::string dump = "     \n";
    for (int i = 0; i < 7; i++)
        dump += "1111 \n";
    EXPECT_EQ(r.out, dump + "f1=0  f2=1  f3=0  f4=1  f5=1   f6=0  f7=0  f8=0  f9=0\n");
}

TEST(GlyphScan, Value200IsInkButPrintsAsBackground) {
    // 201 is the lowest background value for the probes and 200 the highest ink. The dump draws
    // its line elsewhere: both values print as 1, while the features are those of the 7 above.
    cv::Mat img = blank(8, 5, 201);
    img.row(0).setTo(200);
    img.col(4).setTo(200);
    scan_result r = scan(img);
    EXPECT_EQ(r.digit, 7);
    std::string dump;
    for (int i = 0; i < 8; i++)
        dump += "11111\n";
    EXPECT_EQ(r.out, dump + "f1=0  f2=1  f3=0  f4=1  f5=1   f6=0  f7=0  f8=0  f9=0\n");
}

TEST(GlyphScan, OneRowHighIsNeverADigit) {
    for (int cols = 1; cols <= 12; cols++) {
        std::set<int> seen = results_of_all(1, cols);
        EXPECT_EQ(seen, std::set<int>{-1}) << cols << " columns";
    }
}

// The upper probe row is rows / 4, which is 0 here, so no row lies above it and f5 stays 0. Only
// the pattern of 4 has f5 clear, and it needs f1, whose left quarter is empty below four columns.
TEST(GlyphScan, TwoOrThreeRowsGiveOnlyFourAndFourNeedsFourColumns) {
    for (int rows : {2, 3})
        for (int cols = 1; cols <= 5; cols++) {
            std::set<int> seen = results_of_all(rows, cols);
            std::set<int> can = cols >= 4 ? std::set<int>{-1, 4} : std::set<int>{-1};
            EXPECT_EQ(seen, can) << rows << " x " << cols;
        }
}

// The single column is also the centre column, so ink in the lower probe row sets f4 and f6
// together. That rules out 7, which needs f4 without f6.
TEST(GlyphScan, OneColumnGivesOnlyThree) {
    for (int rows = 1; rows <= 12; rows++) {
        std::set<int> seen = results_of_all(rows, 1);
        std::set<int> can = rows >= 4 ? std::set<int>{-1, 3} : std::set<int>{-1};
        EXPECT_EQ(seen, can) << rows << " rows";
    }
}

TEST(GlyphScan, SolidBarOnePixelWideIsThreeFromFourRows) {
    for (int rows = 1; rows <= 40; rows++)
        EXPECT_EQ(scan(blank(rows, 1, 0)).digit, rows >= 4 ? 3 : -1) << rows << " rows";
}

// Below four columns cols / 4 is 0 and f1 cannot be set. The patterns without f1 are those of 2, 3
// and 7.
TEST(GlyphScan, TwoOrThreeColumnsGiveOnlyTwoThreeOrSeven) {
    // Every image of up to 15 pixels; at 5 x 3 all four results occur.
    const std::set<int> can = {-1, 2, 3, 7};
    EXPECT_EQ(results_of_all(5, 3), can);
    for (int cols : {2, 3})
        for (int rows = 1; rows * cols <= 14; rows++)
            for (int v : results_of_all(rows, cols))
                EXPECT_TRUE(can.count(v)) << rows << " x " << cols << ": " << v;
}

// Every stroke but f1 is set, and 0111111 belongs to no digit. One column narrower f3 is lost as
// well, which leaves 0101111, the pattern of 3.
TEST(GlyphScan, SolidBarTwoOrThreeWideIsNoDigit) {
    for (int cols : {2, 3})
        for (int rows = 1; rows <= 40; rows++) {
            scan_result r = scan(blank(rows, cols, 0));
            EXPECT_EQ(r.digit, -1) << rows << " x " << cols;
            if (rows >= 4) {
                // The line is cut before f8, so the two centre pixels are not compared here.
                std::string line = feature_line(r.out);
                EXPECT_EQ(line.substr(0, line.find("  f8")),
                          "f1=0  f2=1  f3=1  f4=1  f5=1   f6=1  f7=1")
                    << rows << " x " << cols;
            }
        }
}

TEST(GlyphScan, SolidBlockIsOne) {
    // Rows come first. Four columns are the fewest that give the upper-left probe a column, so 4 x
    // 4 is the smallest block here with all nine features.
    const int sizes[][2] = {{4, 4}, {4, 9}, {9, 4}, {20, 5}, {60, 30}, {20, 100}};
    for (const auto &s : sizes) {
        scan_result r = scan(blank(s[0], s[1], 0));
        EXPECT_EQ(r.digit, 1) << s[0] << " x " << s[1];
        EXPECT_EQ(feature_line(r.out), "f1=1  f2=1  f3=1  f4=1  f5=1   f6=1  f7=1  f8=1  f9=1\n");
    }
}

TEST(GlyphScan, NoInkIsNoDigit) {
    const int sizes[][2] = {{1, 1}, {4, 4}, {8, 5}, {66, 38}, {130, 74}};
    for (const auto &s : sizes) {
        scan_result r = scan(blank(s[0], s[1], 201));
        EXPECT_EQ(r.digit, -1) << s[0] << " x " << s[1];
        EXPECT_EQ(feature_line(r.out), "f1=0  f2=0  f3=0  f4=0  f5=0   f6=0  f7=0  f8=0  f9=0\n");
    }
}

TEST(GlyphScan, EmptyImagePrintsNothing) {
    // No image, no rows and no columns: in each case even the feature line is left out.
    for (const cv::Mat &img : {cv::Mat(), blank(0, 5), blank(5, 0)}) {
        scan_result r = scan(img);
        EXPECT_EQ(r.digit, -1);
        EXPECT_EQ(r.out, "");
    }
}

// Ink on the first and last rows, on row H / 2 and on the first and last
// columns.
static cv::Mat outlined_eight(int cols, int rows) {
    // The arguments are columns then rows, the reverse of blank(). In the centre column the upper
    // and lower probe rows stay background, so f8 and f9 are 0 and a result of 1 can come only
    // from the narrow shape.
    cv::Mat img = blank(rows, cols);
    img.row(0).setTo(0);
    img.row(rows - 1).setTo(0);
    img.row(rows / 2).setTo(0);
    img.col(0).setTo(0);
    img.col(cols - 1).setTo(0);
    return img;
}

TEST(GlyphScan, OutlinedEightAndTheNarrowCut) {
    const struct {
        int cols, rows, digit;
    } cases[] = {
        {6, 20, 8}, // 0.3 exactly is not narrow
        {5, 20, 1}, // 0.25 is
        {4, 10, 8},
        {3, 10, -1}, // the upper-left probe has no columns
    };
    for (const auto &c : cases)
        EXPECT_EQ(scan(outlined_eight(c.cols, c.rows)).digit, c.digit) << c.cols << " x " << c.rows;
}

TEST(GlyphScan, UpperLeftProbeLooksAtTheLeftQuarterOnly) {
    // 8 x 8: the upper row is row 2, the left quarter columns 0 and 1, the
    // centre column 4.
    const struct {
        std::vector<int> ink_columns;
        int f1, f2;
    } cases[] = {
        {{2, 3}, 0, 0}, {{1}, 1, 0}, {{4}, 0, 1}, {{7}, 0, 1}, {{0, 5}, 1, 1},
    };
    // The cases leave a gap between the probes: columns 2 and 3 set neither feature, while column
    // 4 and the right edge both set f2.
    for (const auto &c : cases) {
        cv::Mat img = blank(8, 8);
        for (int x : c.ink_columns)
            img.at<uint8_t>(2, x) = 0;
        std::string line = feature_line(scan(img).out);
        // Ten characters cover exactly "f1=0  f2=1", so the other features are free to vary.
        EXPECT_EQ(line.substr(0, 10), "f1=" + std::to_string(c.f1) + "  f2=" + std::to_string(c.f2))
            << line;
    }
}

// The cases in column 4 also fix how the centre column is divided: row 0 counts for f5, rows 1 and
// 3 for f7 and row 4 for f6. The middle probe therefore includes the upper probe row but not the
// lower one.
TEST(GlyphScan, SixRowsHaveTheirProbesOnRowsOneAndFour) {
    // (3 * 6) / 4 is 4, not 3 * (6 / 4) = 3.
    const struct {
        int row, col;
        const char *line;
    } cases[] = {
        {4, 0, "f1=0  f2=0  f3=1  f4=0  f5=0   f6=0  f7=0  f8=0  f9=0\n"},
        {3, 0, "f1=0  f2=0  f3=0  f4=0  f5=0   f6=0  f7=0  f8=0  f9=0\n"},
        {1, 0, "f1=1  f2=0  f3=0  f4=0  f5=0   f6=0  f7=0  f8=0  f9=0\n"},
        {4, 4, "f1=0  f2=0  f3=0  f4=1  f5=0   f6=1  f7=0  f8=0  f9=1\n"},
        {3, 4, "f1=0  f2=0  f3=0  f4=0  f5=0   f6=0  f7=1  f8=0  f9=0\n"},
        {0, 4, "f1=0  f2=0  f3=0  f4=0  f5=1   f6=0  f7=0  f8=0  f9=0\n"},
        {1, 4, "f1=0  f2=1  f3=0  f4=0  f5=0   f6=0  f7=1  f8=1  f9=0\n"},
    };
    for (const auto &c : cases) {
        cv::Mat img = blank(6, 8);
        img.at<uint8_t>(c.row, c.col) = 0;
        EXPECT_EQ(feature_line(scan(img).out), c.line) << c.row << ", " << c.col;
    }
}

// Each stroke probe set on its own in an 8 x 8 image (upper row 2, lower
// row 6, centre column 4), centre pixels left as background.
TEST(GlyphScan, EveryStrokePatternThroughTheDigitTable) {
    // cv::Point is column then row, so {7, 2} is the right edge of the upper row. The order is f1
    // to f7.
    const cv::Point probe[7] = {{0, 2}, {7, 2}, {0, 6}, {7, 6}, {4, 0}, {4, 7}, {4, 4}};
    // The table: pattern (f1..f7, f1 the highest bit) -> digit.
    const std::map<int, int> table = {
        {0b1111110, 0}, {0b0110111, 2}, {0b0101111, 3}, {0b1101001, 4}, {0b1001111, 5},
        {0b1011111, 6}, {0b0101100, 7}, {0b1101111, 9}, {0b1111111, 8},
    };
    int none = 0;
    // Pattern 44 is 0101100: it inks (7, 2), (7, 6) and (4, 0), sets f2, f4 and f5, and must read
    // as 7.
    for (int pattern = 0; pattern < 128; pattern++) {
        cv::Mat img = blank(8, 8);
        int f[9] = {0};
        for (int k = 0; k < 7; k++)
            if (pattern & (1 << (6 - k))) {
                img.at<uint8_t>(probe[k]) = 0;
                f[k] = 1;
            }
        scan_result r = scan(img);
        auto it = table.find(pattern);
        EXPECT_EQ(r.digit, it == table.end() ? -1 : it->second) << "pattern " << pattern;
        EXPECT_EQ(feature_line(r.out), features(f)) << "pattern " << pattern;
        none += r.digit == -1;
    }
    // Nine of the 128 patterns are digits, which leaves 119. A 1 is not among them, as it needs a
    // centre pixel or a narrow image.
    EXPECT_EQ(none, 119);
}

TEST(GlyphScan, AllOnesWithACentrePixelIsOne) {
    // The all-ones pattern of the stroke probes, square, then with either
    // centre pixel inked.
    const cv::Point probe[7] = {{0, 2}, {7, 2}, {0, 6}, {7, 6}, {4, 0}, {4, 7}, {4, 4}};
    // (4, 2) is the pixel of f8 and (4, 6) that of f9; either one alone turns the 8 into a 1.
    const struct {
        std::vector<cv::Point> extra;
        int digit;
    } cases[] = {{{}, 8}, {{{4, 2}}, 1}, {{{4, 6}}, 1}, {{{4, 2}, {4, 6}}, 1}};
    for (const auto &c : cases) {
        cv::Mat img = blank(8, 8);
        for (const auto &p : probe)
            img.at<uint8_t>(p) = 0;
        for (const auto &p : c.extra)
            img.at<uint8_t>(p) = 0;
        EXPECT_EQ(scan(img).digit, c.digit);
    }
}

TEST(GlyphScan, DrawnDigitsAreRead) {
    // Cut as the detection cuts them: the box and one pixel of background
    // around it.
    for (int divisor : {50, 70, 100})
        for (int digit = 0; digit <= 9; digit++) {
            cv::Mat frame = digit_frame({{digit, 20, 20, divisor}});
            cv::Mat grey;
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            cv::Rect box = digit_box({digit, 20, 20, divisor});
            // At divisor 100 the 36 x 64 box becomes a 38 x 66 cut. Placing the digit at 20, 20
            // leaves room for that border inside the frame.
            cv::Rect cut(box.x - 1, box.y - 1, box.width + 2, box.height + 2);
            EXPECT_EQ(scan(grey(cut)).digit, digit) << "digit " << digit << ", divisor " << divisor;
        }
}

TEST(GlyphScan, ViewReadsAsItsCompactCopy) {
    cv::Mat big(120, 200, CV_8UC1, cv::Scalar(255));
    digit_draw(big, 4, cv::Rect(61, 23, 36, 64), 8);
    digit_draw(big, 8, cv::Rect(100, 23, 36, 64), 8); // ink beside the view
    cv::Mat view = big(cv::Rect(60, 22, 38, 66));
    // Without gaps between its rows the view would be stored like its copy, and the comparison
    // would prove nothing.
    ASSERT_FALSE(view.isContinuous());
    cv::Mat copy = view.clone();
    scan_result a = scan(view), b = scan(copy);
    EXPECT_EQ(a.digit, 4);
    EXPECT_EQ(a.digit, b.digit);
    EXPECT_EQ(a.out, b.out);
}

TEST(GlyphScan, FirstByteOfEachPixelIsTheValue) {
    cv::Mat grey(66, 38, CV_8UC1, cv::Scalar(255));
    digit_draw(grey, 6, cv::Rect(1, 1, 36, 64), 8);
    // The other channels hold the opposite picture.
    cv::Mat inverse = 255 - grey;
    cv::Mat colour;
    cv::merge(std::vector<cv::Mat>{grey, inverse, inverse}, colour);
    scan_result a = scan(grey), b = scan(colour);
    EXPECT_EQ(a.digit, 6);
    EXPECT_EQ(b.digit, 6);
    EXPECT_EQ(a.out, b.out);
}

TEST(GlyphScan, ImageIsNotChanged) {
    cv::Mat img(66, 38, CV_8UC1, cv::Scalar(255));
    digit_draw(img, 2, cv::Rect(1, 1, 36, 64), 8);
    // A plain cv::Mat copy shares the pixels and would change along with the image, so the
    // reference has to be a clone.
    cv::Mat before = img.clone();
    EXPECT_EQ(scan(img).digit, 2);
    EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0);
}
