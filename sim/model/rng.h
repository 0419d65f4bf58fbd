// The seeded random streams of the device models. Each device draws from a
// stream of its own, derived from the world's seed, so that one model's
// draws do not move another's; a model whose errors are all 0 draws
// nothing, and an ideal world stays the same run for run.
#pragma once

#include <cmath>
#include <cstdint>

namespace sim {

class Rng {
  public:
    Rng(unsigned seed, uint64_t stream)
        : s_(((uint64_t)seed << 32) ^ (stream * 0xD1B54A32D192ED03ull) ^ 0x9E3779B97F4A7C15ull) {}
    // splitmix64: the same numbers on every machine and library.
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1).
    double uniform() {
        return (double)(next() >> 11) * (1.0 / 9007199254740992.0);
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * uniform();
    }
    // Standard normal (Box-Muller).
    double gauss() {
        double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2 * 3.14159265358979323846 * v);
    }
    // Draws only when there is a chance at all.
    bool chance(double p) {
        return p > 0 && uniform() < p;
    }

  private:
    uint64_t s_;
};

// The streams.
enum RngStream : uint64_t {
    kRngRangers = 1,
    kRngMotion = 2,
    kRngController = 3,
    kRngPeer = 4,
    kRngCamera = 5,
    kRngEcho = 6
};

} // namespace sim
