// The camera: one frame from the setting's index or pipeline, written to
// img/check.jpg, and why none came.
#include "camera.h"
#include "check.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

void check_camera(void) {
    const char *camera = check_value("ROBOT_CAMERA");
    if (!camera) {
        check_report(false, "camera", "not tried: its setting is refused", "correct ROBOT_CAMERA");
        return;
    }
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
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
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
    mkdir("img", 0777);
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
