// Runs a command with every signal blocked and SIGCHLD ignored, as a
// careless parent may start it: sim_masked COMMAND [ARG...].
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sim_masked COMMAND [ARG...]\n");
        return 2;
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, NULL);
    signal(SIGCHLD, SIG_IGN);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
