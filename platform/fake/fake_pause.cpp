// A stage window's pause (cv::waitKey, swapped at link time) in the unit
// tests: the window is shown and its events handled as in the shortest
// wait, and the test goes on at once instead of sleeping the 200 ms of
// each stage away (a reading of five stages costs a second otherwise, and
// far more under emulation). A wait for a key (delay 0 or less) is left as
// it is.
extern "C" {
int __real__ZN2cv7waitKeyEi(int delay);

int __wrap__ZN2cv7waitKeyEi(int delay) {
    return __real__ZN2cv7waitKeyEi(delay > 0 ? 1 : delay);
}
}
