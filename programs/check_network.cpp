// The network: the signal port free on the bind address, the peer let in,
// and the upload's target (its key login with --upload).
#include "check.h"
#include "devices/signal_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

// Tests the addresses and the upload login that the settings name, and hands the findings to
// check_report. Values come from check_value, where NULL means a refused setting, so that step is
// reported as not tried or left out. The bind address is tried with a real bind, undone at once.
// The login is tried by check_ssh, which runs ssh in a child process and collects its error text
// through a pipe for check_upload to report.
void check_network(void) {
    const char *bind_address = check_value("ROBOT_BIND_ADDRESS");
    const char *peer = check_value("ROBOT_PEER_ADDRESS");
    if (!bind_address) {
        check_report(false, "signal port", "not tried: its setting is refused",
                     "correct ROBOT_BIND_ADDRESS");
    } else {
        int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(SIGNAL_PORT);
        addr.sin_addr.s_addr = inet_addr(bind_address);
        int err = 0;
        // The chain stops at the first call that fails, so errno is that call's; it is copied
        // before close, which may change it. SO_REUSEADDR lets the bind pass while old connections
        // on the port linger in TIME_WAIT, yet a listening program still gives EADDRINUSE.
        if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            bind(sock, (struct sockaddr *)&addr, sizeof addr) != 0)
            err = errno;
        if (sock >= 0)
            close(sock);
        std::string where = check_format("%s:%d", bind_address, SIGNAL_PORT);
        if (err == 0)
            check_report(true, "signal port", where + " is this robot's and free");
        else if (err == EADDRNOTAVAIL)
            check_report(false, "signal port",
                         check_format("%s is not one of this robot's addresses", bind_address),
                         "set ROBOT_BIND_ADDRESS to one that hostname -I shows");
        else if (err == EADDRINUSE)
            check_report(false, "signal port", where + " is taken",
                         check_format("end the program that holds it (sudo ss -ltnp 'sport = "
                                      ":%d' names it), such as a running robot@ service",
                                      SIGNAL_PORT));
        else
            check_report(false, "signal port", where + ": " + strerror(err),
                         "check the robot's network set-up");
    }
    // NULL (refused) prints nothing here, while an empty string is a value in its own right: any
    // peer.
    if (peer)
        check_report(true, "recognition peer",
                     peer[0] ? check_format("only %s is let in", peer)
                             : "any peer that reaches the signal port is let in");
}

// `ssh -o BatchMode=yes ACCOUNT@HOST true`, run without a shell and bounded
// by its connect timeout. Returns its exit status (-1 when it could not
// run) and the first line it wrote on standard error in `*said`.
static int check_ssh(const std::string &target, std::string *said) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        // BatchMode keeps ssh from waiting for a typed password. The -- keeps a target that begins
        // with a dash from being read as an option.
        execlp("ssh", "ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--", target.c_str(),
               "true", (char *)NULL);
        // Reached only when execlp failed; check_upload reads 127 as ssh not runnable.
        _exit(127);
    }
    // The child has its own copy of the write end. With this one left open, the read loop would
    // never see the end of file.
    close(out[1]);
    char text[512];
    ssize_t n;
    std::string err;
    // Read to the end before waitpid: a child with more to write than the pipe holds would block
    // and never exit.
    while ((n = read(out[0], text, sizeof text)) > 0)
        err.append(text, (size_t)n);
    close(out[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Without a line break find_first_of gives npos, and erase past the end throws; min makes it
    // size(), which cuts nothing. "Permission denied\r\n" is cut at 17.
    err.erase(std::min(err.find_first_of("\r\n"), err.size()));
    *said = err;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void check_upload(bool connect) {
    const char *account = check_value("ROBOT_UPLOAD_ACCOUNT");
    const char *host = check_value("ROBOT_UPLOAD_HOST");
    if (!account || !host) {
        check_report(false, "upload", "not tried: its settings are refused",
                     "correct ROBOT_UPLOAD_ACCOUNT and ROBOT_UPLOAD_HOST");
        return;
    }
    std::string target = std::string(account) + "@" + host;
    if (!connect) {
        check_report(true, "upload",
                     "info_number.data goes to " + target +
                         ":./info/ (the login is tried with --upload)");
        return;
    }
    std::string said;
    // A -1 (no pipe, no fork, or ssh ended by a signal) lands in the last branch below, along with
    // ssh's own failures; `said` may then be empty.
    int status = check_ssh(target, &said);
    if (status == 0)
        check_report(true, "upload", "key login to " + target + " works");
    else if (status == 127)
        check_report(false, "upload", "ssh could not be run",
                     "sudo apt-get install openssh-client");
    else
        check_report(false, "upload",
                     "no key login to " + target + (said.empty() ? "" : ": " + said),
                     "install the robot's key there: ssh-copy-id " + target +
                         " (docs/robot.md, The upload key)");
}
