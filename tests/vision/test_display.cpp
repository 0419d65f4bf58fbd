// A detection with real stage windows, run by ctest in several display
// settings (see CMakeLists.txt), and robot-sim's --windows on a real X
// display. ROBOT_TEST_EXPECT_PLATFORM says what the
// window platform must be afterwards: "x" for a real X display (the choice
// left to Qt, and the windows watched on the server), or the value that
// QT_QPA_PLATFORM must hold.
#include "digit_draw.h"
#include "fake_camera.h"
#include "fake_devices.h"
#include "number_detect.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Asks for at most 64 four-byte units, so a title is cut at 256 bytes, and takes a property of
// whatever type. A window that vanished or lacks the property yields an empty string. The reply is
// malloc'ed by xcb and has to be freed here.
std::string property_text(xcb_connection_t *c, xcb_window_t w, xcb_atom_t atom) {
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    std::string text;
    if (reply != nullptr) {
        text.assign((const char *)xcb_get_property_value(reply),
                    (size_t)xcb_get_property_value_length(reply));
        free(reply);
    }
    return text;
}

// Titles of the top-level windows shown on the X server at $DISPLAY, watched
// from a thread of its own while the detection runs.
class window_watch {
  public:
    // A failed connection leaves `ok` false, which the tests check before they rely on the watch.
    // The handle is kept even then, since xcb_connect does not return null and the destructor
    // disconnects it either way.
    window_watch() {
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c) != 0)
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // The 12 is the length of the name, and the 0 before it has the server create the atom if
        // no client has yet.
        xcb_intern_atom_reply_t *a =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_NAME"), nullptr);
        // Without a reply both lookups in now() read WM_NAME, and the set merges the duplicates.
        net_wm_name = a ? a->atom : (xcb_atom_t)XCB_ATOM_WM_NAME;
        free(a);
        ok = true;
    }
    // The poller uses the connection, so it is joined before the disconnect. This also covers a
    // test that leaves early on a failed ASSERT, where destroying a thread still joinable would
    // terminate the process.
    ~window_watch() {
        stop();
        xcb_disconnect(c);
    }
    bool ok = false;

    // Takes one snapshot by walking the root's direct children. It keeps no state, so it serves
    // both the poller and a last look once the poller has been joined.
    std::set<std::string> now() {
        std::set<std::string> names;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (tree == nullptr)
            return names;
        // This array lies inside the reply, so `tree` is freed only after the loop.
        xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); i++) {
            if (!viewable(children[i]))
                continue;
            // A title may be stored under either property, so both are read and whatever is not
            // empty counts.
            for (xcb_atom_t atom : {net_wm_name, (xcb_atom_t)XCB_ATOM_WM_NAME}) {
                std::string name = property_text(c, children[i], atom);
                if (!name.empty())
                    names.insert(name);
            }
        }
        free(tree);
        return names;
    }
    void start() {
        // Set before the thread exists, or the loop could find it false and end at once.
        running = true;
        poller = std::thread([this] {
            while (running) {
                std::set<std::string> names = now();
                // The server round trips of now() are done before the lock is taken, which covers
                // only the merge. Titles accumulate, so a window closed since stays in `seen`.
                std::lock_guard<std::mutex> lock(m);
                seen.insert(names.begin(), names.end());
                usleep(10000);
            }
        });
    }
    // May be called again, as the destructor does after a test's own call: the thread is then no
    // longer joinable and the titles are simply returned.
    std::set<std::string> stop() {
        if (poller.joinable()) {
            running = false;
            poller.join();
        }
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }

  private:
    // A window destroyed since the tree was read gives no reply and counts as not shown.
    bool viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        bool shown = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return shown;
    }
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t net_wm_name = XCB_ATOM_WM_NAME;
    std::atomic<bool> running{false};
    std::thread poller;
    std::mutex m;
    std::set<std::string> seen;
};

// Compared whole with the titles on the server, so the spelling here has to match them to the
// letter.
const std::set<std::string> stage_windows = {"Input image", "Gussian Filterd", "BINARY",
                                             "LB Rectangle", "BINR_ROI"};

} // namespace

TEST(StageWindows, DetectionShowsItsStages) {
    const char *expect = getenv("ROBOT_TEST_EXPECT_PLATFORM");
    ASSERT_NE(expect, nullptr) << "run by ctest with ROBOT_TEST_EXPECT_PLATFORM set";
    const bool real_x = std::string(expect) == "x";
    const char *chosen = getenv("QT_QPA_PLATFORM");
    // Copied, because the string getenv returns may change once the environment is modified.
    const std::string chosen_before = chosen ? chosen : "";

    scratch_dir scratch;
    fake_camera_reset();
    // Divisor 100 makes both boxes 36 by 64 pixels, the 5 at x 40 and the 2 at x 180, hence the
    // order 5, 2 expected below.
    fake_camera_set_files(
        {scratch.frame("f.png", digit_frame({{5, 40, 60, 100}, {2, 180, 60, 100}}))});
    window_watch watch;
    if (real_x) {
        ASSERT_TRUE(watch.ok) << "no X display at "
                              << (getenv("DISPLAY") ? getenv("DISPLAY") : "-");
        watch.start();
    }
    fake_capture_begin();
    int got = number_detect(100);
    std::string out = fake_capture_end();
    EXPECT_EQ(got, 2);
    std::array<int, 4> digits;
    number_get(digits.data());
    EXPECT_EQ(digits, (std::array<int, 4>{5, 2, -1, -1}));
    EXPECT_NE(out.find("detected 3 contours, 2 labels, 2 numbers\n"), std::string::npos) << out;

    const char *platform = getenv("QT_QPA_PLATFORM");
    if (real_x) {
        std::set<std::string> seen = watch.stop();
        for (const auto &name : stage_windows)
            EXPECT_TRUE(seen.count(name)) << "window \"" << name << "\" never shown";
        // stop() gave the titles seen during the run; this asks the server again for those still
        // up.
        for (const auto &name : watch.now())
            EXPECT_FALSE(stage_windows.count(name)) << "window \"" << name << "\" left open";
        EXPECT_EQ(platform ? platform : "", chosen_before);
    } else {
        ASSERT_NE(platform, nullptr);
        EXPECT_STREQ(platform, expect);
    }
}

// robot-sim draws the sim build's stage windows nowhere unless asked; with
// --windows it shows them live on the display, each closed again.
TEST(StageWindows, SimulatorShowsThemLiveWhenAsked) {
    const char *expect = getenv("ROBOT_TEST_EXPECT_PLATFORM");
    const char *sim = getenv("ROBOT_TEST_SIM");
    if (expect == nullptr || std::string(expect) != "x" || sim == nullptr)
        GTEST_SKIP() << "on a real X display, with ROBOT_TEST_SIM (robot-sim, world, program, "
                        "output folder) set";
    std::vector<std::string> parts;
    // Cuts at each bar: "a|b|c|d" gives four parts. An empty part between two bars is kept, while
    // a bar at the very end adds none.
    for (std::string rest = sim; !rest.empty();) {
        size_t bar = rest.find('|');
        parts.push_back(rest.substr(0, bar));
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    ASSERT_EQ(parts.size(), 4u) << sim;
    // The program is the third part but goes last, after the "--", and the output folder is the
    // fourth.
    std::vector<std::string> args = {parts[0],    "--windows", "--quiet", "--no-report",
                                     "--no-plot", "--world",   parts[1],  "--out",
                                     parts[3],    "--",        parts[2]};
    // These pointers reach into the strings of `args`, which must stay unchanged until the spawn;
    // the null pointer ends the list.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    window_watch watch;
    ASSERT_TRUE(watch.ok);
    watch.start();
    pid_t pid = 0;
    // posix_spawn returns an error number rather than -1 and does not search PATH, so the first
    // part has to be a path. Passing `environ` hands DISPLAY on to the child.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::set<std::string> seen = watch.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "robot-sim status " << status;
    for (const auto &name : stage_windows)
        EXPECT_TRUE(seen.count(name)) << "window \"" << name << "\" never shown";
    for (const auto &name : watch.now())
        EXPECT_FALSE(stage_windows.count(name)) << "window \"" << name << "\" left open";
}
