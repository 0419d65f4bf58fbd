/*
 * Turns a finished run into timed JSON messages and hands them to McapWriter. The first helpers
 * build the JSON Schemas, and the next ones build messages of the same shape, converting
 * centimetres to metres and degrees to quaternions. Clock places the run's microseconds on an
 * absolute time line. mcap_log_write() registers the schemas, channels and metadata first, then
 * collects messages from the path, the trace and the camera shots, sorts them by time and writes
 * them. The topic names tie the parts together: mcap_log_topic() must return only names that have
 * a channel.
 */
#include "mcap_log.h"
#include "geometry.h"
#include "mcap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

using json = nlohmann::json;

// Schemas in JSON Schema; the foxglove.* names are the ones the viewers
// know and draw.
json obj(json props) {
    json s = {{"type", "object"}, {"properties", props}};
    return s;
}
const json kNum = {{"type", "number"}};
const json kInt = {{"type", "integer"}};
const json kStr = {{"type", "string"}};
const json kBool = {{"type", "boolean"}};
// In a nested brace list, pairs that all begin with a string become a JSON object, so this gives
// an object with two keys and not an array of arrays.
json arr(const json &items) {
    return {{"type", "array"}, {"items", items}};
}
json time_schema() {
    return obj({{"sec", kInt}, {"nsec", kInt}});
}
json vec3() {
    return obj({{"x", kNum}, {"y", kNum}, {"z", kNum}});
}
json pose_schema() {
    return obj({{"position", vec3()},
                {"orientation", obj({{"x", kNum}, {"y", kNum}, {"z", kNum}, {"w", kNum}})}});
}
json colour_schema() {
    return obj({{"r", kNum}, {"g", kNum}, {"b", kNum}, {"a", kNum}});
}

// Mirrors what entity(), box() and the two scene builders emit, so a field added there belongs
// here too. Triangles and models are sent as empty arrays, so their items are not described.
json scene_schema() {
    json shape = obj({{"pose", pose_schema()}, {"size", vec3()}, {"color", colour_schema()}});
    // A cylinder is a cube or sphere shape with two end scales added; copying keeps the shared
    // fields the same.
    json cylinder = shape;
    cylinder["properties"]["bottom_scale"] = kNum;
    cylinder["properties"]["top_scale"] = kNum;
    json arrow = obj({{"pose", pose_schema()},
                      {"shaft_length", kNum},
                      {"shaft_diameter", kNum},
                      {"head_length", kNum},
                      {"head_diameter", kNum},
                      {"color", colour_schema()}});
    json line = obj({{"type", kInt},
                     {"pose", pose_schema()},
                     {"thickness", kNum},
                     {"scale_invariant", kBool},
                     {"points", arr(vec3())},
                     {"color", colour_schema()},
                     {"colors", arr(colour_schema())},
                     {"indices", arr(kInt)}});
    json text = obj({{"pose", pose_schema()},
                     {"billboard", kBool},
                     {"font_size", kNum},
                     {"scale_invariant", kBool},
                     {"color", colour_schema()},
                     {"text", kStr}});
    json entity = obj({{"timestamp", time_schema()},
                       {"frame_id", kStr},
                       {"id", kStr},
                       {"lifetime", time_schema()},
                       {"frame_locked", kBool},
                       {"metadata", arr(obj({{"key", kStr}, {"value", kStr}}))},
                       {"arrows", arr(arrow)},
                       {"cubes", arr(shape)},
                       {"spheres", arr(shape)},
                       {"cylinders", arr(cylinder)},
                       {"lines", arr(line)},
                       {"triangles", arr(obj({}))},
                       {"texts", arr(text)},
                       {"models", arr(obj({}))}});
    json deletion = obj({{"timestamp", time_schema()}, {"type", kInt}, {"id", kStr}});
    return obj({{"deletions", arr(deletion)}, {"entities", arr(entity)}});
}

json image_schema() {
    return obj({{"timestamp", time_schema()},
                {"frame_id", kStr},
                {"data", {{"type", "string"}, {"contentEncoding", "base64"}}},
                {"format", kStr}});
}

json log_schema() {
    return obj({{"timestamp", time_schema()},
                {"level", kInt},
                {"message", kStr},
                {"name", kStr},
                {"file", kStr},
                {"line", kInt}});
}

json pose_in_frame_schema() {
    return obj({{"timestamp", time_schema()}, {"frame_id", kStr}, {"pose", pose_schema()}});
}

// Our own records: the trace record's fields with a viewer's timestamp.
json record_schema(json props) {
    props["timestamp"] = time_schema();
    props["t"] = kNum;
    props["ev"] = kStr;
    return obj(props);
}

// With base_ns at 5 s, a t_us of 1500000 gives 6500000000 ns, which stamp() splits into sec 6 and
// nsec 500000000. The writer's log time comes from ns() and the JSON timestamp from stamp(), so
// the two agree.
struct Clock {
    uint64_t base_ns;
    uint64_t ns(int64_t t_us) const {
        return base_ns + (uint64_t)t_us * 1000;
    }
    json stamp(int64_t t_us) const {
        uint64_t n = ns(t_us);
        return {{"sec", n / 1000000000}, {"nsec", n % 1000000000}};
    }
};

// The simulator works in centimetres and the viewers in metres: 250 becomes 2.5. Also used for
// sizes, which have the same x, y, z form.
json position(double x_cm, double y_cm, double z_cm) {
    return {{"x", x_cm / 100}, {"y", y_cm / 100}, {"z", z_cm / 100}};
}
// A turn about the vertical axis as a quaternion, which takes half the angle: 90 degrees gives z
// and w of about 0.707 each, and 0 degrees gives z 0 and w 1.
json pose(double x_cm, double y_cm, double z_cm, double deg) {
    double a = deg2rad(deg) / 2;
    return {{"position", position(x_cm, y_cm, z_cm)},
            {"orientation", {{"x", 0}, {"y", 0}, {"z", std::sin(a)}, {"w", std::cos(a)}}}};
}
json colour(double r, double g, double b, double a = 1) {
    return {{"r", r}, {"g", g}, {"b", b}, {"a", a}};
}
// x, y, z is the centre of the box and not a corner, so something standing on the floor needs z at
// half its height. All lengths are in centimetres.
json box(double x, double y, double z, double deg, double sx, double sy, double sz, json c) {
    return {{"pose", pose(x, y, z, deg)}, {"size", position(sx, sy, sz)}, {"color", c}};
}

// An empty frame for a scene entity, with each primitive list present so that callers can
// push_back into it. A viewer replaces an entity when a new one arrives with the same id, and a
// zero lifetime keeps it until then. So each "robot" scene takes the place of the last, while
// "field" stays.
json entity(const Clock &clock, int64_t t_us, const std::string &id) {
    return {{"timestamp", clock.stamp(t_us)},
            {"frame_id", "field"},
            {"id", id},
            {"lifetime", {{"sec", 0}, {"nsec", 0}}},
            {"frame_locked", false},
            {"metadata", json::array()},
            {"arrows", json::array()},
            {"cubes", json::array()},
            {"spheres", json::array()},
            {"cylinders", json::array()},
            {"lines", json::array()},
            {"triangles", json::array()},
            {"texts", json::array()},
            {"models", json::array()}};
}

// Turned to the viewer and kept at the same size on screen at any zoom, so the font size is not a
// length on the field.
json text(double x, double y, double z, const std::string &s) {
    return {{"pose", pose(x, y, z, 0)},
            {"billboard", true},
            {"font_size", 14},
            {"scale_invariant", true},
            {"color", colour(0.1, 0.1, 0.1)},
            {"text", s}};
}

// The field as it stands at the start, with the whole path on the floor.
json field_scene(const RunRecord &r, const Clock &clock) {
    const World &w = *r.world;
    // Time 0 is the start of the run, and the balls below come from the world and not from any
    // later state.
    json e = entity(clock, 0, "field");
    // The floor is 1 cm thick and centred at -0.5, which puts its top exactly at z 0.
    e["cubes"].push_back(
        box(w.width / 2, w.height / 2, -0.5, 0, w.width, w.height, 1, colour(0.88, 0.88, 0.88)));
    // Each segment becomes a box 2 cm thick, centred on its midpoint and turned along its
    // direction. From (0, 0) to (30, 40) that is a length of 50 at (15, 20), turned by about 53
    // degrees.
    for (const auto &s : obstacles_of(w).segments) {
        double len = distance(s.a, s.b);
        double deg = rad2deg(std::atan2(s.b.y - s.a.y, s.b.x - s.a.x));
        e["cubes"].push_back(box((s.a.x + s.b.x) / 2, (s.a.y + s.b.y) / 2, s.height / 2, deg, len,
                                 2, s.height, colour(0.35, 0.35, 0.35)));
    }
    for (const auto &c : w.cones)
        e["cylinders"].push_back({{"pose", pose(c.centre.x, c.centre.y, c.height / 2, 0)},
                                  {"size", position(2 * c.radius, 2 * c.radius, c.height)},
                                  {"bottom_scale", 1},
                                  {"top_scale", 0.1},
                                  {"color", colour(0.95, 0.45, 0.1)}});
    for (const auto &c : w.cards) {
        // The elevation is the card's lower edge, so the centre lies half a height above it. The
        // box is 1 cm thin along the facing direction and as wide as the card across it.
        double z = c.elevation + c.height / 2;
        e["cubes"].push_back(box(c.centre.x, c.centre.y, z, c.facing, 1, c.width, c.height,
                                 colour(0.97, 0.97, 0.97)));
        e["texts"].push_back(text(c.centre.x, c.centre.y, c.elevation + c.height + 8,
                                  c.digit >= 0 ? "card " + std::to_string(c.digit) : "blank card"));
    }
    for (const auto &b : w.balls)
        e["spheres"].push_back(box(b.centre.x, b.centre.y, b.radius, 0, 2 * b.radius, 2 * b.radius,
                                   2 * b.radius, colour(1, 0.55, 0)));
    // Raised half a centimetre so that the line is not level with the floor's top face.
    json points = json::array();
    for (const auto &p : r.path)
        points.push_back(position(p.x, p.y, 0.5));
    e["lines"].push_back({{"type", 0},
                          {"pose", pose(0, 0, 0, 0)},
                          {"thickness", 0.01},
                          {"scale_invariant", false},
                          {"points", points},
                          {"color", colour(0.12, 0.47, 0.78)},
                          {"colors", json::array()},
                          {"indices", json::array()}});
    return {{"deletions", json::array()}, {"entities", {e}}};
}

// One scene for each path point, stamped with that point's time. The body reaches from the floor
// to 10 cm, and the arrow lies at 11 cm so that the body does not hide it.
json robot_scene(const RunRecord &r, const Clock &clock, const RunPose &p) {
    const World &w = *r.world;
    json e = entity(clock, p.t_us, "robot");
    json body = colour(0.2, 0.4, 0.85, 0.8);
    if (w.footprint.rect) {
        // The pose is the point between the wheels, `axle` ahead of the centre.
        double c = std::cos(deg2rad(p.h)), s = std::sin(deg2rad(p.h));
        const Footprint &f = w.footprint;
        // Steps back from the pose to the centre of the rectangle. At (100, 50) with heading 90
        // and axle 4, c is 0 and s is 1, so the centre is (100, 46).
        e["cubes"].push_back(
            box(p.x - c * f.axle, p.y - s * f.axle, 5, p.h, f.length, f.width, 10, body));
    } else {
        e["cylinders"].push_back({{"pose", pose(p.x, p.y, 5, p.h)},
                                  {"size", position(2 * w.radius, 2 * w.radius, 10)},
                                  {"bottom_scale", 1},
                                  {"top_scale", 1},
                                  {"color", body}});
    }
    e["arrows"].push_back({{"pose", pose(p.x, p.y, 11, p.h)},
                           {"shaft_length", w.radius * 1.2 / 100},
                           {"shaft_diameter", 0.02},
                           {"head_length", 0.06},
                           {"head_diameter", 0.05},
                           {"color", colour(0.85, 0.1, 0.1)}});
    return {{"deletions", json::array()}, {"entities", {e}}};
}

// ok tells whether the file could be opened. Copying through rdbuf() leaves the state of in alone,
// so an empty file gives an empty string with ok true.
std::string read_file(const std::string &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    ok = (bool)in;
    return s.str();
}

// Three bytes make four characters of six bits each, and a short end is padded with '=': "Man"
// gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64(const std::string &in) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter: a plain char of 0x80 or more can be negative, and its sign bits would
        // push the table index out of range.
        uint32_t v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        o += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
    }
    if (i + 1 == in.size()) {
        uint32_t v = (unsigned char)in[i] << 16;
        o += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        uint32_t v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        o += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
    }
    return o;
}

// Bytes that are not valid UTF-8, such as a program may print, become replacement characters; the
// default handler would throw and lose the log.
std::string dump(const json &j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// An unknown kind of record falls through to /sim/events, so the result is never null. A new name
// returned here also needs a channel in mcap_log_write(), or the lookup there throws.
const char *mcap_log_topic(const std::string &ev) {
    if (ev == "out" || ev == "err")
        return "/log";
    if (ev == "frame")
        return "/link/to_controller";
    if (ev == "answer")
        return "/link/from_controller";
    if (ev == "ranger")
        return "/rangers";
    if (ev == "switch")
        return "/switches";
    if (ev == "peer")
        return "/peer";
    return "/sim/events";
}

bool mcap_log_write(const RunRecord &r, const std::string &path, std::string &why) {
    const World &w = *r.world;
    // The seed is added as whole seconds, so runs that differ only in seed get different absolute
    // times: seed 7 starts 7 s after the epoch value. The metadata carries the same sum as
    // time_base_s, which lets a reader get back to run time.
    Clock clock{(uint64_t)(w.epoch + w.seed) * 1000000000ull};
    McapWriter m;
    if (!m.open(path, "robot-sim")) {
        why = strerror(errno);
        return false;
    }
    auto schema = [&](const char *name, const json &s) {
        return m.add_schema(name, "jsonschema", s.dump());
    };
    uint16_t scene = schema("foxglove.SceneUpdate", scene_schema());
    uint16_t image = schema("foxglove.CompressedImage", image_schema());
    uint16_t log = schema("foxglove.Log", log_schema());
    uint16_t pose_s = schema("foxglove.PoseInFrame", pose_in_frame_schema());
    // Channel id by topic name, filled by the lambda below and read when messages are collected.
    std::map<std::string, uint16_t> topic;
    auto channel = [&](uint16_t s, const std::string &name) {
        topic[name] = m.add_channel(s, name, "json");
    };
    channel(scene, "/field");
    channel(scene, "/robot");
    channel(pose_s, "/robot/pose");
    channel(log, "/log");
    channel(
        schema("robot.LinkFrame",
               record_schema(
                   {{"cmd", kStr}, {"code", kInt}, {"v1", kInt}, {"v2", kInt}, {"meaning", kStr}})),
        "/link/to_controller");
    channel(
        schema("robot.LinkAnswer",
               record_schema(
                   {{"to", kStr}, {"code", kInt}, {"v1", kInt}, {"v2", kInt}, {"meaning", kStr}})),
        "/link/from_controller");
    channel(schema("robot.RangerReading",
                   record_schema({{"address", kInt}, {"name", kStr}, {"raw", kInt}, {"cm", kNum}})),
            "/rangers");
    channel(schema("robot.SwitchRead", record_schema({{"pin", kInt}, {"level", kInt}})),
            "/switches");
    channel(schema("robot.PeerMessage",
                   record_schema({{"connect", kStr}, {"send", kStr}, {"close", kStr}})),
            "/peer");
    channel(schema("robot.SimRecord", record_schema({})), "/sim/events");
    // The image topics exist only if the run took shots, so other logs do not list empty ones.
    if (!r.shots.empty())
        channel(image, "/camera/image");
    // Shots can share stage names, and the check gives each name one channel however often it
    // occurs.
    for (const auto &s : r.shots)
        for (const auto &st : s.stages)
            if (!topic.count("/vision/" + st.first))
                channel(image, "/vision/" + st.first);

    std::map<std::string, std::string> meta = {{"world", w.name},
                                               {"world_file", r.world_file},
                                               {"seed", std::to_string(w.seed)},
                                               {"ended", r.ended},
                                               {"robot_sim_status", std::to_string(r.sim_status)},
                                               {"time_base_s", std::to_string(w.epoch + w.seed)}};
    std::string program;
    // Joined with single spaces and no quoting, so an argument that contains a space cannot be
    // told from two.
    for (const auto &a : r.argv)
        program += (program.empty() ? "" : " ") + a;
    meta["program"] = program;
    m.add_metadata("run", meta);

    // Messages wait here because they are gathered by source (path, trace, shots) and not by time,
    // while the writer keeps the order it is given.
    struct Out {
        uint16_t channel;
        uint64_t time;
        std::string data;
    };
    std::vector<Out> out;
    // at() throws for a topic without a channel instead of making up an id of 0.
    auto message = [&](const std::string &name, uint64_t time, const json &j) {
        out.push_back({topic.at(name), time, dump(j)});
    };
    // Collected first and sent once, as the field entity does not change.
    message("/field", clock.ns(0), field_scene(r, clock));
    for (const auto &p : r.path) {
        message("/robot", clock.ns(p.t_us), robot_scene(r, clock, p));
        json pf = {{"timestamp", clock.stamp(p.t_us)},
                   {"frame_id", "field"},
                   {"pose", pose(p.x, p.y, 0, p.h)}};
        message("/robot/pose", clock.ns(p.t_us), pf);
    }
    std::map<int, std::string> ranger_names;
    for (const auto &g : w.rangers)
        ranger_names[g.address] = g.name;
    for (const auto &j : r.trace) {
        int64_t t = run_t_us(j);
        const std::string &ev = run_ev(j);
        std::string name = mcap_log_topic(ev);
        json msg;
        // Program output is rebuilt in the fields of the log schema. Other records keep their own
        // fields and gain a timestamp, and some a meaning or a name.
        if (name == "/log") {
            msg = {{"timestamp", clock.stamp(t)},
                   {"level", ev == "err" ? 3 : 2},
                   {"message", run_text(j, "text")},
                   {"name", r.argv.empty() ? "program" : r.argv[0]},
                   {"file", ev == "err" ? "stderr" : "stdout"},
                   {"line", 0}};
        } else {
            // A copy, so the additions below do not reach the run's trace.
            msg = j;
            msg["timestamp"] = clock.stamp(t);
            if (ev == "frame" || ev == "answer")
                msg["meaning"] = run_link_meaning(j);
            if (ev == "ranger")
                msg["name"] = ranger_names[run_int(j, "address")];
        }
        message(name, clock.ns(t), msg);
    }
    for (const auto &s : r.shots) {
        bool ok = false;
        std::string png = read_file(r.out + "/" + s.file, ok);
        // An image that cannot be opened is left out without failing the log. The stages are tried
        // on their own, whether or not the camera image was found.
        if (ok)
            message("/camera/image", clock.ns(s.t_us),
                    {{"timestamp", clock.stamp(s.t_us)},
                     {"frame_id", "camera"},
                     {"data", base64(png)},
                     {"format", "png"}});
        for (const auto &st : s.stages) {
            std::string jpg = read_file(r.out + "/" + st.second, ok);
            if (ok)
                message("/vision/" + st.first, clock.ns(s.t_us),
                        {{"timestamp", clock.stamp(s.t_us)},
                         {"frame_id", "camera"},
                         {"data", base64(jpg)},
                         {"format", "jpeg"}});
        }
    }
    // In time order, so that a reader going front to back sees the run as
    // it happened.
    std::stable_sort(out.begin(), out.end(),
                     [](const Out &a, const Out &b) { return a.time < b.time; });
    // The sort is stable, so messages with equal times keep the order of collection: the field
    // comes before a robot pose at time 0. Sequence numbers are given out here and so follow the
    // sorted order.
    for (const auto &o : out)
        m.message(o.channel, o.time, o.data);
    // message() returns nothing, so a write that failed at any point shows up only in this result.
    if (!m.close()) {
        why = strerror(errno);
        return false;
    }
    return true;
}

} // namespace sim
