// The child's side of a timed run in the benchmarks.
#pragma once

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// In a forked child: runs argv (a path, or a name looked up on PATH) with
// its standard output and error to /dev/null. Exits 127 when it cannot.
[[noreturn]] inline void bench_exec_quiet(const std::vector<std::string> &argv) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}
