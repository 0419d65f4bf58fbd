// The program as robot-sim's child: its output folder, its start, and the
// network namespace the run gets.
#include "runner.h"
#include "session.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim {

bool make_dirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf))
        return path;
    return std::string(buf) + "/" + path;
}

bool robot_build_readable(const std::string &lib) {
    if (access(lib.c_str(), R_OK) == 0)
        return true;
    fprintf(stderr, "robot-sim: --robot-build: cannot read '%s'\n", lib.c_str());
    return false;
}

namespace {

bool write_file(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// The doorbell of the run in progress, rung when a child ends, so that a
// robot-sim asleep on it for the program's next entry learns of its end at
// once (the ring comes before the sleep or wakes it).
uint32_t *child_bell;
volatile sig_atomic_t child_signalled = 0;

void on_child(int) {
    child_signalled = 1;
    if (child_bell)
        __atomic_add_fetch(child_bell, 1, __ATOMIC_SEQ_CST);
}

void watch_children(uint32_t *bell) {
    child_bell = bell;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_child;
    sa.sa_flags = SA_NOCLDSTOP; // no SA_RESTART: the sleep on the doorbell ends
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
}

// The children of each of robot-sim's threads as the kernel lists them,
// `spare` left out; false where it keeps no such lists.
bool children_listed(pid_t spare, std::vector<pid_t> &kids) {
    if (access("/proc/thread-self/children", R_OK) != 0)
        return false;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/children";
        FILE *f = fopen(path.c_str(), "re");
        long pid;
        while (f && fscanf(f, "%ld", &pid) == 1)
            if (pid != (long)spare)
                kids.push_back((pid_t)pid);
        if (f)
            fclose(f);
    }
    closedir(d);
    return true;
}

// The processes whose parent is robot-sim, `spare` left out: from the
// kernel's lists of children, or else from every process's stat (a scan
// of the whole machine's processes, whose cost grows with them).
std::vector<pid_t> children_except(pid_t spare) {
    std::vector<pid_t> kids;
    if (children_listed(spare, kids))
        return kids;
    DIR *d = opendir("/proc");
    if (!d)
        return kids;
    long self = (long)getpid();
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == (long)spare)
            continue;
        char path[64], stat[512];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        stat[n > 0 ? n : 0] = '\0';
        // "pid (name) state ppid ...": the name may hold anything but the last ')'.
        const char *p = strrchr(stat, ')');
        char state;
        long ppid;
        if (p && sscanf(p + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            kids.push_back((pid_t)pid);
    }
    closedir(d);
    return kids;
}

} // namespace

bool adopt_orphans() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// Each round kills the children robot-sim has and reaps them; what they
// had started comes to robot-sim then (it is their subreaper) and goes in
// the next round.
void end_descendants(pid_t spare) {
    for (int round = 0; round < 1000; round++) {
        std::vector<pid_t> kids = children_except(spare);
        if (kids.empty())
            return;
        for (pid_t k : kids)
            kill(k, SIGKILL);
        for (pid_t k : kids)
            while (waitpid(k, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
}

// The program has ended (it is not reaped here).
bool Session::child_ended() const {
    if (!child_signalled)
        return false;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

// Gives the run a network of its own, so that the program's fixed signal
// port and the peer's connection meet no other run on the machine: a new
// network namespace (as root directly, otherwise inside a user namespace
// that maps only our own ids) with its loopback up. Returns false when the
// system allows neither; the run then shares the machine's loopback.
bool isolate_network() {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return false;
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map",
                        std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map",
                        std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return up;
}

int Session::start(const std::vector<std::string> &argv) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    // A System V segment, not a file: a file size limit on the run (ulimit
    // -f) cannot refuse it. Marked for removal at once, it goes when both
    // processes have ended; Linux lets the program attach it until then.
    int shm = shmget(IPC_PRIVATE, sizeof(sim_shared), IPC_CREAT | 0600);
    if (shm < 0)
        return -1;
    void *region = shmat(shm, nullptr, 0);
    shmctl(shm, IPC_RMID, nullptr);
    if (region == (void *)-1)
        return -1;
    sh_ = static_cast<sim_shared *>(region);
    sh_->program_cpu = sh_->sim_cpu = UINT32_MAX; // none yet
    spin_.own_cpu = &sh_->sim_cpu;
    spin_.partner_cpu = &sh_->program_cpu;
    watch_children(&sh_->sim_bell);
    int outp[2], errp[2];
    if (pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0)
        return -1;
    // Tells the exec's failure: the child writes errno here, a successful
    // exec closes it unwritten.
    int execp[2];
    if (pipe2(execp, O_CLOEXEC) != 0)
        return -1;
    std::string program = argv[0];
    if (program.find('/') != std::string::npos)
        program = absolute(program);
    std::string preload = opt_.robot_build.empty() ? "" : absolute(opt_.robot_build);
    pid_ = fork();
    if (pid_ < 0)
        return -1;
    if (pid_ == 0) {
        signal(SIGXFSZ, SIG_DFL);
        // Nothing of robot-sim's but the request socket reaches the program,
        // whatever was opened without close-on-exec.
#ifdef SYS_close_range
        syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
        int child = dup(sv[1]); // without close-on-exec
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0)
            dup2(null, 0);
        if (chdir(out_.c_str()) != 0)
            _exit(126);
        setenv(SIM_ENV_FD, std::to_string(child).c_str(), 1);
        setenv(SIM_ENV_SHM, std::to_string(shm).c_str(), 1);
        // The program starts with the dispositions a shell would give it:
        // robot-sim's own ignored SIGPIPE is not passed on.
        signal(SIGPIPE, SIG_DFL);
        for (const auto &name : w_.ignore)
            signal(signal_number(name), SIG_IGN);
        if (!preload.empty())
            setenv("LD_PRELOAD", preload.c_str(), 1);
        // Unless asked for live, the stage windows meet no window system.
        if (opt_.windows) {
            setenv(SIM_ENV_WINDOWS, "1", 1);
        } else {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        }
        // The program's timings are the world's, never robot-sim's own
        // environment's.
        for (const auto &name : timing_settings)
            unsetenv(name.c_str());
        for (const auto &[name, value] : w_.settings)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args[0] = const_cast<char *>(program.c_str());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        int err = errno;
        ssize_t told = write(execp[1], &err, sizeof err);
        _exit(told == (ssize_t)sizeof err ? 127 : 126);
    }
    close(execp[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(execp[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(execp[0]);
    if (got == (ssize_t)sizeof err) {
        waitpid(pid_, nullptr, 0);
        errno = err;
        return -2;
    }
    program_started(pid_);
    close(sv[1]);
    close(outp[1]);
    close(errp[1]);
    sock_ = sv[0];
    out_stream_.fd = outp[0];
    err_stream_.fd = errp[0];
    fcntl(outp[0], F_SETFL, O_NONBLOCK);
    fcntl(errp[0], F_SETFL, O_NONBLOCK);
    out_stream_.open_raw(out_ + "/stdout.raw", rec_);
    err_stream_.open_raw(out_ + "/stderr.raw", rec_);
    rec_.trace(TraceLine(0, "start").text("world", w_.name).integer("seed", w_.seed));
    return 0;
}

} // namespace sim
