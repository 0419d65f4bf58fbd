// The world of robot-sim: field, obstacles, robot, devices, peer, scripted
// events and expectations, as loaded from a world file (JSON). Lengths are
// centimetres, angles degrees (0 along +x, counter-clockwise positive), times
// seconds of simulated time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace re2 {
class RE2;
}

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
    double echo = 1; // share of rangings that hear this surface (soft surfaces less)
};

struct Box {
    Vec2 centre;
    double width = 20, depth = 20, height = 30; // along x, along y, up
    double echo = 1;
};

struct Card {
    Vec2 centre;
    double facing = 0; // direction the printed face looks
    int digit = 0;     // 0..9, or -1 for a blank card
    double width = 30, height = 40, elevation = 0;
    double digit_height = 20, digit_width = 11.25;
    double tilt = 0; // leaning back (positive) or forward from upright
};

struct Ball {
    Vec2 centre;
    double radius = 4;
};

struct Cone {
    Vec2 centre;
    double radius = 12, height = 40;
    double echo = 1;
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
    // Seeded errors of a real ranger (all 0 in an ideal world).
    double noise_pct = 0, noise_cm = 0; // standard deviation: share of the distance, fixed part
    double no_echo = 0;                 // chance that a ranging hears nothing
    double spurious = 0;                // chance of a false near reading
    double min_range = 0;               // nearer than this reads this
    double ranging_ms = 0; // a ranging takes this long; the ranger does not answer meanwhile
    double lobe = 1;       // sensitivity at the beam's edge against its axis
    double glancing = 90;  // hard surfaces met further than this from square on are not heard
    // Crosstalk: a ping leaves a late echo with the chance `echo_chance`,
    // arriving within `echo_decay_ms` after it; a ranging started before
    // it arrives may take it for its own.
    double echo_decay_ms = 0;
    double echo_chance = 0;
};

struct Camera {
    bool present = true;
    Vec2 mount{10, 0};
    double height = 20, pitch = 0, fov = 60;
    int width = 320, height_px = 240;
    // Seeded errors of a real camera (the ideal values by default).
    double noise = 0;              // sensor noise, standard deviation in grey levels
    double exposure = 1, gain = 1; // brightness factor, and gain (which amplifies the noise)
    double light = 0;              // uneven light: brightness falls by this share across the frame
    double light_dir = 0;          // image direction the light falls towards (0 right, 90 down)
    double blur = 0;               // defocus, Gaussian sigma in pixels
    double turn_blur = 0;          // motion blur in pixels per deg/s of turning
    double flicker = 0;            // frame-to-frame variation of brightness (standard deviation)
    int paper = 245, ink = 25;     // grey levels of the card and its print
    // Automatic exposure settling after the device opens: the first
    // `warmup_frames` frames are off in brightness, the first at
    // `warmup_level` times a settled one, the rest nearer in even steps.
    int warmup_frames = 0;
    double warmup_level = 1;
    double exposure_ms = 0; // exposure time: smear of a turning robot (in place of turn_blur)
    double vignette = 0;    // lens fall-off: the corners this share darker than the centre
};

// Wheel and drive errors: the robot ends not quite where the controller says.
struct Motion {
    double scale = 0, slip = 0;           // straights: fixed scale error, random share per motion
    double turn_scale = 0, turn_slip = 0; // the same on turns
    double drift = 0; // heading drift on straights, deg per metre (standard deviation)
    double start_s = 0, stop_s = 0; // time to reach speed, and to come to rest
    // A drive without encoders errs the same way on every motion: its robot
    // draws a scale of straights and of turns and a curvature once (standard
    // deviations; the curvature in deg per metre, left positive).
    double scale_sd = 0, turn_scale_sd = 0, curve = 0;
    double battery_speed = 0; // share of the speed that follows the battery's voltage
};

// A rectangular footprint instead of the circle; the pose is the point
// midway between the wheels.
struct Footprint {
    bool rect = false;
    double length = 24, width = 24;
    double axle = 0; // how far the wheels sit ahead of the rectangle's centre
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
    double load_sag = 0; // volts the battery reads lower while the wheels run
    // Seeded faults of the line (chances per answer or per command).
    double garble = 0, short_frame = 0, wrong_code = 0, late = 0, drop = 0;
    double late_ms = 150;
    // The board restarts when its port is opened: its boot loader holds the
    // line this long, answers nothing and loses what is written meanwhile.
    double restart_on_open_s = 0;
    int answer_every = 1; // only every Nth query is answered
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
    // Recognition errors: a miss reports nothing seen, a false sighting
    // reports a ball or cone that is not there, delay reports the view of
    // that many seconds ago.
    double miss = 0, false_sighting = 0, delay = 0;
    // Faults of the link.
    double junk = 0; // chance that a message comes with bytes that are no signal
    int refused = 0; // connection attempts refused before one gets through
};

struct Event {
    double at = 0;
    // ball_out, battery, ranger, serial, peer_hangup, switch, peer_reset, peer_stall
    std::string what;
    double duration = 0; // peer_stall, serial gone: how long (0: until told otherwise)
    double volts = 0;
    int address = 0;
    std::string fault;
    bool silent = false;
    std::string line;         // serial: silent, normal, gone, drop
    bool handle_lost = false; // serial gone: the program's handle stays dead once it is back
    int count = 1;            // serial drop: so many commands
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
    std::optional<int> value1, value2;
    bool regex = false;                 // `text` is a regular expression
    std::shared_ptr<const re2::RE2> re; // `match`, compiled when the world is loaded
    std::optional<Vec2> lo, hi;         // a region
    std::optional<Vec2> near;           // a point, with `radius`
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
    Footprint footprint;
    // What the robot does when it meets an obstacle: it stays where it
    // touched, or (a round robot) slides along the face when it meets it
    // at a shallow enough angle for the friction between them.
    bool slide = false;
    double friction = 0.5;
    Motion motion;
    std::string realism = "none";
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
    std::map<std::string, std::string> settings; // timings given to the program
};

// The levels of `realism`: the ideal world, what a low-cost robot meets
// indoors, and worse.
extern const std::vector<std::string> realism_levels;

// The settings of the program's timings that a world may give it, and
// one given as NAME=VALUE on the command line (throws WorldError).
extern const std::vector<std::string> timing_settings;
void world_setting(World &w, const std::string &assignment);

// Loads and checks a world file; throws WorldError naming the field.
// `realism`, when given, replaces the world's own level.
World world_load(const std::string &path, const std::string &realism = "");
World world_parse(const std::string &text, const std::string &path,
                  const std::string &realism = "");

} // namespace sim
