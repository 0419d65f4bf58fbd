// The controller's end of the 7-byte serial frame: three signed 16-bit
// values as a 48-bit stream in the low seven bits of seven bytes, the first
// byte marked by its top bit. Written from the frame layout, without the
// robot's own codec, so that the two check each other.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Frame {
    int command = 0, value1 = 0, value2 = 0;
};

std::array<uint8_t, 7> frame_encode(const Frame &f);
Frame frame_decode(const std::array<uint8_t, 7> &bytes);

// Takes the line byte by byte as the firmware does: a byte with its top bit
// set starts a frame (dropping an unfinished one), other bytes fill it, and
// bytes outside a frame are dropped.
class FrameReader {
  public:
    // True when `b` completed a frame, which is then in `out`.
    bool feed(uint8_t b, Frame &out);
    // Bytes dropped since the last call.
    int take_dropped();

  private:
    std::array<uint8_t, 7> buf_{};
    int have_ = 0;
    int dropped_ = 0;
};

// "stop", "straight", "rotate", "mode3", "mode4", "get_runmode", "get_dist",
// "get_batt", or "code N".
std::string frame_command_name(int code);

} // namespace sim
