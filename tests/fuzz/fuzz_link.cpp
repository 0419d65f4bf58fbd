// The controller link: whatever bytes come in on the serial line, between
// and during the requests, the frame reader and decoder and the four
// requests keep to their results; any run mode int goes out as one frame.
//
// Input: one byte n, then n operation bytes, then the bytes the line
// delivers, split evenly between "waiting now" and "arriving in the next
// sleep". At most 40 queries a run (2 s of 50 ms waits): a controller that
// answers none for 3 s ends the process by design.
#include "arduino.h"
#include "fake_devices.h"
#include "request.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

static int read_int(const uint8_t *&p, const uint8_t *end) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && p < end; i++)
        v = v << 8 | *p++;
    int out;
    memcpy(&out, &v, sizeof out);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    size_t n = data[0];
    if (1 + n > size)
        return 0;
    const uint8_t *ops = data + 1, *ops_end = data + 1 + n;
    std::vector<uint8_t> line(ops_end, data + size);
    fake_reset();
    if (arduino_open() < 0)
        abort();
    size_t half = line.size() / 2;
    fake_serial_push(std::vector<uint8_t>(line.begin(), line.begin() + half));
    fake_serial_push_on_sleep(std::vector<uint8_t>(line.begin() + half, line.end()));
    int queries = 0;
    for (const uint8_t *p = ops; p < ops_end;) {
        int op = *p++ % 6;
        if (op >= 1 && op <= 3 && ++queries > 40)
            break;
        switch (op) {
        case 0: {
            command_data_t m = {7, 7, 7};
            if (arduino_receive(&m) != 0 && (m.command != 7 || m.value1 != 7 || m.value2 != 7))
                abort(); // a failed read leaves its out-parameter alone
            break;
        }
        case 1: {
            run_state_t mode = RUN_MODE4;
            int v1 = -7, v2 = -7;
            if (request_get_runmode(&mode, &v1, &v2) == 0 && (mode < RUN_STOP || mode > RUN_MODE4))
                abort();
            break;
        }
        case 2: {
            int d1, d2;
            request_get_dist(&d1, &d2);
            break;
        }
        case 3: {
            double v;
            request_get_batt(&v);
            break;
        }
        case 4: {
            fake_serial_clear_written();
            int mode = read_int(p, ops_end), v1 = read_int(p, ops_end), v2 = read_int(p, ops_end);
            request_set_runmode(run_state_t{mode}, v1, v2);
            const std::vector<uint8_t> &w = fake_serial_written();
            if (w.size() != 7 || !(w[0] & 0x80))
                abort();
            for (size_t i = 1; i < 7; i++)
                if (w[i] & 0x80)
                    abort();
            break;
        }
        default:
            arduino_clear();
            break;
        }
    }
    arduino_close();
    return 0;
}
