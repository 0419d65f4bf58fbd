// The ultrasonic rangers on the I2C bus: identity, the ranging command, and
// the result registers, from a ray cast of the field across the beam. The
// identity 6, the command 81 and the registers are written here again, not
// taken from platform/devices/ranger.h: the model describes the part on its
// own, so that a wrong fact on either side fails a run.
#include "model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr int kI2cBase = 100; // handles are kI2cBase + address
// Sound at room temperature covers 34.3 cm in a millisecond: an echo
// heard that long after the ping lies half as far.
constexpr double kEchoCmPerMs = 34.3 / 2;
} // namespace

int Model::i2c_setup(int address) {
    // Opening the bus for an address succeeds whether or not a device is there.
    if (address < 0 || address > 127)
        return -1;
    return kI2cBase + address;
}

int Model::ranger_handle(size_t i) const {
    return kI2cBase + w_.rangers[i].address;
}

bool Model::ranger_ranging(size_t i) const {
    return now_us_ < rangers_[i].ready_us;
}

void Model::ranger_registers(size_t i, int32_t regs[4]) const {
    const RangerState &s = rangers_[i];
    bool faulty = !s.fault.empty() && s.fault != "none";
    // While it ranges the ranger does not answer its address at all.
    if ((faulty && s.fault == "absent") || ranger_ranging(i)) {
        regs[0] = regs[1] = regs[2] = regs[3] = -1;
        return;
    }
    regs[0] = faulty && s.fault == "identity" ? 5 : 6;
    regs[1] = 0;
    regs[2] = (s.raw >> 8) & 0xFF;
    regs[3] = s.raw & 0xFF;
}

int Model::ranger_index(int fd) const {
    for (size_t i = 0; i < w_.rangers.size(); i++)
        if (kI2cBase + w_.rangers[i].address == fd)
            return (int)i;
    return -1;
}

int Model::i2c_read(int fd, int reg) {
    int i = ranger_index(fd);
    if (i < 0)
        return -1;
    if (ranger_ranging((size_t)i)) {
        ranger_refused((size_t)i, reg);
        return -1;
    }
    int32_t regs[4];
    ranger_registers((size_t)i, regs);
    if (reg >= 0 && reg < 4)
        return regs[reg];
    return regs[0] < 0 ? -1 : 0;
}

int Model::i2c_write(int fd, int reg, int value) {
    int i = ranger_index(fd);
    if (i < 0 || rangers_[i].fault == "absent")
        return -1;
    if (ranger_ranging((size_t)i)) {
        ranger_refused((size_t)i, reg);
        return -1;
    }
    if (reg != 0 || value != 81)
        return 0;
    const Ranger &g = w_.rangers[i];
    rangers_[i].ready_us = now_us_ + (int64_t)std::llround(g.ranging_ms * 1000);
    Vec2 at = to_world(pose_, g.mount);
    double best = -1, heard = -1;
    bool soft = false;
    // A robot against a wall can hold a ranger mounted at its edge beyond
    // the wall's face: pressed to the surface it hears its own ping at once
    // (a distance of 0), and never what lies behind the wall.
    bool pressed = !line_of_sight(obs_, {pose_.x, pose_.y}, at);
    bool glanced = false;
    for (int r = 0; r < g.rays; r++) {
        double off = g.rays == 1 ? 0 : -g.beam / 2 + g.beam * r / (g.rays - 1);
        double echo = 1, incidence = 0;
        double d =
            pressed ? 0 : ray_cast(obs_, at, pose_.h + g.dir + off, g.range, &echo, &incidence);
        if (d >= 0 && (best < 0 || d < best))
            best = d;
        if (d > 0 && !ray_heard(g, off, echo, incidence)) {
            glanced = glanced || incidence > g.glancing;
            continue;
        }
        // A soft surface sends back only part of the rangings' echoes.
        if (d >= 0 && echo < 1 && !rng_rangers_.chance(echo)) {
            soft = true;
            continue;
        }
        if (d >= 0 && (heard < 0 || d < heard))
            heard = d;
    }
    std::string error = pressed                ? "pressed"
                        : soft                 ? "soft"
                        : glanced && heard < 0 ? "glancing"
                                               : "";
    Crosstalk stray = ranger_crosstalk(g);
    double reading = ranger_errors(g, heard, stray.cm, error);
    // The system adds 5 cm to every reading, so the ranger reports 5 short;
    // nothing within its range is no echo (0).
    int raw = 0;
    if (reading >= 0 && rangers_[i].fault != "no_echo")
        raw = std::max(0, (int)std::lround(reading) - 5);
    rangers_[i].raw = raw;
    TraceLine line = TraceLine(now_us_, "ranger")
                         .integer("address", g.address)
                         .integer("raw", raw)
                         .num("cm", best, 1);
    if (!error.empty())
        line.text("error", error);
    if (error.find("crosstalk") != std::string::npos)
        line.integer("crosstalk_from", stray.from).num("crosstalk_ms", stray.ms, 1);
    if (g.ranging_ms > 0)
        line.num("ready_ms", g.ranging_ms, 1);
    rec_.trace(line);
    return 0;
}

// A transfer to a ranger still ranging: no acknowledge on the bus.
void Model::ranger_refused(size_t i, int reg) {
    rec_.trace(TraceLine(now_us_, "ranger_busy")
                   .integer("address", w_.rangers[i].address)
                   .integer("register", reg)
                   .num("ready_in_ms", (double)(rangers_[i].ready_us - now_us_) / 1000, 1));
}

// Whether the ping along the ray `off` degrees off the beam's axis comes
// back: a hard, smooth surface met further than `glancing` from square on
// reflects it away, and the beam's sensitivity falls off to its sides
// (`lobe` at its edge, as a Gaussian across it).
bool Model::ray_heard(const Ranger &g, double off, double echo, double incidence) {
    if (echo >= 1 && incidence > g.glancing)
        return false;
    if (g.lobe >= 1 || off == 0 || g.beam <= 0)
        return true;
    double edge = 2 * off / g.beam;
    return rng_rangers_.chance(std::pow(g.lobe, edge * edge));
}

// Crosstalk: a ping leaves, with the chance `echo_chance`, a late echo (off
// something far, or bounced between walls) that arrives at a time drawn
// across the `echo_decay_ms` after it. A ranging started before it arrives
// hears it as an echo from half the way sound goes meanwhile, unless it
// arrives while the ranger's own ping still rings (nearer than
// `min_range`) or after it has stopped listening (beyond `range`). Gives
// the nearest such echo, and draws this ranging's own late echo.
Model::Crosstalk Model::ranger_crosstalk(const Ranger &g) {
    int64_t now = now_us_;
    late_echoes_.erase(std::remove_if(late_echoes_.begin(), late_echoes_.end(),
                                      [now](const LateEcho &e) { return e.at_us <= now; }),
                       late_echoes_.end());
    Crosstalk c;
    for (const LateEcho &e : late_echoes_) {
        double cm = (double)(e.at_us - now) / 1000 * kEchoCmPerMs;
        if (cm >= g.min_range && cm <= g.range && (c.cm < 0 || cm < c.cm))
            c = {cm, e.from, (double)(now - e.ping_us) / 1000};
    }
    if (g.echo_decay_ms > 0 && rng_echo_.chance(g.echo_chance)) {
        double after_us = rng_echo_.uniform(0, g.echo_decay_ms * 1000);
        late_echoes_.push_back({now + (int64_t)std::llround(after_us), now, g.address});
    }
    return c;
}

// What a real ranger makes of the echo at `cm` (negative: none): noise,
// lost echoes, an earlier ping's late echo at `stray` (negative: none),
// false near readings and its minimum range. Names what it did in `error`.
double Model::ranger_errors(const Ranger &g, double cm, double stray, std::string &error) {
    auto tell = [&](const char *what) { error += (error.empty() ? "" : ",") + std::string(what); };
    if (cm >= 0 && (g.noise_cm > 0 || g.noise_pct > 0)) {
        double sd = std::hypot(g.noise_cm, g.noise_pct / 100 * cm);
        cm = std::max(0.0, cm + sd * rng_rangers_.gauss());
    }
    if (cm >= 0 && rng_rangers_.chance(g.no_echo)) {
        tell("no_echo");
        cm = -1;
    }
    // The ranger takes the first echo it hears for its own.
    if (stray >= 0 && (cm < 0 || stray < cm)) {
        tell("crosstalk");
        cm = stray;
    }
    if (rng_rangers_.chance(g.spurious)) {
        tell("spurious");
        cm = rng_rangers_.uniform(std::max(3.0, g.min_range), 40);
    }
    if (cm >= 0 && cm < g.min_range) {
        tell("min_range");
        cm = g.min_range;
    }
    return cm;
}

} // namespace sim
