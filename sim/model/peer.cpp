// The recognition peer as the model sees it: what lies in its field of view
// from the robot, with its delay, misses and false sightings.
#include "model.h"

#include <cmath>

namespace sim {

char Model::peer_view() const {
    const Peer &p = w_.peer;
    Vec2 eye{pose_.x, pose_.y};
    auto seen = [&](Vec2 c, double radius) {
        double d = distance(eye, c);
        if (d > p.range + radius)
            return false;
        double bearing = rad2deg(std::atan2(c.y - eye.y, c.x - eye.x));
        if (std::fabs(wrap_deg(bearing - pose_.h)) > p.fov / 2)
            return false;
        // Look at the near side of the object.
        double k = d > radius + 0.5 ? (d - radius - 0.5) / d : 0;
        Vec2 near{eye.x + (c.x - eye.x) * k, eye.y + (c.y - eye.y) * k};
        return line_of_sight(obs_, eye, near);
    };
    bool ball = false, cone = false;
    for (const auto &b : balls_)
        ball = ball || (!b.in_intake && !b.gone && seen(b.ball.centre, b.ball.radius));
    for (const auto &c : w_.cones)
        cone = cone || seen(c.centre, c.radius);
    return ball && cone ? '4' : cone ? '3' : ball ? '1' : '2';
}

char Model::peer_report(std::string &error) {
    const Peer &p = w_.peer;
    char seen = peer_view();
    if (p.delay > 0) {
        views_.push_back({now_us_, seen});
        int64_t then = now_us_ - (int64_t)std::llround(p.delay * 1e6);
        while (views_.size() > 1 && views_[1].first <= then)
            views_.pop_front();
        seen = views_.front().first <= then ? views_.front().second : '2';
    }
    if (seen != '2' && rng_peer_.chance(p.miss)) {
        error = "miss";
        return '2';
    }
    if (seen != '4' && rng_peer_.chance(p.false_sighting)) {
        error = "false_sighting";
        if (seen == '2')
            return rng_peer_.next() % 2 ? '1' : '3';
        return '4';
    }
    return seen;
}

} // namespace sim
