/*
 * Stands in, in memory, for the wiringPi serial, I2C and GPIO calls and for libc's usleep and
 * time, so that robot code runs without hardware or real waiting. One fake_state, reached through
 * st(), holds the devices and the clock: the fake_ functions prepare and inspect it, the device
 * calls act on it. Bytes the program writes are gathered into frames by serialPutchar, and the
 * controller model, once switched on, queues its answers; they become readable at the next usleep,
 * which also moves the clock. Call fake_reset between tests, since state otherwise carries over.
 */
#include "fake_devices.h"
#include "devices/ranger.h"
#include "wiring.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

// A ranging command picks one raw value and latches it, and both result registers read from that
// latch, so the two bytes belong to the same ranging. A source, if set, wins over the queue, which
// is then not consumed.
struct ranger {
    int identity = RANGER_IDENTITY;
    std::deque<int> queue;
    // Repeated once the queue is empty; 0 at first, which uss_get turns into -1 as it is below 16.
    int last = 0;
    std::function<int()> source;
    int latched = 0;
    int count = 0;
    // By register. Reads of a failing register give -1, while a ranging command still latches and
    // counts.
    std::map<int, bool> failing;
};

struct fake_state {
    uint64_t now = 0;
    long epoch = 1700000000;
    // The maximum stands for no limit.
    uint64_t budget = UINT64_MAX;
    uint64_t sleeps = 0;

    int open_result = 3;
    std::string device;
    int baud = 0;
    // Readable now; `arriving` holds what the next sleep will deliver.
    std::deque<uint8_t> waiting;
    std::vector<uint8_t> arriving;
    std::vector<uint8_t> written;
    int mirror = -1;

    bool controller = false;
    std::vector<uint8_t> partial;
    std::vector<fake_message> messages;
    // How many status queries after a run command report that run, before the status falls back to
    // 1.
    int motion_queries = 1;
    int motion_code = 1;
    int motion_left = 0;
    std::deque<int> scripted;
    int extra1 = 0, extra2 = 0;
    int batt = 1200;
    std::function<int()> batt_source;
    int dist1 = 0, dist2 = 0;
    bool silent = false;

    bool bus_ok = true;
    std::map<int, ranger> rangers;
    std::vector<std::string> i2c_log;

    int gpio_setup = 0;
    std::map<int, std::deque<int>> levels;
    std::vector<std::string> gpio_log;
};

fake_state &st() {
    static fake_state s;
    return s;
}

// Decodes a frame as the controller firmware does, independently of the
// system's own codec so that the two check each other.
fake_message decode(const std::vector<uint8_t> &f) {
    // Seven bytes of 7 bits make 49: three 16-bit values, command first, and a fill bit at the
    // bottom. The mask drops the start mark. Example: hex 80 00 20 00 00 00 00 has bit 33 set,
    // which the shift moves to 32, giving command 1 with values 0 and 0.
    uint64_t bits = 0;
    for (int i = 0; i < 7; i++)
        bits = (bits << 7) | (f[i] & 0x7F);
    bits >>= 1; // the fill bit
    // The cast through int16_t brings the sign back: 0xFFFF becomes -1, not 65535.
    auto value = [&](int shift) { return (int)(int16_t)(uint16_t)((bits >> shift) & 0xFFFF); };
    return fake_message{value(32), value(16), value(0), st().now};
}

// The answer goes to `arriving`, so a caller that queries and reads without sleeping in between
// does not find it yet.
void controller_answer(int a, int b, int c) {
    if (st().silent)
        return;
    auto frame = fake_frame(a, b, c);
    st().arriving.insert(st().arriving.end(), frame.begin(), frame.end());
}

// Records each whole frame, unknown codes included. Silence holds back just the answer: a status
// query to a silent controller still uses up a scripted code or a motion count, and batt_source is
// still called.
void controller_take(const fake_message &m) {
    auto &s = st();
    s.messages.push_back(m);
    switch (m.command) {
    case 1:
        s.motion_left = 0;
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        // A new run replaces the one under way and restarts the count. With motion_queries at 2,
        // command 3 is followed by the statuses 3, 3, 1.
        s.motion_code = m.command;
        s.motion_left = s.motion_queries;
        break;
    case 10: {
        int code = 1;
        // Scripted codes go first and leave motion_left alone, so the motion's own reports resume
        // after the script.
        if (!s.scripted.empty()) {
            code = s.scripted.front();
            s.scripted.pop_front();
        } else if (s.motion_left > 0) {
            code = s.motion_code;
            s.motion_left--;
        }
        controller_answer(code, s.extra1, s.extra2);
        break;
    }
    case 11:
        controller_answer(s.dist1, s.dist2, 0);
        break;
    case 12:
        controller_answer(s.batt_source ? s.batt_source() : s.batt, 0, 0);
        break;
    default:
        break;
    }
}

int ranger_address(int fd) {
    return fd - 1000;
}

} // namespace

void fake_reset() {
    st() = fake_state();
    // The safety stop's signal handler writes too, perhaps while the
    // program is inside a write of its own: a byte allocates nothing.
    st().written.reserve(1 << 20);
}

uint64_t fake_now_us() {
    return st().now;
}

void fake_set_epoch(long seconds) {
    st().epoch = seconds;
}

void fake_wait_out_budget() {
    auto &s = st();
    // Without a budget the clock stays put, as the maximum plus 1 would wrap to 0; the throw comes
    // in either case.
    if (s.budget != UINT64_MAX)
        s.now = s.budget + 1;
    throw fake_budget_spent{};
}

void fake_set_budget_us(uint64_t budget) {
    st().budget = budget;
}

uint64_t fake_sleep_count() {
    return st().sleeps;
}

void fake_serial_set_open_result(int fd) {
    st().open_result = fd;
}

std::string fake_serial_opened_device() {
    return st().device;
}

int fake_serial_opened_baud() {
    return st().baud;
}

void fake_serial_push(const std::vector<uint8_t> &bytes) {
    st().waiting.insert(st().waiting.end(), bytes.begin(), bytes.end());
}

void fake_serial_push_on_sleep(const std::vector<uint8_t> &bytes) {
    st().arriving.insert(st().arriving.end(), bytes.begin(), bytes.end());
}

size_t fake_serial_waiting() {
    return st().waiting.size();
}

const std::vector<uint8_t> &fake_serial_written() {
    return st().written;
}

void fake_serial_clear_written() {
    // clear() keeps the capacity, so the room reserved by fake_reset lasts.
    st().written.clear();
}

void fake_serial_mirror_fd(int fd) {
    st().mirror = fd;
}

void fake_controller_on() {
    st().controller = true;
}

const std::vector<fake_message> &fake_controller_messages() {
    return st().messages;
}

std::vector<fake_message> fake_controller_commands() {
    std::vector<fake_message> commands;
    // Codes 10, 11 and 12 are the queries; stops and runs lie below.
    for (const auto &m : st().messages)
        if (m.command < 10)
            commands.push_back(m);
    return commands;
}

void fake_controller_set_motion_queries(int queries) {
    st().motion_queries = queries;
}

void fake_controller_script_status(const std::vector<int> &codes) {
    st().scripted.insert(st().scripted.end(), codes.begin(), codes.end());
}

void fake_controller_set_status_extra(int value1, int value2) {
    st().extra1 = value1;
    st().extra2 = value2;
}

void fake_controller_set_batt(int volts_x100) {
    st().batt = volts_x100;
}

void fake_controller_batt_source(std::function<int()> volts_x100) {
    st().batt_source = std::move(volts_x100);
}

void fake_controller_set_dist(int dist1, int dist2) {
    st().dist1 = dist1;
    st().dist2 = dist2;
}

void fake_controller_set_silent(bool silent) {
    st().silent = silent;
}

// Prints for instance "commands: 1 0 0, 2 30 100", or "commands:" alone when there were none.
static void fake_controller_tell_commands(void) {
    std::string line = "commands:";
    const char *sep = " ";
    for (const auto &m : fake_controller_commands()) {
        line += sep + std::to_string(m.command) + " " + std::to_string(m.value1) + " " +
                std::to_string(m.value2);
        sep = ", ";
    }
    fprintf(stderr, "%s\n", line.c_str());
}

// Call this after fake_reset or another use of the state: a static first built after the
// registration is destroyed before the handler runs.
void fake_controller_tell_commands_at_exit() {
    atexit(fake_controller_tell_commands);
}

// Uses the list format of fake_controller_tell_commands, for comparison with its output. A count
// of 2 gives "1 0 0, 1 0 0"; 0 still gives one stop.
std::string fake_stops(int count) {
    std::string s = "1 0 0";
    for (int i = 1; i < count; i++)
        s += ", 1 0 0";
    return s;
}

std::vector<uint8_t> fake_frame(int command, int value1, int value2) {
    // The casts to uint16_t keep a negative value in its own field; widened directly, -1 would set
    // all the bits above it too.
    uint64_t bits = ((uint64_t)(uint16_t)command << 32) | ((uint64_t)(uint16_t)value1 << 16) |
                    (uint64_t)(uint16_t)value2;
    bits <<= 1;
    std::vector<uint8_t> frame(7);
    // Filled from the last byte back. The top bit is set in the first byte alone, so no later byte
    // can pass for a start.
    for (int i = 6; i >= 0; i--) {
        frame[i] = (uint8_t)(bits & 0x7F);
        bits >>= 7;
    }
    frame[0] |= 0x80;
    return frame;
}

void fake_i2c_set_bus_ok(bool ok) {
    st().bus_ok = ok;
}

// Indexing creates the ranger if the address is free; an existing one keeps its queue, count and
// failures. Pushing, setting a source or failing a register creates one in the same way, with the
// default identity.
void fake_ranger_add(int address, int identity) {
    st().rangers[address].identity = identity;
}

void fake_ranger_push(int address, const std::vector<int> &raw) {
    auto &r = st().rangers[address];
    r.queue.insert(r.queue.end(), raw.begin(), raw.end());
}

void fake_ranger_source(int address, std::function<int()> raw) {
    st().rangers[address].source = std::move(raw);
}

void fake_ranger_fail_reg(int address, int reg, bool fail) {
    st().rangers[address].failing[reg] = fail;
}

int fake_ranger_count(int address) {
    // Looks up without indexing, which would put a ranger on the bus merely by asking.
    auto it = st().rangers.find(address);
    return it == st().rangers.end() ? 0 : it->second.count;
}

const std::vector<std::string> &fake_i2c_log() {
    return st().i2c_log;
}

void fake_gpio_set_setup_result(int result) {
    st().gpio_setup = result;
}

void fake_gpio_set_level(int pin, int level) {
    st().levels[pin] = std::deque<int>{level};
}

void fake_gpio_push_levels(int pin, const std::vector<int> &levels) {
    // Levels already there are read first: level 1 set, then 0 pushed, reads 1, 0, 0.
    auto &q = st().levels[pin];
    q.insert(q.end(), levels.begin(), levels.end());
}

const std::vector<std::string> &fake_gpio_log() {
    return st().gpio_log;
}

// --- the device seam ---

extern "C" int serialOpen(const char *device, const int baud) {
    st().device = device;
    st().baud = baud;
    return st().open_result;
}

extern "C" void serialClose(const int) {}

extern "C" int serialDataAvail(const int) {
    return (int)st().waiting.size();
}

extern "C" int serialGetchar(const int) {
    auto &s = st();
    // An empty queue gives -1 at once, without waiting; a waiting byte 0xFF gives 255, so the two
    // stay distinct.
    if (s.waiting.empty())
        return -1;
    int c = s.waiting.front();
    s.waiting.pop_front();
    return c;
}

extern "C" void serialPutchar(const int, const unsigned char c) {
    auto &s = st();
    s.written.push_back(c);
    if (s.mirror >= 0) {
        ssize_t n = write(s.mirror, &c, 1);
        (void)n;
    }
    if (!s.controller)
        return;
    // Resynchronise on a start byte, as firmware reading a stream would.
    if (c & 0x80)
        s.partial.clear();
    else if (s.partial.empty())
        return;
    s.partial.push_back(c);
    if (s.partial.size() == 7) {
        controller_take(decode(s.partial));
        s.partial.clear();
    }
}

extern "C" int wiringPiSetupGpio(void) {
    st().gpio_log.push_back("setup");
    return st().gpio_setup;
}

extern "C" void pinMode(int pin, int mode) {
    st().gpio_log.push_back("mode " + std::to_string(pin) + " " + std::to_string(mode));
}

extern "C" void pullUpDnControl(int pin, int pud) {
    st().gpio_log.push_back("pud " + std::to_string(pin) + " " + std::to_string(pud));
}

extern "C" int digitalRead(int pin) {
    auto &s = st();
    s.gpio_log.push_back("read " + std::to_string(pin));
    auto &q = s.levels[pin];
    // A pin without levels reads 1, like an open switch that is pulled up.
    if (q.empty())
        return 1;
    int level = q.front();
    // The last level stays in the queue and repeats.
    if (q.size() > 1)
        q.pop_front();
    return level;
}

extern "C" int wiringPiI2CSetup(const int devId) {
    st().i2c_log.push_back("setup " + std::to_string(devId));
    // The handle carries the address: 0x70 (112) gives 1112, and ranger_address takes the 1000 off
    // again.
    return st().bus_ok ? 1000 + devId : -1;
}

extern "C" int wiringPiI2CReadReg8(int fd, int reg) {
    auto &s = st();
    int address = ranger_address(fd);
    s.i2c_log.push_back("r " + std::to_string(address) + " " + std::to_string(reg));
    auto it = s.rangers.find(address);
    if (fd < 0 || it == s.rangers.end())
        return -1;
    ranger &r = it->second;
    if (r.failing[reg])
        return -1;
    switch (reg) {
    case RANGER_REG_IDENTITY:
        return r.identity;
    // A raw 300 (0x012C) reads as high 1 and low 44, from which uss_get makes 305 with its offset.
    case RANGER_REG_HIGH:
        return (r.latched >> 8) & 0xFF;
    case RANGER_REG_LOW:
        return r.latched & 0xFF;
    default:
        return 0;
    }
}

extern "C" unsigned int millis(void) {
    return (unsigned int)(st().now / 1000);
}

extern "C" int wiringPiI2CWriteReg8(int fd, int reg, int data) {
    auto &s = st();
    int address = ranger_address(fd);
    s.i2c_log.push_back("w " + std::to_string(address) + " " + std::to_string(reg) + " " +
                        std::to_string(data));
    auto it = s.rangers.find(address);
    if (fd < 0 || it == s.rangers.end())
        return -1;
    ranger &r = it->second;
    if (reg == RANGER_REG_COMMAND && data == RANGER_RANGE_CM) {
        r.count++;
        if (r.source) {
            r.latched = r.source();
        } else {
            if (!r.queue.empty()) {
                r.last = r.queue.front();
                r.queue.pop_front();
            }
            r.latched = r.last;
        }
    }
    return 0;
}

// --- the virtual clock, swapped in for libc's at link time ---

extern "C" int __wrap_usleep(useconds_t us) {
    auto &s = st();
    s.sleeps++;
    s.now += us;
    s.waiting.insert(s.waiting.end(), s.arriving.begin(), s.arriving.end());
    s.arriving.clear();
    // A sleep that ends exactly on the budget still returns. Past it, each further sleep throws
    // too, until the budget is raised or the state reset.
    if (s.now > s.budget)
        throw fake_budget_spent{};
    return 0;
}

extern "C" time_t __wrap_time(time_t *out) {
    // Whole seconds, rounded down: at 2999999 microseconds the default epoch gives 1700000002.
    time_t t = (time_t)(st().epoch + (long)(st().now / 1000000));
    if (out)
        *out = t;
    return t;
}

// With 64-bit time_t on a 32-bit target (Debian 13 armhf) <time.h> sends
// time() to __time64.
extern "C" time_t __wrap___time64(time_t *out) {
    return __wrap_time(out);
}

// --- standard output capture ---

static int capture_saved = -1;
static FILE *capture_file;

void fake_capture_begin() {
    // Text buffered before the capture must leave for the real output first. The swap is made on
    // descriptor 1, so direct writes and child processes are captured as well. Captures do not
    // nest: a second begin would overwrite the saved descriptor.
    fflush(stdout);
    capture_file = tmpfile();
    capture_saved = dup(1);
    dup2(fileno(capture_file), 1);
}

std::string fake_capture_end() {
    // Flushed while descriptor 1 is still the file, or the tail of the text would go to the real
    // output.
    fflush(stdout);
    dup2(capture_saved, 1);
    close(capture_saved);
    std::string text = fake_read_all(capture_file);
    fclose(capture_file);
    return text;
}

std::string fake_read_all(FILE *f) {
    fflush(f);
    rewind(f);
    std::string text;
    // An int, so that a byte 0xFF is not mistaken for EOF.
    int c;
    while ((c = fgetc(f)) != EOF)
        text.push_back((char)c);
    return text;
}
