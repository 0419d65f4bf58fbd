/*
 * Reduces a world to segments and circles and measures against them: how far a ray runs, whether a
 * disc or quadrilateral touches an obstacle, whether one point sees another. obstacles_of builds
 * the lists, the other functions take them read-only, and nothing keeps state between calls. The
 * ray functions return a distance, or -1 for no hit. Boxes enter as their four edges, so the tests
 * work on outlines.
 */
#include "geometry.h"

#include <cmath>

namespace sim {

// The result lies in (-180, 180]. fmod leaves less than a full turn, so one correction is enough:
// 270 becomes -90, -180 becomes 180.
double wrap_deg(double d) {
    d = std::fmod(d, 360.0);
    if (d <= -180)
        d += 360;
    if (d > 180)
        d -= 360;
    return d;
}

double distance(Vec2 a, Vec2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

Obstacles obstacles_of(const World &w) {
    Obstacles o;
    if (w.walled) {
        Vec2 c[4] = {{0, 0}, {w.width, 0}, {w.width, w.height}, {0, w.height}};
        for (int i = 0; i < 4; i++)
            o.segments.push_back({c[i], c[(i + 1) % 4], 50});
    }
    for (const auto &wall : w.walls)
        o.segments.push_back(wall);
    for (const auto &b : w.boxes) {
        double hx = b.width / 2, hy = b.depth / 2;
        Vec2 c[4] = {{b.centre.x - hx, b.centre.y - hy},
                     {b.centre.x + hx, b.centre.y - hy},
                     {b.centre.x + hx, b.centre.y + hy},
                     {b.centre.x - hx, b.centre.y + hy}};
        for (int i = 0; i < 4; i++)
            o.segments.push_back({c[i], c[(i + 1) % 4], b.height, b.echo});
    }
    // Balls are left out, so they neither stop the robot nor return an echo.
    o.circles = w.cones;
    return o;
}

// Ray p + t d (|d| = 1) against segment a-b: t or -1.
static double ray_segment(Vec2 p, Vec2 d, Vec2 a, Vec2 b) {
    double ex = b.x - a.x, ey = b.y - a.y;
    // den is 0 for parallel lines, which count as a miss. From (0,0) along (1,0) to the segment
    // (10,-5)-(10,5): den 10, t 10, s 0.5.
    double den = d.x * ey - d.y * ex;
    if (std::fabs(den) < 1e-12)
        return -1;
    double ax = a.x - p.x, ay = a.y - p.y;
    double t = (ax * ey - ay * ex) / den;
    double s = (ax * d.y - ay * d.x) / den;
    if (t < 0 || s < 0 || s > 1)
        return -1;
    return t;
}

static double ray_circle(Vec2 p, Vec2 d, Vec2 c, double r) {
    double fx = p.x - c.x, fy = p.y - c.y;
    double b = fx * d.x + fy * d.y;
    double cc = fx * fx + fy * fy - r * r;
    double disc = b * b - cc;
    if (disc < 0)
        return -1;
    double s = std::sqrt(disc);
    // The nearer crossing comes first; from inside the circle it lies behind the start and the far
    // one is taken. Centre 10 ahead, radius 3: b -10, disc 9, t 7.
    double t = -b - s;
    if (t < 0)
        t = -b + s;
    return t < 0 ? -1 : t;
}

double ray_cast(const Obstacles &o, Vec2 from, double deg, double max_range, double *echo) {
    Vec2 d{std::cos(deg2rad(deg)), std::sin(deg2rad(deg))};
    double best = -1, strength = 1;
    for (const auto &s : o.segments) {
        double t = ray_segment(from, d, s.a, s.b);
        if (t >= 0 && (best < 0 || t < best)) {
            best = t;
            strength = s.echo;
        }
    }
    for (const auto &c : o.circles) {
        double t = ray_circle(from, d, c.centre, c.radius);
        if (t >= 0 && (best < 0 || t < best)) {
            best = t;
            strength = c.echo;
        }
    }
    if (best > max_range)
        return -1;
    // A hit beyond max_range has returned already, leaving echo untouched; with no hit at all it
    // gets the initial 1.
    if (echo)
        *echo = strength;
    return best;
}

static double point_segment(Vec2 p, Vec2 a, Vec2 b) {
    double ex = b.x - a.x, ey = b.y - a.y;
    double len2 = ex * ex + ey * ey;
    double s = len2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    return std::hypot(p.x - (a.x + s * ex), p.y - (a.y + s * ey));
}

bool overlaps(const Obstacles &o, Vec2 c, double radius) {
    for (const auto &s : o.segments)
        if (point_segment(c, s.a, s.b) < radius)
            return true;
    for (const auto &k : o.circles)
        if (distance(c, k.centre) < radius + k.radius)
            return true;
    return false;
}

bool line_of_sight(const Obstacles &o, Vec2 a, Vec2 b) {
    double len = distance(a, b);
    if (len < 1e-9)
        return true;
    double deg = rad2deg(std::atan2(b.y - a.y, b.x - a.x));
    double t = ray_cast(o, a, deg, len);
    // The target may lie on an outline itself: a hit at its own distance does not hide it.
    return t < 0 || t >= len - 1e-6;
}

// Whether segments p-q and a-b cross or touch.
static bool segments_meet(Vec2 p, Vec2 q, Vec2 a, Vec2 b) {
    auto cross = [](Vec2 o, Vec2 u, Vec2 v) {
        return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
    };
    double d1 = cross(a, b, p), d2 = cross(a, b, q), d3 = cross(p, q, a), d4 = cross(p, q, b);
    // The extent tests settle segments on one line, where all four products are 0: (0,0)-(1,0) and
    // (2,0)-(3,0) do not meet.
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) &&
           ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0) &&
           std::fmin(p.x, q.x) <= std::fmax(a.x, b.x) &&
           std::fmin(a.x, b.x) <= std::fmax(p.x, q.x) &&
           std::fmin(p.y, q.y) <= std::fmax(a.y, b.y) && std::fmin(a.y, b.y) <= std::fmax(p.y, q.y);
}

// Whether p lies inside the convex quadrilateral c (corners in order).
static bool inside_quad(const Vec2 c[4], Vec2 p) {
    int sign = 0;
    for (int i = 0; i < 4; i++) {
        Vec2 a = c[i], b = c[(i + 1) % 4];
        double k = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        int s = k > 0 ? 1 : (k < 0 ? -1 : 0);
        // The corners may run either way round, since only a change of side rejects; a point on an
        // edge counts as inside.
        if (s != 0 && sign != 0 && s != sign)
            return false;
        if (s != 0)
            sign = s;
    }
    return true;
}

bool overlaps_quad(const Obstacles &o, const Vec2 c[4]) {
    for (const auto &s : o.segments) {
        // A segment wholly inside crosses no edge, so an end is tested too. One is enough: with
        // just the other inside, an edge is crossed.
        if (inside_quad(c, s.a))
            return true;
        for (int i = 0; i < 4; i++)
            if (segments_meet(c[i], c[(i + 1) % 4], s.a, s.b))
                return true;
    }
    for (const auto &k : o.circles) {
        if (inside_quad(c, k.centre))
            return true;
        for (int i = 0; i < 4; i++)
            if (point_segment(k.centre, c[i], c[(i + 1) % 4]) < k.radius)
                return true;
    }
    return false;
}

} // namespace sim
