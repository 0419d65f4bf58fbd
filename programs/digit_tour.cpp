// digit_tour: look in four headings a quarter turn apart, read the digits
// at each, then turn on until facing the heading of the largest one.
#include "arduino.h"
#include "number_detect.h"
#include "request.h"
#include "settings.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

// The detection writes its frame and stages under img/; without the
// directory every capture fails and nothing would be read. Made only when
// missing, so that whatever stands there is left as it is.
static void digit_tour_make_img(void) {
    struct stat st;
    if (stat("img", &st) != 0 && errno == ENOENT && mkdir("img", 0777) != 0)
        perror("mkdir");
}

// One quarter turn, always the same way, waited on until the controller
// reports the stop; a query without an answer is no report of it.
static void digit_tour_quarter_turn(void) {
    run_state_t state = RUN_ROTATE;
    int value1 = 0, value2 = 0;
    request_set_runmode(RUN_ROTATE, 45, 90);
    do {
        request_get_runmode(&state, &value1, &value2);
    } while (state != RUN_STOP);
}

// The largest of the four, by an exchange sort of a copy, largest first.
static int digit_tour_largest(const int *number) {
    int sorted[4];
    for (int a = 0; a < 4; a++)
        sorted[a] = number[a];
    for (int a = 0; a < 3; a++)
        for (int b = a + 1; b < 4; b++)
            if (sorted[a] < sorted[b]) {
                int t = sorted[a];
                sorted[a] = sorted[b];
                sorted[b] = t;
            }
    return sorted[0];
}

int main(void) {
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ); // each line goes out whole, also into a pipe
    if (settings_check() != 0)
        return -1;
    if (arduino_open() != 0)
        return -1;
    arduino_stop_on_signal();
    digit_tour_make_img();

    int number[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        number_detect(i % 2 == 0 ? 50 : 100);
        int got[4];
        number_get(got);
        number[i] = got[0]; // the leftmost digit read at this heading
        digit_tour_quarter_turn();
        request_set_runmode(RUN_STOP, 0, 0);
    }
    // Back at heading 0.
    for (int k = 0; k < 4; k++)
        printf("number[%d] = %d\n", k, number[k]);

    int largest = digit_tour_largest(number);
    if (number[0] == largest)
        return 0;
    for (int k = 1; k < 4; k++) {
        digit_tour_quarter_turn();
        if (number[k] == largest)
            return 0;
    }
    return 0;
}
