// server_info_number against a recording scp first on the command path.
#include "server.h"
#include "upload_config.h"
#include "upload_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace upload_test;

namespace {

const std::string TARGET = ROBOT_UPLOAD_ACCOUNT "@" ROBOT_UPLOAD_HOST ":./info/";
// Before the file and the target, one per line as the recorder logs them.
const std::string OPTIONS = "-o\nBatchMode=yes\n-o\nConnectTimeout=10\n"
                            "-o\nServerAliveInterval=5\n-o\nServerAliveCountMax=3\n";
const std::string SCP_OPTIONS =
    "-o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=5 -o ServerAliveCountMax=3 ";

// scp stand-in: logs its argument count, its arguments and the file as it
// finds it, then ends as SCP_END says (an exit code, or "TERM" to die of
// that signal).
const char *RECORDER = "#!/bin/sh\n"
                       "{ echo \"$#\"; for a; do echo \"$a\"; done; cat info_number.data; } "
                       "> \"$SCP_LOG\"\n"
                       "[ \"$SCP_END\" = TERM ] && kill -TERM $$\n"
                       "exit \"${SCP_END:-0}\"\n";

class Upload : public ::testing::Test {
  protected:
    Upload()
        : path("PATH", tmp / "bin" + ":" + getenv("PATH")), log("SCP_LOG", tmp / "scp.log"),
          end("SCP_END", "0") {}
    void SetUp() override {
        mkdir((tmp / "bin").c_str(), 0755);
        mkdir((tmp / "work").c_str(), 0755);
        write_file(tmp / "bin/scp", RECORDER, 0755);
    }

    // The call, run in the scratch working directory.
    int upload(int number, const std::string &dir = "") {
        scoped_cwd cwd(dir.empty() ? tmp / "work" : dir);
        return server_info_number(number);
    }

    scratch_dir tmp;
    scoped_env path, log, end;
};

} // namespace

TEST_F(Upload, FileHoldsTheNumberAndANewline) {
    struct {
        int number;
        const char *text;
    } cases[] = {{7, "7\n"},
                 {-1, "-1\n"},
                 {0, "0\n"},
                 {2147483647, "2147483647\n"},
                 {-2147483647 - 1, "-2147483648\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(upload(c.number), 0);
        EXPECT_EQ(read_file(tmp / "work/info_number.data"), c.text);
        // Whole and closed before the copy starts.
        EXPECT_EQ(read_file(tmp / "scp.log"),
                  "10\n" + OPTIONS + "info_number.data\n" + TARGET + "\n" + c.text);
    }
}

TEST_F(Upload, EachCallReplacesTheWholeFile) {
    write_file(tmp / "work/info_number.data", "1234567890\nleft over\n");
    EXPECT_EQ(upload(7), 0);
    EXPECT_EQ(read_file(tmp / "work/info_number.data"), "7\n");
}

TEST_F(Upload, TargetIsAccountAtHostColonInfo) {
    EXPECT_EQ(TARGET.find(' '), std::string::npos);
    EXPECT_EQ(TARGET.substr(TARGET.size() - 8), ":./info/");
    EXPECT_NE(TARGET[0], '-');
}

// The result is the wait status that system() gives for the same command
// line: compared with system itself, and with the status it stands for.
TEST_F(Upload, ResultIsTheWaitStatusOfTheCopy) {
    const std::string line = "scp " + SCP_OPTIONS + "info_number.data " + TARGET;
    for (int code : {0, 1, 3, 255}) {
        SCOPED_TRACE(code);
        setenv("SCP_END", std::to_string(code).c_str(), 1);
        int result = upload(7);
        EXPECT_EQ(result, code << 8);
        scoped_cwd cwd(tmp / "work");
        EXPECT_EQ(result, system(line.c_str()));
    }
}

TEST_F(Upload, ScpNotOnThePathGivesExit127) {
    mkdir((tmp / "empty").c_str(), 0755);
    setenv("PATH", (tmp / "empty").c_str(), 1);
    int result = upload(7);
    EXPECT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 127);
    EXPECT_EQ(read_file(tmp / "work/info_number.data"), "7\n");
    scoped_cwd cwd(tmp / "work");
    EXPECT_EQ(result, system(("scp info_number.data " + TARGET + " 2>/dev/null").c_str()));
}

// As system() gives it: the shell's exit status 128 + n.
TEST_F(Upload, ScpKilledBySignal) {
    setenv("SCP_END", "TERM", 1);
    int result = upload(7);
    EXPECT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 128 + SIGTERM);
    scoped_cwd cwd(tmp / "work");
    EXPECT_EQ(result, system(("scp " + SCP_OPTIONS + "info_number.data " + TARGET).c_str()));
}

// scp is the caller's own child, not a shell's.
TEST_F(Upload, NoShellBetween) {
    write_file(tmp / "bin/scp", "#!/bin/sh\necho $PPID > \"$SCP_LOG\"\n", 0755);
    EXPECT_EQ(upload(5), 0);
    EXPECT_EQ(read_file(tmp / "scp.log"), std::to_string(getpid()) + "\n");
}

namespace {

// Runs the call in a child process in `dir`, as an unprivileged user when
// the tests run as root (root may write anywhere), with standard output
// going to `out`. Returns the call's result, or a value beyond it when the
// child could not run the call.
int upload_unprivileged(const std::string &dir, const std::string &out) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        int fd = open(out.c_str(), O_WRONLY);
        if (fd < 0 || dup2(fd, 1) < 0 || chdir(dir.c_str()) != 0)
            _exit(101);
        int result = server_info_number(7);
        fflush(stdout);
        _exit(result == -1 ? 0 : 102);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? -1 : 1000 + WEXITSTATUS(status);
}

} // namespace

// A file that cannot be opened for writing: -1, nothing printed, no copy.
TEST_F(Upload, UnwritableFileGivesMinusOneAndRunsNothing) {
    chmod(tmp.path().c_str(), 0755);
    write_file(tmp / "out", "", 0666);

    mkdir((tmp / "readonly").c_str(), 0555);
    EXPECT_EQ(upload_unprivileged(tmp / "readonly", tmp / "out"), -1);
    EXPECT_FALSE(file_exists(tmp / "readonly/info_number.data"));

    mkdir((tmp / "work/info_number.data").c_str(), 0755); // a directory by that name
    EXPECT_EQ(upload(7), -1);

    mkdir((tmp / "gone").c_str(), 0755);
    {
        scoped_cwd cwd(tmp / "gone");
        rmdir((tmp / "gone").c_str());
        EXPECT_EQ(server_info_number(7), -1);
    }

    EXPECT_FALSE(file_exists(tmp / "scp.log"));
    EXPECT_EQ(read_file(tmp / "out"), "");
}
