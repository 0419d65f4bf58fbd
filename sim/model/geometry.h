// Plane geometry of the field: ray casts for the rangers and the peer's
// line of sight, and overlap tests for the robot's footprint.
#pragma once

#include "world.h"

#include <memory>
#include <vector>

namespace sim {

constexpr double kPi = 3.14159265358979323846;
inline double deg2rad(double d) {
    return d * kPi / 180.0;
}
inline double rad2deg(double r) {
    return r * 180.0 / kPi;
}
// Angle in (-180, 180].
double wrap_deg(double d);

// Everything a ray or the robot can run into, flattened to segments and
// circles.
// Many obstacles also get a uniform grid: each cell lists the obstacles whose
// bounding box (a little enlarged) meets it, segments by their index and
// circles after them. Queries then look only at the cells they reach and
// give the same answers as a look at every obstacle: the nearest hit, and
// of equal ones the first in order.
struct ObstacleGrid {
    double x0 = 0, y0 = 0, cell = 1;
    int nx = 0, ny = 0;
    std::vector<int> start; // cell i lists items[start[i] .. start[i + 1])
    std::vector<int> items;
};

struct Obstacles {
    std::vector<Wall> segments;               // walls, box sides
    std::vector<Cone> circles;                // cones
    std::shared_ptr<const ObstacleGrid> grid; // null for a few obstacles
};

Obstacles obstacles_of(const World &w);
// Builds the grid when there are many obstacles (from obstacles_of already).
void obstacles_index(Obstacles &o);

// Distance along the ray from `from` in direction `deg` to the first
// obstacle, or a negative value when nothing lies within `max_range`;
// `echo`, when given, receives the echo strength of the surface it meets,
// and `incidence` the angle between the ray and that surface's normal
// (both left as they are when it meets none).
double ray_cast(const Obstacles &o, Vec2 from, double deg, double max_range, double *echo = nullptr,
                double *incidence = nullptr);

// Whether a circle of `radius` at `c` overlaps any obstacle.
bool overlaps(const Obstacles &o, Vec2 c, double radius);

// For a circle that overlaps obstacles: the unit normal of the contact with
// the one it overlaps most, pointing from the obstacle to the centre, and
// how deep it overlaps; false when it overlaps none.
bool contact_normal(const Obstacles &o, Vec2 c, double radius, Vec2 &normal, double &depth);

// Whether a convex quadrilateral (corners in order) overlaps any obstacle.
bool overlaps_quad(const Obstacles &o, const Vec2 c[4]);

// Whether the straight line from a to b is free of obstacles.
bool line_of_sight(const Obstacles &o, Vec2 a, Vec2 b);

double distance(Vec2 a, Vec2 b);

} // namespace sim
