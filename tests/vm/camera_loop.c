// The camera's view through vivid: its HDMI output, fed here, looped to
// its HDMI input, which its capture node delivers to the program. Linux
// 6.1's vivid loops while the capture node's "Loop Video" is set; later
// ones while the input's "HDMI 000-0 Is Connected To" names the output.
// The capture's text over the picture ("OSD Text Mode") is switched off.
//
// vivid keeps showing the last buffer queued on its output (it only hands
// one back while another is waiting), so a view is queued once, when it
// changes, and then stays on the input. Both ends scale: the output's
// 320x240 view fills the 640x480 of the HDMI line, and the capture gives
// the program the 320x240 it asks for; the loop then copies the view line
// by line, as it is. (A loop that scales across, one end scaling and the
// other not, reads past the ends of the output's lines in Linux 6.12 for
// formats of more than a byte a pixel, and the kernel oopses.)
#include "camera_loop.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/v4l2-dv-timings.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#define CAMERA_LOOP_VIEW_W 320
#define CAMERA_LOOP_VIEW_H 240
#define CAMERA_LOOP_BUFFERS 3

static unsigned char camera_loop_views[4][CAMERA_LOOP_VIEW_W * CAMERA_LOOP_VIEW_H * 3];
static int camera_loop_out = -1;
static void *camera_loop_mem[CAMERA_LOOP_BUFFERS];
static size_t camera_loop_len[CAMERA_LOOP_BUFFERS];
static int camera_loop_free[CAMERA_LOOP_BUFFERS]; // 1: ours to fill
static unsigned camera_loop_stride;
static int camera_loop_shown = -1;

static int camera_loop_fail(const char *what) {
    fprintf(stderr, "camera loop: %s: %s\n", what, strerror(errno));
    return -1;
}

// One binary PPM of the view's size (OpenCV writes "P6 W H 255" and the
// pixels as RGB), kept as BGR24.
static int camera_loop_read_view(const char *path, unsigned char *bgr) {
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return camera_loop_fail(path);
    int w = 0, h = 0, max = 0;
    size_t n = CAMERA_LOOP_VIEW_W * CAMERA_LOOP_VIEW_H * 3;
    int ok = fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && fgetc(f) != EOF &&
             w == CAMERA_LOOP_VIEW_W && h == CAMERA_LOOP_VIEW_H && max == 255 &&
             fread(bgr, 1, n, f) == n;
    fclose(f);
    if (!ok) {
        fprintf(stderr, "camera loop: %s: not a %dx%d binary PPM\n", path, CAMERA_LOOP_VIEW_W,
                CAMERA_LOOP_VIEW_H);
        return -1;
    }
    for (size_t i = 0; i < n; i += 3) {
        unsigned char r = bgr[i];
        bgr[i] = bgr[i + 2];
        bgr[i + 2] = r;
    }
    return 0;
}

// The node whose sysfs name is NAME ("vivid-000-vid-cap"), opened.
static int camera_loop_node(const char *name) {
    DIR *d = opendir("/sys/class/video4linux");
    if (d == NULL)
        return camera_loop_fail("/sys/class/video4linux");
    struct dirent *e;
    int fd = -1;
    while (fd < 0 && (e = readdir(d)) != NULL) {
        char path[300], text[64] = "";
        snprintf(path, sizeof path, "/sys/class/video4linux/%s/name", e->d_name);
        FILE *f = fopen(path, "r");
        if (f == NULL)
            continue;
        if (fgets(text, sizeof text, f) != NULL && strncmp(text, name, strlen(name)) == 0 &&
            text[strlen(name)] == '\n') {
            snprintf(path, sizeof path, "/dev/%s", e->d_name);
            fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                camera_loop_fail(path);
        }
        fclose(f);
    }
    closedir(d);
    if (fd < 0)
        fprintf(stderr, "camera loop: no node named %s\n", name);
    return fd;
}

// The first HDMI input (output, when OUTPUT) made the current one, at
// 640x480p60.
static int camera_loop_hdmi(int fd, int output) {
    struct v4l2_dv_timings timings = V4L2_DV_BT_CEA_640X480P59_94;
    for (unsigned i = 0;; i++) {
        int hdmi;
        if (output) {
            struct v4l2_output o = {.index = i};
            if (ioctl(fd, VIDIOC_ENUMOUTPUT, &o) != 0)
                break;
            hdmi = (o.capabilities & V4L2_OUT_CAP_DV_TIMINGS) != 0;
        } else {
            struct v4l2_input in = {.index = i};
            if (ioctl(fd, VIDIOC_ENUMINPUT, &in) != 0)
                break;
            hdmi = (in.capabilities & V4L2_IN_CAP_DV_TIMINGS) != 0;
        }
        if (!hdmi)
            continue;
        int index = (int)i;
        if (ioctl(fd, output ? VIDIOC_S_OUTPUT : VIDIOC_S_INPUT, &index) != 0)
            return camera_loop_fail(output ? "VIDIOC_S_OUTPUT" : "VIDIOC_S_INPUT");
        if (ioctl(fd, VIDIOC_S_DV_TIMINGS, &timings) != 0)
            return camera_loop_fail("VIDIOC_S_DV_TIMINGS");
        return 0;
    }
    fprintf(stderr, "camera loop: no HDMI %s\n", output ? "output" : "input");
    return -1;
}

// The menu entry of control ID named ITEM, or -1.
static int camera_loop_menu_item(int fd, const struct v4l2_queryctrl *q, const char *item) {
    for (int i = q->minimum; i <= q->maximum; i++) {
        struct v4l2_querymenu m = {.id = q->id, .index = (unsigned)i};
        if (ioctl(fd, VIDIOC_QUERYMENU, &m) == 0 && strcmp((const char *)m.name, item) == 0)
            return i;
    }
    return -1;
}

// The capture's controls of the loop, found by name: the loop on (6.1's
// "Loop Video", or the first HDMI input connected to the first HDMI
// output), the text off.
static int camera_loop_controls(int fd) {
    struct v4l2_queryctrl q = {.id = V4L2_CTRL_FLAG_NEXT_CTRL};
    int looped = 0, plain = 0;
    for (; ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0; q.id |= V4L2_CTRL_FLAG_NEXT_CTRL) {
        const char *name = (const char *)q.name;
        struct v4l2_control c = {.id = q.id, .value = -1};
        if (strcmp(name, "Loop Video") == 0)
            c.value = 1;
        else if (strcmp(name, "HDMI 000-0 Is Connected To") == 0)
            c.value = camera_loop_menu_item(fd, &q, "Output HDMI 000-0");
        else if (strcmp(name, "OSD Text Mode") == 0)
            c.value = camera_loop_menu_item(fd, &q, "None");
        else
            continue;
        if (c.value < 0 || ioctl(fd, VIDIOC_S_CTRL, &c) != 0) {
            fprintf(stderr, "camera loop: control \"%s\" not set\n", name);
            return -1;
        }
        if (strcmp(name, "OSD Text Mode") == 0)
            plain = 1;
        else
            looped = 1;
    }
    if (!looped || !plain) {
        fprintf(stderr, "camera loop: vivid's capture has no %s control\n",
                looped ? "text mode" : "loop");
        return -1;
    }
    return 0;
}

// The output's format and buffers, mapped, all ours to fill.
static int camera_loop_buffers(int fd) {
    struct v4l2_format f = {.type = V4L2_BUF_TYPE_VIDEO_OUTPUT};
    f.fmt.pix.width = CAMERA_LOOP_VIEW_W;
    f.fmt.pix.height = CAMERA_LOOP_VIEW_H;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (ioctl(fd, VIDIOC_S_FMT, &f) != 0)
        return camera_loop_fail("VIDIOC_S_FMT");
    if (f.fmt.pix.width != CAMERA_LOOP_VIEW_W || f.fmt.pix.height != CAMERA_LOOP_VIEW_H ||
        f.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 || f.fmt.pix.field != V4L2_FIELD_NONE) {
        fprintf(stderr, "camera loop: the output took %ux%u, format %08x, field %u\n",
                f.fmt.pix.width, f.fmt.pix.height, f.fmt.pix.pixelformat, f.fmt.pix.field);
        return -1;
    }
    camera_loop_stride = f.fmt.pix.bytesperline;
    struct v4l2_requestbuffers r = {.count = CAMERA_LOOP_BUFFERS,
                                    .type = V4L2_BUF_TYPE_VIDEO_OUTPUT,
                                    .memory = V4L2_MEMORY_MMAP};
    if (ioctl(fd, VIDIOC_REQBUFS, &r) != 0 || r.count != CAMERA_LOOP_BUFFERS)
        return camera_loop_fail("VIDIOC_REQBUFS");
    for (unsigned i = 0; i < CAMERA_LOOP_BUFFERS; i++) {
        struct v4l2_buffer b = {
            .index = i, .type = V4L2_BUF_TYPE_VIDEO_OUTPUT, .memory = V4L2_MEMORY_MMAP};
        if (ioctl(fd, VIDIOC_QUERYBUF, &b) != 0)
            return camera_loop_fail("VIDIOC_QUERYBUF");
        camera_loop_len[i] = b.length;
        camera_loop_mem[i] =
            mmap(NULL, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
        if (camera_loop_mem[i] == MAP_FAILED)
            return camera_loop_fail("mmap");
        camera_loop_free[i] = 1;
    }
    return 0;
}

// Buffer I filled with view QUARTER and queued.
static int camera_loop_queue(unsigned i, int quarter) {
    const unsigned char *view = camera_loop_views[quarter];
    unsigned char *frame = camera_loop_mem[i];
    for (int y = 0; y < CAMERA_LOOP_VIEW_H; y++)
        memcpy(frame + (size_t)y * camera_loop_stride, view + (size_t)y * CAMERA_LOOP_VIEW_W * 3,
               CAMERA_LOOP_VIEW_W * 3);
    struct v4l2_buffer b = {.index = i,
                            .type = V4L2_BUF_TYPE_VIDEO_OUTPUT,
                            .memory = V4L2_MEMORY_MMAP,
                            .bytesused = (unsigned)camera_loop_len[i],
                            .field = V4L2_FIELD_NONE};
    if (ioctl(camera_loop_out, VIDIOC_QBUF, &b) != 0)
        return camera_loop_fail("VIDIOC_QBUF");
    camera_loop_free[i] = 0;
    return 0;
}

// A buffer of ours to fill: one vivid has handed back, waited for up to a
// second (it hands one back each frame while another waits).
static int camera_loop_take(void) {
    for (int tries = 0; tries < 100; tries++) {
        struct v4l2_buffer b = {.type = V4L2_BUF_TYPE_VIDEO_OUTPUT, .memory = V4L2_MEMORY_MMAP};
        while (ioctl(camera_loop_out, VIDIOC_DQBUF, &b) == 0 && b.index < CAMERA_LOOP_BUFFERS)
            camera_loop_free[b.index] = 1;
        for (int i = 0; i < CAMERA_LOOP_BUFFERS; i++)
            if (camera_loop_free[i])
                return i;
        struct pollfd p = {camera_loop_out, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    fprintf(stderr, "camera loop: no output buffer handed back\n");
    return -1;
}

void camera_loop_show(int quarter) {
    if (camera_loop_out < 0 || quarter == camera_loop_shown)
        return;
    int i = camera_loop_take();
    if (i >= 0 && camera_loop_queue((unsigned)i, quarter) == 0)
        camera_loop_shown = quarter;
}

int camera_loop_open(const char *dir) {
    for (int k = 0; k < 4; k++) {
        char path[512];
        snprintf(path, sizeof path, "%s/view_%d.ppm", dir, k);
        if (camera_loop_read_view(path, camera_loop_views[k]) != 0)
            return -1;
    }
    int cap = camera_loop_node("vivid-000-vid-cap");
    int out = camera_loop_node("vivid-000-vid-out");
    int ok = cap >= 0 && out >= 0 && camera_loop_hdmi(cap, 0) == 0 &&
             camera_loop_hdmi(out, 1) == 0 && camera_loop_controls(cap) == 0 &&
             camera_loop_buffers(out) == 0;
    if (cap >= 0)
        close(cap); // its settings stay with the device
    if (!ok) {
        if (out >= 0)
            close(out);
        return -1;
    }
    camera_loop_out = out;
    // Two queued: vivid hands the first back at its first frame and keeps
    // the second on show.
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (camera_loop_queue(0, 0) != 0 || camera_loop_queue(1, 0) != 0 ||
        ioctl(out, VIDIOC_STREAMON, &type) != 0)
        return camera_loop_fail("VIDIOC_STREAMON");
    camera_loop_shown = 0;
    return 0;
}
