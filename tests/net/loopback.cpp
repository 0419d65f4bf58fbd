/*
 * Forks a child that runs the receiver and gives the test what it needs to play the peer. The
 * child's output goes into temporary files and the result of each receiver call through a pipe, so
 * a test steps along with it: start, connect, take one result per call, then finish to collect the
 * output. Waits for results and for the child's end are bounded, so a stuck receiver fails a test
 * instead of hanging it. A lock file keeps test processes on the fixed port apart.
 */
#include "loopback.h"
#include "signal_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fake clock may stand in for usleep; pauses here use nanosleep.
void pause_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

void report_int(int fd, int value) {
    ssize_t n = write(fd, &value, sizeof value);
    (void)n;
}

std::string read_fd(int fd) {
    std::string text;
    char buf[4096];
    // The child wrote through a duplicate that shares this file offset, which therefore stands at
    // the end.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    close(fd);
    return text;
}

sockaddr_in address(const char *ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = inet_addr(ip);
    return a;
}

class port_lock : public ::testing::Environment {
  public:
    void SetUp() override {
        fd_ = open("/tmp/robot-port51000.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        // Blocks until another holder is done; without the file, the tests run unlocked.
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    void TearDown() override {
        if (fd_ >= 0)
            close(fd_);
    }

  private:
    int fd_ = -1;
};

::testing::Environment *const the_port_lock = ::testing::AddGlobalTestEnvironment(new port_lock);

} // namespace

void port_wait_free() {
    for (int waited = 0; waited < 1500; waited++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        // Lets bind pass over connections in TIME_WAIT, so that only a real holder of the port
        // causes waiting.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = address("127.0.0.1", 51000);
        int result = bind(fd, (sockaddr *)&a, sizeof a);
        close(fd);
        if (result == 0)
            return;
        pause_ms(20);
    }
}

receiver receiver_start(int gets, void (*prepare)(), bool port_held) {
    receiver r;
    if (!port_held)
        port_wait_free();
    int p[2];
    if (pipe(p) != 0)
        return r;
    FILE *out = tmpfile(), *err = tmpfile();
    r.out_fd = dup(fileno(out));
    r.err_fd = dup(fileno(err));
    // Text still buffered here would be copied by fork and end up in the child's captured output
    // as well.
    fflush(stdout);
    fflush(stderr);
    r.pid = fork();
    if (r.pid == 0) {
        close(p[0]);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        if (prepare)
            prepare();
        int result = com_recv_set();
        // Flushed before the result is reported, so the text is in the file when the test hears of
        // the call.
        fflush(stdout);
        report_int(p[1], result);
        for (int i = 0; result == 0 && i < gets; i++) {
            int code = com_recv_get();
            fflush(stdout);
            report_int(p[1], code);
        }
        fflush(stdout);
        fflush(stderr);
        // _exit skips the exit handlers inherited from the test program, and stdio's flushing too,
        // hence the flushes above.
        _exit(0);
    }
    fclose(out);
    fclose(err);
    // With the parent's write end closed, a child that dies early ends the pipe, and receiver_next
    // returns -1000 without waiting 10 s.
    close(p[1]);
    r.report = p[0];
    return r;
}

int receiver_next(receiver &r) {
    pollfd pfd{r.report, POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1)
        return -1000;
    int value;
    if (read(r.report, &value, sizeof value) != (ssize_t)sizeof value)
        return -1000;
    return value;
}

receiver_output receiver_finish(receiver &r) {
    receiver_output o;
    int status = 0;
    for (int waited = 0; waited < 1000; waited++) {
        if (waitpid(r.pid, &status, WNOHANG) == r.pid) {
            o.ended = true;
            break;
        }
        pause_ms(10);
    }
    if (!o.ended) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, &status, 0);
    }
    close(r.report);
    o.out = read_fd(r.out_fd);
    o.err = read_fd(r.err_fd);
    return o;
}

int peer_connect(const char *from) {
    for (int attempt = 0; attempt < 1000; attempt++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        if (from) {
            sockaddr_in local = address(from, 0);
            if (bind(fd, (sockaddr *)&local, sizeof local) != 0) {
                close(fd);
                return -1;
            }
        }
        sockaddr_in to = address("127.0.0.1", 51000);
        if (connect(fd, (sockaddr *)&to, sizeof to) == 0)
            return fd;
        // Saved because close may change errno.
        int err = errno;
        close(fd);
        // Only a refusal is taken as a receiver that is not listening yet; other errors end the
        // attempts.
        if (err != ECONNREFUSED)
            return -1;
        pause_ms(10);
    }
    return -1;
}

int peer_try(const char *to) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = address(to, 51000);
    int result = connect(fd, (sockaddr *)&a, sizeof a) == 0 ? 0 : errno;
    close(fd);
    return result;
}

void peer_send(int fd, const std::string &message) {
    ssize_t n = send(fd, message.data(), message.size(), 0);
    (void)n;
}

bool peer_closed(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10000) != 1)
        return false;
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    // Data arriving instead of an end counts as not closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}
