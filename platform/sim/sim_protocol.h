// Messages between a program built with the sim backend and robot-sim.
//
// robot-sim starts the program with a System V shared memory segment
// (its id in ROBOT_SIM_SHM) that carries the messages, and one end of a
// SOCK_SEQPACKET socket pair inherited under the descriptor named in
// ROBOT_SIM_FD, which wakes a side that has gone to sleep waiting and tells
// either side that the other has gone.
//
// Every device call, sleep and peer wait of the program is one entry in the
// message log, in the order the program made them. One-way messages (a
// serial byte, a pin's mode) are only written there: robot-sim takes them
// with the next request that needs an answer, so a frame's seven bytes cost
// no wake-up of their own. An entry is claimed with one atomic add and
// marked ready when written, so that a signal handler that writes entries
// (the safety stop) while the program is between two of its own never
// splits one. Each side spins a short while for the other before it sleeps;
// a side about to sleep says so in the region, and the other then sends a
// one-byte wake-up on the socket.
#ifndef ROBOT_SIM_PROTOCOL_H
#define ROBOT_SIM_PROTOCOL_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE // sched_getcpu
#endif
#include <sched.h>
#include <stdint.h>
#include <time.h>

#define SIM_ENV_FD "ROBOT_SIM_FD"
#define SIM_ENV_SHM "ROBOT_SIM_SHM"
#define SIM_LOG_SIZE 4096 // entries, a power of two
#define SIM_RX_MAX 256
#define SIM_TEXT_MAX 512

enum sim_op {
    SIM_HELLO = 1,    // -> reply: now_us, epoch
    SIM_SERIAL_OPEN,  // text = device, a = baud -> result = handle or -1
    SIM_SERIAL_CLOSE, // a = handle; no reply
    SIM_SERIAL_PUT,   // a = handle, b = byte; no reply
    SIM_GPIO_SETUP,   // -> result 0 or -1
    SIM_PIN_MODE,     // a = pin, b = mode; no reply
    SIM_PULL,         // a = pin, b = pull; no reply
    SIM_DIGITAL_READ, // a = pin -> result = level
    SIM_I2C_SETUP,    // a = address -> result = handle or -1
    SIM_I2C_READ,     // a = handle, b = register -> result = byte or -1
    SIM_I2C_WRITE,    // a = handle, b = register, c = value -> result
    SIM_SLEEP,        // us = microseconds -> reply once the time has passed
    SIM_ACCEPT,       // a = port, b = IPv4 address (network order) -> reply once connected
    SIM_RECV,         // a = bytes wanted -> reply once the peer has sent or hung up
    SIM_CAMERA,       // a = device -> result 0 with text = frame file, or -1
};

struct sim_request {
    int32_t op;
    int32_t a, b, c;
    int64_t us;
    char text[SIM_TEXT_MAX];
};

// Every reply carries the simulated time, the serial bytes that reached
// the program's line since the previous reply, and the serial handle whose
// reads and writes work now (-1 while the device is unplugged).
struct sim_reply {
    int32_t result;
    int32_t rx_len;
    int64_t now_us;
    int64_t epoch;
    int32_t serial_live;
    uint8_t rx[SIM_RX_MAX];
    char text[SIM_TEXT_MAX];
};

static inline void sim_cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

static inline int64_t sim_clock_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// A side's wait for the other before it sleeps on the socket: a handoff
// within it costs no system call on either side. It spins with the CPU's
// pause for a few microseconds, then yields the CPU (so that the other side
// runs when both share one) until its budget is spent. The budget follows
// the waits: twice a short wait's length, halved after a long one, so that
// a machine short of CPUs soon stops spinning.
#define SIM_SPIN_MIN_NS 2000
#define SIM_SPIN_MAX_NS 200000
#define SIM_SPIN_PAUSE_NS 5000

struct sim_spin {
    int64_t budget_ns; // 0 until the first wait
    int64_t start_ns, until_ns;
    unsigned turns;
    uint32_t *own_cpu;           // where this side says it runs
    const uint32_t *partner_cpu; // and where the other side does
};

static inline void sim_spin_start(struct sim_spin *s) {
    if (s->budget_ns == 0)
        s->budget_ns = SIM_SPIN_MAX_NS / 4;
    s->start_ns = 0;
    s->turns = 0;
    __atomic_store_n(s->own_cpu, (uint32_t)sched_getcpu(), __ATOMIC_RELAXED);
}

// 1 while the side may spin on, 0 when it should sleep.
static inline int sim_spin_more(struct sim_spin *s) {
    if ((++s->turns & 63) != 0) {
        sim_cpu_relax();
        return 1;
    }
    int64_t now = sim_clock_ns();
    if (s->start_ns == 0) {
        s->start_ns = now;
        s->until_ns = now + s->budget_ns;
    }
    if (now >= s->until_ns)
        return 0;
    // The CPU is given up only to the other side: yielding it to anything
    // else on a busy machine would cost a whole time slice.
    if (now - s->start_ns > SIM_SPIN_PAUSE_NS &&
        (uint32_t)sched_getcpu() == __atomic_load_n(s->partner_cpu, __ATOMIC_RELAXED))
        sched_yield();
    return 1;
}

// The wait is over: its length sets the next budget.
static inline void sim_spin_end(struct sim_spin *s) {
    if (s->start_ns == 0)
        return; // over within the first turns
    int64_t waited = sim_clock_ns() - s->start_ns;
    if (waited < SIM_SPIN_MAX_NS)
        s->budget_ns = waited * 2 > s->budget_ns
                           ? (waited * 2 < SIM_SPIN_MAX_NS ? waited * 2 : SIM_SPIN_MAX_NS)
                           : s->budget_ns;
    else
        s->budget_ns = s->budget_ns / 2 > SIM_SPIN_MIN_NS ? s->budget_ns / 2 : SIM_SPIN_MIN_NS;
}

// An entry's head, and a request's text (read only when it has one), share
// its first cache line: the other side fetches one line per message.
struct sim_entry {
    uint32_t ready; // its sequence number + 1 once written
    uint32_t unused;
    struct sim_request request;
} __attribute__((aligned(64)));

// The shared region. Sequence numbers count entries from 0 and wrap; an
// entry lives at its number modulo SIM_LOG_SIZE. What each side writes lies
// on cache lines of its own.
struct sim_shared {
    // Written by the program.
    uint32_t claimed;        // next sequence number the program writes
    uint32_t program_asleep; // the program sleeps on the socket: wake it after a reply
    uint32_t program_cpu;    // the CPU the program waits on
    // Written by robot-sim.
    uint32_t taken __attribute__((aligned(64))); // next sequence number robot-sim reads
    uint32_t answered;   // sequence number + 1 of the request the reply answers
    uint32_t sim_asleep; // robot-sim sleeps on the socket: wake it after a request
    uint32_t sim_cpu;    // the CPU robot-sim waits on
    struct sim_reply reply __attribute__((aligned(64)));
    struct sim_entry log[SIM_LOG_SIZE];
};

#endif
