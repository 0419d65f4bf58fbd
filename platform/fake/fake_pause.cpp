// A stage window's pause (cv::waitKey, swapped at link time) in the unit
// tests: the window is shown and its events handled as in the shortest
// wait, and the test goes on at once instead of sleeping the 200 ms of
// each stage away (a reading of five stages costs a second otherwise, and
// far more under emulation). A wait for a key (delay 0 or less) is left as
// it is.
#include "link_swaps.h"

extern "C" {
int SWAP_REAL_cv_waitKey(int delay);

int SWAP_WRAP_cv_waitKey(int delay) {
    return SWAP_REAL_cv_waitKey(delay > 0 ? 1 : delay);
}
}
