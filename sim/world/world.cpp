/*
 * Turns the JSON text of a world into a World whose fields have been checked, or throws a
 * WorldError that names the field by its path. world_parse first builds the JSON tree, refusing a
 * key given twice, and then lets one load function per section fill the World. Each JSON object is
 * read through an Obj, which gives defaults, checks type and range, and on leaving its scope
 * refuses fields nobody asked for. The order of the sections matters: the realism preset supplies
 * defaults to the robot, controller and peer, and events are checked against the rangers the robot
 * section has loaded. Expectations are only prepared here, with patterns compiled and corners
 * sorted.
 */
#include "world.h"

#include "settings.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <arpa/inet.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

using nlohmann::json;

namespace sim {
namespace {

// The ranges of a world's numbers. A field of 100 m, things placed within
// 200 m of its corner, sizes up to 100 m, angles within one turn either way,
// times up to robot-sim's longest run.
constexpr double kMaxField = 10000;
constexpr double kMaxCoord = 20000;
constexpr double kMaxSize = 10000;
// Also the upper limit of widths, rates and tolerances given in degrees, not only of directions.
constexpr double kMaxAngle = 360;
// In microseconds this is 1e13, which an int64_t holds with much room to spare.
constexpr double kMaxTime = 1e7;
// What time() may read at the start: up to the end of the year 9999.
constexpr long long kMaxEpoch = 253402300799;

// Gives limits as a person would write them, "20000" or "0.001", where std::to_string would print
// six decimals. Fifteen digits with sign, point and exponent fit the buffer.
std::string number_text(double d) {
    char b[32];
    snprintf(b, sizeof b, "%.15g", d);
    return b;
}

// One JSON object of the world file: typed reads with defaults, and a check
// at the end that it held no field the simulator does not know (a typo would
// otherwise pass silently).
class Obj {
  public:
    // When this throws, the destructor does not run, so a value that is no object gives this one
    // error and no field check.
    Obj(const json &j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object())
            throw WorldError(path_, "expected an object");
    }
    // The field check sits in the destructor so that no load function can forget it. It may throw,
    // hence noexcept(false): a destructor is noexcept by default and the program would be
    // terminated. While another exception is under way the check is left out, since a second throw
    // would terminate too, and fields not reached yet would wrongly count as unknown. Every field
    // must therefore be read before its Obj leaves its scope.
    ~Obj() noexcept(false) {
        if (std::uncaught_exceptions() == 0)
            done();
    }
    // Only looks, and does not mark the key as known: a field that is tested here but never read
    // is still refused as unknown.
    bool has(const std::string &key) const {
        return j_.contains(key);
    }
    std::string at(const std::string &key) const {
        return path_.empty() ? key : path_ + "." + key;
    }
    // The one place that marks a key as known, so all reads go through it. The key must exist, or
    // the JSON library throws its own exception without the field's path; callers ask has() first.
    const json &raw(const std::string &key) {
        used_.insert(key);
        return j_.at(key);
    }
    // Every number of a world has a range, so that nothing made from it
    // (times in microseconds, pixel coordinates, image sizes) can overflow.
    double num(const std::string &key, double def, double lo, double hi) {
        // The default is returned without the range check, so a caller that computes its default
        // has to see to its limits.
        if (!has(key))
            return def;
        const json &v = raw(key);
        if (!v.is_number())
            throw WorldError(at(key), "expected a number");
        double d = v.get<double>();
        // Written as "not inside" and not as "outside", because a NaN fails both comparisons and
        // is refused this way.
        if (!(d >= lo && d <= hi))
            throw WorldError(at(key),
                             "must lie between " + number_text(lo) + " and " + number_text(hi));
        return d;
    }
    double positive(const std::string &key, double def, double hi) {
        // The range is left open here so that 0 and negative numbers get the message below. Unlike
        // in num(), the default passes the check too.
        double d = num(key, def, -INFINITY, INFINITY);
        if (!(d > 0) || d > hi)
            throw WorldError(at(key), "must be greater than 0 and at most " + number_text(hi));
        return d;
    }
    double non_negative(const std::string &key, double def, double hi) {
        return num(key, def, 0, hi);
    }
    // Whole numbers are read as what JSON wrote: 2^64-1 is no -1 and
    // 4294967296 no 0.
    long long whole(const std::string &key, long long def, long long lo, long long hi) {
        if (!has(key))
            return def;
        const json &v = raw(key);
        // 3.0 is a floating-point number to the JSON library and is refused, though its value is
        // whole.
        if (!v.is_number_integer())
            throw WorldError(at(key), "expected an integer");
        // Numbers without a minus sign are held as unsigned, so the upper limit is compared in
        // that type first. 2^64-1 read as a long long would be -1 and could pass for a small
        // number. The cast of hi needs it to be 0 or more.
        bool in = v.is_number_unsigned() ? v.get<unsigned long long>() <= (unsigned long long)hi
                                         : v.get<long long>() <= hi;
        // Reading as a long long is exact only once the upper limit holds, so the lower one is
        // tested second.
        if (!in || v.get<long long>() < lo)
            throw WorldError(at(key), "must lie between " + std::to_string(lo) + " and " +
                                          std::to_string(hi));
        return v.get<long long>();
    }
    int integer(const std::string &key, int def, int lo, int hi) {
        // The limits are ints themselves, so the narrowing loses nothing.
        return (int)whole(key, def, lo, hi);
    }
    bool boolean(const std::string &key, bool def) {
        if (!has(key))
            return def;
        const json &v = raw(key);
        if (!v.is_boolean())
            throw WorldError(at(key), "expected true or false");
        return v.get<bool>();
    }
    std::string str(const std::string &key, const std::string &def) {
        if (!has(key))
            return def;
        const json &v = raw(key);
        if (!v.is_string())
            throw WorldError(at(key), "expected a text");
        return v.get<std::string>();
    }
    // The default has to be among the allowed words as well. Callers use this to make a field
    // required: they pass "" as default without listing it, and a missing field is then refused
    // with the list of words.
    std::string choice(const std::string &key, const std::string &def,
                       const std::vector<std::string> &allowed) {
        std::string s = str(key, def);
        for (const auto &a : allowed)
            if (s == a)
                return s;
        std::string list;
        for (const auto &a : allowed)
            list += (list.empty() ? "" : ", ") + a;
        throw WorldError(at(key), "'" + s + "' is not one of " + list);
    }
    // Has no default: a missing point is an error, and callers with an optional one ask has()
    // first.
    Vec2 point(const std::string &key) {
        if (!has(key))
            throw WorldError(at(key), "missing");
        const json &v = raw(key);
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
            throw WorldError(at(key), "expected [x, y]");
        Vec2 p{v[0].get<double>(), v[1].get<double>()};
        if (!(std::fabs(p.x) <= kMaxCoord && std::fabs(p.y) <= kMaxCoord))
            throw WorldError(at(key), "x and y must lie between " + number_text(-kMaxCoord) +
                                          " and " + number_text(kMaxCoord));
        return p;
    }
    double required(const std::string &key, double lo, double hi) {
        if (!has(key))
            throw WorldError(at(key), "missing");
        // The 0 is never used, since the key is known to exist here.
        return num(key, 0, lo, hi);
    }
    double coord(const std::string &key) {
        return required(key, -kMaxCoord, kMaxCoord);
    }
    const json &list(const std::string &key) {
        // Static because a reference is returned: it must outlive the call. A missing list thus
        // reads as one without entries, and callers need no special case.
        static const json empty = json::array();
        if (!has(key))
            return empty;
        const json &v = raw(key);
        if (!v.is_array())
            throw WorldError(at(key), "expected a list");
        return v;
    }
    void done() const {
        // "comment" is free text in any object.
        for (auto it = j_.begin(); it != j_.end(); ++it)
            if (!used_.count(it.key()) && !(it.key() == "comment" && it.value().is_string()))
                throw WorldError(at(it.key()), "unknown field");
    }

  private:
    // A reference into the parsed tree, not a copy: the tree has to outlive the Obj.
    const json &j_;
    std::string path_;
    std::set<std::string> used_;
};

// Expectations' patterns run on RE2: time linear in the line, no
// recursion, whatever the pattern. One it cannot take (a back-reference, a
// look-around, one too large) is refused here, not met in the run.
std::shared_ptr<const re2::RE2> pattern(Obj &e, const std::string &text) {
    re2::RE2::Options o;
    // The error goes into the WorldError below, so RE2 need not log it as well.
    o.set_log_errors(false);
    // Shared because an Expectation is copied into the world's list while an RE2 cannot be copied;
    // the copies use the one compiled pattern.
    auto re = std::make_shared<const re2::RE2>(text, o);
    if (!re->ok())
        throw WorldError(e.at("match"), "not a regular expression robot-sim takes: " + re->error());
    return re;
}

// A window or a range whose lower end lies above its upper one holds
// nothing: refused, with the field of the lower end named.
template <typename T>
void ordered(Obj &e, const char *lo_key, const std::optional<T> &lo, const char *hi_key,
             const std::optional<T> &hi) {
    // Nothing is refused unless both ends are given. With min 3 and max 1 the message reads
    // "expect[0].min: lies above max"; equal ends pass.
    if (lo && hi && *lo > *hi)
        throw WorldError(e.at(lo_key), std::string("lies above ") + hi_key);
}

// Builds a path such as "expect[3]", the form in which messages name list entries.
std::string item(const std::string &list, size_t i) {
    return list + "[" + std::to_string(i) + "]";
}

// What `realism` sets before each device's own fields: the errors of every
// model at once. worlds/README.md says where the figures come from.
struct Preset {
    Ranger ranger;
    Camera camera;
    Motion motion;
    Controller controller;
    Peer peer;
};

// For "none" the structs' own default values remain. Whatever is not "harsh" gets the milder
// figures, so a level added to realism_levels needs its own case here. A figure set here reaches
// the world only if the matching load function copies it or takes it as a default.
Preset preset_of(const std::string &level) {
    Preset p;
    if (level == "none")
        return p;
    bool harsh = level == "harsh";
    // Not every figure grows with the level: lobe, glancing, exposure, warmup_level and paper are
    // lower for harsh than for typical, while beam, rays, light_dir and battery_speed are the same
    // in both.
    Ranger &g = p.ranger;
    g.noise_pct = harsh ? 3 : 1;
    g.noise_cm = harsh ? 3 : 1;
    g.no_echo = harsh ? 0.1 : 0.02;
    g.spurious = harsh ? 0.03 : 0.005;
    g.min_range = harsh ? 25 : 16;
    g.ranging_ms = harsh ? 70 : 66;
    g.beam = 55;
    g.rays = 11;
    g.lobe = harsh ? 0.3 : 0.5;
    g.glancing = harsh ? 45 : 60;
    g.echo_decay_ms = harsh ? 100 : 65;
    g.echo_chance = harsh ? 0.8 : 0.5;
    Camera &c = p.camera;
    c.noise = harsh ? 10 : 4;
    c.exposure = harsh ? 0.4 : 0.9;
    c.gain = harsh ? 2 : 1.2;
    c.light = harsh ? 0.3 : 0.1;
    c.light_dir = 30;
    c.vignette = harsh ? 0.5 : 0.3;
    c.blur = harsh ? 1.5 : 0.7;
    c.exposure_ms = harsh ? 33 : 20;
    c.warmup_frames = harsh ? 5 : 3;
    c.warmup_level = harsh ? 0.25 : 0.4;
    c.flicker = harsh ? 0.08 : 0.03;
    // Paper and ink move towards each other: 170 grey levels apart for typical, 110 for harsh.
    c.paper = harsh ? 190 : 220;
    c.ink = harsh ? 80 : 50;
    Motion &m = p.motion;
    m.scale_sd = harsh ? 0.05 : 0.02;
    m.slip = harsh ? 0.02 : 0.01;
    m.turn_scale_sd = harsh ? 0.06 : 0.03;
    m.turn_slip = harsh ? 0.02 : 0.01;
    m.curve = harsh ? 5 : 2;
    m.drift = harsh ? 1.5 : 0.5;
    m.battery_speed = 1;
    m.start_s = harsh ? 0.3 : 0.15;
    m.stop_s = harsh ? 0.2 : 0.1;
    Controller &k = p.controller;
    k.load_sag = harsh ? 0.8 : 0.3;
    k.garble = harsh ? 0.005 : 0.0005;
    k.short_frame = harsh ? 0.005 : 0.0005;
    k.wrong_code = harsh ? 0.002 : 0.0002;
    k.late = harsh ? 0.05 : 0.01;
    k.drop = harsh ? 0.005 : 0.0005;
    k.restart_on_open_s = harsh ? 2.0 : 1.6;
    Peer &r = p.peer;
    r.miss = harsh ? 0.15 : 0.05;
    r.false_sighting = harsh ? 0.05 : 0.01;
    r.delay = harsh ? 0.5 : 0.2;
    r.junk = harsh ? 0.05 : 0.01;
    return p;
}

// Reads any field whose range is 0 to 1, both ends included, whether or not it is a probability.
double chance(Obj &e, const char *key, double def) {
    double d = e.non_negative(key, def, 1);
    if (d > 1)
        throw WorldError(e.at(key), "a chance lies between 0 and 1");
    return d;
}

// `def` holds the preset's figures, so a field in the file replaces just that one: under
// "typical", noise_cm 0 still leaves noise_pct at 1.
void load_ranger_errors(Obj &e, Ranger &g, const Ranger &def) {
    g.noise_pct = e.non_negative("noise_pct", def.noise_pct, 100);
    g.noise_cm = e.non_negative("noise_cm", def.noise_cm, kMaxSize);
    g.no_echo = chance(e, "no_echo", def.no_echo);
    g.spurious = chance(e, "spurious", def.spurious);
    g.min_range = e.non_negative("min_range", def.min_range, kMaxSize);
    g.ranging_ms = e.non_negative("ranging_ms", def.ranging_ms, 1000);
    g.lobe = chance(e, "lobe", def.lobe);
    g.glancing = e.non_negative("glancing", def.glancing, 90);
    g.echo_decay_ms = e.non_negative("echo_decay_ms", def.echo_decay_ms, 1000);
    g.echo_chance = chance(e, "echo_chance", def.echo_chance);
}

void load_field(Obj &o, World &w) {
    // Without the section the World keeps its own 400 by 300 cm field with walls.
    if (!o.has("field"))
        return;
    Obj f(o.raw("field"), "field");
    w.width = f.positive("width", w.width, kMaxField);
    w.height = f.positive("height", w.height, kMaxField);
    w.walled = f.boolean("walled", w.walled);
}

void load_obstacles(Obj &o, World &w) {
    const json &walls = o.list("walls");
    for (size_t i = 0; i < walls.size(); i++) {
        // Lives for one pass of the loop, so each entry is checked for unknown fields before the
        // next one is read.
        Obj e(walls[i], item("walls", i));
        Wall wall;
        wall.a = e.point("from");
        wall.b = e.point("to");
        wall.height = e.positive("height", wall.height, kMaxSize);
        wall.echo = chance(e, "echo", 1);
        // A wall whose ends coincide has no length and no direction; the comparison is exact, so
        // even a very short wall passes.
        if (wall.a.x == wall.b.x && wall.a.y == wall.b.y)
            throw WorldError(e.at("to"), "a wall needs two different ends");
        w.walls.push_back(wall);
    }
    const json &boxes = o.list("boxes");
    for (size_t i = 0; i < boxes.size(); i++) {
        Obj e(boxes[i], item("boxes", i));
        Box b;
        b.centre = {e.coord("x"), e.coord("y")};
        b.width = e.positive("width", b.width, kMaxSize);
        b.depth = e.positive("depth", b.depth, kMaxSize);
        b.height = e.positive("height", b.height, kMaxSize);
        b.echo = chance(e, "echo", 1);
        w.boxes.push_back(b);
    }
    const json &cards = o.list("cards");
    for (size_t i = 0; i < cards.size(); i++) {
        Obj e(cards[i], item("cards", i));
        Card c;
        c.centre = {e.coord("x"), e.coord("y")};
        c.facing = e.num("facing", c.facing, -kMaxAngle, kMaxAngle);
        c.digit = e.integer("digit", c.digit, -1, 9);
        c.width = e.positive("width", c.width, kMaxSize);
        c.height = e.positive("height", c.height, kMaxSize);
        c.elevation = e.non_negative("elevation", c.elevation, kMaxSize);
        c.digit_height = e.positive("digit_height", c.digit_height, kMaxSize);
        // The default follows the height just read, so a card that gives only digit_height keeps
        // the digit's proportions: 20 gives 11.25, 32 gives 18.
        c.digit_width = e.positive("digit_width", c.digit_height * 0.5625, kMaxSize);
        c.tilt = e.num("tilt", 0, -80, 80);
        // Comes after both sizes are known, as the width may be the derived one: digit_height 60
        // on a card 40 high is refused. The message names digit_height even when it is the width
        // that does not fit.
        if (c.digit_height > c.height || c.digit_width > c.width)
            throw WorldError(e.at("digit_height"), "the digit does not fit on its card");
        w.cards.push_back(c);
    }
    const json &balls = o.list("balls");
    for (size_t i = 0; i < balls.size(); i++) {
        Obj e(balls[i], item("balls", i));
        Ball b;
        b.centre = {e.coord("x"), e.coord("y")};
        b.radius = e.positive("radius", b.radius, kMaxSize);
        w.balls.push_back(b);
    }
    const json &cones = o.list("cones");
    for (size_t i = 0; i < cones.size(); i++) {
        Obj e(cones[i], item("cones", i));
        Cone c;
        c.centre = {e.coord("x"), e.coord("y")};
        c.radius = e.positive("radius", c.radius, kMaxSize);
        c.height = e.positive("height", c.height, kMaxSize);
        c.echo = chance(e, "echo", 1);
        w.cones.push_back(c);
    }
}

// The rangers' addresses (like the controller's baud, the intake's pin and
// the peer's port in world.h) are robot-sim's own copy of the robot's
// device facts, kept apart from platform/devices/ on purpose as a check.
std::vector<Ranger> default_rangers(const Ranger &errors) {
    // The values follow the order of Ranger's members, so a member put between them would shift
    // the rest.
    std::vector<Ranger> list = {
        {"left", 112, {12, 6}, 10, 15, 600, 7, "none"},
        {"right", 113, {12, -6}, -10, 15, 600, 7, "none"},
        {"back", 114, {-12, 5}, 180, 15, 600, 7, "none"},
        {"back2", 115, {-12, -5}, 180, 15, 600, 7, "none"},
    };
    for (auto &g : list) {
        // Only name, address, mount and dir survive from the table; the other members come from
        // `errors`. Under "typical" the beam is therefore 55 with 11 rays, not the 15 and 7
        // written above. The copy has to be made before g is overwritten.
        Ranger keep = g;
        g = errors;
        g.name = keep.name;
        g.address = keep.address;
        g.mount = keep.mount;
        g.dir = keep.dir;
    }
    return list;
}

// Shared by the rangers' own `fault` and the ranger events, so that both accept the same words.
const std::vector<std::string> ranger_faults = {"none", "identity", "no_echo", "absent"};

// A list in the file replaces the four default rangers altogether, it does not add to them; an
// empty one gives a robot without rangers.
void load_rangers(Obj &r, World &w, const Ranger &errors) {
    const json &list = r.list("rangers");
    for (size_t i = 0; i < list.size(); i++) {
        // The path is built from the robot's, giving "robot.rangers[1]".
        Obj e(list[i], r.at(item("rangers", i)));
        Ranger g;
        g.name = e.str("name", "ranger" + std::to_string(i));
        g.address = e.integer("address", 0, 3, 119);
        if (!e.has("address"))
            throw WorldError(e.at("address"), "missing");
        g.mount = e.point("mount");
        g.dir = e.num("dir", 0, -kMaxAngle, kMaxAngle);
        g.beam = e.non_negative("beam", errors.beam, kMaxAngle);
        // The range default is the struct's own, not the preset's, unlike beam and rays beside it.
        g.range = e.positive("range", g.range, kMaxSize);
        g.rays = e.integer("rays", errors.rays, 1, 64);
        g.fault = e.choice("fault", "none", ranger_faults);
        load_ranger_errors(e, g, errors);
        // Compared only when the file itself sets min_range. A ranger with range 10 under
        // "typical" still loads, although the preset's min_range is 16.
        if (e.has("min_range") && g.min_range > g.range)
            throw WorldError(e.at("min_range"), "lies above range");
        // Events pick a ranger by its address, so an address must stand for one ranger only.
        for (const auto &other : w.rangers)
            if (other.address == g.address)
                throw WorldError(e.at("address"), "two rangers at one address");
        w.rangers.push_back(g);
    }
}

void load_motion(Obj &r, World &w, const Motion &def) {
    Motion &m = w.motion;
    // The preset goes in first, so a world without a "motion" object still gets the errors of its
    // realism level.
    m = def;
    if (!r.has("motion"))
        return;
    Obj e(r.raw("motion"), "robot.motion");
    m.scale = e.num("scale", def.scale, -0.5, 0.5);
    m.slip = e.non_negative("slip", def.slip, 0.5);
    m.turn_scale = e.num("turn_scale", def.turn_scale, -0.5, 0.5);
    m.turn_slip = e.non_negative("turn_slip", def.turn_slip, 0.5);
    m.drift = e.non_negative("drift", def.drift, kMaxAngle);
    m.start_s = e.non_negative("start_s", def.start_s, 60);
    m.stop_s = e.non_negative("stop_s", def.stop_s, 60);
    m.scale_sd = e.non_negative("scale_sd", def.scale_sd, 0.5);
    m.turn_scale_sd = e.non_negative("turn_scale_sd", def.turn_scale_sd, 0.5);
    m.curve = e.non_negative("curve", def.curve, kMaxAngle);
    m.battery_speed = chance(e, "battery_speed", def.battery_speed);
}

void load_footprint(Obj &r, World &w) {
    if (!r.has("footprint"))
        return;
    Obj e(r.raw("footprint"), "robot.footprint");
    Footprint &f = w.footprint;
    // The presence of the object is what makes the robot rectangular, even if it is empty and the
    // sizes stay at their defaults.
    f.rect = true;
    f.length = e.positive("length", f.length, kMaxSize);
    f.width = e.positive("width", f.width, kMaxSize);
    f.axle = e.num("axle", f.axle, -kMaxSize, kMaxSize);
    // Needs the final length, so it follows both reads. The limit itself is refused: with length
    // 30, an axle of 14.9 passes and 15 does not.
    if (std::fabs(f.axle) >= f.length / 2)
        throw WorldError(e.at("axle"), "the wheels must sit inside the footprint");
}

// exposure and gain have to be greater than 0, while the other figures may be 0.
void load_camera_errors(Obj &c, Camera &k, const Camera &def) {
    k.noise = c.non_negative("noise", def.noise, 255);
    k.exposure = c.positive("exposure", def.exposure, 100);
    k.gain = c.positive("gain", def.gain, 100);
    k.light = chance(c, "light", def.light);
    k.light_dir = c.num("light_dir", def.light_dir, -kMaxAngle, kMaxAngle);
    k.blur = c.non_negative("blur", def.blur, 50);
    k.turn_blur = c.non_negative("turn_blur", def.turn_blur, 10);
    k.flicker = c.non_negative("flicker", def.flicker, 1);
    k.paper = c.integer("paper", def.paper, 0, 255);
    k.ink = c.integer("ink", def.ink, 0, 255);
    k.warmup_frames = c.integer("warmup_frames", def.warmup_frames, 0, 30);
    k.warmup_level = c.num("warmup_level", def.warmup_level, 0, 10);
    k.exposure_ms = c.non_negative("exposure_ms", def.exposure_ms, 1000);
    k.vignette = chance(c, "vignette", def.vignette);
}

void load_robot(Obj &o, World &w, const Preset &pre) {
    if (!o.has("robot"))
        throw WorldError("robot", "missing");
    Obj r(o.raw("robot"), "robot");
    w.start = {r.coord("x"), r.coord("y")};
    w.heading = r.num("heading", 0, -kMaxAngle, kMaxAngle);
    w.radius = r.positive("radius", w.radius, kMaxSize);
    // Asks for the field and not for its length, so that an empty list means no rangers rather
    // than the default ones.
    if (r.has("rangers"))
        load_rangers(r, w, pre.ranger);
    else
        w.rangers = default_rangers(pre.ranger);
    load_motion(r, w, pre.motion);
    load_footprint(r, w);
    w.slide = r.choice("contact", "stay", {"stay", "slide"}) == "slide";
    w.friction = r.non_negative("friction", w.friction, 10);
    // Can be asked only after load_footprint has run, as that is what sets rect.
    if (w.slide && w.footprint.rect)
        throw WorldError(r.at("contact"), "only a round robot slides; leave out the footprint");
    // The preset's camera replaces the whole struct, and presence and mount are then put back from
    // the World's own. This happens before the "camera" object is looked at, so a world that has
    // none still gets the errors.
    Camera ideal = w.camera;
    w.camera = pre.camera;
    w.camera.present = ideal.present;
    w.camera.mount = ideal.mount;
    if (r.has("camera")) {
        Obj c(r.raw("camera"), "robot.camera");
        w.camera.present = c.boolean("present", true);
        if (c.has("mount"))
            w.camera.mount = c.point("mount");
        w.camera.height = c.positive("height", w.camera.height, kMaxSize);
        w.camera.pitch = c.num("pitch", w.camera.pitch, -90, 90);
        w.camera.fov = c.positive("fov", w.camera.fov, kMaxAngle);
        // A test of its own because 170 itself is excluded, while the limit given to positive()
        // would be allowed.
        if (w.camera.fov >= 170)
            throw WorldError(c.at("fov"), "must be less than 170");
        w.camera.width = c.integer("width", w.camera.width, 16, 4096);
        w.camera.height_px = c.integer("height_px", w.camera.height_px, 16, 4096);
        load_camera_errors(c, w.camera, pre.camera);
    }
    if (r.has("intake")) {
        Obj in(r.raw("intake"), "robot.intake");
        if (in.has("mount"))
            w.intake.mount = in.point("mount");
        w.intake.radius = in.positive("radius", w.intake.radius, kMaxSize);
        w.intake.ball = in.boolean("ball", false);
        w.intake.pin = in.integer("pin", w.intake.pin, 0, 63);
    }
    if (r.has("switches")) {
        // Read by hand and not through an Obj, since the keys are pin numbers and an Obj would
        // refuse them as unknown. For the same reason a "comment" has no place in this object.
        const json &s = r.raw("switches");
        if (!s.is_object())
            throw WorldError("robot.switches", "expected an object of pin: level");
        for (auto it = s.begin(); it != s.end(); ++it) {
            std::string field = "robot.switches." + it.key();
            char *end = nullptr;
            long pin = strtol(it.key().c_str(), &end, 10);
            // The number has to use up the whole key: "4x" stops at the x and is refused. A number
            // too large for a long comes back as the largest long and fails the limit of 63.
            if (it.key().empty() || *end != '\0' || pin < 0 || pin > 63)
                throw WorldError(field, "a pin number 0..63 is needed as the name");
            const json &v = it.value();
            // Only the whole numbers 0 and 1 pass; true, false and 1.0 are other JSON types and
            // are refused.
            if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 1 ||
                (v.is_number_unsigned() && v.get<unsigned long long>() > 1))
                throw WorldError(field, "expected the level 0 or 1");
            w.switches[(int)pin] = v.get<int>();
        }
    }
    w.gpio_ok = r.boolean("gpio", true);
}

void load_controller(Obj &o, World &w, const Controller &def) {
    Controller &k = w.controller;
    // Copied one by one so that the other members keep the World's defaults. An error figure added
    // to the controller's preset has to be added here too, or it has no effect.
    k.load_sag = def.load_sag;
    k.garble = def.garble;
    k.short_frame = def.short_frame;
    k.wrong_code = def.wrong_code;
    k.late = def.late;
    k.drop = def.drop;
    k.restart_on_open_s = def.restart_on_open_s;
    if (!o.has("controller"))
        return;
    Obj c(o.raw("controller"), "controller");
    k.cm_per_s = c.positive("cm_per_s", k.cm_per_s, 1000);
    k.deg_per_s = c.positive("deg_per_s", k.deg_per_s, 1000);
    // The field is in milliseconds, so the limit in seconds is multiplied by 1000.
    k.answer_ms = c.non_negative("answer_ms", k.answer_ms, kMaxTime * 1000);
    // No upper limit in the read, so that a value that is too high gets the message below with its
    // reason.
    k.battery = c.non_negative("battery", k.battery, INFINITY);
    if (k.battery > 327)
        throw WorldError(c.at("battery"), "must fit the answer's 16 bits (at most 327 V)");
    k.drain_moving = c.non_negative("drain_moving", k.drain_moving, 1000);
    k.drain_idle = c.non_negative("drain_idle", k.drain_idle, 1000);
    k.device = c.str("device", k.device);
    k.baud = c.integer("baud", k.baud, 1, 4000000);
    k.load_sag = c.non_negative("load_sag", k.load_sag, 327);
    k.garble = chance(c, "garble", k.garble);
    k.short_frame = chance(c, "short_frame", k.short_frame);
    k.wrong_code = chance(c, "wrong_code", k.wrong_code);
    k.late = chance(c, "late", k.late);
    k.late_ms = c.non_negative("late_ms", k.late_ms, kMaxTime * 1000);
    k.drop = chance(c, "drop", k.drop);
    k.restart_on_open_s = c.non_negative("restart_on_open_s", k.restart_on_open_s, 60);
    k.answer_every = (int)c.integer("answer_every", k.answer_every, 1, 1000000);
}

// Both ways of setting a timing end here, the world's "settings" and a NAME=VALUE text, so they
// share the same checks. `field` is what the error names. A second call for the same name replaces
// the first value.
void world_setting(World &w, const std::string &name, const std::string &value,
                   const std::string &field) {
    if (std::find(timing_settings.begin(), timing_settings.end(), name) == timing_settings.end())
        throw WorldError(field, "'" + name + "' is none of the timings a world sets (" +
                                    timing_settings[0] + ", " + timing_settings[1] + ", " +
                                    timing_settings[2] + ")");
    // settings_refused gives the reason as a text, or null when the value is accepted.
    if (const char *why = settings_refused(name.c_str(), value.c_str()))
        throw WorldError(field, "'" + value + "' is refused: " + why);
    w.settings[name] = value;
}

// The timings the program is given, as a robot's /etc/default/robot gives
// them: whole numbers.
void load_settings(Obj &o, World &w) {
    if (!o.has("settings"))
        return;
    Obj e(o.raw("settings"), "settings");
    // Only the known names are read, so a misspelt one stays unread and the Obj refuses it as an
    // unknown field.
    for (const auto &name : timing_settings)
        if (e.has(name))
            world_setting(w, name, std::to_string(e.integer(name, 0, 0, 100000)), e.at(name));
}

void load_peer(Obj &o, World &w, const Peer &def) {
    // A world without this object has no peer at all, and the preset's peer figures are then not
    // used either.
    if (!o.has("peer"))
        return;
    Obj p(o.raw("peer"), "peer");
    Peer &k = w.peer;
    k.miss = chance(p, "miss", def.miss);
    k.false_sighting = chance(p, "false_sighting", def.false_sighting);
    k.delay = p.non_negative("delay", def.delay, kMaxTime);
    k.junk = chance(p, "junk", def.junk);
    k.refused = p.integer("refused", 0, 0, 1000);
    k.present = true;
    k.address = p.str("address", k.address);
    struct in_addr parsed;
    // inet_pton accepts dotted numbers only, so a host name such as "localhost" is refused here.
    if (inet_pton(AF_INET, k.address.c_str(), &parsed) != 1)
        throw WorldError(p.at("address"), "expected an IPv4 address such as 127.0.0.1");
    k.port = p.integer("port", k.port, 1, 65535);
    k.connect_at = p.non_negative("connect_at", k.connect_at, kMaxTime);
    k.period = p.positive("period", k.period, kMaxTime);
    // positive() alone would let through periods close to 0; one message per millisecond is the
    // densest allowed.
    if (k.period < 0.001)
        throw WorldError(p.at("period"), "must be at least 0.001 s");
    k.fov = p.positive("fov", k.fov, kMaxAngle);
    k.range = p.positive("range", k.range, kMaxSize);
    // Left empty unless given, because 0 is a valid time and could not stand for "no hangup".
    if (p.has("hangup_at"))
        k.hangup_at = p.non_negative("hangup_at", 0, kMaxTime);
    const json &script = p.list("script");
    double last = 0;
    for (size_t i = 0; i < script.size(); i++) {
        Obj e(script[i], item("peer.script", i));
        PeerSend s;
        s.at = e.non_negative("at", 0, kMaxTime);
        if (!e.has("at"))
            throw WorldError(e.at("at"), "missing");
        s.hangup = e.boolean("hangup", false);
        s.bytes = e.str("send", "");
        // Refuses both at once and neither: with hangup true and a text both sides are true, with
        // hangup false and no text both are false. An empty "send" counts as no text.
        if (s.hangup == !s.bytes.empty())
            throw WorldError(e.at("send"), "each entry either sends a text or hangs up");
        // Equal times pass, so several entries may share one moment; they keep the order of the
        // file.
        if (s.at < last)
            throw WorldError(e.at("at"), "the script must be in time order");
        last = s.at;
        k.script.push_back(s);
    }
}

// Unlike the peer's script, events may stand in any order of time; they are stored as the file
// lists them.
void load_events(Obj &o, World &w) {
    const json &events = o.list("events");
    for (size_t i = 0; i < events.size(); i++) {
        Obj e(events[i], item("events", i));
        Event v;
        if (!e.has("at"))
            throw WorldError(e.at("at"), "missing");
        v.at = e.non_negative("at", 0, kMaxTime);
        v.what = e.choice("what", "",
                          {"ball_out", "battery", "ranger", "serial", "peer_hangup", "switch",
                           "peer_reset", "peer_stall"});
        // Each kind reads its own fields in its branch, so a field that belongs to another kind,
        // such as "volts" on ball_out, is refused as unknown.
        if (v.what == "battery") {
            v.volts = e.non_negative("volts", 0, 327);
            if (!e.has("volts"))
                throw WorldError(e.at("volts"), "missing");
        } else if (v.what == "ranger") {
            v.address = e.integer("address", 0, 3, 119);
            v.fault = e.choice("fault", "none", ranger_faults);
            bool known = false;
            // Needs w.rangers complete, which is why load_robot has to run before load_events.
            for (const auto &g : w.rangers)
                known = known || g.address == v.address;
            if (!known)
                throw WorldError(e.at("address"), "no ranger at that address");
        } else if (v.what == "serial") {
            v.line = e.choice("line", "silent", {"silent", "normal", "gone", "drop"});
            // Kept in step with `line`: true for "silent", which is also the default, and false
            // for the other three words.
            v.silent = v.line == "silent";
            if (v.line == "drop")
                v.count = e.integer("count", 1, 1, 1000000);
            if (v.line == "gone") {
                // Without "for" the Event's own default duration stays; peer_stall below uses 1 s
                // in that case.
                if (e.has("for"))
                    v.duration = e.positive("for", 1, kMaxTime);
                v.handle_lost = e.choice("handle", "kept", {"kept", "lost"}) == "lost";
            }
        } else if (v.what == "peer_stall") {
            v.duration = e.positive("for", 1, kMaxTime);
        } else if (v.what == "switch") {
            v.pin = e.integer("pin", 0, 0, 63);
            v.level = e.integer("level", 0, 0, 1);
            if (!e.has("pin"))
                throw WorldError(e.at("pin"), "missing");
        }
        w.events.push_back(v);
    }
}

// The signal sent at the end of the run, and those the program inherits as
// ignored (as nohup or a shell's background job starts it).
void load_signals(Obj &o, World &w) {
    // SIGKILL is not offered here, though an exit expectation may name it: a program cannot catch
    // it and so could not react to the end of the run.
    w.end_signal =
        o.choice("signal", w.end_signal, {"SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT", "SIGABRT"});
    const json &ignore = o.list("ignore");
    for (size_t i = 0; i < ignore.size(); i++) {
        const json &v = ignore[i];
        // Something that is no text becomes an empty name, which the test below refuses, so one
        // message serves both mistakes.
        std::string name = v.is_string() ? v.get<std::string>() : "";
        if (name != "SIGHUP" && name != "SIGINT" && name != "SIGQUIT" && name != "SIGTERM")
            throw WorldError(item("ignore", i), "expected SIGHUP, SIGINT, SIGQUIT or SIGTERM");
        w.ignore.push_back(name);
    }
}

// A type with fields needs a branch in load_expectations to read them, or they are refused as
// unknown. It also needs a branch in expect_check's code, or it fails in every run.
const std::vector<std::string> expectation_types = {
    "exit",    "printed",           "commands",   "no_collision",   "heading",
    "reached", "stopped_by_signal", "ball_taken", "peer_connected", "place",
    "traced",  "stopped_last"};

void load_expectations(Obj &o, World &w) {
    const json &list = o.list("expect");
    for (size_t i = 0; i < list.size(); i++) {
        Obj e(list[i], item("expect", i));
        Expectation x;
        // Kept in the expectation so that its verdict can name the place in the world file.
        x.where = item("expect", i);
        x.type = e.choice("type", "", expectation_types);
        // Keeps "not given" apart from 0, which matters for the checks: count 0 asks for no hit,
        // while no count at all asks for at least one.
        auto opt_int = [&](const char *key) -> std::optional<int> {
            if (!e.has(key))
                return std::nullopt;
            return e.integer(key, 0, -1000000, 1000000);
        };
        auto opt_num = [&](const char *key, double lo, double hi) -> std::optional<double> {
            if (!e.has(key))
                return std::nullopt;
            return e.num(key, 0, lo, hi);
        };
        // Read in the branches below, checked at the end of each.
        auto windows = [&]() {
            ordered(e, "after", x.after, "before", x.before);
            ordered(e, "min", x.min, "max", x.max);
            ordered(e, "value2_abs_min", x.abs_min, "value2_abs_max", x.abs_max);
        };
        if (x.type == "exit") {
            x.status = opt_int("status");
            x.signal = e.choice(
                "signal", "", {"", "SIGTERM", "SIGINT", "SIGHUP", "SIGKILL", "SIGQUIT", "SIGABRT"});
            // An exit expectation with neither would have nothing to compare the end of the
            // program with.
            if (!x.status && x.signal.empty())
                throw WorldError(e.at("status"), "an exit expectation needs status or signal");
        } else if (x.type == "printed") {
            x.regex = e.has("match");
            x.text = e.str(x.regex ? "match" : "line", "");
            // Refuses both and neither: with "match" and "line" given both sides are true, with
            // none of them both are false.
            if (x.regex == e.has("line"))
                throw WorldError(e.at("line"), "give either line or match");
            if (x.regex)
                x.re = pattern(e, x.text);
            x.stream = e.choice("stream", x.stream, {"out", "err"});
            x.before = opt_num("before", 0, kMaxTime);
            x.after = opt_num("after", 0, kMaxTime);
            x.count = opt_int("count");
            x.min = opt_int("min");
            x.max = opt_int("max");
        } else if (x.type == "commands") {
            x.command = e.choice("command", "", {"stop", "straight", "rotate", "mode3", "mode4"});
            x.count = opt_int("count");
            x.min = opt_int("min");
            x.max = opt_int("max");
            x.abs_min = opt_num("value2_abs_min", 0, 32768);
            x.abs_max = opt_num("value2_abs_max", 0, 32768);
            x.before = opt_num("before", 0, kMaxTime);
            x.after = opt_num("after", 0, kMaxTime);
            x.value1 = opt_int("value1");
            x.value2 = opt_int("value2");
        } else if (x.type == "traced") {
            // The event's name is kept in `command`, where expect_traced looks for it.
            x.command = e.str("ev", "");
            if (x.command.empty())
                throw WorldError(e.at("ev"), "missing");
            x.text = e.str("match", "");
            x.re = pattern(e, x.text);
            x.count = opt_int("count");
            x.min = opt_int("min");
            x.max = opt_int("max");
            x.before = opt_num("before", 0, kMaxTime);
            x.after = opt_num("after", 0, kMaxTime);
        } else if (x.type == "place") {
            if (e.has("near")) {
                x.near = e.point("near");
                x.radius = e.positive("radius", x.radius, kMaxCoord);
            }
            // One corner alone is enough to enter, and point() then reports the other one as
            // missing.
            if (e.has("from") || e.has("to")) {
                Vec2 a = e.point("from"), b = e.point("to");
                // Any two opposite corners will do: from (100, 20) to (50, 80) becomes lo (50, 20)
                // and hi (100, 80). in_place relies on this order.
                x.lo = Vec2{std::min(a.x, b.x), std::min(a.y, b.y)};
                x.hi = Vec2{std::max(a.x, b.x), std::max(a.y, b.y)};
            }
            // True when both forms are given or none is. A radius without near is not read above
            // and is refused as an unknown field.
            if (!x.near == !x.lo)
                throw WorldError(e.at("near"), "give either near (and radius) or from and to");
            x.before = opt_num("before", 0, kMaxTime);
            x.after = opt_num("after", 0, kMaxTime);
        } else if (x.type == "heading") {
            x.heading = e.required("deg", -kMaxAngle, kMaxAngle);
            x.tolerance = e.non_negative("tolerance", x.tolerance, kMaxAngle);
        } else if (x.type == "reached") {
            x.point = {e.coord("x"), e.coord("y")};
            x.radius = e.positive("radius", x.radius, kMaxCoord);
        } else if (x.type == "ball_taken") {
            x.min = opt_int("min");
        }
        // Limits a branch did not read are empty and pass, so one call serves all types.
        windows();
        w.expect.push_back(x);
    }
}

// The path of the value being parsed, as the messages name fields:
// "robot.rangers[1].address".
struct KeyFrame {
    bool object;
    // The keys met so far in this object; finding one again here is what reveals a duplicate.
    std::set<std::string> keys;
    std::string key;
    // In a list, the number of entries already finished, which is the index of the one being read.
    size_t index = 0;
};

std::string key_path(const std::vector<KeyFrame> &frames) {
    std::string p;
    for (const auto &f : frames) {
        // An object whose first key has not come yet adds nothing to the path. A full stack gives,
        // for example, "robot", ".rangers", "[1]", ".address".
        if (f.object && !f.key.empty())
            p += (p.empty() ? "" : ".") + f.key;
        else if (!f.object)
            p += "[" + std::to_string(f.index) + "]";
    }
    return p;
}

// JSON lets a key come twice in one object and keeps the last; in a world
// that is a mistake (one of the two was meant), so it is refused.
json parse_unique(const std::string &text) {
    std::vector<KeyFrame> frames;
    // Called by the JSON parser at each start, key, value and end, so `frames` holds the open
    // objects and lists with the innermost last.
    auto check = [&](int, json::parse_event_t ev, json &parsed) {
        switch (ev) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            frames.push_back(KeyFrame{ev == json::parse_event_t::object_start, {}, {}, 0});
            break;
        case json::parse_event_t::key: {
            KeyFrame &f = frames.back();
            f.key = parsed.get<std::string>();
            // The key is stored before this test, so that the path in the message ends with the
            // repeated key.
            if (!f.keys.insert(f.key).second)
                throw WorldError(key_path(frames), "given twice");
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            // The closed object or list is taken off first; the step below then counts it as one
            // finished entry of the list around it. In balls [{...}, {"x": 1, "x": 2}] the first
            // object moves the index to 1, and the message names "balls[1].x".
            frames.pop_back();
            [[fallthrough]];
        case json::parse_event_t::value:
            if (!frames.empty() && !frames.back().object)
                frames.back().index++;
            break;
        }
        // False would make the parser drop the value; the callback only watches, so everything is
        // kept.
        return true;
    };
    return json::parse(text, check);
}

} // namespace

// The words "realism" may take in a world file; preset_of has the figures for each.
const std::vector<std::string> realism_levels = {"none", "typical", "harsh"};
const std::vector<std::string> timing_settings = {"ROBOT_USS_WAIT_MS", "ROBOT_ARDUINO_WAIT_MS",
                                                  "ROBOT_CAMERA_DROP_FRAMES"};

void world_setting(World &w, const std::string &assignment) {
    // The first '=' separates, so the value may contain further ones: "A=B=C" gives the name A and
    // the value "B=C".
    size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        throw WorldError("--setting", "wants NAME=VALUE, not '" + assignment + "'");
    world_setting(w, assignment.substr(0, eq), assignment.substr(eq + 1),
                  "--setting " + assignment.substr(0, eq));
}

World world_parse(const std::string &text, const std::string &path, const std::string &realism) {
    json j;
    // Catches the JSON library's errors only. The WorldError for a repeated key is of another type
    // and passes through with its path intact.
    try {
        j = parse_unique(text);
    } catch (const json::exception &e) {
        // Also a number beyond what a double holds (1e999).
        throw WorldError("", std::string("not valid JSON: ") + e.what());
    }
    World w;
    w.path = path;
    {
        // The block ends o before the last check and the return, so unknown top-level fields are
        // reported there and not while the function returns. The tree j is declared outside and
        // outlives every Obj made from it.
        Obj o(j, "");
        w.name = o.str("name", path);
        w.seed = (unsigned)o.integer("seed", 1, 0, 2147483647);
        // Read even when the argument overrides it, so that a wrong word in the file is still
        // refused and the field counts as known.
        w.realism = o.choice("realism", "none", realism_levels);
        if (!realism.empty())
            w.realism = realism;
        // Has to follow the override and come before the robot, controller and peer, which take
        // their defaults from it.
        Preset pre = preset_of(w.realism);
        w.until = o.positive("until", w.until, kMaxTime);
        w.epoch = o.whole("epoch", w.epoch, 0, kMaxEpoch);
        load_field(o, w);
        load_obstacles(o, w);
        load_robot(o, w, pre);
        load_controller(o, w, pre.controller);
        load_peer(o, w, pre.peer);
        load_events(o, w);
        load_signals(o, w);
        load_settings(o, w);
        load_expectations(o, w);
    }
    // Needs both the field and the robot, so it comes last. Touching the edge is allowed: with
    // radius 12 in a field 400 wide, x may be 12 to 388. The message names robot.x for either
    // axis.
    if (w.start.x - w.radius < 0 || w.start.y - w.radius < 0 || w.start.x + w.radius > w.width ||
        w.start.y + w.radius > w.height)
        throw WorldError("robot.x", "the robot does not stand inside the field");
    return w;
}

// The path serves three purposes: it opens the file, is stored in the World, and is the world's
// name when the file gives none.
World world_load(const std::string &path, const std::string &realism) {
    std::ifstream in(path);
    if (!in)
        throw WorldError("", "cannot read the file");
    std::stringstream s;
    s << in.rdbuf();
    return world_parse(s.str(), path, realism);
}

} // namespace sim
