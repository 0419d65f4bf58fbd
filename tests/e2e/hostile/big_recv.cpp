// A signal-port server that reads one large message of the peer to its end:
// prints "received N bytes of '1'" (or what else came) and exits.
#include "../signal_port.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    long want = argc > 1 ? atol(argv[1]) : 0;
    int s = signal_port_listen();
    if (s < 0)
        return 1;
    int c = accept(s, NULL, NULL);
    long got = 0, other = 0;
    static char buf[1 << 16];
    while (got < want) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; i++)
            other += buf[i] != '1';
        got += n;
    }
    printf("received %ld bytes of '1', %ld others\n", got, other);
    return got == want && other == 0 ? 0 : 1;
}
