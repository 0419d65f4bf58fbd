/*
 * Draws a finished run from above as one image. plot_image() picks a scale from the field's size,
 * and View then turns field centimetres into pixels for the drawing calls. Later shapes cover
 * earlier ones, so the order runs from the floor and obstacles through the path to the robot's end
 * position. plot_field() saves the result as a PNG.
 */
#include "plot.h"
#include "model.h"

#include "sim_image.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// scale is pixels per centimetre, margin is in pixels and height is the field's in centimetres.
// Image rows grow downwards, so y is flipped: with scale 4, margin 20 and height 200, the point
// (10, 50) lands at (60, 620).
struct View {
    double scale, margin, height;
    // A robot that drove off an open field may be far out: its points are
    // held to where a pixel number still fits (drawing clips them).
    cv::Point at(double x, double y) const {
        return cv::Point(pixel(margin + x * scale), pixel(margin + (height - y) * scale));
    }
    static int pixel(double p) {
        return (int)std::lround(std::max(-1e7, std::min(p, 1e7)));
    }
};

// len is in field centimetres, so arrows grow with the scale; the line width stays at 2 pixels.
void arrow(cv::Mat &img, const View &v, const Pose &p, double len, cv::Scalar colour) {
    double x2 = p.x + len * std::cos(deg2rad(p.h)), y2 = p.y + len * std::sin(deg2rad(p.h));
    cv::arrowedLine(img, v.at(p.x, p.y), v.at(x2, y2), colour, 2, cv::LINE_AA, 0, 0.3);
}

} // namespace

cv::Mat plot_image(const Model &m) {
    const World &w = m.world();
    // Fits the field into 1000 by 800 pixels, then holds the scale between 0.5 and 4. A 400 by 300
    // field gets 2.5, and one 4000 wide gets 0.5 and goes beyond 1000 pixels.
    double scale = std::min(1000.0 / w.width, 800.0 / w.height);
    scale = std::max(0.5, std::min(scale, 4.0));
    View v{scale, 20, w.height};
    // The 40 is the margin of 20 on both sides and must change with the one given to View.
    cv::Mat img((int)(w.height * scale + 40), (int)(w.width * scale + 40), CV_8UC3,
                cv::Scalar(250, 250, 250));
    cv::rectangle(img, v.at(0, w.height), v.at(w.width, 0), cv::Scalar(225, 225, 225), cv::FILLED);
    for (const auto &s : m.obstacles().segments)
        cv::line(img, v.at(s.a.x, s.a.y), v.at(s.b.x, s.b.y), cv::Scalar(60, 60, 60), 3);
    for (const auto &c : w.cones)
        cv::circle(img, v.at(c.centre.x, c.centre.y), (int)(c.radius * scale),
                   cv::Scalar(40, 60, 230), cv::FILLED);
    for (const auto &c : w.cards) {
        // Seen from above a card is a line at right angles to its facing: facing 0 with width 10
        // runs from 5 below the centre to 5 above.
        double a = deg2rad(c.facing + 90);
        double dx = std::cos(a) * c.width / 2, dy = std::sin(a) * c.width / 2;
        cv::line(img, v.at(c.centre.x - dx, c.centre.y - dy),
                 v.at(c.centre.x + dx, c.centre.y + dy), cv::Scalar(20, 20, 20), 4);
        // The digit is written behind the card, clear of the robot's path.
        double nx = c.centre.x + std::cos(deg2rad(c.facing)) * -18;
        double ny = c.centre.y + std::sin(deg2rad(c.facing)) * -18;
        std::string label = c.digit >= 0 ? std::to_string(c.digit) : "-";
        // putText() anchors at the text's lower left corner, so the shift roughly centres the
        // digit.
        cv::putText(img, label, v.at(nx, ny) + cv::Point(-8, 8), cv::FONT_HERSHEY_SIMPLEX, 0.8,
                    cv::Scalar(150, 60, 0), 2, cv::LINE_AA);
    }
    // Outlines mark where the balls started and filled circles where they are now. The minimum of
    // 2 pixels keeps small ones visible.
    for (const auto &b : w.balls)
        cv::circle(img, v.at(b.centre.x, b.centre.y), std::max(2, (int)(b.radius * scale)),
                   cv::Scalar(0, 140, 255), 1, cv::LINE_AA);
    for (const auto &b : m.balls())
        if (!b.gone && !b.in_intake)
            cv::circle(img, v.at(b.ball.centre.x, b.ball.centre.y),
                       std::max(2, (int)(b.ball.radius * scale)), cv::Scalar(0, 140, 255),
                       cv::FILLED, cv::LINE_AA);
    const auto &path = m.path();
    // Starting at 1 means a path with no points or one draws nothing.
    for (size_t i = 1; i < path.size(); i++)
        cv::line(img, v.at(path[i - 1].pose.x, path[i - 1].pose.y),
                 v.at(path[i].pose.x, path[i].pose.y), cv::Scalar(200, 120, 30), 2, cv::LINE_AA);
    // A heading arrow wherever the robot stood still.
    for (const auto &p : path)
        if (p.still)
            arrow(img, v, p.pose, 25, cv::Scalar(120, 160, 120));
    // Colours are in BGR order, so this is red. The cross is as wide as the robot.
    for (const auto &b : m.bumps())
        cv::drawMarker(img, v.at(b.x, b.y), cv::Scalar(0, 0, 255), cv::MARKER_TILTED_CROSS,
                       (int)(2 * w.radius * scale), 3);
    Pose start{w.start.x, w.start.y, w.heading};
    cv::circle(img, v.at(start.x, start.y), (int)(w.radius * scale), cv::Scalar(120, 200, 120), 2);
    Pose end = m.pose();
    cv::circle(img, v.at(end.x, end.y), (int)(w.radius * scale), cv::Scalar(30, 30, 200), 2);
    arrow(img, v, end, 40, cv::Scalar(30, 30, 200));
    cv::putText(img, w.name, cv::Point(24, 16), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                cv::Scalar(40, 40, 40), 1, cv::LINE_AA);
    return img;
}

bool plot_field(const Model &m, const std::string &file) {
    return sim_image_write_png(file, plot_image(m));
}

} // namespace sim
