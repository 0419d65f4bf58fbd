#include "render.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace sim {

namespace {

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator*(double k, V3 a) {
    return {k * a.x, k * a.y, k * a.z};
}

const cv::Vec3b kFloor(90, 90, 90);
const cv::Vec3b kSky(205, 205, 205);
const cv::Vec3b kBall(0, 140, 255);
const cv::Vec3b kCone(40, 60, 230);

// Bars of the seven-segment digits: top, upper right, lower right, bottom,
// lower left, upper left, middle.
const unsigned char kBars[10] = {
    0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F,
};

// Whether the digit's ink covers (u, v) of its cell, u left to right and v
// top to bottom, both 0..1. Bars join so that each digit is one blob.
bool digit_ink(int digit, double u, double v) {
    if (digit < 0 || digit > 9 || u < 0 || u >= 1 || v < 0 || v >= 1)
        return false;
    const double tw = 0.2, th = 0.12; // bar widths, of the cell's width and height
    // A 1 is one solid bar, wide enough that the detector's size window
    // (at least two thirds of the expected digit width) lets it through.
    if (digit == 1)
        return u >= 0.125 && u < 0.875;
    unsigned bars = kBars[digit];
    bool left = u < tw, right = u >= 1 - tw;
    bool upper = v < 0.5 + th / 2, lower = v >= 0.5 - th / 2;
    if ((bars & 0x01) && v < th)
        return true;
    if ((bars & 0x02) && right && upper)
        return true;
    if ((bars & 0x04) && right && lower)
        return true;
    if ((bars & 0x08) && v >= 1 - th)
        return true;
    if ((bars & 0x10) && left && lower)
        return true;
    if ((bars & 0x20) && left && upper)
        return true;
    if ((bars & 0x40) && std::fabs(v - 0.5) < th / 2)
        return true;
    return false;
}

struct Hit {
    double t = 1e18;
    cv::Vec3b colour;
};

// Vertical quad over the floor segment a-b from z0 to z1; s along a-b.
bool ray_quad(V3 o, V3 d, Vec2 a, Vec2 b, double z0, double z1, double &t, double &s, double &z) {
    double ex = b.x - a.x, ey = b.y - a.y;
    double den = d.x * ey - d.y * ex;
    if (std::fabs(den) < 1e-12)
        return false;
    double ax = a.x - o.x, ay = a.y - o.y;
    t = (ax * ey - ay * ex) / den;
    s = (ax * d.y - ay * d.x) / den;
    if (t <= 1e-6 || s < 0 || s > 1)
        return false;
    z = o.z + t * d.z;
    return z >= z0 && z <= z1;
}

cv::Vec3b shade(cv::Vec3b c, double k) {
    return cv::Vec3b(cv::saturate_cast<uchar>(c[0] * k), cv::saturate_cast<uchar>(c[1] * k),
                     cv::saturate_cast<uchar>(c[2] * k));
}

// Walls a little lighter or darker by their direction, as under a ceiling light.
cv::Vec3b wall_colour(const Wall &w) {
    double ang = std::atan2(w.b.y - w.a.y, w.b.x - w.a.x);
    return shade(cv::Vec3b(170, 170, 170), 0.92 + 0.08 * std::cos(2 * ang));
}

// `colours` holds each wall's colour, made once a frame.
void hit_walls(const Obstacles &obs, const std::vector<cv::Vec3b> &colours, V3 o, V3 d, Hit &h) {
    for (size_t i = 0; i < obs.segments.size(); i++) {
        const Wall &w = obs.segments[i];
        double t, s, z;
        if (ray_quad(o, d, w.a, w.b, 0, w.height, t, s, z) && t < h.t) {
            h.t = t;
            h.colour = colours[i];
        }
    }
}

// What a card's pixels need of its pose, made once a frame: the direction
// across it, its bottom edge's ends, its normal and its tilt.
struct CardPose {
    Vec2 dir, a, b;
    double nx, ny, st, ct;
};

CardPose card_pose(const Card &c) {
    CardPose p;
    double across = deg2rad(c.facing + 90);
    p.dir = {std::cos(across), std::sin(across)};
    p.a = {c.centre.x - p.dir.x * c.width / 2, c.centre.y - p.dir.y * c.width / 2};
    p.b = {c.centre.x + p.dir.x * c.width / 2, c.centre.y + p.dir.y * c.width / 2};
    p.nx = std::cos(deg2rad(c.facing));
    p.ny = std::sin(deg2rad(c.facing));
    p.st = std::sin(deg2rad(c.tilt));
    p.ct = std::cos(deg2rad(c.tilt));
    return p;
}

// A card leaning back by `tilt` (forward when negative) about its bottom
// edge: t along the ray, s across the card (0..1) and z' its height up the
// card's face from the bottom edge.
bool ray_tilted(V3 o, V3 d, const Card &c, const CardPose &pose, double &t, double &s, double &up) {
    Vec2 a = pose.a, dir = pose.dir;
    double nx = pose.nx, ny = pose.ny, st = pose.st, ct = pose.ct;
    V3 u{dir.x, dir.y, 0}, v{-nx * st, -ny * st, ct};
    V3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    double den = d.x * n.x + d.y * n.y + d.z * n.z;
    if (std::fabs(den) < 1e-12)
        return false;
    V3 q{a.x - o.x, a.y - o.y, c.elevation - o.z};
    t = (q.x * n.x + q.y * n.y + q.z * n.z) / den;
    if (t <= 1e-6)
        return false;
    V3 p{o.x + t * d.x - a.x, o.y + t * d.y - a.y, o.z + t * d.z - c.elevation};
    s = (p.x * u.x + p.y * u.y) / c.width;
    up = p.x * v.x + p.y * v.y + p.z * v.z;
    return s >= 0 && s <= 1 && up >= 0 && up <= c.height;
}

// `poses` holds card_pose() of each card.
void hit_cards(const World &w, const std::vector<CardPose> &poses, V3 o, V3 d, Hit &h) {
    const cv::Vec3b paper(w.camera.paper, w.camera.paper, w.camera.paper);
    const cv::Vec3b ink(w.camera.ink, w.camera.ink, w.camera.ink);
    for (size_t i = 0; i < w.cards.size(); i++) {
        const Card &c = w.cards[i];
        const CardPose &p = poses[i];
        double t, s, z;
        if (c.tilt != 0) {
            double up;
            if (!ray_tilted(o, d, c, p, t, s, up) || t >= h.t)
                continue;
            z = c.elevation + up; // heights measured up the card's face
        } else if (!ray_quad(o, d, p.a, p.b, c.elevation, c.elevation + c.height, t, s, z) ||
                   t >= h.t) {
            continue;
        }
        h.t = t;
        double nx = p.nx, ny = p.ny;
        if (d.x * nx + d.y * ny >= 0) {
            h.colour = cv::Vec3b(200, 200, 200); // the card's back
            continue;
        }
        double u = (s * c.width - (c.width - c.digit_width) / 2) / c.digit_width;
        double top = c.elevation + c.height;
        double v = ((top - z) - (c.height - c.digit_height) / 2) / c.digit_height;
        h.colour = digit_ink(c.digit, u, v) ? ink : paper;
    }
}

void hit_boxes(const World &w, V3 o, V3 d, Hit &h) {
    for (const auto &b : w.boxes) {
        double hx = b.width / 2, hy = b.depth / 2;
        if (d.z < 0) {
            double t = (b.height - o.z) / d.z;
            double x = o.x + t * d.x, y = o.y + t * d.y;
            if (t > 0 && t < h.t && std::fabs(x - b.centre.x) <= hx &&
                std::fabs(y - b.centre.y) <= hy) {
                h.t = t;
                h.colour = cv::Vec3b(60, 100, 140);
            }
        }
    }
}

void hit_balls(const std::vector<Model::BallState> &balls, V3 o, V3 d, Hit &h) {
    for (const auto &bs : balls) {
        if (bs.in_intake || bs.gone)
            continue;
        V3 c{bs.ball.centre.x, bs.ball.centre.y, bs.ball.radius};
        V3 f{o.x - c.x, o.y - c.y, o.z - c.z};
        double a = d.x * d.x + d.y * d.y + d.z * d.z;
        double bb = 2 * (f.x * d.x + f.y * d.y + f.z * d.z);
        double cc = f.x * f.x + f.y * f.y + f.z * f.z - bs.ball.radius * bs.ball.radius;
        double disc = bb * bb - 4 * a * cc;
        if (disc < 0)
            continue;
        double t = (-bb - std::sqrt(disc)) / (2 * a);
        if (t > 0 && t < h.t) {
            h.t = t;
            h.colour = kBall;
        }
    }
}

// A cone standing on the floor: radius r at z = 0, apex at z = height.
void hit_cones(const World &w, V3 o, V3 d, Hit &h) {
    for (const auto &c : w.cones) {
        double k = c.radius / c.height;
        double fx = o.x - c.centre.x, fy = o.y - c.centre.y, fz = c.height - o.z;
        // (fx + t dx)^2 + (fy + t dy)^2 = k^2 (fz - t dz)^2
        double a = d.x * d.x + d.y * d.y - k * k * d.z * d.z;
        double b = 2 * (fx * d.x + fy * d.y + k * k * fz * d.z);
        double cc = fx * fx + fy * fy - k * k * fz * fz;
        double ts[2];
        int n = 0;
        if (std::fabs(a) < 1e-12) {
            if (std::fabs(b) > 1e-12)
                ts[n++] = -cc / b;
        } else {
            double disc = b * b - 4 * a * cc;
            if (disc >= 0) {
                double s = std::sqrt(disc);
                ts[n++] = (-b - s) / (2 * a);
                ts[n++] = (-b + s) / (2 * a);
            }
        }
        for (int i = 0; i < n; i++) {
            double t = ts[i], z = o.z + t * d.z;
            if (t > 0 && t < h.t && z >= 0 && z <= c.height) {
                h.t = t;
                h.colour = kCone;
            }
        }
    }
}

} // namespace

bool camera_ideal(const Camera &c) {
    return c.noise == 0 && c.exposure == 1 && c.gain == 1 && c.light == 0 && c.blur == 0 &&
           c.turn_blur == 0 && c.flicker == 0 && c.warmup_frames == 0 && c.exposure_ms == 0 &&
           c.vignette == 0;
}

double camera_warmup(const Camera &c, int k) {
    if (k >= c.warmup_frames)
        return 1;
    return c.warmup_level + (1 - c.warmup_level) * k / c.warmup_frames;
}

void camera_effects(cv::Mat &img, const Camera &c, Rng &rng, double turn_rate, double warmup) {
    if (camera_ideal(c))
        return;
    // Light: exposure and gain, the frame's own variation, a fall-off
    // across the field of view towards `light_dir` (the room's light), and
    // the lens's own towards the corners (as the square of the distance
    // from the centre).
    double level =
        warmup * c.exposure * c.gain * (1 + (c.flicker > 0 ? c.flicker * rng.gauss() : 0));
    cv::Mat f;
    img.convertTo(f, CV_32FC3);
    double lx = std::cos(deg2rad(c.light_dir)), ly = std::sin(deg2rad(c.light_dir));
    double reach = std::fabs(lx) * img.cols + std::fabs(ly) * img.rows;
    for (int y = 0; y < f.rows; y++) {
        cv::Vec3f *row = f.ptr<cv::Vec3f>(y);
        for (int x = 0; x < f.cols; x++) {
            double dx = x - img.cols / 2.0, dy = y - img.rows / 2.0;
            double along = (lx * dx + ly * dy) / reach + 0.5;
            double corner =
                (dx * dx + dy * dy) / (img.cols * img.cols / 4.0 + img.rows * img.rows / 4.0);
            row[x] *= (float)(level * (1 - c.light * along) * (1 - c.vignette * corner));
        }
    }
    // Optics: defocus, and the smear of a frame taken while the robot turns.
    if (c.blur > 0)
        cv::GaussianBlur(f, f, cv::Size(0, 0), c.blur);
    // With an exposure time the smear is how far the view turns while the
    // shutter is open: degrees turned times pixels per degree.
    double smear_px = c.exposure_ms > 0
                          ? std::fabs(turn_rate) * c.exposure_ms / 1000 * img.cols / c.fov
                          : c.turn_blur * std::fabs(turn_rate);
    int smear = (int)std::lround(smear_px);
    if (smear >= 2) {
        cv::Mat k = cv::Mat::ones(1, smear, CV_32F) / (float)smear;
        cv::filter2D(f, f, -1, k);
    }
    // The sensor's noise, amplified by the gain.
    if (c.noise > 0) {
        cv::Mat n(f.size(), CV_32FC3);
        cv::RNG cvrng(rng.next());
        cvrng.fill(n, cv::RNG::NORMAL, 0, c.noise * c.gain);
        f += n;
    }
    f.convertTo(img, CV_8UC3);
}

void render_digit(cv::Mat &img, cv::Rect box, int digit) {
    for (int y = 0; y < box.height; y++)
        for (int x = 0; x < box.width; x++)
            if (digit_ink(digit, (x + 0.5) / box.width, (y + 0.5) / box.height))
                img.at<uchar>(box.y + y, box.x + x) = 0;
}

namespace {

// The directions, seen from above, that the view's pixel rays take: `centre`
// +- `half` degrees. False when they cannot be bounded so (a camera pitched
// near the vertical). The extremes lie at the image's corners: along a row
// the direction turns one way, and down a column it widens or narrows.
bool view_sector(V3 fwd, V3 right, V3 up, double amax, double bmax, double heading, double &centre,
                 double &half) {
    double lo = 0, hi = 0;
    bool first = true;
    for (double a : {-amax, amax})
        for (double b : {-bmax, bmax}) {
            V3 d = fwd + a * right + b * up;
            double ahead = d.x * fwd.x + d.y * fwd.y;
            if (ahead <= 1e-6)
                return false;
            double rel = wrap_deg(rad2deg(std::atan2(d.y, d.x)) - heading);
            lo = first ? rel : std::fmin(lo, rel);
            hi = first ? rel : std::fmax(hi, rel);
            first = false;
        }
    if (hi - lo > 170)
        return false;
    centre = heading + (lo + hi) / 2;
    half = (hi - lo) / 2;
    return true;
}

// Whether anything within `r` of `c` can show in the sector seen from `eye`.
bool in_sector(V3 eye, Vec2 c, double r, double centre, double half) {
    double dx = c.x - eye.x, dy = c.y - eye.y, dist = std::hypot(dx, dy);
    if (dist <= r + 1e-6)
        return true;
    double spread = rad2deg(std::asin(r / dist));
    return std::fabs(wrap_deg(rad2deg(std::atan2(dy, dx)) - centre)) <= half + spread + 1.0;
}

// The world as the view can show it: cards, boxes, walls and cones outside
// the view's sector are left out (in their order), so that a frame costs
// what it shows, not what the world holds.
World visible_part(const World &w, V3 eye, double centre, double half) {
    World v = w;
    v.cards.clear();
    v.boxes.clear();
    v.walls.clear();
    v.cones.clear();
    for (const auto &c : w.cards)
        if (in_sector(eye, c.centre, c.width / 2 + c.height + c.elevation, centre, half))
            v.cards.push_back(c);
    for (const auto &b : w.boxes)
        if (in_sector(eye, b.centre, std::hypot(b.width, b.depth) / 2, centre, half))
            v.boxes.push_back(b);
    for (const auto &s : w.walls)
        if (in_sector(eye, {(s.a.x + s.b.x) / 2, (s.a.y + s.b.y) / 2}, distance(s.a, s.b) / 2,
                      centre, half))
            v.walls.push_back(s);
    for (const auto &c : w.cones)
        if (in_sector(eye, c.centre, c.radius, centre, half))
            v.cones.push_back(c);
    return v;
}

} // namespace

cv::Mat render_view(const World &world, const std::vector<Model::BallState> &balls,
                    const Pose &pose) {
    const Camera &cam = world.camera;
    cv::Mat img(cam.height_px, cam.width, CV_8UC3);
    double ch = std::cos(deg2rad(pose.h)), sh = std::sin(deg2rad(pose.h));
    V3 o{pose.x + ch * cam.mount.x - sh * cam.mount.y, pose.y + sh * cam.mount.x + ch * cam.mount.y,
         cam.height};
    double cp = std::cos(deg2rad(cam.pitch)), sp = std::sin(deg2rad(cam.pitch));
    V3 fwd{ch * cp, sh * cp, sp};
    V3 right{sh, -ch, 0};
    V3 up{-ch * sp, -sh * sp, cp};
    double f = (cam.width / 2.0) / std::tan(deg2rad(cam.fov / 2));
    double centre, half;
    bool sector = view_sector(fwd, right, up, (cam.width / 2.0) / f, (cam.height_px / 2.0) / f,
                              pose.h, centre, half);
    const World culled = sector ? visible_part(world, o, centre, half) : World();
    const World &w = sector ? culled : world;
    Obstacles obs = obstacles_of(w);
    obs.circles.clear(); // cones are drawn as cones
    obs.grid.reset();    // the pixels' rays look at what is left of them
    std::vector<cv::Vec3b> walls;
    for (const auto &s : obs.segments)
        walls.push_back(wall_colour(s));
    std::vector<CardPose> cards;
    for (const auto &c : w.cards)
        cards.push_back(card_pose(c));
    for (int y = 0; y < cam.height_px; y++) {
        for (int x = 0; x < cam.width; x++) {
            double a = ((x + 0.5) - cam.width / 2.0) / f;
            double b = (cam.height_px / 2.0 - (y + 0.5)) / f;
            V3 d = fwd + a * right + b * up;
            Hit h;
            h.colour = kSky;
            if (d.z < 0) {
                h.t = -o.z / d.z;
                h.colour = kFloor;
            }
            hit_walls(obs, walls, o, d, h);
            hit_boxes(w, o, d, h);
            hit_cards(w, cards, o, d, h);
            hit_balls(balls, o, d, h);
            hit_cones(w, o, d, h);
            img.at<cv::Vec3b>(y, x) = h.colour;
        }
    }
    return img;
}

} // namespace sim
