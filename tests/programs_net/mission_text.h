// What fetch_mission, signal_drive and the signal receiver print, and the
// commands they send, as the tests compare them.
#ifndef ROBOT_MISSION_TEXT_H
#define ROBOT_MISSION_TEXT_H

#include <string>

// Lines of the signal receiver.
const std::string L1 = "ボールを認識しました。\n";
const std::string L2 = "認識できませんでした。\n";
const std::string L3 = "カラーコーンを認識しました。\n";
const std::string L4 = "ボール&カラーコーンを認識しました。\n";
const std::string LX = "error\n";

// Controller commands as "code value1 value2".
const std::string TURN = "3 20 360";
const std::string STOP = "1 0 0";
const std::string RUN300 = "2 30 300";
const std::string RUN60 = "2 30 60";

// Ranger addresses; readings are what the program sees (raw + 5).
const int L = 112, R = 113, B = 114, B2 = 115;
inline int raw_of(int reading) {
    return reading < 0 ? 0 : reading - 5;
}

#endif
