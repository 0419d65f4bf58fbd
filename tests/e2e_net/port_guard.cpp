// port_guard COMMAND...: runs COMMAND once 127.0.0.1:51000 is free.
//
// The signal port is fixed and machine-wide, and ctest's RESOURCE_LOCK
// only orders the tests of one ctest run: another checkout's tests or a
// robot-sim run may hold the port for a moment. This waits (up to 60 s)
// until it can be bound, holding /tmp/robot-port51000.lock, which the
// loopback tests of the receiver take too, for the whole run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static bool port_free() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(51000);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    bool ok = bind(fd, (struct sockaddr *)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: port_guard COMMAND [ARGS...]\n");
        return 2;
    }
    int lock = open("/tmp/robot-port51000.lock", O_CREAT | O_RDWR, 0666);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    for (int waited = 0; waited < 3000 && !port_free(); waited++) {
        struct timespec t = {0, 20000000};
        nanosleep(&t, NULL);
    }
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
