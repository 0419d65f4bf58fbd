// A benchmark's `--doc NAME`: what it prints from then on goes to the
// terminal and, when it ends, into the block NAME of docs/measurements.md,
// through scripts/doc-block (with the commit it measured).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

struct bench_doc {
    FILE *pipe = nullptr;
    int terminal = -1; // standard output as it was
};

// Standard output to the block `name` and the terminal; false for a name
// doc-block would refuse or a pipe that cannot be made.
inline bool bench_doc_open(bench_doc &doc, const std::string &name) {
    if (name.empty() ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        return false;
    fflush(stdout);
    // Each line to the terminal as it comes, and to doc-block, whose status
    // is awk's.
    std::string block = "'" ROBOT_SOURCE_DIR "/scripts/doc-block' docs/measurements.md " + name;
    setenv("BENCH_DOC_BLOCK", block.c_str(), 1);
    const char *cmd = "awk '{ print; fflush(); print | ENVIRON[\"BENCH_DOC_BLOCK\"] }"
                      " END { exit close(ENVIRON[\"BENCH_DOC_BLOCK\"]) != 0 }'";
    doc.pipe = popen(cmd, "w");
    doc.terminal = dup(1);
    if (!doc.pipe || doc.terminal < 0 || dup2(fileno(doc.pipe), 1) < 0)
        return false;
    setvbuf(stdout, nullptr, _IOLBF, 0); // lines in order with the forks' output
    return true;
}

// The machine's load averages, to be said beside the figures: what else
// ran beside the bench.
inline std::string bench_load() {
    double l[3] = {0, 0, 0};
    getloadavg(l, 3);
    char b[64];
    snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return b;
}

// Ends the block: 0 when doc-block wrote it (or no block was asked for).
inline int bench_doc_close(bench_doc &doc) {
    if (!doc.pipe)
        return 0;
    fflush(stdout);
    dup2(doc.terminal, 1);
    close(doc.terminal);
    int status = pclose(doc.pipe);
    doc.pipe = nullptr;
    return status == 0 ? 0 : -1;
}
