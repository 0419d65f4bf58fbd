/*
 * Turns a frame into its seven bytes and back, and regroups a byte stream into frames. FrameReader
 * collects bytes until it has seven, then hands them to frame_decode, which undoes frame_encode's
 * shifts in reverse order.
 */
#include "frame.h"

namespace sim {

std::array<uint8_t, 7> frame_encode(const Frame &f) {
    uint64_t bits = 0; // 48 bits, command's bit 15 first
    // The casts keep just the low 16 bits: without them -1 would sign-extend and overwrite the
    // values already shifted up. Command 1 with zero values ends up as 80 00 20 00 00 00 00.
    for (int v : {f.command, f.value1, f.value2})
        bits = (bits << 16) | (uint16_t)(int16_t)v;
    bits <<= 1; // the fill bit: 49 bits in 7 x 7
    std::array<uint8_t, 7> out{};
    for (int i = 0; i < 7; i++)
        out[i] = (uint8_t)((bits >> (7 * (6 - i))) & 0x7F);
    out[0] |= 0x80;
    return out;
}

Frame frame_decode(const std::array<uint8_t, 7> &bytes) {
    uint64_t bits = 0;
    for (int i = 0; i < 7; i++)
        bits = (bits << 7) | (bytes[i] & 0x7F);
    bits >>= 1;
    Frame f;
    f.command = (int16_t)(uint16_t)((bits >> 32) & 0xFFFF);
    f.value1 = (int16_t)(uint16_t)((bits >> 16) & 0xFFFF);
    f.value2 = (int16_t)(uint16_t)(bits & 0xFFFF);
    return f;
}

bool FrameReader::feed(uint8_t b, Frame &out) {
    if (b & 0x80) {
        dropped_ += have_;
        buf_[0] = b;
        have_ = 1;
    } else if (have_ == 0) {
        dropped_++;
        return false;
    } else {
        // have_ is at most 6 here, since it returns to 0 at the seventh byte.
        buf_[have_++] = b;
    }
    if (have_ < 7)
        return false;
    have_ = 0;
    out = frame_decode(buf_);
    return true;
}

int FrameReader::take_dropped() {
    int d = dropped_;
    dropped_ = 0;
    return d;
}

std::string frame_command_name(int code) {
    switch (code) {
    case 1:
        return "stop";
    case 2:
        return "straight";
    case 3:
        return "rotate";
    case 4:
        return "mode3";
    case 5:
        return "mode4";
    case 10:
        return "get_runmode";
    case 11:
        return "get_dist";
    case 12:
        return "get_batt";
    default:
        return "code " + std::to_string(code);
    }
}

} // namespace sim
