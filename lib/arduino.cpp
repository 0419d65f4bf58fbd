#include "arduino.h"
#include "devices/controller.h"
#include "platform_config.h"
#include "settings.h"
#include "wiring.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int fd = -1;
static unsigned arduino_opens;

// Boards that restart when their port opens ignore the line while their
// boot loader runs; a robot with such a board sets how long to wait.
static void arduino_wait_restart(void) {
    int wait_ms = 0;
    settings_get_number("ROBOT_ARDUINO_WAIT_MS", ROBOT_ARDUINO_WAIT_MS, &wait_ms);
    if (wait_ms > 0)
        usleep((useconds_t)wait_ms * 1000);
}

int arduino_open(void) {
    const char *device;
    fd = -1;
    arduino_opens++;
    if (settings_get("ROBOT_SERIAL_DEVICE", ROBOT_SERIAL_DEVICE, &device) == 0)
        fd = serialOpen(device, CONTROLLER_BAUD);
    if (fd < 0) {
        puts("failed to open Arduino");
        return -1;
    }
    arduino_wait_restart();
    arduino_clear();
    puts("Arduino opened");
    return 0;
}

void arduino_close(void) {
    serialClose(fd);
    puts("Arduino closed");
}

void arduino_clear(void) {
    while (serialDataAvail(fd) > 0)
        serialGetchar(fd);
}

int arduino_read(serial_data_t *frame) {
    // A frame is taken only when all seven bytes are already waiting; bytes
    // in front of a start byte are dropped one at a time.
    for (;;) {
        if (serialDataAvail(fd) <= 6)
            return -1;
        frame->data[0] = (uint8_t)serialGetchar(fd);
        if (frame->data[0] & 0x80)
            break;
    }
    for (int i = 1; i < 7; i++)
        frame->data[i] = (uint8_t)serialGetchar(fd);
    return 0;
}

void arduino_write(serial_data_t frame) {
    for (int i = 0; i < 7; i++)
        serialPutchar(fd, frame.data[i]);
}

middle_data_t arduino_encode2(command_data_t message) {
    uint16_t values[3] = {(uint16_t)message.command, (uint16_t)message.value1,
                          (uint16_t)message.value2};
    middle_data_t bytes;
    for (int i = 0; i < 3; i++) {
        bytes.data[2 * i] = (uint8_t)(values[i] >> 8);
        bytes.data[2 * i + 1] = (uint8_t)(values[i] & 0xFF);
    }
    return bytes;
}

serial_data_t arduino_encode1(middle_data_t bytes) {
    const uint8_t *d = bytes.data;
    serial_data_t frame;
    frame.data[0] = (uint8_t)(0x80 | (d[0] >> 1));
    frame.data[1] = (uint8_t)(((d[0] & 0x01) << 6) | (d[1] >> 2));
    frame.data[2] = (uint8_t)(((d[1] & 0x03) << 5) | (d[2] >> 3));
    frame.data[3] = (uint8_t)(((d[2] & 0x07) << 4) | (d[3] >> 4));
    frame.data[4] = (uint8_t)(((d[3] & 0x0F) << 3) | (d[4] >> 5));
    frame.data[5] = (uint8_t)(((d[4] & 0x1F) << 2) | (d[5] >> 6));
    frame.data[6] = (uint8_t)((d[5] & 0x3F) << 1);
    return frame;
}

middle_data_t arduino_decode1(serial_data_t frame) {
    // The start mark and the fill bit are not examined.
    const uint8_t *f = frame.data;
    middle_data_t bytes;
    bytes.data[0] = (uint8_t)((f[0] << 1) | ((f[1] >> 6) & 0x01));
    bytes.data[1] = (uint8_t)((f[1] << 2) | ((f[2] >> 5) & 0x03));
    bytes.data[2] = (uint8_t)((f[2] << 3) | ((f[3] >> 4) & 0x07));
    bytes.data[3] = (uint8_t)((f[3] << 4) | ((f[4] >> 3) & 0x0F));
    bytes.data[4] = (uint8_t)((f[4] << 5) | ((f[5] >> 2) & 0x1F));
    bytes.data[5] = (uint8_t)((f[5] << 6) | ((f[6] >> 1) & 0x3F));
    return bytes;
}

command_data_t arduino_decode2(middle_data_t bytes) {
    const uint8_t *d = bytes.data;
    command_data_t message;
    message.command = (int16_t)(uint16_t)((d[0] << 8) | d[1]);
    message.value1 = (int16_t)(uint16_t)((d[2] << 8) | d[3]);
    message.value2 = (int16_t)(uint16_t)((d[4] << 8) | d[5]);
    return message;
}

void arduino_send(command_data_t message) {
    arduino_write(arduino_encode1(arduino_encode2(message)));
}

int arduino_receive(command_data_t *message) {
    serial_data_t frame;
    if (arduino_read(&frame) != 0)
        return -1;
    *message = arduino_decode2(arduino_decode1(frame));
    return 0;
}

unsigned arduino_opened(void) {
    return arduino_opens;
}

// Whether a frame carries the marks of the controller's encoder: a byte
// with its top bit set inside it, or a fill bit of 1, comes from something
// else on the line (another baud rate, another device, a flipped bit).
static bool arduino_marks_fit(serial_data_t frame) {
    if ((frame.data[0] & 0x80) == 0)
        return false;
    for (int i = 1; i < 7; i++)
        if (frame.data[i] & 0x80)
            return false;
    return (frame.data[6] & 0x01) == 0;
}

static const char *arduino_values_fit(int16_t query, command_data_t a) {
    switch (query) {
    case CMD_GET_RUNMODE:
        if (a.command < CMD_STOP || a.command > CMD_MODE4)
            return "no status code";
        if (a.value1 < -ARDUINO_SPEED_MAX || a.value1 > ARDUINO_SPEED_MAX ||
            a.value2 < -ARDUINO_DONE_MAX || a.value2 > ARDUINO_DONE_MAX)
            return "status values out of range";
        return NULL;
    case CMD_GET_BATT:
        if (a.command < ARDUINO_BATT_MIN * 100 || a.command > ARDUINO_BATT_MAX * 100)
            return "no battery voltage";
        return NULL;
    default:
        return NULL; // any two distance values may be
    }
}

int arduino_answer_fits(int16_t query, serial_data_t frame, const char **why) {
    command_data_t a = arduino_decode2(arduino_decode1(frame));
    const char *wrong = NULL;
    if (!arduino_marks_fit(frame))
        wrong = "not framed as the controller frames";
    else if (a.command == query && a.value1 == 0 && a.value2 == 0)
        wrong = "the query sent back";
    else
        wrong = arduino_values_fit(query, a);
    if (wrong == NULL)
        return 0;
    *why = wrong;
    return -1;
}

// Encoding, clearing, writing, reading and sleeping only: nothing here
// allocates or takes a lock, so the signal handler may call it.
int arduino_stop_sure(void) {
    command_data_t stop = {CMD_STOP, 0, 0}, status = {CMD_GET_RUNMODE, 0, 0};
    serial_data_t stop_frame = arduino_encode1(arduino_encode2(stop));
    serial_data_t status_frame = arduino_encode1(arduino_encode2(status));
    for (int round = 0; round < ARDUINO_STOP_ROUNDS; round++) {
        arduino_write(stop_frame);
        arduino_clear();
        arduino_write(status_frame);
        usleep(50000);
        // An answer to a query of before may still have been on its way when
        // the line was cleared: the last whole frame is the one to this query.
        serial_data_t answer, later;
        const char *why;
        if (arduino_read(&answer) != 0)
            continue;
        while (arduino_read(&later) == 0)
            answer = later;
        if (arduino_answer_fits(CMD_GET_RUNMODE, answer, &why) != 0)
            continue;
        int16_t code = arduino_decode2(arduino_decode1(answer)).command;
        if (code == CMD_STOP || code == CMD_MODE4)
            return 0;
    }
    return -1;
}

// A signal sent to the process may reach any of its threads, and the
// camera's libraries run threads of their own. The line is the main
// thread's: a stop sent from another thread would race the commands the
// main thread goes on sending meanwhile. A signal sent from outside passes
// on to the main thread; a crash, which cannot wait, is handled where it
// happens.
static bool arduino_pass_to_main(int sig) {
    if (sig != SIGINT && sig != SIGTERM && sig != SIGHUP && sig != SIGQUIT)
        return false;
    pid_t self = getpid();
    if ((pid_t)syscall(SYS_gettid) == self)
        return false;
    return syscall(SYS_tgkill, self, self, sig) == 0;
}

static void arduino_stop_handler(int sig) {
    if (arduino_pass_to_main(sig))
        return;
    arduino_stop_sure();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Every signal whose default action ends the process and that a program
// may meet: the ones a user or supervisor sends, and the crash signals
// (OpenCV and Qt abort on errors they cannot recover from).
static const int arduino_stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                           SIGBUS, SIGFPE,  SIGILL, SIGABRT};

void arduino_stop_on_signal(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = arduino_stop_handler;
    // A second signal waits until the stop is made sure of.
    sigemptyset(&action.sa_mask);
    for (int sig : arduino_stop_signals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : arduino_stop_signals) {
        // A signal the program was started with ignored (nohup, a shell's
        // background job) stays ignored.
        struct sigaction now;
        if (sigaction(sig, NULL, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, NULL);
    }
}
