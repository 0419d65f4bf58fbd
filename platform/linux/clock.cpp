// The program's clock for timing a device: the boot-time clock, which goes
// on through a suspend, and which the kernel emulation answers with the
// clock of its sleeps.
#include "wiring.h"

#include <stdint.h>
#include <time.h>

unsigned int millis(void) {
    struct timespec t;
    clock_gettime(CLOCK_BOOTTIME, &t);
    return (unsigned int)((uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000);
}
