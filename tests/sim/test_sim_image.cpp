// The image files of the camera programs' sim builds against OpenCV's own
// codecs: the same JPEG bytes, the same pixels read back, and robot-sim's
// frames read as they were rendered.
#include "record.h"
#include "render.h"
#include "sim_image.h"
#include "world.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

// Size and type are compared first because cv::norm throws on images that differ in them. A
// NORM_INF of 0 means that the largest difference in any channel is 0, so no pixel differs.
bool same(const cv::Mat &a, const cv::Mat &b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Gives each test a scratch directory of its own and the same kinds of picture: a rendered frame,
// its grey, blurred and two-level stages, noise, and a small flat image.
class SimImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the
        // X's.
        char tmpl[] = "/tmp/sim_image_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        sim::World w = sim::world_load(std::string(ROBOT_SOURCE_DIR) + "/worlds/digit_tour.json");
        // The model needs a recorder, but nothing is to be written, so both streams are null.
        sim::Recorder rec(nullptr, nullptr, true);
        sim::Model model(w, rec);
        frame_ = sim::render_view(w, model.balls(), model.pose());
        // The detection's stages of that frame, and noise that no smooth
        // picture gives.
        cv::Mat grey, blurred, binary, noise(frame_.size(), CV_8UC3);
        cv::cvtColor(frame_, grey, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
        cv::threshold(blurred, binary, 0, 255, cv::THRESH_BINARY + cv::THRESH_OTSU);
        cv::randu(noise, 0, 256);
        // The order matters: the PNG test takes the noise as images_[4]. The last image is 13 by 7
        // pixels, no multiple of the 8 by 8 JPEG block, so its edge blocks are partly filled.
        images_ = {frame_, grey,  blurred,
                   binary, noise, cv::Mat(7, 13, CV_8UC3, cv::Scalar(1, 2, 3))};
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_;
    cv::Mat frame_;
    std::vector<cv::Mat> images_;
};

TEST_F(SimImage, JpegFilesAreOpenCvsByteForByteAndReadBackTheSame) {
    for (size_t i = 0; i < images_.size(); i++) {
        SCOPED_TRACE(i);
        std::string ours = dir_ + "/ours.jpg", theirs = dir_ + "/theirs.JPEG";
        ASSERT_TRUE(sim_image_write(ours, images_[i]));
        ASSERT_TRUE(cv::imwrite(theirs, images_[i]));
        std::vector<unsigned char> bytes = file_bytes(ours);
        EXPECT_EQ(bytes, file_bytes(theirs));
        for (bool color : {true, false}) {
            // Both decoders get the same bytes, so a difference here comes from decoding and not
            // from writing. Grey files are also read as colour and colour files as grey.
            cv::Mat mine = sim_image_decode(bytes.data(), bytes.size(), color);
            cv::Mat opencv = cv::imdecode(bytes, color ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE);
            EXPECT_TRUE(same(mine, opencv)) << "color " << color;
        }
    }
}

TEST_F(SimImage, PngFramesReadAsRenderedAndAsOpenCvReadsThem) {
    // robot-sim's own frame file.
    std::string frame = dir_ + "/frame_0001.png";
    ASSERT_TRUE(sim_image_write_png(frame, frame_));
    cv::Mat read;
    ASSERT_TRUE(sim_image_read_png(frame, read));
    EXPECT_TRUE(same(read, frame_));
    // OpenCV's PNG writer filters its rows every way; grey and alpha too.
    cv::Mat bgra, grey;
    cv::cvtColor(images_[4], bgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(images_[4], grey, cv::COLOR_BGR2GRAY);
    for (const cv::Mat &img : {frame_, images_[4], bgra, grey}) {
        std::string path = dir_ + "/opencv.png";
        ASSERT_TRUE(cv::imwrite(path, img));
        ASSERT_TRUE(sim_image_read_png(path, read));
        // Compared with OpenCV's reading and not with img, because the reader gives three BGR
        // channels: alpha is dropped and grey is repeated in each channel.
        EXPECT_TRUE(same(read, cv::imread(path, cv::IMREAD_COLOR))) << img.channels();
    }
    std::string path = dir_ + "/grey.png";
    ASSERT_TRUE(cv::imwrite(path, grey));
    std::vector<unsigned char> bytes = file_bytes(path);
    // PNG loses nothing, so a grey file decoded as grey must equal the image that was written.
    EXPECT_TRUE(same(sim_image_decode(bytes.data(), bytes.size(), false), grey));
}

TEST_F(SimImage, WhatItCannotWriteOrReadIsRefused) {
    EXPECT_FALSE(sim_image_write(dir_ + "/stage.png", frame_));
    // Here .jpg stands inside a directory name and does not end the path.
    EXPECT_FALSE(sim_image_write(dir_ + "/stage.jpg.d/x", frame_));
    EXPECT_FALSE(sim_image_write(dir_ + "/missing/stage.jpg", frame_));
    EXPECT_FALSE(sim_image_write(dir_ + "/empty.jpg", cv::Mat()));
    cv::Mat deep(4, 4, CV_16UC1, cv::Scalar(7));
    EXPECT_FALSE(sim_image_write(dir_ + "/deep.jpg", deep));

    const unsigned char junk[] = "not an image at all";
    EXPECT_TRUE(sim_image_decode(junk, sizeof junk, true).empty());
    cv::Mat read;
    EXPECT_FALSE(sim_image_read_png(dir_ + "/none.png", read));
    // A PNG cut short, and one of 16 bits per sample.
    std::string path = dir_ + "/frame.png";
    ASSERT_TRUE(sim_image_write_png(path, frame_));
    std::vector<unsigned char> bytes = file_bytes(path);
    // Half the file still begins with a proper PNG signature and header, so the refusal has to
    // come from the missing data, unlike with the junk above.
    bytes.resize(bytes.size() / 2);
    EXPECT_TRUE(sim_image_decode(bytes.data(), bytes.size(), true).empty());
    // Replaces the cut file with a complete PNG whose samples are 16 bits wide.
    ASSERT_TRUE(cv::imwrite(path, deep));
    EXPECT_FALSE(sim_image_read_png(path, read));
}

} // namespace
