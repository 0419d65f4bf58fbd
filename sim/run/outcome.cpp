// What a run ends with: the program's exit, the robot's last pose, the
// field's plot, and the verdict of each expectation.
#include "plot.h"
#include "session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <sys/shm.h>
#include <unistd.h>

namespace sim {

// Reaps the program, closes what the run held open, then judges it. The status is 0 when every
// expectation held and the watchdog stayed quiet, 1 when one of them failed, and 3 when an output
// could not be written, whatever the verdicts were.
int Session::finish() {
    rec_.trace_output_end(model_.now());
    int status = 0;
    // SIGCHLD's handler is installed without SA_RESTART, so the very end waited for here can
    // interrupt the wait; only EINTR is tried again.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.status = WEXITSTATUS(status);
        rec_.say(model_.now(), "sim",
                 "program exited with status " + std::to_string(result_.status));
        rec_.trace(TraceLine(model_.now(), "exit").integer("status", result_.status));
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
        rec_.say(model_.now(), "sim",
                 std::string("program ended by signal ") + strsignal(result_.signal));
        rec_.trace(TraceLine(model_.now(), "exit").integer("signal", result_.signal));
    }
    // -1 is no child's pid, so no process is spared. The streams are closed after this, when no
    // descendant is left to write to them.
    end_descendants(-1); // what it started just before its end
    program_started(0);
    out_stream_.close_raw(rec_);
    err_stream_.close_raw(rec_);
    if (peer_fd_ >= 0)
        close(peer_fd_);
    if (peer_drain_fd_ >= 0)
        close(peer_drain_fd_);
    close(sock_);
    signal(SIGCHLD, SIG_DFL); // its handler rings the region's doorbell
    shmdt(sh_);

    Pose p = model_.pose();
    char b[160];
    snprintf(b, sizeof b, "robot at (%.1f, %.1f) facing %.1f deg; %d collision(s)", p.x, p.y, p.h,
             model_.collisions());
    rec_.say(model_.now(), "sim", b);
    rec_.trace(TraceLine(model_.now(), "end")
                   .num("x", p.x, 1)
                   .num("y", p.y, 1)
                   .num("h", p.h, 1)
                   .integer("collisions", model_.collisions()));
    if (opt_.plot && !plot_field(model_, out_ + "/field.png")) {
        fprintf(stderr, "robot-sim: could not write %s/field.png\n", out_.c_str());
        rec_.write_failed(out_ + "/field.png", "the image could not be written");
    }

    // A run ended by the watchdog fails even when each expectation holds.
    bool all = !result_.watchdog;
    // Taken before the loop below adds its own expect lines to the trace.
    result_.traced = rec_.traced();
    std::vector<Verdict> verdicts = expect_check(w_, model_, result_);
    for (const auto &v : verdicts) {
        all = all && v.ok;
        rec_.trace(TraceLine(model_.now(), "expect")
                       .text("where", v.where)
                       .boolean("ok", v.ok)
                       .text("what", v.what)
                       .text("why", v.why));
    }
    // The expect lines go out before the views are written, and the views are given the status
    // from the verdicts alone; a write failure is looked at only after them, so that one of theirs
    // can count too.
    rec_.flush();
    write_views(all ? 0 : 1);
    // With an output incomplete the run has no PASS: only what failed is told.
    bool written = rec_.write_failure().empty();
    for (const auto &v : verdicts)
        if (written || !v.ok)
            printf("robot-sim: %s %s: %s (%s)\n", v.ok ? "PASS" : "FAIL", v.where.c_str(),
                   v.what.c_str(), v.why.c_str());
    if (result_.watchdog)
        printf("robot-sim: FAIL the watchdog ended the program (see its note above)\n");
    if (!written) {
        printf("robot-sim: FAIL cannot write %s\n", rec_.write_failure().c_str());
        fflush(stdout);
        return 3;
    }
    fflush(stdout);
    return all ? 0 : 1;
}

} // namespace sim
