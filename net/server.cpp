#include "server.h"
#include "settings.h"
#include "upload_config.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

static const char server_file[] = "info_number.data";
static const char server_dir[] = "./info/";

// Runs argv[0], found on the command path, without a shell and waits for
// it, with the signal treatment of system(): the caller ignores SIGINT and
// SIGQUIT and holds SIGCHLD meanwhile; the child starts with them at their
// defaults (still ignored if they were) and the caller's signal mask. An
// exec that fails ends the child with 127, as the shell does.
static int server_run(char *const argv[]) {
    struct sigaction ignore = {}, saved_int, saved_quit;
    sigset_t chld, saved_mask;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &saved_mask);
    sigaction(SIGINT, &ignore, &saved_int);
    sigaction(SIGQUIT, &ignore, &saved_quit);

    fflush(stdout); // our lines before the copy's own
    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction deflt = {};
        deflt.sa_handler = SIG_DFL;
        sigemptyset(&deflt.sa_mask);
        sigaction(SIGINT, saved_int.sa_handler == SIG_IGN ? &saved_int : &deflt, NULL);
        sigaction(SIGQUIT, saved_quit.sa_handler == SIG_IGN ? &saved_quit : &deflt, NULL);
        sigprocmask(SIG_SETMASK, &saved_mask, NULL);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = -1;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    // The shell that system() runs reports a command killed by signal n as
    // exit status 128 + n; callers of system() expect that status.
    if (status != -1 && WIFSIGNALED(status))
        status = (128 + WTERMSIG(status)) << 8;

    sigaction(SIGINT, &saved_int, NULL);
    sigaction(SIGQUIT, &saved_quit, NULL);
    sigprocmask(SIG_SETMASK, &saved_mask, NULL);
    return status;
}

int server_info_number(int number) {
    const char *account, *host;
    if (settings_get("ROBOT_UPLOAD_ACCOUNT", ROBOT_UPLOAD_ACCOUNT, &account) != 0 ||
        settings_get("ROBOT_UPLOAD_HOST", ROBOT_UPLOAD_HOST, &host) != 0)
        return -1;
    FILE *file = fopen(server_file, "w");
    if (file == NULL)
        return -1;
    fprintf(file, "%d\n", number);
    fclose(file);

    // Both settings have passed their checks: the target is one word that
    // scp cannot take for an option, and no shell ever sees it. The account
    // is at most 32 characters, the host 253.
    char target[320];
    snprintf(target, sizeof target, "%s@%s:%s", account, host, server_dir);
    // Never a prompt (a host key to confirm, a password), which would wait
    // for ever; a host that does not answer is given up after 10 s, a
    // connection that stalls after 3 unanswered keep-alives 5 s apart.
    char *const argv[] = {(char *)"scp",
                          (char *)"-o",
                          (char *)"BatchMode=yes",
                          (char *)"-o",
                          (char *)"ConnectTimeout=10",
                          (char *)"-o",
                          (char *)"ServerAliveInterval=5",
                          (char *)"-o",
                          (char *)"ServerAliveCountMax=3",
                          (char *)server_file,
                          target,
                          NULL};
    return server_run(argv);
}
