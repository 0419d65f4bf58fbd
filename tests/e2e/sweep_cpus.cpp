// Prints how many CPUs the run may use, for the sweep's placement of its
// runs: "cpus N", then it waits for the run's end.
#include <sched.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    cpu_set_t set;
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
    printf("cpus %d\n", n);
    fflush(stdout);
    for (;;)
        usleep(100000);
}
