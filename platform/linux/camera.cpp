// The robot's camera. Camera 0, the one the programs use, is what the
// camera setting names: a device index as OpenCV's capture takes it (a USB
// camera), or a GStreamer pipeline ending in appsink (a CSI camera through
// libcamerasrc). Any other index is opened as it is.
#include "camera.h"
#include "platform_config.h"
#include "settings.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// GLib's GError.
struct camera_gerror {
    unsigned int domain;
    int code;
    char *message;
};

// Parses `pipeline` with GStreamer's own parser, from the library OpenCV's
// capture has loaded. OpenCV starts a pipeline that names an element not
// installed (a typing error, a missing gstreamer1.0-libcamera) and waits
// for it for ever; such a pipeline is refused here with GStreamer's words.
// Without GStreamer to ask, OpenCV's open tells.
static bool camera_pipeline_parses(const char *pipeline) {
    auto init = (int (*)(int *, char ***, camera_gerror **))dlsym(RTLD_DEFAULT, "gst_init_check");
    auto parse = (void *(*)(const char *, camera_gerror **))dlsym(RTLD_DEFAULT, "gst_parse_launch");
    auto unref = (void (*)(void *))dlsym(RTLD_DEFAULT, "gst_object_unref");
    auto error_free = (void (*)(camera_gerror *))dlsym(RTLD_DEFAULT, "g_error_free");
    if (!init || !parse || !unref || !error_free || !init(NULL, NULL, NULL))
        return true;
    camera_gerror *error = NULL;
    void *element = parse(pipeline, &error);
    if (element)
        unref(element);
    if (error) {
        fprintf(stderr, "camera pipeline: %s\n", error->message);
        error_free(error);
        return false;
    }
    return element != NULL;
}

bool platform_camera_open(cv::VideoCapture &cap, int device) {
    if (device != 0)
        return cap.open(device) && cap.isOpened();
    const char *camera;
    if (settings_get("ROBOT_CAMERA", ROBOT_CAMERA, &camera) != 0)
        return false;
    if (strspn(camera, "0123456789") == strlen(camera))
        return cap.open(atoi(camera)) && cap.isOpened();
    if (!camera_pipeline_parses(camera))
        return false;
    return cap.open(camera, cv::CAP_GSTREAMER) && cap.isOpened();
}
