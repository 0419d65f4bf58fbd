// The world of robot-sim: field, obstacles, robot, devices, peer, scripted
// events and expectations, as loaded from a world file (JSON). Lengths are
// centimetres, angles degrees (0 along +x, counter-clockwise positive), times
// seconds of simulated time.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A world file that cannot be used: the field's path and why.
struct WorldError : std::runtime_error {
    WorldError(const std::string &field, const std::string &why)
        : std::runtime_error(field.empty() ? why : field + ": " + why), field(field), why(why) {}
    std::string field, why;
};

struct Vec2 {
    double x = 0, y = 0;
};

struct Wall {
    Vec2 a, b;
    double height = 50;
};

struct Box {
    Vec2 centre;
    double width = 20, depth = 20, height = 30; // along x, along y, up
};

struct Card {
    Vec2 centre;
    double facing = 0; // direction the printed face looks
    int digit = 0;     // 0..9, or -1 for a blank card
    double width = 30, height = 40, elevation = 0;
    double digit_height = 20, digit_width = 11.25;
};

struct Ball {
    Vec2 centre;
    double radius = 4;
};

struct Cone {
    Vec2 centre;
    double radius = 12, height = 40;
};

struct Ranger {
    std::string name;
    int address = 0;
    Vec2 mount;       // in the robot's frame: x forward, y to the left
    double dir = 0;   // relative to the robot's heading
    double beam = 15; // full width of the beam
    double range = 600;
    int rays = 7;
    std::string fault = "none"; // none, identity, no_echo, absent
};

struct Camera {
    bool present = true;
    Vec2 mount{10, 0};
    double height = 20, pitch = 0, fov = 60;
    int width = 320, height_px = 240;
};

struct Intake {
    Vec2 mount{16, 0}; // where a ball is taken in
    double radius = 8;
    bool ball = false; // a ball in it at the start
    int pin = 4;
};

struct Controller {
    double cm_per_s = 1.0;                          // straight speed per unit of the speed value
    double deg_per_s = 3.0;                         // turn speed per unit of the speed value
    double answer_ms = 10;                          // how long a query takes to be answered
    double battery = 12.0;                          // volts at the start
    double drain_moving = 0.02, drain_idle = 0.002; // volts per simulated minute
    std::string device = "/dev/ttyACM0";
    int baud = 115200;
};

struct PeerSend {
    double at = 0;
    std::string bytes;
    bool hangup = false;
};

struct Peer {
    bool present = false;
    std::string address = "127.0.0.1";
    int port = 51000;
    double connect_at = 0; // earliest simulated time it connects
    double period = 0.2;   // seconds between messages from the view
    double fov = 60, range = 400;
    std::optional<double> hangup_at;
    std::vector<PeerSend> script; // when given, sent instead of the view
};

struct Event {
    double at = 0;
    std::string what; // ball_out, battery, ranger, serial, peer_hangup, switch
    double volts = 0;
    int address = 0;
    std::string fault;
    bool silent = false;
    int pin = 0, level = 1;
};

struct Expectation {
    std::string type;
    std::string where; // "expect[3]", for messages
    // Fields used by the types; see worlds/README.md.
    std::optional<int> status;
    std::string signal;
    std::string text;
    std::string stream = "out"; // printed: "out" or "err"
    std::optional<int> count, min, max;
    std::string command;
    std::optional<double> abs_min, abs_max, before, after;
    double heading = 0, tolerance = 5;
    Vec2 point;
    double radius = 10;
};

struct World {
    std::string path;
    std::string name;
    double width = 400, height = 300;
    bool walled = true;
    std::vector<Wall> walls;
    std::vector<Box> boxes;
    std::vector<Card> cards;
    std::vector<Ball> balls;
    std::vector<Cone> cones;
    Vec2 start;
    double heading = 0;
    double radius = 12;
    std::vector<Ranger> rangers;
    Camera camera;
    Intake intake;
    std::map<int, int> switches; // pin -> level at the start (besides the intake)
    bool gpio_ok = true;
    Controller controller;
    Peer peer;
    std::vector<Event> events;
    unsigned seed = 1;
    double until = 300;
    long long epoch = 1767225600;       // what time() reads at simulated time 0, before the seed
    std::string end_signal = "SIGTERM"; // sent to the program at `until`
    std::vector<std::string> ignore;    // signals the program starts with ignored
    std::vector<Expectation> expect;
};

// Loads and checks a world file; throws WorldError naming the field.
World world_load(const std::string &path);
World world_parse(const std::string &text, const std::string &path);

} // namespace sim
