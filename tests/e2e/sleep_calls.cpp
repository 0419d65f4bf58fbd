// Sleeps that the sim backend lets pass itself, with nothing written to a
// device since the last reply and nothing the program can see changing
// before they end, and those it asks robot-sim for: sleeps across a
// scripted switch, a ranging's end and a controller's answer on its way,
// a query's answer told ahead by the reply before it, a line of output cut
// by a sleep, and sleeps on up to the run's end signal. Each line gives the simulated milliseconds
// the program saw and what it read; the world pins them and when each line was printed.
#include "wiring.h"

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

extern "C" int64_t sim_clock_us(void);

static long sleep_calls_ms(void) {
    return (long)(sim_clock_us() / 1000);
}

static int sleep_calls_raw(int handle) {
    return wiringPiI2CReadReg8(handle, 2) * 256 + wiringPiI2CReadReg8(handle, 3);
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    int front = wiringPiI2CSetup(112);
    int line = serialOpen("/dev/ttyACM0", 115200);
    usleep(100000);
    long first = sleep_calls_ms();
    usleep(100000);
    printf("quiet: %ld %ld\n", first, sleep_calls_ms()); // at 200 ms
    printf("cut");
    fflush(stdout); // the line starts at 200 ms
    usleep(100000);
    printf(" %ld\n", sleep_calls_ms());
    // Pin 6 falls at 450 ms.
    int before = digitalRead(6);
    usleep(100000);
    int still = digitalRead(6);
    usleep(100000);
    printf("switch: %d %d %d at %ld\n", before, still, digitalRead(6), sleep_calls_ms());
    // A ranging of 66 ms: busy 50 ms after the command, its result after 100.
    wiringPiI2CWriteReg8(front, 0, 81);
    usleep(50000);
    int busy = sleep_calls_raw(front);
    usleep(50000);
    int done = sleep_calls_raw(front);
    usleep(100000);
    printf("ranging: %d %d %d at %ld\n", busy, done, sleep_calls_raw(front), sleep_calls_ms());
    // A status query (code 10) whose answer reaches the line 10 ms later.
    static const unsigned char status[7] = {0x80, 0x02, 0x40, 0, 0, 0, 0};
    for (unsigned char c : status)
        serialPutchar(line, c);
    usleep(5000);
    int early = serialDataAvail(line);
    usleep(20000);
    int arrived = serialDataAvail(line);
    usleep(100000);
    printf("answer: %d %d %d at %ld\n", early, arrived, serialDataAvail(line), sleep_calls_ms());
    // Right after a reply (pin 64 is asked of robot-sim) the reply's forecast
    // brings the answer in sleeps the program lets pass; two queries at
    // once are asked.
    while (serialDataAvail(line) > 0)
        serialGetchar(line);
    for (int queries = 1; queries <= 2; queries++) {
        digitalRead(64);
        for (int q = 0; q < queries; q++)
            for (unsigned char c : status)
                serialPutchar(line, c);
        usleep(5000);
        early = serialDataAvail(line);
        usleep(20000);
        printf("%d queries: %d %d:", queries, early, serialDataAvail(line));
        while (serialDataAvail(line) > 0)
            printf(" %02x", serialGetchar(line));
        printf(" at %ld\n", sleep_calls_ms());
    }
    for (;;)
        usleep(100000); // up to the end signal at 2 s
}
