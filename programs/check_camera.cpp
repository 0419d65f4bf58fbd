// The camera: one frame from the setting's index or pipeline, written to
// img/check.jpg, and why none came.
#include "camera.h"
#include "check.h"
#include "platform_config.h"
#include "settings.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <math.h>
#include <vector>

// How many of the first frames after the open are off in brightness by more
// than a tenth of a settled one (the last of up to twelve), and how the
// first compares, while automatic exposure settles; against the frames
// grab_frame drops.
static void check_camera_settles(const std::string &subject, cv::VideoCapture &cap,
                                 const cv::Mat &first) {
    // Only channel 0 is averaged, for this frame and the later ones alike, so the levels compare
    // with each other.
    std::vector<double> level = {cv::mean(first)[0]};
    cv::Mat frame;
    // A failed or empty read ends the sampling early, and the last level taken then counts as the
    // settled one.
    while (level.size() < 12 && cap.read(frame) && !frame.empty())
        level.push_back(cv::mean(frame)[0]);
    double settled = level.back();
    // This also keeps the divisions by `settled` below away from zero.
    if (settled < 1)
        return; // a black view tells nothing
    size_t off = 0;
    // Counts only the leading run: levels 40, 70, 95, 100 give 2, as 95 is within a tenth of 100.
    // The last level is the reference and is never counted.
    while (off + 1 < level.size() && fabs(level[off] / settled - 1) > 0.1)
        off++;
    int drop = 0;
    settings_get_number("ROBOT_CAMERA_DROP_FRAMES", ROBOT_CAMERA_DROP_FRAMES, &drop);
    if ((int)off <= drop)
        return;
    check_report(false, subject,
                 check_format("its first %zu frames after the open are off in brightness, the "
                              "first at %.0f %% of a settled one (ROBOT_CAMERA_DROP_FRAMES %d)",
                              off, 100 * level[0] / settled, drop),
                 check_format("set ROBOT_CAMERA_DROP_FRAMES=%zu in /etc/default/robot", off));
}

// Reports a refused setting or a missing frame and stops there; once a frame has come, the
// brightness check may add a failure of its own before the line on the written file.
void check_camera(void) {
    const char *camera = check_value("ROBOT_CAMERA");
    if (!camera) {
        check_report(false, "camera", "not tried: its setting is refused", "correct ROBOT_CAMERA");
        return;
    }
    // A setting of digits alone is a device index; anything else is taken as a pipeline, which has
    // no device file to examine.
    bool index = strspn(camera, "0123456789") == strlen(camera);
    std::string subject = index ? check_format("camera %s", camera) : "camera pipeline";
    cv::VideoCapture cap;
    cv::Mat frame;
    if (!platform_camera_open(cap, 0) || !cap.read(frame) || frame.empty()) {
        std::string csi = "for a CSI camera set ROBOT_CAMERA to the libcamerasrc pipeline "
                          "(docs/robot.md, A CSI camera)";
        if (!index) {
            check_report(false, subject, "the pipeline gave no frame",
                         "try it with gst-launch-1.0 and check that gstreamer1.0-libcamera is "
                         "installed");
            return;
        }
        std::string path = "/dev/video" + std::string(camera);
        // Opens the device file directly, because the capture's failure carries no reason, while
        // errno tells a missing file from a refused one.
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        // Saved at once, since the calls that follow may change errno; it means something only
        // when `fd` is negative.
        int err = errno;
        if (fd >= 0)
            close(fd);
        if (fd < 0 && err == ENOENT)
            check_report(false, subject, path + " is missing", "plug in a USB camera, " + csi);
        else if (fd < 0 && (err == EACCES || err == EPERM))
            check_report(false, subject,
                         path + " may not be opened for reading and writing by " + check_user(),
                         "sudo usermod -aG video " + check_user() + ", then log in again");
        else
            check_report(false, subject, "it opened but gave no frame", csi);
        return;
    }
    // The result is not needed: an existing directory is fine, and any other failure shows when
    // the image is written.
    mkdir("img", 0777);
    // A deep copy, so the first frame's brightness does not depend on a buffer shared with
    // `frame`.
    cv::Mat first = frame.clone();
    check_camera_settles(subject, cap, first);
    if (!cv::imwrite("img/check.jpg", frame))
        check_report(false, subject,
                     check_format("a %dx%d frame, but img/check.jpg could not be written",
                                  frame.cols, frame.rows),
                     "run robot-check from a directory this user may write to");
    else
        check_report(
            true, subject,
            check_format("one %dx%d frame written to img/check.jpg", frame.cols, frame.rows));
}
