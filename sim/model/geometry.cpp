/*
 * Gathers a world's walls, boxes and cones into segments and circles, and answers ray, overlap and
 * contact queries on them. An obstacle is known by one index, segments first and circles after
 * them, and the optional grid stores these indices cell by cell. obstacles_index therefore has to
 * run again after either list changes. ray_cast walks the grid along the ray, while the overlap
 * and contact tests get their candidates from any_near; without a grid both look at every
 * obstacle.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace sim {

// The result lies above -180 and up to 180: 190 gives -170, and -180 gives 180. fmod keeps the
// sign and leaves less than a full turn, so one correction is enough.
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
        // Boxes lie square to the axes: one of width 40 and depth 20 centred at (100, 50) spans x
        // 80 to 120 and y 40 to 60.
        double hx = b.width / 2, hy = b.depth / 2;
        Vec2 c[4] = {{b.centre.x - hx, b.centre.y - hy},
                     {b.centre.x + hx, b.centre.y - hy},
                     {b.centre.x + hx, b.centre.y + hy},
                     {b.centre.x - hx, b.centre.y + hy}};
        for (int i = 0; i < 4; i++)
            o.segments.push_back({c[i], c[(i + 1) % 4], b.height, b.echo});
    }
    o.circles = w.cones;
    // Comes last, because the grid refers to obstacles by their final place in the lists.
    obstacles_index(o);
    return o;
}

namespace {

// How far past its bounding box an obstacle is listed, and how far past a
// cell a query still looks: far more than the rounding of any coordinate.
constexpr double kMargin = 1e-3;
// Up to this many obstacles no grid is built and a query simply tries them all.
constexpr size_t kFewObstacles = 64;

struct Box2 {
    double x0, y0, x1, y1;
};

Box2 item_box(const Obstacles &o, size_t i) {
    if (i < o.segments.size()) {
        const Wall &s = o.segments[i];
        return {std::fmin(s.a.x, s.b.x), std::fmin(s.a.y, s.b.y), std::fmax(s.a.x, s.b.x),
                std::fmax(s.a.y, s.b.y)};
    }
    const Cone &c = o.circles[i - o.segments.size()];
    return {c.centre.x - c.radius, c.centre.y - c.radius, c.centre.x + c.radius,
            c.centre.y + c.radius};
}

int clamp_cell(double v, int n) {
    // Written as a negation so that NaN also gives cell 0. Both limits are checked before the
    // cast, as converting a double too large for int is undefined. With n = 4, -0.5 gives 0, 2.7
    // gives 2 and 9 gives 3.
    if (!(v > 0))
        return 0;
    return v >= n ? n - 1 : (int)v;
}

// The cells a box (enlarged by the margin) meets: ix0..ix1, iy0..iy1.
void cells_of(const ObstacleGrid &g, const Box2 &b, int &ix0, int &iy0, int &ix1, int &iy1) {
    ix0 = clamp_cell((b.x0 - kMargin - g.x0) / g.cell, g.nx);
    iy0 = clamp_cell((b.y0 - kMargin - g.y0) / g.cell, g.ny);
    ix1 = clamp_cell((b.x1 + kMargin - g.x0) / g.cell, g.nx);
    iy1 = clamp_cell((b.y1 + kMargin - g.y0) / g.cell, g.ny);
}

} // namespace

void obstacles_index(Obstacles &o) {
    size_t n = o.segments.size() + o.circles.size();
    // An old grid holds indices into the former lists, so it goes even when too few obstacles are
    // left for a new one.
    o.grid.reset();
    if (n <= kFewObstacles)
        return;
    Box2 all = item_box(o, 0);
    for (size_t i = 1; i < n; i++) {
        Box2 b = item_box(o, i);
        all = {std::fmin(all.x0, b.x0), std::fmin(all.y0, b.y0), std::fmax(all.x1, b.x1),
               std::fmax(all.y1, b.y1)};
    }
    auto g = std::make_shared<ObstacleGrid>();
    double w = all.x1 - all.x0 + 2 * kMargin, h = all.y1 - all.y0 + 2 * kMargin;
    // About four cells per obstacle, at most 256 along a side, at least 5 cm.
    g->cell = std::fmax(std::fmax(std::fmax(w, h) / 256, std::sqrt(w * h / (4.0 * n))), 5.0);
    g->x0 = all.x0 - kMargin;
    g->y0 = all.y0 - kMargin;
    // The extra column and row give a far edge that falls exactly on a cell boundary a cell to lie
    // in.
    g->nx = (int)std::ceil(w / g->cell) + 1;
    g->ny = (int)std::ceil(h / g->cell) + 1;
    // One entry more than there are cells, so that start[c + 1] also ends the last cell's list.
    std::vector<int> count((size_t)g->nx * g->ny + 1, 0);
    // The first pass counts the entries of each cell, the second writes them into one shared
    // array. Both must visit the same cells, or a list would run into its neighbour's.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            g->start.assign(count.size(), 0);
            // Running sums turn counts into offsets: 2, 0, 3 become 0, 2, 2, 5, where the last is
            // the total. The counts then restart at zero and serve as each cell's fill position.
            for (size_t c = 1; c < count.size(); c++)
                g->start[c] = g->start[c - 1] + count[c - 1];
            g->items.resize((size_t)g->start.back());
            std::fill(count.begin(), count.end(), 0);
        }
        for (size_t i = 0; i < n; i++) {
            int ix0, iy0, ix1, iy1;
            cells_of(*g, item_box(o, i), ix0, iy0, ix1, iy1);
            for (int y = iy0; y <= iy1; y++)
                for (int x = ix0; x <= ix1; x++) {
                    size_t c = (size_t)y * g->nx + x;
                    if (pass == 1)
                        g->items[(size_t)g->start[c] + count[c]] = (int)i;
                    count[c]++;
                }
        }
    }
    o.grid = g;
}

// Ray p + t d (|d| = 1) against segment a-b: t or -1.
static double ray_segment(Vec2 p, Vec2 d, Vec2 a, Vec2 b) {
    double ex = b.x - a.x, ey = b.y - a.y;
    double den = d.x * ey - d.y * ex;
    // The ray is parallel to the segment, or the segment has no length: both count as a miss, even
    // for a ray running along the wall.
    if (std::fabs(den) < 1e-12)
        return -1;
    double ax = a.x - p.x, ay = a.y - p.y;
    // t is the distance along the ray, s the place along the segment from 0 at a to 1 at b. From
    // (0, 0) along x, the segment (5, -1) to (5, 3) gives den 4, t = 5 and s = 0.25.
    double t = (ax * ey - ay * ex) / den;
    double s = (ax * d.y - ay * d.x) / den;
    if (t < 0 || s < 0 || s > 1)
        return -1;
    return t;
}

static double ray_circle(Vec2 p, Vec2 d, Vec2 c, double r) {
    double fx = p.x - c.x, fy = p.y - c.y;
    // Solves t^2 + 2bt + cc = 0, which holds only for a direction of length 1. A circle of radius
    // 5 centred 20 ahead gives b = -20, cc = 375, disc = 25 and so t = 15.
    double b = fx * d.x + fy * d.y;
    double cc = fx * fx + fy * fy - r * r;
    double disc = b * b - cc;
    if (disc < 0)
        return -1;
    double s = std::sqrt(disc);
    double t = -b - s;
    // The nearer crossing lies behind the start. From inside the circle the farther one is the way
    // out; if that is behind too, the ray misses.
    if (t < 0)
        t = -b + s;
    return t < 0 ? -1 : t;
}

namespace {

// The nearest hit so far: its distance and the obstacle's index (segments
// first, then circles); of equal distances the lower index, as a look at
// every obstacle in order finds.
struct Nearest {
    double t = -1;
    size_t index = 0;
    // A miss comes in as -1 and is ignored. Offering the same obstacle again changes nothing,
    // which matters because the grid lists one obstacle in several cells.
    void offer(double t_hit, size_t i) {
        if (t_hit >= 0 && (t < 0 || t_hit < t || (t_hit == t && i < index))) {
            t = t_hit;
            index = i;
        }
    }
};

void offer_item(const Obstacles &o, Vec2 from, Vec2 d, size_t i, Nearest &best) {
    if (i < o.segments.size()) {
        const Wall &s = o.segments[i];
        best.offer(ray_segment(from, d, s.a, s.b), i);
    } else {
        const Cone &c = o.circles[i - o.segments.size()];
        best.offer(ray_circle(from, d, c.centre, c.radius), i);
    }
}

// Walks the grid's cells along the ray (from its entry into the grid) up to
// `reach`, nearest first, and stops once the nearest hit lies before the
// cell being left.
void ray_walk(const Obstacles &o, Vec2 from, Vec2 d, double reach, Nearest &best) {
    const ObstacleGrid &g = *o.grid;
    // lo and hi bound the part of the ray inside the grid, narrowed by one axis at a time; if they
    // cross, the ray passes the grid by.
    double lo = 0, hi = reach;
    double box[2][2] = {{g.x0, g.x0 + g.nx * g.cell}, {g.y0, g.y0 + g.ny * g.cell}};
    double p[2] = {from.x, from.y}, v[2] = {d.x, d.y};
    for (int k = 0; k < 2; k++) {
        // A ray with no movement on this axis would divide by zero: it is either between the two
        // edges all the way or never.
        if (v[k] == 0) {
            if (p[k] < box[k][0] || p[k] > box[k][1])
                return;
            continue;
        }
        double t0 = (box[k][0] - p[k]) / v[k], t1 = (box[k][1] - p[k]) / v[k];
        lo = std::fmax(lo, std::fmin(t0, t1));
        hi = std::fmin(hi, std::fmax(t0, t1));
    }
    if (lo > hi)
        return;
    // Rounding can put the entry point a hair outside the grid, hence the clamping.
    int ix = clamp_cell((from.x + lo * d.x - g.x0) / g.cell, g.nx);
    int iy = clamp_cell((from.y + lo * d.y - g.y0) / g.cell, g.ny);
    int sx = d.x > 0 ? 1 : -1, sy = d.y > 0 ? 1 : -1;
    // next_x and next_y are the ray distances to the next cell border on each axis, step_x and
    // step_y those between borders. With cells of 50 from x0 = 0, a start at x = 20 and d.x = 0.6,
    // the first border comes at 50 and the others every 83.3. INFINITY keeps the walk from
    // stepping along an axis the ray doesn't move on.
    double next_x = d.x != 0 ? (g.x0 + (ix + (d.x > 0)) * g.cell - from.x) / d.x : INFINITY;
    double next_y = d.y != 0 ? (g.y0 + (iy + (d.y > 0)) * g.cell - from.y) / d.y : INFINITY;
    double step_x = d.x != 0 ? g.cell / std::fabs(d.x) : INFINITY;
    double step_y = d.y != 0 ? g.cell / std::fabs(d.y) : INFINITY;
    for (;;) {
        size_t c = (size_t)iy * g.nx + ix;
        for (int k = g.start[c]; k < g.start[c + 1]; k++)
            offer_item(o, from, d, (size_t)g.items[(size_t)k], best);
        double leave = std::fmin(next_x, next_y);
        // An obstacle is listed wherever its bounding box reaches, so a hit found here may lie
        // several cells ahead, with a nearer obstacle in between. It is final only once it lies
        // before this cell's exit; the margin absorbs rounding.
        if ((best.t >= 0 && best.t < leave - kMargin) || leave > hi + kMargin)
            return;
        if (next_x < next_y) {
            ix += sx;
            next_x += step_x;
        } else {
            iy += sy;
            next_y += step_y;
        }
        if (ix < 0 || ix >= g.nx || iy < 0 || iy >= g.ny)
            return;
    }
}

} // namespace

// The angle between the ray `d` and the normal of what it met at `t`.
static double incidence_of(const Obstacles &o, Vec2 from, Vec2 d, double t, size_t index) {
    Vec2 n;
    if (index < o.segments.size()) {
        const Wall &s = o.segments[index];
        // Which way the normal points doesn't matter, since the cosine is taken without its sign:
        // 0 degrees is head-on, near 90 is grazing.
        n = {-(s.b.y - s.a.y), s.b.x - s.a.x};
    } else {
        const Cone &c = o.circles[index - o.segments.size()];
        n = {from.x + t * d.x - c.centre.x, from.y + t * d.y - c.centre.y};
    }
    double len = std::hypot(n.x, n.y);
    if (len == 0)
        return 0;
    double cosine = std::fabs(d.x * n.x + d.y * n.y) / len;
    // Rounding can lift the cosine just above 1, where acos would give NaN.
    return rad2deg(std::acos(std::min(1.0, cosine)));
}

// Returns the distance to the nearest obstacle, or -1 if none lies within max_range; a hit exactly
// at the range counts. echo and incidence may be null, and on a miss they are left as they were,
// so the caller sets them beforehand.
double ray_cast(const Obstacles &o, Vec2 from, double deg, double max_range, double *echo,
                double *incidence) {
    Vec2 d{std::cos(deg2rad(deg)), std::sin(deg2rad(deg))};
    Nearest best;
    if (o.grid) {
        // A hit beyond the range is no hit, so the walk stops there.
        ray_walk(o, from, d, max_range + kMargin, best);
    } else {
        for (size_t i = 0; i < o.segments.size() + o.circles.size(); i++)
            offer_item(o, from, d, i, best);
    }
    // The look at every obstacle knows no range, and the walk may go slightly past it; this check
    // gives both the same limit.
    if (best.t > max_range)
        return -1;
    if (echo && best.t >= 0)
        *echo = best.index < o.segments.size() ? o.segments[best.index].echo
                                               : o.circles[best.index - o.segments.size()].echo;
    if (incidence && best.t >= 0)
        *incidence = incidence_of(o, from, d, best.t, best.index);
    return best.t;
}

static double point_segment(Vec2 p, Vec2 a, Vec2 b) {
    double ex = b.x - a.x, ey = b.y - a.y;
    double len2 = ex * ex + ey * ey;
    // s is the foot of the perpendicular as a fraction of a-b, held to the segment's ends. For a
    // segment (0, 0) to (10, 0), the point (3, 4) has s = 0.3 and distance 4, while (-3, 4) is
    // held to s = 0 and gets 5. A segment of no length is treated as the point a.
    double s = len2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    return std::hypot(p.x - (a.x + s * ex), p.y - (a.y + s * ey));
}

namespace {

// Calls `test` with the index of every obstacle whose bounding box may meet
// the box (all of them without a grid), some more than once; true as soon
// as `test` is.
template <typename Test> bool any_near(const Obstacles &o, const Box2 &b, Test test) {
    if (!o.grid) {
        for (size_t i = 0; i < o.segments.size() + o.circles.size(); i++)
            if (test(i))
                return true;
        return false;
    }
    const ObstacleGrid &g = *o.grid;
    int ix0, iy0, ix1, iy1;
    // A box beyond the grid is clamped to its border cells, so `test` may be given obstacles that
    // are far away and has to decide exactly by itself.
    cells_of(g, b, ix0, iy0, ix1, iy1);
    for (int y = iy0; y <= iy1; y++)
        for (int x = ix0; x <= ix1; x++) {
            size_t c = (size_t)y * g.nx + x;
            for (int k = g.start[c]; k < g.start[c + 1]; k++)
                if (test((size_t)g.items[(size_t)k]))
                    return true;
        }
    return false;
}

} // namespace

// Whether the segment's bounding box, grown by a hair more than `radius`,
// leaves out the point: then no point of it lies within `radius` (the hair
// covers the rounding of the distance computed otherwise).
static bool segment_far(Vec2 p, Vec2 a, Vec2 b, double radius) {
    double r = radius * (1 + 1e-9) + 1e-9;
    return p.x < std::fmin(a.x, b.x) - r || p.x > std::fmax(a.x, b.x) + r ||
           p.y < std::fmin(a.y, b.y) - r || p.y > std::fmax(a.y, b.y) + r;
}

// Mere touching is no overlap. Circles count as filled, boxes by their four sides. The cheap box
// check spares most distant segments the distance calculation.
bool overlaps(const Obstacles &o, Vec2 c, double radius) {
    Box2 b{c.x - radius, c.y - radius, c.x + radius, c.y + radius};
    return any_near(o, b, [&](size_t i) {
        if (i < o.segments.size())
            return !segment_far(c, o.segments[i].a, o.segments[i].b, radius) &&
                   point_segment(c, o.segments[i].a, o.segments[i].b) < radius;
        const Cone &k = o.circles[i - o.segments.size()];
        return distance(c, k.centre) < radius + k.radius;
    });
}

// The same held projection as in point_segment, but giving the point itself, since contact_normal
// needs a direction as well as a distance.
static Vec2 nearest_on_segment(Vec2 p, Vec2 a, Vec2 b) {
    double ex = b.x - a.x, ey = b.y - a.y;
    double len2 = ex * ex + ey * ey;
    double s = len2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    return {a.x + s * ex, a.y + s * ey};
}

// Finds the deepest contact of the disc. The normal has length 1 and points from the obstacle to
// the disc's centre; a disc of radius 10 whose centre is 7 from a wall has depth 3. Without a
// contact, normal and depth stay unchanged.
bool contact_normal(const Obstacles &o, Vec2 c, double radius, Vec2 &normal, double &depth) {
    Box2 b{c.x - radius, c.y - radius, c.x + radius, c.y + radius};
    double deepest = 0;
    Vec2 found{0, 0};
    any_near(o, b, [&](size_t i) {
        Vec2 from;
        double reach = radius;
        if (i < o.segments.size()) {
            from = nearest_on_segment(c, o.segments[i].a, o.segments[i].b);
        } else {
            const Cone &k = o.circles[i - o.segments.size()];
            from = k.centre;
            reach += k.radius;
        }
        double d = distance(c, from), depth = reach - d;
        // A centre lying on the nearest point itself gives no direction and would divide by almost
        // zero, so it is passed over. The strict comparison makes repeated indices harmless.
        if (depth > deepest && d > 1e-9) {
            deepest = depth;
            found = {(c.x - from.x) / d, (c.y - from.y) / d};
        }
        return false; // every one is looked at
    });
    if (deepest <= 0)
        return false;
    normal = found;
    depth = deepest;
    return true;
}

bool line_of_sight(const Obstacles &o, Vec2 a, Vec2 b) {
    double len = distance(a, b);
    // Two points in the same place have no direction to cast a ray in.
    if (len < 1e-9)
        return true;
    double deg = rad2deg(std::atan2(b.y - a.y, b.x - a.x));
    double t = ray_cast(o, a, deg, len);
    // What the ray meets at b itself doesn't block the view, so a point on a wall can be seen; the
    // small tolerance covers rounding.
    return t < 0 || t >= len - 1e-6;
}

// Whether segments p-q and a-b cross or touch.
static bool segments_meet(Vec2 p, Vec2 q, Vec2 a, Vec2 b) {
    auto cross = [](Vec2 o, Vec2 u, Vec2 v) {
        return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x);
    };
    // d1 and d2 tell on which side of a-b the points p and q lie, d3 and d4 the same for a and b
    // about p-q. The segments can only cross if each pair is split or has a point on the line.
    double d1 = cross(a, b, p), d2 = cross(a, b, q), d3 = cross(p, q, a), d4 = cross(p, q, b);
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
        // Inside, the point is on the same side of all four edges, whichever way round the corners
        // run. A zero, on an edge's line, decides nothing, so points on the border count as
        // inside.
        if (s != 0 && sign != 0 && s != sign)
            return false;
        if (s != 0)
            sign = s;
    }
    return true;
}

// The corners must go round a convex shape in order. Touching a segment counts as overlap here,
// whereas a circle has to reach past the edge.
bool overlaps_quad(const Obstacles &o, const Vec2 c[4]) {
    Box2 b{c[0].x, c[0].y, c[0].x, c[0].y};
    for (int i = 1; i < 4; i++)
        b = {std::fmin(b.x0, c[i].x), std::fmin(b.y0, c[i].y), std::fmax(b.x1, c[i].x),
             std::fmax(b.y1, c[i].y)};
    return any_near(o, b, [&](size_t n) {
        if (n < o.segments.size()) {
            const Wall &s = o.segments[n];
            // One end is enough: a segment with only b inside must cross an edge, which the loop
            // finds, and one wholly inside has a inside too.
            if (inside_quad(c, s.a))
                return true;
            for (int i = 0; i < 4; i++)
                if (segments_meet(c[i], c[(i + 1) % 4], s.a, s.b))
                    return true;
            return false;
        }
        const Cone &k = o.circles[n - o.segments.size()];
        if (inside_quad(c, k.centre))
            return true;
        // This also catches a circle that swallows the whole shape, as the edges then lie within
        // its radius.
        for (int i = 0; i < 4; i++)
            if (point_segment(k.centre, c[i], c[(i + 1) % 4]) < k.radius)
                return true;
        return false;
    });
}

} // namespace sim
