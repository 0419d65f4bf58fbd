// server_info_number copies to a real sshd that the test starts on a
// loopback port: its own host key, an authorized key made here, run as the
// current user. The module's command line is unchanged; an scp first on the
// command path only adds -F with the test's client configuration, which
// leads the build's upload host (robot-upload-test) to that port.
//
// The sshd gives the account the test's own directory as its start
// directory for file transfer (internal-sftp -d; scp speaks SFTP since
// OpenSSH 9.0), so the copy lands in "info" there and never in the real
// home of whoever runs the tests.
#include "server.h"
#include "upload_config.h"
#include "upload_helpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace upload_test;

namespace {

const char *SSHD = "/usr/sbin/sshd";
const char *PRIVSEP_DIR = "/run/sshd"; // sshd run as root insists on it

// Runs argv with output to `log` and returns its wait status; with
// `group`, in a process group of its own, without waiting (returns the pid).
int spawn(const std::vector<std::string> &args, const std::string &log, bool group = false) {
    pid_t pid = fork();
    if (pid == 0) {
        if (group)
            setpgid(0, 0);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (group || pid < 0)
        return pid;
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// A loopback port that was free a moment ago.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, (sockaddr *)&a, sizeof a) == 0 && getsockname(s, (sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

std::string find_on_path(const std::string &name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

class LocalSshd : public ::testing::Test {
  protected:
    void SetUp() override {
        const passwd *me = getpwuid(geteuid());
        ASSERT_NE(me, nullptr);
        ASSERT_STREQ(me->pw_name, ROBOT_UPLOAD_ACCOUNT)
            << "this test was configured for another account; configure again as " << me->pw_name;
        real_scp = find_on_path("scp");
        ASSERT_FALSE(real_scp.empty()) << "scp is not on the command path (openssh-client)";
        if (access(SSHD, X_OK) != 0)
            GTEST_SKIP() << SSHD << " is not installed (openssh-server)";

        for (const char *key : {"host_key", "client_key"})
            ASSERT_EQ(spawn({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "robot-test",
                             "-f", tmp / key},
                            tmp / "keygen.log"),
                      0)
                << read_file(tmp / "keygen.log");
        write_file(tmp / "authorized_keys", read_file(tmp / "client_key.pub"));
        write_file(tmp / "known_hosts", "robot-upload-test " + read_file(tmp / "host_key.pub"));
        mkdir((tmp / "home").c_str(), 0755);
        mkdir((tmp / "home/info").c_str(), 0755);
        mkdir((tmp / "work").c_str(), 0755);
        mkdir((tmp / "bin").c_str(), 0755);

        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        if (geteuid() == 0 && !file_exists(PRIVSEP_DIR)) {
            if (mkdir(PRIVSEP_DIR, 0755) != 0)
                GTEST_SKIP() << "sshd could not start here: cannot make " << PRIVSEP_DIR << ": "
                             << strerror(errno);
            made_privsep_dir = true;
        }
        std::string why = start_sshd();
        if (!why.empty())
            GTEST_SKIP() << "sshd could not start here: " << why;

        write_file(tmp / "bin/scp",
                   "#!/bin/sh\nexec " + real_scp + " -F " + tmp / "client_config" + " \"$@\"\n",
                   0755);
        path = std::make_unique<scoped_env>("PATH", tmp / "bin" + ":" + getenv("PATH"));
    }

    void TearDown() override {
        path.reset();
        stop_sshd();
        if (made_privsep_dir)
            rmdir(PRIVSEP_DIR);
    }

    // The client's way to the test's sshd on `port`, with its key and the
    // known hosts in `known`.
    std::string client_way(int port, const std::string &known) {
        std::ostringstream client;
        client << "Host robot-upload-test\n"
               << "  HostName 127.0.0.1\n"
               << "  Port " << port << "\n"
               << "  IdentityFile " << tmp / "client_key"
               << "\n"
               << "  UserKnownHostsFile " << known << "\n"
               << "  GlobalKnownHostsFile /dev/null\n"
               << "  IdentitiesOnly yes\n"
               << "  IdentityAgent none\n";
        return client.str();
    }

    // Without PAM an sshd that is not root cannot read the shadow file and
    // takes every account for locked; as root PAM would run the system's
    // session modules, which the test has no business with.
    void write_configs(int port, bool pam) {
        std::ostringstream server;
        server << "ListenAddress 127.0.0.1:" << port << "\n"
               << "HostKey " << tmp / "host_key"
               << "\n"
               << "AuthorizedKeysFile " << tmp / "authorized_keys"
               << "\n"
               << "AuthenticationMethods publickey\n"
               << "PasswordAuthentication no\n"
               << "KbdInteractiveAuthentication no\n"
               << "PermitRootLogin prohibit-password\n"
               << "AllowUsers " << ROBOT_UPLOAD_ACCOUNT << "\n"
               << "UsePAM " << (pam ? "yes" : "no") << "\n"
               << "StrictModes no\n"
               << "PidFile none\n"
               << "LogLevel VERBOSE\n"
               << "Subsystem sftp internal-sftp -d " << tmp / "home"
               << "\n";
        write_file(tmp / "sshd_config", server.str());

        std::ostringstream client;
        client << client_way(port, tmp / "known_hosts") << "  HostKeyAlias robot-upload-test\n"
               << "  StrictHostKeyChecking yes\n"
               << "  BatchMode yes\n"
               << "  ConnectTimeout 10\n";
        write_file(tmp / "client_config", client.str());
    }

    // Starts sshd and waits until it listens. Returns "" when it does, else
    // what kept it from starting.
    std::string start_sshd() {
        for (int attempt = 0; attempt < 5; attempt++) {
            int port = free_port();
            if (port < 0)
                return "no free loopback port";
            write_configs(port, geteuid() != 0);
            sshd_port = port;
            write_file(tmp / "sshd.log", "");
            sshd = spawn({SSHD, "-D", "-e", "-f", tmp / "sshd_config"}, tmp / "sshd.log", true);
            if (sshd < 0)
                return "fork failed";
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (std::chrono::steady_clock::now() < deadline) {
                std::string log = read_file(tmp / "sshd.log");
                if (log.find("Server listening on") != std::string::npos)
                    return "";
                int status;
                if (waitpid(sshd, &status, WNOHANG) == sshd) {
                    sshd = -1;
                    if (log.find("Address already in use") != std::string::npos)
                        break; // the port was taken meanwhile: another one
                    return log;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (sshd > 0) {
                stop_sshd();
                return "not listening after 15 s: " + read_file(tmp / "sshd.log");
            }
        }
        return "every port tried was taken";
    }

    // Ends sshd and whatever it started, and checks that nothing is left.
    // Its session processes leave its process group (setsid); as the
    // subreaper of its descendants the test gets them back when their
    // listener is gone, and waits for them too.
    void stop_sshd() {
        if (sshd <= 0)
            return;
        kill(-sshd, SIGTERM);
        sshd = -1;
        auto start = std::chrono::steady_clock::now();
        int signal = 0;
        for (;;) {
            int status;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid < 0 && errno == ECHILD)
                break;
            if (pid > 0)
                continue;
            auto waited = std::chrono::steady_clock::now() - start;
            int due = waited > std::chrono::seconds(5)   ? SIGKILL
                      : waited > std::chrono::seconds(2) ? SIGTERM
                                                         : 0;
            if (due != signal) {
                signal = due;
                for (pid_t child : children())
                    kill(child, signal);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(children().empty()) << "processes of the test's sshd are still running";
    }

    // The processes whose parent is this one.
    static std::vector<pid_t> children() {
        std::vector<pid_t> found;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string stat = read_file(entry.path() / "stat");
            size_t paren = stat.rfind(')');
            if (paren == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(paren + 1));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == getpid())
                found.push_back(std::stoi(name));
        }
        return found;
    }

    int upload(int number) {
        scoped_cwd cwd(tmp / "work");
        return server_info_number(number);
    }

    // A client configuration with nothing but the way to `port`: whether
    // the copy prompts or waits is then up to the module's own options.
    void plain_client_config(int port) {
        write_file(tmp / "none_known", "");
        write_file(tmp / "client_config", client_way(port, tmp / "none_known"));
    }

    // The upload run from an interactive terminal: in a child whose
    // controlling terminal is a pseudo terminal, where ssh would ask. Returns
    // the child's exit status (scp's, or 200 when the result is no exit
    // status), or -2 when it had not returned after `give_up` seconds (then
    // it is killed). *tty receives what was written on the terminal.
    int upload_from_terminal(int give_up, double *seconds, std::string *tty) {
        int master = -1, slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return -3;
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            close(master);
            close(slave);
            setsid();
            int ctty = open(name, O_RDWR); // the first terminal opened: controlling
            dup2(ctty, 0);
            dup2(ctty, 1);
            dup2(ctty, 2);
            int result = upload(7);
            _exit(WIFEXITED(result) ? WEXITSTATUS(result) : 200);
        }
        close(slave);
        int status = 0;
        bool ended = false;
        while (!ended) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    tty->append(buf, (size_t)n);
            }
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended &&
                std::chrono::steady_clock::now() - start > std::chrono::seconds(give_up)) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                close(master);
                return -2;
            }
        }
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        close(master);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
    }

    scratch_dir tmp;
    std::string real_scp;
    pid_t sshd = -1;
    int sshd_port = -1;
    bool made_privsep_dir = false;
    std::unique_ptr<scoped_env> path;
};

} // namespace

TEST_F(LocalSshd, FileArrivesInInfoOfTheAccount) {
    EXPECT_EQ(upload(7), 0) << read_file(tmp / "sshd.log");
    EXPECT_EQ(read_file(tmp / "home/info/info_number.data"), "7\n");
    EXPECT_EQ(upload(-1), 0);
    EXPECT_EQ(read_file(tmp / "home/info/info_number.data"), "-1\n");
    EXPECT_NE(read_file(tmp / "sshd.log").find("Accepted publickey for " ROBOT_UPLOAD_ACCOUNT),
              std::string::npos);
}

TEST_F(LocalSshd, MissingRemoteInfoDirectoryFails) {
    rmdir((tmp / "home/info").c_str());
    int result = upload(7);
    EXPECT_TRUE(WIFEXITED(result));
    EXPECT_NE(WEXITSTATUS(result), 0);
    EXPECT_FALSE(file_exists(tmp / "home/info"));
}

TEST_F(LocalSshd, UnreachableHostFails) {
    stop_sshd();
    int result = upload(7);
    EXPECT_TRUE(WIFEXITED(result));
    EXPECT_NE(WEXITSTATUS(result), 0);
}

// A host key not yet known: run from a terminal, the copy fails at once
// instead of asking whether to trust it.
TEST_F(LocalSshd, UnknownHostKeyFailsWithoutAPrompt) {
    plain_client_config(sshd_port);
    double seconds = 0;
    std::string tty;
    int status = upload_from_terminal(60, &seconds, &tty);
    EXPECT_NE(status, -2) << "the copy was still waiting after 60 s: " << tty;
    EXPECT_NE(status, 0);
    EXPECT_EQ(tty.find("yes/no"), std::string::npos) << tty;
    EXPECT_NE(tty.find("Host key verification failed"), std::string::npos) << tty;
    EXPECT_FALSE(file_exists(tmp / "home/info/info_number.data"));
}

// A host that takes the connection and never answers: given up after the
// 10 s of ConnectTimeout, well within a bound of 30 s.
TEST_F(LocalSshd, AHostThatDoesNotAnswerIsGivenUpWithinTheBound) {
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(silent, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(silent, 4), 0); // connections wait in the backlog, unanswered
    ASSERT_EQ(getsockname(silent, (sockaddr *)&a, &len), 0);
    plain_client_config(ntohs(a.sin_port));
    double seconds = 0;
    std::string tty;
    int status = upload_from_terminal(60, &seconds, &tty);
    close(silent);
    EXPECT_NE(status, -2) << "the copy was still waiting after 60 s: " << tty;
    EXPECT_NE(status, 0);
    EXPECT_LT(seconds, 30.0) << tty;
}
