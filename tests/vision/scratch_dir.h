// A fresh working directory for one test, with img/ in it unless asked
// otherwise; removed again afterwards.
#ifndef ROBOT_TEST_SCRATCH_DIR_H
#define ROBOT_TEST_SCRATCH_DIR_H

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>

struct scratch_dir {
    std::filesystem::path before, dir;

    explicit scratch_dir(bool with_img = true) {
        before = std::filesystem::current_path();
        char name[] = "/tmp/robot-vision-XXXXXX";
        dir = mkdtemp(name);
        std::filesystem::current_path(dir);
        if (with_img)
            std::filesystem::create_directory("img");
    }
    ~scratch_dir() {
        std::filesystem::current_path(before);
        std::filesystem::remove_all(dir);
    }
    // Writes `img` losslessly as NAME (.png) and returns its full path.
    std::string frame(const std::string &name, const cv::Mat &img) const {
        std::string path = (dir / name).string();
        cv::imwrite(path, img);
        return path;
    }
};

inline std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
