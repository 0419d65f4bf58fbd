// Real-time factor of robot-sim: simulated seconds per wall second of a
// patrol run of ten simulated minutes in the walled field.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const double simulated = argc > 1 ? atof(argv[1]) : 600.0;
    std::string out = std::string(ROBOT_BENCH_OUT);
    std::string until = std::to_string(simulated);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", 1);
        dup2(null, 1);
        execl(ROBOT_SIM, ROBOT_SIM, "--quiet", "--no-plot", "--world", ROBOT_WORLD, "--until",
              until.c_str(), "--out", out.c_str(), "--", ROBOT_PATROL, (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "robot-sim failed (status %d)\n", status);
        return 1;
    }
    printf("patrol, %.0f s simulated in %.3f s wall: real-time factor %.0f (target >= 200)\n",
           simulated, wall, simulated / wall);
    return 0;
}
