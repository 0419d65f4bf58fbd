// A bare signal-port server for the recognition peer: accepts, turns the
// first connection away, accepts again and prints what each receive brings.
#include "signal_port.h"

#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(void) {
    time_t t0 = time(NULL);
    int s = signal_port_listen();
    if (s < 0)
        return 1;
    int c = accept(s, NULL, NULL);
    printf("accepted at %ld\n", (long)(time(NULL) - t0));
    close(c);
    c = accept(s, NULL, NULL);
    printf("accepted again at %ld\n", (long)(time(NULL) - t0));
    for (int i = 0; i < 3; i++) {
        char buf[64];
        ssize_t n = recv(c, buf, sizeof buf - 1, 0);
        if (n <= 0) {
            printf("closed at %ld\n", (long)(time(NULL) - t0));
            continue;
        }
        buf[n] = '\0';
        printf("got %zd at %ld: %s\n", n, (long)(time(NULL) - t0), buf);
    }
    return 0;
}
