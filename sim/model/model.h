// The simulated robot on its field: the motor controller's firmware, the
// rangers, the switches and intake, the battery and the scripted events, all
// driven by one simulated clock in microseconds. The class's parts live in
// the file of the device they model.
#pragma once

#include "frame.h"
#include "geometry.h"
#include "record.h"
#include "rng.h"
#include "world.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

struct Pose {
    double x = 0, y = 0, h = 0;
};

// A point in the robot's frame (x forward, y to the left) on the field.
Vec2 to_world(const Pose &p, Vec2 local);

struct PathPoint {
    int64_t t_us;
    Pose pose;
    bool still = false; // a motion ended here
};

struct CommandSeen {
    int64_t t_us;
    Frame frame;
};

class Model {
  public:
    Model(const World &w, Recorder &rec);

    int64_t now() const {
        return now_us_;
    }
    // Runs the field up to `t_us`: motion, collisions, intake, battery and
    // scripted events, in steps of at most 10 ms.
    void advance_to(int64_t t_us);
    // When the next scripted event is due (INT64_MAX when none is left).
    int64_t next_event_us() const;
    // Until when nothing the program can see changes (the serial line's
    // bytes and handle, the rangers' registers, the pins) while it writes
    // nothing to a device: now when that cannot be told ahead.
    int64_t still_until_us() const;

    // Serial line, program side.
    int serial_open(const std::string &device, int baud);
    void serial_put(int handle, uint8_t b);
    // The handle whose reads and writes work now: -1 while the serial device
    // is gone, and after it came back when the program's handle stayed dead.
    int serial_live() const {
        return serial_gone_ || handle_lost_ ? -1 : handle_;
    }
    // Answer bytes that have reached the program's line by now, at most `max`.
    std::vector<uint8_t> serial_take(size_t max);
    // Whether some have.
    bool serial_arrived() const {
        return !rx_.empty() && rx_.front().first <= now_us_;
    }
    // What the query `code` (10, 11, 12) written now whole on the live
    // handle would bring back: its answer's bytes (none when the controller
    // would drop the query or not answer it) and when they reach the line.
    // False when that cannot be told ahead.
    bool forecast_answer(int code, std::vector<uint8_t> &bytes, int64_t &at) const;

    int gpio_setup();
    int digital_read(int pin);
    // What pin `pin` reads now (digital_read without its trace line), and
    // pins 0 to 63 as bits.
    int pin_level(int pin) const;
    uint64_t pin_levels() const;
    int i2c_setup(int address);
    int i2c_read(int fd, int reg);
    int i2c_write(int fd, int reg, int value);
    // The handle the program reads the world's ranger `i` on, and what its
    // registers 0 to 3 read now (as i2c_read gives them).
    int ranger_handle(size_t i) const;
    void ranger_registers(size_t i, int32_t regs[4]) const;

    // What the recognition peer sees now: '1' ball, '2' nothing, '3' cone,
    // '4' ball and cone.
    char peer_view() const;

    const World &world() const {
        return w_;
    }
    const Obstacles &obstacles() const {
        return obs_;
    }
    Pose pose() const {
        return pose_;
    }
    // Degrees per second the robot turns at now (0 when it does not), the
    // roll to rest after a turn included.
    double turn_rate() const;
    bool moving() const {
        return active_;
    }
    int mode_code() const {
        return active_ ? code_ : 1;
    }
    struct BallState {
        Ball ball;
        bool in_intake = false, gone = false;
    };
    const std::vector<BallState> &balls() const {
        return balls_;
    }
    const std::vector<PathPoint> &path() const {
        return path_;
    }
    const std::vector<CommandSeen> &commands() const {
        return commands_;
    }
    int collisions() const {
        return collisions_;
    }
    // Where the robot stood when it ran into something.
    const std::vector<Vec2> &bumps() const {
        return bumps_;
    }
    int balls_taken() const {
        return balls_taken_;
    }
    bool peer_hung_up_by_event() const {
        return peer_hangup_event_;
    }
    // Scripted peer hang-ups that have come due.
    bool take_peer_hangup();
    // A scripted reset of the peer's connection that has come due.
    bool take_peer_reset();
    // A scripted stall of the peer: how long (0 when none is due).
    int64_t take_peer_stall();
    // What the peer tells of its view: with its recognition errors and its
    // delay. `error` names what it got wrong.
    char peer_report(std::string &error);

  private:
    void step(int64_t dt_us);
    void end_motion(const char *why);
    void begin_motion();
    void draw_drive();
    void coast(double dt, int64_t at_us);
    bool hits(const Pose &p) const;
    void bump(int64_t at_us);
    void drive(double along, int64_t at_us);
    void slide(const Pose &next, int64_t at_us);
    void turn(double deg, int64_t at_us);
    void on_frame(const Frame &f);
    void answer(const Frame &f, const Frame &query);
    bool answer_content(int code, Frame &out) const;
    struct AnswerDraw {
        Frame cut;
        std::vector<uint8_t> bytes;
        int64_t at = 0;
        std::string fault;
    };
    AnswerDraw draw_answer(const Frame &f, const Frame &query, Rng &rng) const;
    void fire_events();
    void record_pose(bool still = false);
    void take_in_balls(int64_t at_us);
    void deliver_answers();
    void serial_gone(bool lose_handle);
    void serial_back();
    void serial_lost(uint8_t b);
    int ranger_index(int fd) const;
    bool ranger_ranging(size_t i) const;
    bool ray_heard(const Ranger &g, double off, double echo, double incidence);
    void ranger_refused(size_t i, int reg);
    struct Crosstalk {
        double cm = -1; // what the ranging takes the late echo for (negative: none)
        int from = 0;   // the ranger whose ping it was
        double ms = 0;  // how long before this ranging that ping started
    };
    Crosstalk ranger_crosstalk(const Ranger &g);
    double ranger_errors(const Ranger &g, double cm, double stray, std::string &error);

    const World &w_;
    Recorder &rec_;
    Obstacles obs_;
    int64_t now_us_ = 0;
    Pose pose_;
    // Current motion of the controller.
    bool active_ = false, blocked_ = false, sliding_ = false;
    int code_ = 1, v1_ = 0, v2_ = 0;
    double total_ = 0, done_ = 0, rate_ = 0, sign_ = 1;
    double odo_l_ = 0, odo_r_ = 0;
    // The drive's errors for the current motion, and the roll to rest.
    double factor_ = 1, drift_ = 0, elapsed_ = 0, speed_ = 0;
    double coast_left_ = 0, coast_speed_ = 0;
    double robot_scale_ = 0, robot_turn_scale_ = 0, robot_curve_ = 0; // this robot's drive
    int coast_code_ = 2;
    Rng rng_motion_, rng_rangers_, rng_controller_, rng_peer_, rng_echo_;
    double volts_;
    bool serial_open_ = false, silent_ = false;
    long long queries_ = 0; // queries taken, for answer_every
    int drop_next_ = 0;     // commands the controller is to drop (an event's)
    // An unplugged serial device: gone, and whether the handle dies with it.
    bool serial_gone_ = false, lose_handle_ = false, handle_lost_ = false;
    int handle_ = 3;               // what serialOpen gives
    int64_t restart_until_us_ = 0; // the board restarts after the port opened
    FrameReader reader_;
    FrameReader lost_reader_;                    // what the program wrote into a dead handle
    std::deque<std::pair<int64_t, uint8_t>> rx_; // answer bytes and when they arrive
    struct Pending {
        int64_t at;
        std::string text;
        TraceLine trace;
        bool lost = false; // the line went away before it arrived
    };
    std::deque<Pending> answers_; // told when they reach the line
    std::vector<CommandSeen> commands_;
    std::vector<BallState> balls_;
    struct RangerState {
        std::string fault;
        int raw = 0;
        int64_t ready_us = 0; // the ranging under way ends here
    };
    std::vector<RangerState> rangers_;
    struct LateEcho {
        int64_t at_us, ping_us; // when it arrives, and when its ping started
        int from;               // the ranger that pinged
    };
    std::vector<LateEcho> late_echoes_; // still to arrive
    std::map<int, int> levels_;
    size_t next_event_ = 0;
    std::vector<Event> events_;
    std::vector<PathPoint> path_;
    int64_t last_path_us_ = -1;
    int collisions_ = 0, balls_taken_ = 0;
    std::vector<Vec2> bumps_;
    bool peer_hangup_event_ = false, peer_hangup_pending_ = false, peer_reset_pending_ = false;
    int64_t peer_stall_us_ = 0;
    std::deque<std::pair<int64_t, char>> views_; // what the peer saw, for its delay
};

} // namespace sim
