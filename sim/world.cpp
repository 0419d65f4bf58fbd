/*
 * Turns the JSON text of a world file into a World, or stops at the first error with a WorldError
 * that names the field by its path. world_load reads the file and hands the text to world_parse,
 * which passes one root Obj through the load_ functions. They fill the same World and fall back on
 * the values already in it when an optional field is absent. Their order matters: load_events
 * looks up the rangers that load_robot has stored. Nested objects get an Obj of their own, so the
 * check for unread fields runs as each one goes out of scope.
 */
#include "world.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

using nlohmann::json;

namespace sim {
namespace {

// One JSON object of the world file: typed reads with defaults, and a check
// at the end that it held no field the simulator does not know (a typo would
// otherwise pass silently).
class Obj {
  public:
    // The path is kept for messages and is empty for the root. The JSON is held by reference, so
    // it must outlive this object.
    Obj(const json &j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object())
            throw WorldError(path_, "expected an object");
    }
    // Runs the unknown-field check when the scope ends, after the loader has read what it wants.
    // noexcept(false) is needed because destructors are noexcept by default and the throw would
    // end the program. The same would happen if it threw while another exception unwinds the
    // stack, so the check is skipped then and the first error is the one reported.
    ~Obj() noexcept(false) {
        if (std::uncaught_exceptions() == 0)
            done();
    }
    // Does not mark the field as used: a field that is only tested for and never read still fails
    // in done().
    bool has(const std::string &key) const {
        return j_.contains(key);
    }
    // Builds the full path for messages: "fov" inside "robot.camera" gives "robot.camera.fov",
    // while at the root the key stands alone.
    std::string at(const std::string &key) const {
        return path_.empty() ? key : path_ + "." + key;
    }
    // The typed readers get their values through here, which is what makes a field count as known.
    // The key must exist, so callers test has() first.
    const json &raw(const std::string &key) {
        used_.insert(key);
        return j_.at(key);
    }
    double num(const std::string &key, double def) {
        if (!has(key))
            return def;
        const json &v = raw(key);
        if (!v.is_number())
            throw WorldError(at(key), "expected a number");
        double d = v.get<double>();
        if (!std::isfinite(d))
            throw WorldError(at(key), "expected a finite number");
        return d;
    }
    // The default passes through the same test as a value from the file. Written as !(d > 0) so
    // that a NaN would be refused too.
    double positive(const std::string &key, double def) {
        double d = num(key, def);
        if (!(d > 0))
            throw WorldError(at(key), "must be greater than 0");
        return d;
    }
    double non_negative(const std::string &key, double def) {
        double d = num(key, def);
        if (d < 0)
            throw WorldError(at(key), "must not be negative");
        return d;
    }
    // A number written as 5.0 is refused, since the parser stores it as floating point. The range
    // is tested on the long long, before narrowing to int could change the value. The default is
    // returned without a range test, so callers may pass one outside lo..hi and then report the
    // missing field themselves.
    int integer(const std::string &key, int def, int lo, int hi) {
        if (!has(key))
            return def;
        const json &v = raw(key);
        if (!v.is_number_integer())
            throw WorldError(at(key), "expected an integer");
        long long i = v.get<long long>();
        if (i < lo || i > hi)
            throw WorldError(at(key), "must lie between " + std::to_string(lo) + " and " +
                                          std::to_string(hi));
        return (int)i;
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
    // The default must be in the allowed list as well. Passing "" where the list lacks it
    // therefore makes the field mandatory; where the list holds "", the field is optional.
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
    // Has no default: a caller for whom the point is optional must test has() first.
    Vec2 point(const std::string &key) {
        if (!has(key))
            throw WorldError(at(key), "missing");
        const json &v = raw(key);
        if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
            throw WorldError(at(key), "expected [x, y]");
        return {v[0].get<double>(), v[1].get<double>()};
    }
    double required(const std::string &key) {
        if (!has(key))
            throw WorldError(at(key), "missing");
        return num(key, 0);
    }
    const json &list(const std::string &key) {
        // Static because a reference to it is returned. A missing list thus reads as an empty one
        // and the callers' loops do nothing.
        static const json empty = json::array();
        if (!has(key))
            return empty;
        const json &v = raw(key);
        if (!v.is_array())
            throw WorldError(at(key), "expected a list");
        return v;
    }
    // Compares the names in the object with those that raw() recorded. A "comment" that is not a
    // text counts as an unknown field.
    void done() const {
        // "comment" is free text in any object.
        for (auto it = j_.begin(); it != j_.end(); ++it)
            if (!used_.count(it.key()) && !(it.key() == "comment" && it.value().is_string()))
                throw WorldError(at(it.key()), "unknown field");
    }

  private:
    const json &j_;
    std::string path_;
    std::set<std::string> used_;
};

// Names a list entry for messages, counting from 0: the third wall is "walls[2]", and a fault in
// its end point is reported at "walls[2].to".
std::string item(const std::string &list, size_t i) {
    return list + "[" + std::to_string(i) + "]";
}

void load_field(Obj &o, World &w) {
    if (!o.has("field"))
        return;
    Obj f(o.raw("field"), "field");
    w.width = f.positive("width", w.width);
    w.height = f.positive("height", w.height);
    w.walled = f.boolean("walled", w.walled);
}

void load_obstacles(Obj &o, World &w) {
    const json &walls = o.list("walls");
    for (size_t i = 0; i < walls.size(); i++) {
        Obj e(walls[i], item("walls", i));
        Wall wall;
        wall.a = e.point("from");
        wall.b = e.point("to");
        wall.height = e.positive("height", wall.height);
        // Only exactly equal ends are refused, since they give the wall no direction; a very short
        // wall passes.
        if (wall.a.x == wall.b.x && wall.a.y == wall.b.y)
            throw WorldError(e.at("to"), "a wall needs two different ends");
        w.walls.push_back(wall);
    }
    const json &boxes = o.list("boxes");
    for (size_t i = 0; i < boxes.size(); i++) {
        Obj e(boxes[i], item("boxes", i));
        Box b;
        b.centre = {e.required("x"), e.required("y")};
        b.width = e.positive("width", b.width);
        b.depth = e.positive("depth", b.depth);
        b.height = e.positive("height", b.height);
        w.boxes.push_back(b);
    }
    const json &cards = o.list("cards");
    for (size_t i = 0; i < cards.size(); i++) {
        Obj e(cards[i], item("cards", i));
        Card c;
        c.centre = {e.required("x"), e.required("y")};
        c.facing = e.num("facing", c.facing);
        c.digit = e.integer("digit", c.digit, -1, 9);
        c.width = e.positive("width", c.width);
        c.height = e.positive("height", c.height);
        c.elevation = e.non_negative("elevation", c.elevation);
        c.digit_height = e.positive("digit_height", c.digit_height);
        // Read after digit_height because the default width follows from it: a digit 16 high
        // becomes 16 * 0.5625 = 9 wide.
        c.digit_width = e.positive("digit_width", c.digit_height * 0.5625);
        // Defaults are tested here too, so a card made small in the file may also need a smaller
        // digit_height. A digit exactly as large as its card fits.
        if (c.digit_height > c.height || c.digit_width > c.width)
            throw WorldError(e.at("digit_height"), "the digit does not fit on its card");
        w.cards.push_back(c);
    }
    const json &balls = o.list("balls");
    for (size_t i = 0; i < balls.size(); i++) {
        Obj e(balls[i], item("balls", i));
        Ball b;
        b.centre = {e.required("x"), e.required("y")};
        b.radius = e.positive("radius", b.radius);
        w.balls.push_back(b);
    }
    const json &cones = o.list("cones");
    for (size_t i = 0; i < cones.size(); i++) {
        Obj e(cones[i], item("cones", i));
        Cone c;
        c.centre = {e.required("x"), e.required("y")};
        c.radius = e.positive("radius", c.radius);
        c.height = e.positive("height", c.height);
        w.cones.push_back(c);
    }
}

// Used when the robot has no "rangers" field. The values go in by position and skip the checks of
// load_rangers, so addresses must be kept distinct and within 3..119 by hand.
std::vector<Ranger> default_rangers() {
    return {
        {"left", 112, {12, 6}, 10, 15, 600, 7, "none"},
        {"right", 113, {12, -6}, -10, 15, 600, 7, "none"},
        {"back", 114, {-12, 5}, 180, 15, 600, 7, "none"},
        {"back2", 115, {-12, -5}, 180, 15, 600, 7, "none"},
    };
}

// Shared by load_rangers and load_events, so an event can set the same faults that a ranger can
// start with.
const std::vector<std::string> ranger_faults = {"none", "identity", "no_echo", "absent"};

// Called only when the field exists. An empty list therefore gives a robot without rangers, not
// the default four.
void load_rangers(Obj &r, World &w) {
    const json &list = r.list("rangers");
    for (size_t i = 0; i < list.size(); i++) {
        Obj e(list[i], r.at(item("rangers", i)));
        Ranger g;
        g.name = e.str("name", "ranger" + std::to_string(i));
        // The default 0 lies outside 3..119 but is never kept, because the test below refuses an
        // entry without an address.
        g.address = e.integer("address", 0, 3, 119);
        if (!e.has("address"))
            throw WorldError(e.at("address"), "missing");
        g.mount = e.point("mount");
        g.dir = e.num("dir", 0);
        g.beam = e.non_negative("beam", g.beam);
        g.range = e.positive("range", g.range);
        g.rays = e.integer("rays", g.rays, 1, 64);
        g.fault = e.choice("fault", "none", ranger_faults);
        // Compares with the entries stored so far, so of two rangers at 112 the second is the one
        // reported. Events pick a ranger by address, which needs it to be unique.
        for (const auto &other : w.rangers)
            if (other.address == g.address)
                throw WorldError(e.at("address"), "two rangers at one address");
        w.rangers.push_back(g);
    }
}

void load_robot(Obj &o, World &w) {
    if (!o.has("robot"))
        throw WorldError("robot", "missing");
    Obj r(o.raw("robot"), "robot");
    w.start = {r.required("x"), r.required("y")};
    w.heading = r.num("heading", 0);
    w.radius = r.positive("radius", w.radius);
    if (r.has("rangers"))
        load_rangers(r, w);
    else
        w.rangers = default_rangers();
    if (r.has("camera")) {
        Obj c(r.raw("camera"), "robot.camera");
        // Giving a camera object, even an empty one, switches the camera on unless it says
        // "present": false.
        w.camera.present = c.boolean("present", true);
        if (c.has("mount"))
            w.camera.mount = c.point("mount");
        w.camera.height = c.positive("height", w.camera.height);
        w.camera.pitch = c.num("pitch", w.camera.pitch);
        w.camera.fov = c.positive("fov", w.camera.fov);
        if (w.camera.fov >= 170)
            throw WorldError(c.at("fov"), "must be less than 170");
        w.camera.width = c.integer("width", w.camera.width, 16, 4096);
        w.camera.height_px = c.integer("height_px", w.camera.height_px, 16, 4096);
    }
    if (r.has("intake")) {
        Obj in(r.raw("intake"), "robot.intake");
        if (in.has("mount"))
            w.intake.mount = in.point("mount");
        w.intake.radius = in.positive("radius", w.intake.radius);
        w.intake.ball = in.boolean("ball", false);
        w.intake.pin = in.integer("pin", w.intake.pin, 0, 63);
    }
    if (r.has("switches")) {
        // Read without an Obj because the names are pin numbers, not a fixed set of fields. For
        // the same reason a "comment" is refused in this object.
        const json &s = r.raw("switches");
        if (!s.is_object())
            throw WorldError("robot.switches", "expected an object of pin: level");
        for (auto it = s.begin(); it != s.end(); ++it) {
            std::string field = "robot.switches." + it.key();
            char *end = nullptr;
            long pin = strtol(it.key().c_str(), &end, 10);
            // The whole name must be a number: "17" passes, while "17x" leaves end at the x. An
            // empty name needs its own test, as strtol then returns 0 with end already at the
            // terminator. A number too large for long is clamped by strtol and fails the upper
            // limit.
            if (it.key().empty() || *end != '\0' || pin < 0 || pin > 63)
                throw WorldError(field, "a pin number 0..63 is needed as the name");
            if (!it.value().is_number_integer() ||
                (it.value().get<int>() != 0 && it.value().get<int>() != 1))
                throw WorldError(field, "expected the level 0 or 1");
            w.switches[(int)pin] = it.value().get<int>();
        }
    }
    // With false, Model::gpio_setup() returns -1.
    w.gpio_ok = r.boolean("gpio", true);
}

void load_controller(Obj &o, World &w) {
    if (!o.has("controller"))
        return;
    Obj c(o.raw("controller"), "controller");
    // A reference, so each read below writes straight into the World and uses the value already
    // there as its default.
    Controller &k = w.controller;
    k.cm_per_s = c.positive("cm_per_s", k.cm_per_s);
    k.deg_per_s = c.positive("deg_per_s", k.deg_per_s);
    k.answer_ms = c.non_negative("answer_ms", k.answer_ms);
    k.battery = c.non_negative("battery", k.battery);
    if (k.battery > 327)
        throw WorldError(c.at("battery"), "must fit the answer's 16 bits (at most 327 V)");
    k.drain_moving = c.non_negative("drain_moving", k.drain_moving);
    k.drain_idle = c.non_negative("drain_idle", k.drain_idle);
    k.device = c.str("device", k.device);
    k.baud = c.integer("baud", k.baud, 1, 4000000);
}

void load_peer(Obj &o, World &w) {
    if (!o.has("peer"))
        return;
    Obj p(o.raw("peer"), "peer");
    Peer &k = w.peer;
    // The object's existence alone turns the peer on; every field in it has a default.
    k.present = true;
    k.address = p.str("address", k.address);
    struct in_addr parsed;
    // inet_pton serves only as a syntax check: the parsed form is dropped and the text is kept. A
    // host name such as localhost is refused.
    if (inet_pton(AF_INET, k.address.c_str(), &parsed) != 1)
        throw WorldError(p.at("address"), "expected an IPv4 address such as 127.0.0.1");
    k.port = p.integer("port", k.port, 1, 65535);
    k.connect_at = p.non_negative("connect_at", k.connect_at);
    k.period = p.positive("period", k.period);
    if (k.period < 0.001)
        throw WorldError(p.at("period"), "must be at least 0.001 s");
    k.fov = p.positive("fov", k.fov);
    k.range = p.positive("range", k.range);
    // Read only when given, so that an absent hangup_at stays distinct from one at time 0.
    if (p.has("hangup_at"))
        k.hangup_at = p.non_negative("hangup_at", 0);
    const json &script = p.list("script");
    double last = 0;
    for (size_t i = 0; i < script.size(); i++) {
        Obj e(script[i], item("peer.script", i));
        PeerSend s;
        s.at = e.non_negative("at", 0);
        if (!e.has("at"))
            throw WorldError(e.at("at"), "missing");
        s.hangup = e.boolean("hangup", false);
        s.bytes = e.str("send", "");
        // True for both wrong cases: a hangup with a text (true == true) and neither of them
        // (false == false). An empty "send" counts as no text.
        if (s.hangup == !s.bytes.empty())
            throw WorldError(e.at("send"), "each entry either sends a text or hangs up");
        // Equal times are allowed and keep their order in the file: 1, 1, 2 passes, while 1, 2,
        // 1.5 fails at the third entry.
        if (s.at < last)
            throw WorldError(e.at("at"), "the script must be in time order");
        last = s.at;
        k.script.push_back(s);
    }
}

// Must run after load_robot, because ranger events are checked against w.rangers. Unlike the
// peer's script, the events need not be in time order here.
void load_events(Obj &o, World &w) {
    const json &events = o.list("events");
    for (size_t i = 0; i < events.size(); i++) {
        Obj e(events[i], item("events", i));
        Event v;
        if (!e.has("at"))
            throw WorldError(e.at("at"), "missing");
        v.at = e.non_negative("at", 0);
        v.what = e.choice("what", "",
                          {"ball_out", "battery", "ranger", "serial", "peer_hangup", "switch"});
        // Each kind reads only its own fields, so "volts" in a switch event ends as an unknown
        // field. ball_out and peer_hangup have no branch and take nothing beyond "at" and "what".
        if (v.what == "battery") {
            v.volts = e.non_negative("volts", 0);
            if (!e.has("volts"))
                throw WorldError(e.at("volts"), "missing");
        } else if (v.what == "ranger") {
            v.address = e.integer("address", 0, 3, 119);
            v.fault = e.choice("fault", "none", ranger_faults);
            bool known = false;
            for (const auto &g : w.rangers)
                known = known || g.address == v.address;
            if (!known)
                throw WorldError(e.at("address"), "no ranger at that address");
        } else if (v.what == "serial") {
            // A serial event without "line" means silent; "normal" has to be written out.
            v.silent = e.choice("line", "silent", {"silent", "normal"}) == "silent";
        } else if (v.what == "switch") {
            v.pin = e.integer("pin", 0, 0, 63);
            v.level = e.integer("level", 0, 0, 1);
            if (!e.has("pin"))
                throw WorldError(e.at("pin"), "missing");
        }
        w.events.push_back(v);
    }
}

const std::vector<std::string> expectation_types = {
    "exit",    "printed",           "commands",   "no_collision",  "heading",
    "reached", "stopped_by_signal", "ball_taken", "peer_connected"};

// Fields are read by type, so one that belongs to another type is refused as unknown. Types
// without a branch, such as no_collision, accept no further fields.
void load_expectations(Obj &o, World &w) {
    const json &list = o.list("expect");
    for (size_t i = 0; i < list.size(); i++) {
        Obj e(list[i], item("expect", i));
        Expectation x;
        x.where = item("expect", i);
        x.type = e.choice("type", "", expectation_types);
        // Keeps an absent field apart from a 0: "count": 0 is a stated number, while no count
        // gives nullopt.
        auto opt_int = [&](const char *key) -> std::optional<int> {
            if (!e.has(key))
                return std::nullopt;
            return e.integer(key, 0, -1000000, 1000000);
        };
        auto opt_num = [&](const char *key) -> std::optional<double> {
            if (!e.has(key))
                return std::nullopt;
            return e.num(key, 0);
        };
        if (x.type == "exit") {
            x.status = opt_int("status");
            x.signal = e.choice("signal", "", {"", "SIGTERM", "SIGINT", "SIGHUP", "SIGKILL"});
            // Either one is enough, and both may be given.
            if (!x.status && x.signal.empty())
                throw WorldError(e.at("status"), "an exit expectation needs status or signal");
        } else if (x.type == "printed") {
            x.text = e.str("line", "");
            // Tests for the field and not for its text, so an empty line can be expected.
            if (!e.has("line"))
                throw WorldError(e.at("line"), "missing");
            x.count = opt_int("count");
            x.min = opt_int("min");
            x.max = opt_int("max");
        } else if (x.type == "commands") {
            x.command = e.choice("command", "", {"stop", "straight", "rotate", "mode3", "mode4"});
            x.count = opt_int("count");
            x.min = opt_int("min");
            x.max = opt_int("max");
            x.abs_min = opt_num("value2_abs_min");
            x.abs_max = opt_num("value2_abs_max");
            x.before = opt_num("before");
            x.after = opt_num("after");
        } else if (x.type == "heading") {
            x.heading = e.required("deg");
            x.tolerance = e.non_negative("tolerance", x.tolerance);
        } else if (x.type == "reached") {
            x.point = {e.required("x"), e.required("y")};
            x.radius = e.positive("radius", x.radius);
        } else if (x.type == "ball_taken") {
            x.min = opt_int("min");
        }
        w.expect.push_back(x);
    }
}

} // namespace

// The path does not open anything here; it is stored in the World and serves as its name when the
// text gives none.
World world_parse(const std::string &text, const std::string &path) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error &e) {
        throw WorldError("", std::string("not valid JSON: ") + e.what());
    }
    World w;
    w.path = path;
    {
        // The inner block ends the root Obj, and with it the check for unknown top-level fields,
        // before the World is tested as a whole and returned. The parsed JSON is declared outside,
        // so it outlives the references into it.
        Obj o(j, "");
        w.name = o.str("name", path);
        w.seed = (unsigned)o.integer("seed", 1, 0, 2147483647);
        w.until = o.positive("until", w.until);
        if (w.until > 1e7)
            throw WorldError("until", "must be at most 10000000 s");
        if (o.has("epoch")) {
            // Read by hand because integer() is limited to the range of int, while the epoch is
            // kept as a long long.
            const json &v = o.raw("epoch");
            if (!v.is_number_integer() || v.get<long long>() < 0)
                throw WorldError("epoch", "expected a whole number of seconds");
            w.epoch = v.get<long long>();
        }
        load_field(o, w);
        load_obstacles(o, w);
        load_robot(o, w);
        load_controller(o, w);
        load_peer(o, w);
        load_events(o, w);
        load_expectations(o, w);
    }
    // Waits until the field's size and the robot's radius are both known. The whole circle must
    // fit: with radius 15, x = 10 reaches to -5 and is refused, while x = 15 just touches the edge
    // and passes. This holds for a field without walls too.
    if (w.start.x - w.radius < 0 || w.start.y - w.radius < 0 || w.start.x + w.radius > w.width ||
        w.start.y + w.radius > w.height)
        throw WorldError("robot.x", "the robot does not stand inside the field");
    return w;
}

// Reads the whole file into memory before parsing. The error for an unreadable file has an empty
// path, since it concerns no field.
World world_load(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw WorldError("", "cannot read the file");
    std::stringstream s;
    s << in.rdbuf();
    return world_parse(s.str(), path);
}

} // namespace sim
