// What the virtual Pi's digit tour takes from a world file, made on the
// build machine before the guest boots:
//
//   vm_world_views WORLD DIR
//
// DIR/view_K.ppm (K = 0 to 3): the frame robot-sim's camera gives from the
// robot's start after K quarter turns (the way a positive turn goes), with
// the world's camera errors, as the guest's camera loop shows it at that
// heading. DIR/expect.txt: the world's expectations that the guest can
// check, one a line: "printed COUNT LINE", "rotate COUNT MIN MAX",
// "heading DEG TOLERANCE", "exit STATUS". The others (no_collision, places)
// have nothing to meet in the guest and are left out; an expectation of a
// kind the guest could check but not in this form ends the tool with 1.
#include "render.h"
#include "rng.h"
#include "world.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool world_views_write(const sim::World &w, const std::string &dir) {
    sim::Rng rng(w.seed, sim::kRngCamera);
    for (int k = 0; k < 4; k++) {
        cv::Mat view = sim::render_view(w, {}, {w.start.x, w.start.y, w.heading + 90.0 * k});
        sim::camera_effects(view, w.camera, rng, 0, sim::camera_warmup(w.camera, 0));
        std::string path = dir + "/view_" + std::to_string(k) + ".ppm";
        if (!cv::imwrite(path, view)) {
            std::cerr << path << ": not written\n";
            return false;
        }
    }
    return true;
}

// One expectation as a line of expect.txt: true with `line` empty for one
// the guest has nothing to meet, false for one it cannot take.
bool world_views_line(const sim::Expectation &x, std::string &line) {
    line.clear();
    if (x.type == "printed" && !x.regex && x.stream == "out" && x.count && !x.before && !x.after) {
        line = "printed " + std::to_string(*x.count) + " " + x.text;
    } else if (x.type == "commands" && x.command == "rotate" && x.count && !x.value1 && !x.value2 &&
               !x.before && !x.after) {
        line = "rotate " + std::to_string(*x.count) + " " +
               std::to_string((int)x.abs_min.value_or(0)) + " " +
               std::to_string((int)x.abs_max.value_or(32767));
    } else if (x.type == "heading") {
        line = "heading " + std::to_string((int)x.heading) + " " + std::to_string((int)x.tolerance);
    } else if (x.type == "exit" && x.status) {
        line = "exit " + std::to_string(*x.status);
    } else if (x.type != "no_collision" && x.type != "place" && x.type != "reached") {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: vm_world_views WORLD DIR\n";
        return 2;
    }
    sim::World w;
    try {
        w = sim::world_load(argv[1]);
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::string dir = argv[2];
    if (!world_views_write(w, dir))
        return 1;
    std::ofstream out(dir + "/expect.txt");
    for (const auto &x : w.expect) {
        std::string line;
        if (!world_views_line(x, line)) {
            std::cerr << argv[1] << ": " << x.where << " (" << x.type
                      << "): not in a form the guest checks\n";
            return 1;
        }
        if (!line.empty())
            out << line << "\n";
    }
    out.close();
    if (!out) {
        std::cerr << dir << "/expect.txt: not written\n";
        return 1;
    }
    return 0;
}
