// Prints the descriptors the program was started with, one line each, and
// the request socket's number robot-sim gave it: "fds 0 1 2 5", "sim 5".
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return 1;
    printf("fds");
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d))
            continue;
        printf(" %s", e->d_name);
    }
    closedir(d);
    const char *sim = getenv("ROBOT_SIM_FD");
    printf("\nsim %s\n", sim ? sim : "none");
    return 0;
}
