/*
 * Forks a child that runs the entry point and sends back one binary report through a pipe, which
 * the parent decodes into a program_run. The report has no field names: report() writes and
 * program_run_entry() reads the same sequence, so a field added to one must be added at the same
 * place in the other. Numbers travel as 8 raw bytes and texts as a length followed by their bytes.
 */
#include "program_run.h"
#include "fake_peer.h"

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void put_int(std::string &to, int64_t v) {
    to.append(reinterpret_cast<const char *>(&v), sizeof v);
}

void put_text(std::string &to, const std::string &text) {
    put_int(to, (int64_t)text.size());
    to += text;
}

// Reading past the end yields 0 or an empty text but still moves `at` on, so a report cut short
// leaves `at` different from the message size. The parent's `ok` rests on that.
struct reader {
    const std::string &from;
    size_t at = 0;
    int64_t num() {
        int64_t v = 0;
        if (at + sizeof v <= from.size())
            from.copy(reinterpret_cast<char *>(&v), sizeof v, at);
        at += sizeof v;
        return v;
    }
    std::string text() {
        size_t n = (size_t)num();
        std::string t = at < from.size() ? from.substr(at, n) : std::string();
        at += n;
        return t;
    }
};

// Where the child reports, and its standard error; static so that a run
// that ends the process through exit() still reports from its atexit hook.
int report_fd = -1;
FILE *err_file = nullptr;

void report(bool returned, bool exited, int result) {
    std::string out = fake_capture_end();
    std::string msg;
    put_int(msg, returned);
    put_int(msg, exited);
    put_int(msg, result);
    put_text(msg, out);
    put_text(msg, fake_read_all(err_file));
    auto commands = fake_controller_commands();
    put_int(msg, (int64_t)commands.size());
    for (const auto &m : commands) {
        put_int(msg, m.command);
        put_int(msg, m.value1);
        put_int(msg, m.value2);
        put_int(msg, (int64_t)m.at_us);
    }
    put_int(msg, fake_peer_receives());
    put_int(msg, (int64_t)fake_peer_log().size());
    for (const auto &entry : fake_peer_log())
        put_text(msg, entry);
    put_int(msg, (int64_t)fake_now_us());
    // write() may take only part of a long report, so the rest is offered again until all of it is
    // gone.
    for (size_t at = 0; at < msg.size();) {
        ssize_t n = write(report_fd, msg.data() + at, msg.size() - at);
        if (n <= 0)
            break;
        at += (size_t)n;
    }
}

// The result is sent as 0 because the hook does not know the exit status; the parent takes it from
// waitpid().
void report_at_exit() {
    report(false, true, 0);
}

[[noreturn]] void child(int (*entry)(), uint64_t budget_us, int fd) {
    report_fd = fd;
    err_file = tmpfile();
    dup2(fileno(err_file), 2);
    fake_set_budget_us(budget_us);
    fake_capture_begin();
    atexit(report_at_exit);
    bool returned = false;
    int result = 0;
    try {
        result = entry();
        // Stays false when the budget exception cuts the entry point short.
        returned = true;
    } catch (const fake_budget_spent &) {
    }
    report(returned, false, result);
    // _exit() skips the atexit hook, which would otherwise send a second report.
    _exit(0);
}

} // namespace

program_run program_run_entry(int (*entry)(), uint64_t budget_us) {
    program_run run;
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return run;
    // Text still in the stdio buffers would be copied by fork() and could come out twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        child(entry, budget_us, pipefd[1]);
    }
    // As long as the parent held this end open, the read loop below would never see the end of the
    // pipe.
    close(pipefd[1]);
    std::string msg;
    char buf[4096];
    ssize_t n;
    // Drained before waitpid(): a child whose report is larger than the pipe holds would block in
    // write() and never end.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        msg.append(buf, (size_t)n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    reader r{msg};
    run.returned = r.num() != 0;
    run.exited = r.num() != 0;
    run.result = (int)r.num();
    run.out = r.text();
    run.err = r.text();
    int64_t count = r.num();
    // The check on `at` stops the loop when the report ends before `count` entries have come.
    for (int64_t i = 0; i < count && r.at < msg.size(); i++) {
        fake_message m;
        m.command = (int)r.num();
        m.value1 = (int)r.num();
        m.value2 = (int)r.num();
        m.at_us = (uint64_t)r.num();
        run.commands.push_back(m);
    }
    run.receives = (int)r.num();
    int64_t entries = r.num();
    for (int64_t i = 0; i < entries && r.at < msg.size(); i++)
        run.peer_log.push_back(r.text());
    run.end_us = (uint64_t)r.num();
    // A run that ended through exit(3) may still be ok, with 3 as its result; without exit() only
    // the child's own _exit(0) counts.
    run.ok = WIFEXITED(status) && r.at == msg.size() && (run.exited || WEXITSTATUS(status) == 0);
    if (run.exited)
        run.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> program_run_commands(const program_run &run) {
    std::vector<std::string> out;
    for (const auto &m : run.commands)
        out.push_back(std::to_string(m.command) + " " + std::to_string(m.value1) + " " +
                      std::to_string(m.value2));
    return out;
}
