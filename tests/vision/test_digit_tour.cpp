// digit_tour's main, built into this test as digit_tour_main, against the
// fake controller and camera.
#include "arduino.h"
#include "digit_draw.h"
#include "fake_camera.h"
#include "fake_devices.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sstream>

int digit_tour_main(void);

namespace fs = std::filesystem;

namespace {

struct run_result {
    int status;
    std::string out;
};

run_result run_tour() {
    fake_capture_begin();
    int status = digit_tour_main();
    std::string out = fake_capture_end();
    return {status, out};
}

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

std::string report(const std::vector<int> &number) {
    std::string text;
    for (int k = 0; k < 4; k++)
        text += "number[" + std::to_string(k) + "] = " + std::to_string(number[k]) + "\n";
    return text;
}

// The commands (no queries) of a tour that reads at four headings, then
// makes `facing` more quarter turns.
std::vector<std::array<int, 3>> tour_commands(int facing) {
    std::vector<std::array<int, 3>> want;
    for (int i = 0; i < 4; i++) {
        want.push_back({3, 45, 90});
        want.push_back({1, 0, 0});
    }
    for (int k = 0; k < facing; k++)
        want.push_back({3, 45, 90});
    return want;
}

std::vector<std::array<int, 3>> sent_commands() {
    std::vector<std::array<int, 3>> got;
    for (const auto &m : fake_controller_commands())
        got.push_back({m.command, m.value1, m.value2});
    return got;
}

// For each command sent, how many status queries followed it.
std::vector<int> queries_after_each_command() {
    std::vector<int> counts;
    for (const auto &m : fake_controller_messages()) {
        if (m.command == 10)
            counts.back()++;
        else
            counts.push_back(0);
    }
    return counts;
}

class DigitTour : public ::testing::Test {
  protected:
    std::unique_ptr<scratch_dir> scratch;

    void SetUp() override {
        scratch = std::make_unique<scratch_dir>();
        fake_reset();
        fake_controller_on();
        fake_camera_reset();
    }
    // One frame per heading: the digits seen there, sized for the divisor
    // of that heading.
    void headings(const std::vector<std::vector<int>> &seen) {
        std::vector<std::string> files;
        for (size_t i = 0; i < seen.size(); i++) {
            int divisor = i % 2 == 0 ? 50 : 100;
            std::vector<digit_place> places;
            for (size_t k = 0; k < seen[i].size(); k++)
                places.push_back({seen[i][k], 10 + 150 * (int)k, 40, divisor});
            files.push_back(
                scratch->frame("heading" + std::to_string(i) + ".png", digit_frame(places)));
        }
        fake_camera_set_files(files);
    }
};

struct choice_case {
    const char *name;
    std::vector<std::vector<int>> seen; // digits in view at each heading
    std::vector<int> number;            // what the tour records
    int facing;                         // quarter turns after the report
};

// Named in the test list by its name alone.
void PrintTo(const choice_case &c, std::ostream *os) {
    *os << c.name;
}

class DigitTourChoice : public DigitTour, public ::testing::WithParamInterface<choice_case> {};

} // namespace

TEST_P(DigitTourChoice, TurnsToTheLargestDigit) {
    const choice_case &c = GetParam();
    headings(c.seen);
    run_result r = run_tour();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - report(c.number).size()), report(c.number));
    EXPECT_EQ(sent_commands(), tour_commands(c.facing));
    EXPECT_EQ(fake_camera_opened().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Headings, DigitTourChoice,
    ::testing::Values(choice_case{"Read_3_7_7_1", {{3}, {7}, {7}, {1}}, {3, 7, 7, 1}, 1},
                      choice_case{"Read_5_2_9_9", {{5}, {2}, {9}, {9}}, {5, 2, 9, 9}, 2},
                      choice_case{"Read_4_1_2_4", {{4}, {1}, {2}, {4}}, {4, 1, 2, 4}, 0},
                      choice_case{"ReadNothing", {{}, {}, {}, {}}, {-1, -1, -1, -1}, 0},
                      choice_case{"ReadOnlyZeroLast", {{}, {}, {}, {0}}, {-1, -1, -1, 0}, 3},
                      // Only the leftmost digit of a heading counts.
                      choice_case{
                          "LeftmostOfSeveral", {{2, 8}, {6, 0}, {}, {3}}, {2, 6, -1, 3}, 1}),
    [](const ::testing::TestParamInfo<choice_case> &info) { return std::string(info.param.name); });

TEST_F(DigitTour, DivisorsAlternateFiftyAndHundred) {
    headings({{}, {}, {}, {}});
    run_result r = run_tour();
    const std::string w50 = "width_min = 48, width_max = 108, height_min = 85, height_max = 192";
    const std::string w100 = "width_min = 24, width_max = 54, height_min = 42, height_max = 96";
    EXPECT_EQ(lines_starting(r.out, "width_min"), (std::vector<std::string>{w50, w100, w50, w100}));
}

TEST_F(DigitTour, EveryTurnIsWaitedOnUntilTheStop) {
    fake_controller_set_motion_queries(3);
    headings({{3}, {7}, {7}, {1}});
    EXPECT_EQ(run_tour().status, 0);
    // Between a turn and whatever follows it: three queries reporting the
    // turn, one reporting the stop. None after a stop.
    EXPECT_EQ(queries_after_each_command(), (std::vector<int>{4, 0, 4, 0, 4, 0, 4, 0, 4}));
}

TEST_F(DigitTour, FailedLinkEndsAtOnce) {
    fake_serial_set_open_result(-1);
    headings({{3}, {7}, {7}, {1}});
    run_result r = run_tour();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "failed to open Arduino\n");
    EXPECT_TRUE(fake_camera_opened().empty());
    EXPECT_TRUE(fake_controller_messages().empty());
}

TEST_F(DigitTour, MakesTheImageDirectoryWhenMissing) {
    headings({{3}, {7}, {7}, {1}});
    fs::remove("img");
    run_result r = run_tour();
    EXPECT_TRUE(fs::is_directory("img"));
    EXPECT_EQ(lines_starting(r.out, "number["),
              (std::vector<std::string>{"number[0] = 3", "number[1] = 7", "number[2] = 7",
                                        "number[3] = 1"}));
    EXPECT_TRUE(fs::exists("img/img_label.jpg"));
}

TEST_F(DigitTour, LeavesWhateverStandsAtImgAlone) {
    headings({{3}, {7}, {7}, {1}});
    fs::remove("img");
    std::ofstream("img") << "not a directory";
    run_result r = run_tour();
    EXPECT_EQ(file_bytes("img"), "not a directory");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - report({-1, -1, -1, -1}).size()),
              report({-1, -1, -1, -1}));
}

TEST_F(DigitTour, SilentControllerEndsTheTourWithTheStop) {
    // A turn that is never reported ended is waited on until the controller
    // counts as lost: the stop goes out and the process ends with -1, with
    // no report of headings it never reached.
    fake_controller_set_silent(true);
    headings({{4}, {}, {}, {}});
    EXPECT_EXIT(
        {
            fake_controller_tell_commands_at_exit();
            digit_tour_main();
        },
        ::testing::ExitedWithCode(255),
        "(^|\n)Arduino answered no query for 3 s: stop sent, ending\ncommands: 3 45 90, " +
            fake_stops(ARDUINO_STOP_ROUNDS) + "\n");
}

// The handler in place for `sig`, or SIG_DFL.
static void (*handler_of(int sig))(int) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST_F(DigitTour, SafetyStopIsArmedOnceTheLinkIsOpen) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
    fake_serial_set_open_result(-1);
    ASSERT_EQ(run_tour().status, -1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        EXPECT_EQ(handler_of(sig), SIG_DFL) << "signal " << sig;

    fake_serial_set_open_result(3);
    headings({{}, {}, {}, {}});
    ASSERT_EQ(run_tour().status, 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        EXPECT_NE(handler_of(sig), SIG_DFL) << "signal " << sig;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
}
