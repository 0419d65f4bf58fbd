// The CPUs this process may run on, as its affinity gives them (empty when
// it cannot be read). Shared by robot-sim's sweeps and the sweep bench.
#pragma once

#include <sched.h>

#include <vector>

namespace sim {

inline std::vector<int> allowed_cpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
    return cpus;
}

} // namespace sim
