// Messages between a program built with the sim backend and robot-sim.
//
// robot-sim starts the program with a System V shared memory segment
// (its id in ROBOT_SIM_SHM) that carries the messages, and one end of a
// SOCK_SEQPACKET socket pair inherited under the descriptor named in
// ROBOT_SIM_FD, whose end tells the program that robot-sim has gone.
//
// Every device call, sleep and peer wait of the program is one entry in the
// message log, in the order the program made them. One-way messages (a
// serial byte, a pin's mode) are only written there: robot-sim takes them
// with the next request that needs an answer, so a frame's seven bytes cost
// no wake-up of their own. An entry is claimed with one atomic add and
// marked ready when written, so that a signal handler that writes entries
// (the safety stop) while the program is between two of its own never
// splits one. A side that waits for the other spins a few microseconds at
// most (while both share one CPU it yields the CPU instead), then sleeps on
// a futex in the region: the program on the reply's mark, robot-sim on its
// doorbell.
// A side about to sleep says so in the region, and only then does the other
// pay for the wake-up's system call.
#ifndef ROBOT_SIM_PROTOCOL_H
#define ROBOT_SIM_PROTOCOL_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE // sched_getcpu
#endif
#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define SIM_ENV_FD "ROBOT_SIM_FD"
#define SIM_ENV_SHM "ROBOT_SIM_SHM"
#define SIM_ENV_WINDOWS "ROBOT_SIM_WINDOWS" // "1": the stage windows are shown live
#define SIM_LOG_SIZE 4096                   // entries, a power of two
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
    // Answered by the program itself from the devices' state of the last
    // reply; robot-sim takes them in their place in the log as the calls
    // they stand for. No reply.
    SIM_I2C_READ_SEEN,  // a = handle, b = register, c = the byte answered
    SIM_I2C_WRITE_SEEN, // a = handle, b = register, c = value, us = the result answered
    // a = pin, b = the level answered; us and c = how many bytes the program
    // had written to its standard output and error by then
    SIM_DIGITAL_READ_SEEN,
    // a = what a receive on the peer's connection returned (robot-sim
    // counts what is left of a large message). No reply.
    SIM_RECV_SEEN,
    // A sleep the program let pass itself: us = microseconds; a and c = how
    // many bytes it had written to its standard output and error by then;
    // b = 1 + the forecast whose answer reached its line meanwhile (0: none).
    // No reply.
    SIM_SLEEP_SEEN,
};

// The rangers as they stand at a reply: each one's handle and what its
// registers 0 to 3 read (-1 for a ranger that is absent). The program
// answers reads of them from here until its next ranging command to that
// ranger; a write's result (-1 when absent, else 0) too, when the program
// has printed nothing since the reply (robot-sim then takes the write's
// effects in the same order with its output as it would a request's).
#define SIM_RANGERS_MAX 8
struct sim_ranger_state {
    int32_t handle;
    int32_t registers[4];
};
struct sim_devices {
    int32_t rangers; // -1 when there are more than the state holds
    struct sim_ranger_state ranger[SIM_RANGERS_MAX];
    // The levels of GPIO pins 0 to 63 (bit n: pin n), which the program
    // answers digitalRead from. robot-sim takes each such read where the
    // program's output stood then (the byte counts it sends), so that the
    // trace keeps the order a request would have given it.
    uint64_t levels;
};

// What a controller query written whole right after the reply (before any
// sleep) brings back, and when: the program that writes exactly `query`
// and nothing else to a device takes `answer` onto its line at `at_us` in
// a sleep it lets pass itself. One per query (status, distance, battery).
#define SIM_FORECASTS 3
struct sim_forecast {
    uint8_t valid; // 0: not told ahead
    uint8_t answer_len;
    uint8_t query[7];
    uint8_t answer[7];
    int64_t at_us;
};

struct sim_request {
    int32_t op;
    int32_t a, b, c;
    int64_t us;
    char text[SIM_TEXT_MAX];
};

// Every reply carries the simulated time, the serial bytes that reached
// the program's line since the previous reply, the serial handle whose
// reads and writes work now (-1 while the device is unplugged) and the
// rangers' state, and the time up to which none of that changes unless
// the program writes to a device: a sleep that ends before it, with
// nothing written since the reply, needs no answer (the program lets its
// clock run and robot-sim takes the sleep in its place in the log). Its
// head is one cache line, with the mark that the reply is there: the
// program waiting on that mark fetches the head with it. The text and the
// rangers' state are read only by the calls that use them.
struct sim_reply {
    uint32_t answered; // sequence number + 1 of the request answered, written last
    int32_t result;
    int32_t rx_len;
    int32_t serial_live;
    int32_t text_len;
    int32_t unused;
    int64_t now_us;
    int64_t epoch;
    int64_t still_until_us; // 0: every sleep is a request
    uint8_t rx[SIM_RX_MAX];
    char text[SIM_TEXT_MAX];
    struct sim_devices devices __attribute__((aligned(64)));
    struct sim_forecast forecast[SIM_FORECASTS] __attribute__((aligned(64)));
} __attribute__((aligned(64)));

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

// A side's wait for the other before it sleeps: a handoff within it costs
// no futex call on either side. It spins with the CPU's pause, or, while
// the other side last said it runs on the same CPU, yields the CPU to it
// (a spin there would only delay it), and only for a budget that follows
// the waits: twice a short wait's length, halved after a long one, so that
// a machine short of CPUs soon stops spinning and a waiting side takes no
// CPU.
#define SIM_SPIN_MAX_NS 40000

struct sim_spin {
    int64_t budget_ns; // 0 until a short wait gives it one
    int64_t start_ns, until_ns;
    unsigned turns;
    uint32_t *own_cpu;           // where this side says it runs
    const uint32_t *partner_cpu; // and where the other side does
    uint32_t cpu;                // where this side runs now
};

static inline void sim_spin_start(struct sim_spin *s) {
    s->start_ns = 0;
    s->turns = 0;
    s->cpu = (uint32_t)sched_getcpu();
    if (__atomic_load_n(s->own_cpu, __ATOMIC_RELAXED) != s->cpu) // the line stays shared
        __atomic_store_n(s->own_cpu, s->cpu, __ATOMIC_RELAXED);
}

// 1 while the side may spin on, 0 when it should sleep.
static inline int sim_spin_more(struct sim_spin *s) {
    if (s->turns == 0 && s->cpu == __atomic_load_n(s->partner_cpu, __ATOMIC_RELAXED))
        s->turns = 1u << 31; // on one CPU: yield it, never spin
    if (s->turns >= 1u << 31) {
        int64_t now = sim_clock_ns();
        if (s->start_ns == 0) {
            s->start_ns = now;
            s->until_ns = now + s->budget_ns;
        }
        if (now >= s->until_ns)
            return 0;
        // The other side runs now, and gives the CPU back when it waits in
        // turn: two switches, no futex call on either side.
        sched_yield();
        return 1;
    }
    if ((++s->turns & 63) != 0) {
        sim_cpu_relax();
        return 1;
    }
    int64_t now = sim_clock_ns();
    if (s->start_ns == 0) {
        s->start_ns = now;
        s->until_ns = now + s->budget_ns;
    }
    return now < s->until_ns;
}

// The wait is over: its length sets the next budget.
static inline void sim_spin_end(struct sim_spin *s) {
    if (s->start_ns == 0)
        return; // over within the first turns
    int64_t waited = sim_clock_ns() - s->start_ns;
    if (waited < SIM_SPIN_MAX_NS) {
        if (waited * 2 > s->budget_ns)
            s->budget_ns = waited * 2 < SIM_SPIN_MAX_NS ? waited * 2 : SIM_SPIN_MAX_NS;
    } else {
        s->budget_ns = s->budget_ns > 2000 ? s->budget_ns / 2 : 0;
    }
}

// The futex calls on a word of the shared region (not process-private: the
// two sides are two processes). A wait returns when the word no longer
// holds `seen`, when woken, on a signal, or after `timeout_ns`; 0 for all
// but the last (-1, ETIMEDOUT).
static inline int sim_futex_wait(uint32_t *word, uint32_t seen, int64_t timeout_ns) {
    struct timespec t = {(time_t)(timeout_ns / 1000000000), (long)(timeout_ns % 1000000000)};
    long r = syscall(SYS_futex, word, FUTEX_WAIT, seen, &t, NULL, 0);
    return r != 0 && errno == ETIMEDOUT ? -1 : 0;
}

static inline void sim_futex_wake(uint32_t *word) {
    syscall(SYS_futex, word, FUTEX_WAKE, 1, NULL, NULL, 0);
}

// An entry's head, and a request's text (read only when it has one), share
// its first cache line: the other side fetches one line per message.
struct sim_entry {
    uint32_t ready; // its sequence number + 1 once written
    uint32_t unused;
    struct sim_request request;
} __attribute__((aligned(64)));

// The shared region. Sequence numbers count entries from 0 and wrap; an
// entry lives at its number modulo SIM_LOG_SIZE. What is written with
// every message lies on a cache line of its own, apart from what is
// written seldom and read every time, so that the other side's reads of
// the latter never wait for a line the writer holds.
struct sim_shared {
    // Written by the program: with every entry,
    uint32_t claimed; // next sequence number the program writes
    // and when it goes to sleep or moves.
    uint32_t program_asleep __attribute__((aligned(64))); // wake it after a reply
    uint32_t program_cpu;                                 // the CPU the program waits on
    // Written by robot-sim: with every entry,
    uint32_t taken __attribute__((aligned(64))); // next sequence number robot-sim reads
    // and when it goes to sleep, moves or reads the program's output.
    uint32_t sim_asleep __attribute__((aligned(64))); // wake it after a request
    uint32_t sim_cpu;                                 // the CPU robot-sim waits on
    // The doorbell robot-sim sleeps on: counted up by the program to wake it
    // (and by robot-sim itself when its child ends).
    uint32_t sim_bell;
    // Counted up before and after each read of the program's output (odd
    // while robot-sim reads), with the bytes read so far of each stream:
    // with its pipes empty and this unchanged since a reply, the program
    // has printed nothing since; with it even and unchanged around the
    // program's look at its pipes, what they hold and these add up to what
    // it has written.
    uint32_t output_reads;
    int64_t out_read, err_read;
    struct sim_reply reply;
    struct sim_entry log[SIM_LOG_SIZE];
};

#endif
