// The world file through the model and the plot: any text is either a
// world error naming why, or a world the model can run and plot within
// bounded memory, with nothing overflowing on the way.
#include "expect.h"
#include "model.h"
#include "plot.h"
#include "record.h"
#include "world.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cv::setNumThreads(1);
    return 0;
}

static void send(sim::Model &m, int handle, int command, int v1, int v2) {
    for (uint8_t b : sim::frame_encode({command, v1, v2}))
        m.serial_put(handle, b);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sim::World w;
    try {
        w = sim::world_parse(std::string((const char *)data, size), "fuzz.json");
    } catch (const sim::WorldError &) {
        return 0;
    }
    sim::Recorder rec(nullptr, nullptr, true);
    try {
        sim::Model m(w, rec);
        int serial = m.serial_open(w.controller.device, w.controller.baud);
        for (const auto &g : w.rangers) {
            int fd = m.i2c_setup(g.address);
            m.i2c_write(fd, 0, 81);
            m.i2c_read(fd, 2);
        }
        m.digital_read(w.intake.pin);
        m.peer_view();
        // A straight, a turn and the queries, over the first simulated
        // seconds (the events due then fire).
        int64_t end = std::min<int64_t>((int64_t)(w.until * 1e6), 3000000);
        send(m, serial, 2, 32767, 32767);
        m.advance_to(end / 3);
        send(m, serial, 3, -32768, -32768);
        send(m, serial, 11, 0, 0);
        m.advance_to(2 * end / 3);
        send(m, serial, 10, 0, 0);
        send(m, serial, 12, 0, 0);
        m.advance_to(end);
        m.serial_take(4096);
        if (m.next_event_us() <= m.now())
            abort(); // every event due by now has fired
        // The expectations' patterns on lines as a program prints them and
        // as the trace holds them: linear in the line, whatever the pattern.
        sim::RunResult r;
        std::string line((const char *)data, std::min<size_t>(size, 4096));
        sim::expect_printed(w, r, false, end / 2, line);
        sim::expect_printed(w, r, true, end, line);
        std::vector<int> traced;
        sim::expect_traced(w, traced, sim::TraceLine(end / 2, "out").text("text", line).str());
        for (const auto &v : sim::expect_check(w, m, r))
            if (v.where.empty())
                abort(); // every verdict names its expectation
        cv::Mat img = sim::plot_image(m);
        if (img.empty() || img.cols > 6000 || img.rows > 6000)
            abort();
    } catch (const sim::WorldError &) {
        // The robot's start on an obstacle is told by the model.
    }
    return 0;
}
