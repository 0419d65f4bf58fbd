// Holds the signal port (127.0.0.1:51000) while it runs a command, so that a
// test sees the port taken: hold_port COMMAND [ARGS...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: hold_port COMMAND [ARGS...]\n");
        return 2;
    }
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1; // a connection of an earlier run in TIME_WAIT does not hold the port
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(51000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || bind(sock, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(sock, 1) != 0) {
        perror("hold_port");
        return 2;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
