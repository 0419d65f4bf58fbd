// The sim backend: every device call, sleep and peer wait is a message to
// robot-sim, which plays the robot and the field in lockstep with the
// program. The simulated clock moves only inside usleep and the blocking
// accept/recv of the signal receiver; time() reads it. A program started
// without robot-sim (no ROBOT_SIM_FD and ROBOT_SIM_SHM) fails its device opens and runs on the
// real clock.
#include "sim_protocol.h"
#include "devices/ranger.h"
#include "sim_camera.h"
#include "wiring.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <stddef.h>

extern "C" {
int __real_usleep(useconds_t us);
time_t __real_time(time_t *t);
int __real_accept(int fd, struct sockaddr *addr, socklen_t *len);
ssize_t __real_recv(int fd, void *buf, size_t n, int flags);
}

#define SIM_RX_BUFFER 4096

static int sim_fd = -1;
static struct sim_shared *sim_shm;
static uint32_t sim_taken_seen;
static struct sim_spin sim_spin_state;
static int64_t sim_now_us;
static int64_t sim_epoch;
static int sim_serial_fd = -1;
// The handle robot-sim's serial device answers on; any other fails, as a
// handle does whose USB adapter was unplugged.
static int sim_serial_live = -1;
static int sim_peer_fd = -1;
// The rangers as the last reply gave them; a ranger whose ranging command
// went out since then is asked again.
static uint8_t sim_ranger_stale[SIM_RANGERS_MAX];
static uint32_t sim_output_reads_seen;
// Whether what the program can see of the devices stands as the last reply
// gave it until sim_still_until_us: nothing written to a device since.
static int sim_still;
static int64_t sim_still_until_us;
// The bytes written to the controller since the last reply, before any
// sleep (-1 once time has moved or a forecast was taken): a query whose
// answer the reply told ahead leaves the devices still.
static uint8_t sim_query[7];
static int sim_query_len;
// 1 + the forecast whose answer is on its way to the line, 0 none.
static int sim_forecast_due;
// Bytes that reached the serial line and wait to be read, as a ring.
static uint8_t sim_rx[SIM_RX_BUFFER];
static size_t sim_rx_head;
static size_t sim_rx_count;

// Bytes that reached the serial line.
static void sim_line_take(const uint8_t *bytes, int len) {
    for (int i = 0; i < len; i++) {
        if (sim_rx_count == SIM_RX_BUFFER)
            break; // the line's buffer is full: later bytes are lost, as on a real port
        sim_rx[(sim_rx_head + sim_rx_count) % SIM_RX_BUFFER] = bytes[i];
        sim_rx_count++;
    }
}

static void sim_take_reply(const struct sim_reply *reply) {
    sim_now_us = reply->now_us;
    sim_serial_live = reply->serial_live;
    sim_still_until_us = reply->still_until_us;
    sim_still = 1;
    sim_query_len = 0;
    sim_forecast_due = 0;
    memset(sim_ranger_stale, 0, sizeof sim_ranger_stale);
    if (sim_serial_fd < 0 || sim_serial_fd != sim_serial_live) {
        // The line's buffer went with the device.
        sim_rx_head = 0;
        sim_rx_count = 0;
    }
    sim_line_take(reply->rx, reply->rx_len < SIM_RX_MAX ? reply->rx_len : SIM_RX_MAX);
}

// Rings robot-sim's doorbell.
static void sim_ring(void) {
    __atomic_add_fetch(&sim_shm->sim_bell, 1, __ATOMIC_SEQ_CST);
    sim_futex_wake(&sim_shm->sim_bell);
}

// Wakes robot-sim when it sleeps.
static void sim_wake(void) {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    if (__atomic_load_n(&sim_shm->sim_asleep, __ATOMIC_SEQ_CST))
        sim_ring();
}

// Writes one entry into the log and returns its sequence number. The claim
// is one atomic add and nothing here locks or allocates, so that the safety
// stop's signal handler may write while the program is between two of its
// own entries; only the head is copied when the request carries no text.
static uint32_t sim_append(const struct sim_request *request) {
    uint32_t seq = __atomic_fetch_add(&sim_shm->claimed, 1, __ATOMIC_ACQ_REL);
    // robot-sim's count is fetched only when the one seen last says full.
    while (seq - sim_taken_seen >= SIM_LOG_SIZE) {
        sim_taken_seen = __atomic_load_n(&sim_shm->taken, __ATOMIC_ACQUIRE);
        if (seq - sim_taken_seen < SIM_LOG_SIZE)
            break;
        // The log is full of one-way messages: robot-sim takes them on a wake-up.
        sim_ring();
        struct timespec t = {0, 100000};
        nanosleep(&t, NULL);
    }
    struct sim_entry *e = &sim_shm->log[seq % SIM_LOG_SIZE];
    if (request->text[0])
        memcpy(&e->request, request, sizeof *request);
    else {
        memcpy(&e->request, request, offsetof(struct sim_request, text));
        e->request.text[0] = '\0';
    }
    __atomic_store_n(&e->ready, seq + 1, __ATOMIC_RELEASE);
    return seq;
}

// One-way message: written to the log only; robot-sim takes it with the
// program's next request.
static void sim_post(int op, int a, int b, int c, int64_t us = 0) {
    if (sim_fd < 0)
        return;
    if (op != SIM_I2C_READ_SEEN && op != SIM_DIGITAL_READ_SEEN && op != SIM_SLEEP_SEEN &&
        op != SIM_SERIAL_PUT)
        sim_still = 0; // a write may change what the devices show
    struct sim_request request;
    request.op = op;
    request.a = a;
    request.b = b;
    request.c = c;
    request.us = us;
    request.text[0] = '\0';
    sim_append(&request);
}

static int sim_answered(uint32_t seq) {
    return (int32_t)(__atomic_load_n(&sim_shm->reply.answered, __ATOMIC_ACQUIRE) - (seq + 1)) >= 0;
}

// Whether robot-sim has gone: its end of the socket is closed (it never
// sends on it).
static int sim_gone(void) {
    struct pollfd p = {sim_fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// Request and reply: the request goes into the log, then the program spins
// a short while for the reply and sleeps on the reply's mark after that. A
// simulator that went away ends the program: it cannot go on without its
// devices and clock. It is looked for each second of a wait.
static int sim_call(struct sim_request *request, struct sim_reply *reply) {
    sim_still = 0; // until the reply: a signal handler's sleep meanwhile asks too
    uint32_t seq = sim_append(request);
    sim_wake();
    sim_spin_start(&sim_spin_state);
    while (!sim_answered(seq)) {
        if (sim_spin_more(&sim_spin_state))
            continue;
        __atomic_store_n(&sim_shm->program_asleep, 1, __ATOMIC_SEQ_CST);
        uint32_t seen = __atomic_load_n(&sim_shm->reply.answered, __ATOMIC_SEQ_CST);
        if ((int32_t)(seen - (seq + 1)) >= 0)
            break;
        if (sim_futex_wait(&sim_shm->reply.answered, seen, 1000000000) != 0 && sim_gone())
            _exit(3);
    }
    sim_spin_end(&sim_spin_state);
    __atomic_store_n(&sim_shm->program_asleep, 0, __ATOMIC_RELAXED);
    memcpy(reply, &sim_shm->reply, offsetof(struct sim_reply, rx));
    sim_output_reads_seen = __atomic_load_n(&sim_shm->output_reads, __ATOMIC_SEQ_CST);
    int len = reply->rx_len < 0 ? 0 : reply->rx_len > SIM_RX_MAX ? SIM_RX_MAX : reply->rx_len;
    memcpy(reply->rx, sim_shm->reply.rx, (size_t)len);
    if (reply->text_len > 0)
        snprintf(reply->text, sizeof reply->text, "%s", sim_shm->reply.text);
    else
        reply->text[0] = '\0';
    sim_take_reply(reply);
    return reply->result;
}

static int sim_ask(int op, int a, int b, int c, int64_t us) {
    if (sim_fd < 0)
        return -1;
    struct sim_request request;
    request.op = op;
    request.a = a;
    request.b = b;
    request.c = c;
    request.us = us;
    request.text[0] = '\0';
    struct sim_reply reply;
    return sim_call(&request, &reply);
}

// How many bytes the program has written to its standard output and
// error: what robot-sim has read of them and what the pipes still hold,
// taken while robot-sim reads neither. 0, or -1 when it cannot tell.
static int sim_output_written(int64_t *out, int64_t *err) {
    uint32_t before = __atomic_load_n(&sim_shm->output_reads, __ATOMIC_SEQ_CST);
    int n_out = 0, n_err = 0;
    if ((before & 1) != 0 || syscall(SYS_ioctl, 1, FIONREAD, &n_out) != 0 ||
        syscall(SYS_ioctl, 2, FIONREAD, &n_err) != 0)
        return -1;
    int64_t read_out = __atomic_load_n(&sim_shm->out_read, __ATOMIC_SEQ_CST);
    int64_t read_err = __atomic_load_n(&sim_shm->err_read, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&sim_shm->output_reads, __ATOMIC_SEQ_CST) != before ||
        read_err + n_err > INT32_MAX)
        return -1;
    *out = read_out + n_out;
    *err = read_err + n_err;
    return 0;
}

// A byte to the controller leaves the devices still only as part of one
// query written whole on the live handle before any sleep.
static void sim_note_put(int fd, uint8_t c) {
    if (fd == sim_serial_live && sim_query_len >= 0 && sim_query_len < 7)
        sim_query[sim_query_len++] = c;
    else
        sim_still = 0;
}

// 1 + the forecast whose query was written since the reply, 0 when none
// was written, -1 when what was written is no such query.
static int sim_query_written(void) {
    if (sim_query_len <= 0)
        return 0;
    for (int i = 0; sim_query_len == 7 && i < SIM_FORECASTS; i++) {
        const struct sim_forecast *f = &sim_shm->reply.forecast[i];
        if (f->valid && memcmp(f->query, sim_query, 7) == 0)
            return i + 1;
    }
    return -1;
}

// A sleep of `us` simulated microseconds. One that ends before anything the
// program can see would change passes here, with the program's clock (and
// a forecast answer that reaches the line meanwhile); robot-sim takes it in
// its place in the log, after the output printed before it.
static void sim_sleep(int64_t us) {
    int64_t out, err;
    int query = sim_query_written();
    if (sim_still && query >= 0 && us >= 0 && sim_now_us + us < sim_still_until_us &&
        sim_output_written(&out, &err) == 0 && out <= INT32_MAX) {
        if (query > 0)
            sim_forecast_due = query;
        sim_query_len = -1; // time moves: no more forecasts
        sim_now_us += us;
        int took = 0;
        if (sim_forecast_due > 0 &&
            sim_shm->reply.forecast[sim_forecast_due - 1].at_us <= sim_now_us) {
            const struct sim_forecast *f = &sim_shm->reply.forecast[sim_forecast_due - 1];
            sim_line_take(f->answer, f->answer_len);
            took = sim_forecast_due;
            sim_forecast_due = 0;
        }
        sim_post(SIM_SLEEP_SEEN, (int)out, took, (int)err, us);
        return;
    }
    sim_ask(SIM_SLEEP, 0, 0, 0, us);
}

// Runs before main: finds robot-sim's socket and learns the clock. Standard
// output is a pipe to robot-sim; it is line buffered as on a terminal so that
// each line reaches the simulator at the simulated time it was printed.
// An inherited descriptor named in the environment, or -1.
static int sim_env_fd(const char *name) {
    const char *text = getenv(name);
    if (text == NULL || *text == '\0')
        return -1;
    char *end = NULL;
    long fd = strtol(text, &end, 10);
    if (*end != '\0' || fd < 0 || fd > INT_MAX || fcntl((int)fd, F_GETFD) < 0)
        return -1;
    // Children of the program (scp and the like) do not inherit it.
    fcntl((int)fd, F_SETFD, FD_CLOEXEC);
    return (int)fd;
}

__attribute__((constructor)) static void sim_start(void) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    int fd = sim_env_fd(SIM_ENV_FD);
    const char *text = getenv(SIM_ENV_SHM);
    if (fd < 0 || text == NULL || *text == '\0')
        return;
    char *end = NULL;
    long id = strtol(text, &end, 10);
    if (*end != '\0' || id < 0 || id > INT_MAX)
        return;
    void *region = shmat((int)id, NULL, 0);
    if (region == (void *)-1)
        return;
    sim_shm = (struct sim_shared *)region;
    sim_spin_state.own_cpu = &sim_shm->program_cpu;
    sim_spin_state.partner_cpu = &sim_shm->sim_cpu;
    sim_fd = fd;
    struct sim_request request;
    memset(&request, 0, sizeof request);
    request.op = SIM_HELLO;
    struct sim_reply reply;
    sim_call(&request, &reply);
    sim_epoch = reply.epoch;
}

extern "C" {

int serialOpen(const char *device, const int baud) {
    if (sim_fd < 0)
        return -1;
    struct sim_request request;
    memset(&request, 0, sizeof request);
    request.op = SIM_SERIAL_OPEN;
    request.a = baud;
    snprintf(request.text, sizeof request.text, "%s", device);
    struct sim_reply reply;
    int fd = sim_call(&request, &reply);
    if (fd >= 0)
        sim_serial_fd = fd;
    return fd;
}

void serialClose(const int fd) {
    if (fd == sim_serial_fd && fd >= 0) {
        sim_post(SIM_SERIAL_CLOSE, fd, 0, 0);
        sim_serial_fd = -1;
    }
}

// On a handle whose device has gone the calls fail as the kernel's do on a
// hung-up line: the byte count's ioctl and every read fail at once.
int serialDataAvail(const int fd) {
    if (fd < 0 || fd != sim_serial_fd || fd != sim_serial_live)
        return -1;
    return (int)sim_rx_count;
}

int serialGetchar(const int fd) {
    if (fd < 0 || fd != sim_serial_fd || fd != sim_serial_live)
        return -1;
    if (sim_rx_count == 0)
        sim_sleep(10000000); // the line's read timeout, 10 s
    if (sim_rx_count == 0)
        return -1;
    uint8_t c = sim_rx[sim_rx_head];
    sim_rx_head = (sim_rx_head + 1) % SIM_RX_BUFFER;
    sim_rx_count--;
    return c;
}

// A byte written while the device is gone is lost; robot-sim tells it so.
void serialPutchar(const int fd, const unsigned char c) {
    if (fd >= 0 && fd == sim_serial_fd && sim_fd >= 0) {
        sim_note_put(fd, c);
        sim_post(SIM_SERIAL_PUT, fd, c, 0);
    }
}

int wiringPiSetupGpio(void) {
    return sim_ask(SIM_GPIO_SETUP, 0, 0, 0, 0);
}

void pinMode(int pin, int mode) {
    sim_post(SIM_PIN_MODE, pin, mode, 0);
}

void pullUpDnControl(int pin, int pud) {
    sim_post(SIM_PULL, pin, pud, 0);
}

// A pin's level is answered from the last reply's state; robot-sim takes
// the read in its place in the log, after the output printed before it.
int digitalRead(int pin) {
    int64_t out, err;
    if (sim_fd >= 0 && pin >= 0 && pin < 64 && sim_output_written(&out, &err) == 0) {
        int level = (int)((sim_shm->reply.devices.levels >> pin) & 1);
        sim_post(SIM_DIGITAL_READ_SEEN, pin, level, (int)err, out);
        return level;
    }
    return sim_ask(SIM_DIGITAL_READ, pin, 0, 0, 0);
}

int wiringPiI2CSetup(const int devId) {
    return sim_ask(SIM_I2C_SETUP, devId, 0, 0, 0);
}

// The ranger behind a handle in the last reply's state, or -1. The state
// stays as it is in the region until the program's next request.
static int sim_ranger_slot(int fd) {
    if (sim_fd < 0)
        return -1;
    const struct sim_devices *d = &sim_shm->reply.devices;
    for (int i = 0; i < d->rangers && i < SIM_RANGERS_MAX; i++)
        if (d->ranger[i].handle == fd)
            return i;
    return -1;
}

// Whether the program has printed nothing since the last reply: both
// output pipes empty, and robot-sim has read nothing of them since. The
// byte counts are asked of the kernel directly, past any ioctl of a
// preloaded library.
static bool sim_output_quiet(void) {
    int n = 0;
    if (syscall(SYS_ioctl, 1, FIONREAD, &n) != 0 || n != 0 ||
        syscall(SYS_ioctl, 2, FIONREAD, &n) != 0 || n != 0)
        return false;
    return __atomic_load_n(&sim_shm->output_reads, __ATOMIC_SEQ_CST) == sim_output_reads_seen;
}

// A ranger's registers are answered from the last reply's state until its
// next ranging command; robot-sim takes the read in its place in the log.
int wiringPiI2CReadReg8(int fd, int reg) {
    int i = sim_ranger_slot(fd);
    if (i >= 0 && reg >= 0 && reg < RANGER_REGS && !sim_ranger_stale[i]) {
        int value = sim_shm->reply.devices.ranger[i].registers[reg];
        sim_post(SIM_I2C_READ_SEEN, fd, reg, value);
        return value;
    }
    return sim_ask(SIM_I2C_READ, fd, reg, 0, 0);
}

// A write's result is known from the state too (only an absent ranger
// fails it); it goes without a round trip when nothing printed since the
// reply could come out of order with what robot-sim tells of it.
int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    int i = sim_ranger_slot(fd);
    if (i < 0 || !sim_output_quiet())
        return sim_ask(SIM_I2C_WRITE, fd, reg, data, 0);
    int result = sim_shm->reply.devices.ranger[i].registers[0] < 0 ? -1 : 0;
    if (result == 0 && reg == RANGER_REG_COMMAND && data == RANGER_RANGE_CM)
        sim_ranger_stale[i] = 1; // a ranging: its result comes with the next reply
    sim_post(SIM_I2C_WRITE_SEEN, fd, reg, data, result);
    return result;
}

__attribute__((weak)) int __wrap_usleep(useconds_t us) {
    if (sim_fd < 0)
        return __real_usleep(us);
    sim_sleep((int64_t)us);
    return 0;
}

__attribute__((weak)) time_t __wrap_time(time_t *t) {
    if (sim_fd < 0)
        return __real_time(t);
    time_t now = (time_t)(sim_epoch + sim_now_us / 1000000);
    if (t != NULL)
        *t = now;
    return now;
}

// The simulated clock; the real one without robot-sim.
unsigned int millis(void) {
    if (sim_fd >= 0)
        return (unsigned int)(sim_now_us / 1000);
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned int)((uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000);
}

// The program waits for its peer: robot-sim lets simulated time run until
// its peer connects for real, so the accept below returns at once.
__attribute__((weak)) int __wrap_accept(int fd, struct sockaddr *addr, socklen_t *len) {
    int listening = 0;
    socklen_t size = sizeof listening;
    struct sockaddr_in local;
    socklen_t local_len = sizeof local;
    if (sim_fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
        listening && getsockname(fd, (struct sockaddr *)&local, &local_len) == 0 &&
        local.sin_family == AF_INET) {
        sim_ask(SIM_ACCEPT, ntohs(local.sin_port), (int)local.sin_addr.s_addr, 0, 0);
        int client = __real_accept(fd, addr, len);
        if (client >= 0)
            sim_peer_fd = client;
        return client;
    }
    return __real_accept(fd, addr, len);
}

// A receive from the peer: robot-sim lets simulated time run to the peer's
// next message (or its hang-up) and sends it for real before answering.
__attribute__((weak)) ssize_t __wrap_recv(int fd, void *buf, size_t n, int flags) {
    if (sim_fd < 0 || fd < 0 || fd != sim_peer_fd)
        return __real_recv(fd, buf, n, flags);
    sim_ask(SIM_RECV, (int)(n > 0x7fffffff ? 0x7fffffff : n), 0, 0, 0);
    ssize_t got = __real_recv(fd, buf, n, flags);
    if (!(flags & MSG_PEEK))
        sim_post(SIM_RECV_SEEN, got > 0x7fffffff ? 0x7fffffff : (int)got, 0, 0);
    return got;
}

// The simulated clock in microseconds, -1 without robot-sim: the
// recorder's and the kernel emulation's monotonic clock in a world run.
int64_t sim_clock_us(void) {
    return sim_fd >= 0 ? sim_now_us : -1;
}

// The answers under names of their own: the recorder, which takes the
// swapped names in a program it is linked into, passes the calls on here.
int sim_usleep(useconds_t us) __attribute__((alias("__wrap_usleep")));
time_t sim_time(time_t *t) __attribute__((alias("__wrap_time")));
int sim_accept(int fd, struct sockaddr *addr, socklen_t *len)
    __attribute__((alias("__wrap_accept")));
ssize_t sim_recv(int fd, void *buf, size_t n, int flags) __attribute__((alias("__wrap_recv")));

} // extern "C"

int sim_camera_simulated(void) {
    return sim_fd >= 0;
}

void sim_camera_pause(long us) {
    sim_sleep(us > 0 ? (int64_t)us : 0);
}

// For the camera seam: the file robot-sim rendered the view into.
int sim_camera_frame(int device, char *path, size_t size) {
    if (sim_fd < 0)
        return -1;
    struct sim_request request;
    memset(&request, 0, sizeof request);
    request.op = SIM_CAMERA;
    request.a = device;
    struct sim_reply reply;
    if (sim_call(&request, &reply) != 0)
        return -1;
    snprintf(path, size, "%s", reply.text);
    return 0;
}
