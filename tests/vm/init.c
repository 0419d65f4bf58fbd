// The first process of the guest's initrd: loads the modules named in
// /modules (one path a line, in load order) that the root disk needs,
// mounts the disk whose ext4 label is robot-vm-root (the order in which
// the disks appear is the transport's, not the command line's) and hands
// over to the system's own init.
// Anything that fails powers the guest off, so that the host sees the
// machine end rather than hang.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static void init_fail(const char *what) {
    fprintf(stderr, "initrd: %s: %s\n", what, strerror(errno));
    sync();
    reboot(RB_POWER_OFF);
    _exit(1);
}

static void init_load(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        init_fail(path);
    if (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST)
        init_fail(path);
    close(fd);
}

// Whether DISK holds an ext4 file system labelled robot-vm-root.
static int init_is_root(const char *disk) {
    unsigned char super[136];
    int fd = open(disk, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = pread(fd, super, sizeof super, 1024);
    close(fd);
    return n == (ssize_t)sizeof super && super[56] == 0x53 && super[57] == 0xEF &&
           memcmp(super + 120, "robot-vm-root", 14) == 0;
}

int main(void) {
    if (mount("devtmpfs", "/dev", "devtmpfs", 0, NULL) != 0)
        init_fail("mount /dev");
    FILE *list = fopen("/modules", "r");
    char line[512];
    while (list && fgets(line, sizeof line, list)) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0])
            init_load(line);
    }
    // The disks' nodes come once their driver has probed them.
    static const char *const disks[] = {"/dev/vda", "/dev/vdb"};
    const char *root = NULL;
    for (int i = 0; i < 100 && !root; i++) {
        for (unsigned d = 0; d < sizeof disks / sizeof disks[0] && !root; d++)
            if (init_is_root(disks[d]))
                root = disks[d];
        if (!root)
            usleep(100000);
    }
    if (!root)
        init_fail("no disk labelled robot-vm-root");
    mkdir("/root", 0755);
    if (mount(root, "/root", "ext4", 0, NULL) != 0)
        init_fail("mount the root disk");
    if (mount("/dev", "/root/dev", NULL, MS_MOVE, NULL) != 0)
        init_fail("move /dev");
    if (chdir("/root") != 0 || mount(".", "/", NULL, MS_MOVE, NULL) != 0 || chroot(".") != 0 ||
        chdir("/") != 0)
        init_fail("switch to the root disk");
    execl("/sbin/init", "/sbin/init", (char *)NULL);
    init_fail("/sbin/init");
}
