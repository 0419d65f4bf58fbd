#include "signal_link.h"
#include "devices/signal_port.h"
#include "net_config.h"
#include "settings.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char buf[1024];
// Both handles start unset (-1): descriptor 0 is standard input.
static int sockfd = -1;
static struct sockaddr_in addr;
static struct sockaddr_in from_addr;
static socklen_t len = sizeof(struct sockaddr_in);
static int client_sockfd = -1;
static int rsize = 0;
static int face_mode = 0;
// The allowed peer's address, read with the bind address when the
// receiver is set up; empty accepts any peer.
static const char *com_recv_peer = "";
static int peer_gone = 0; // the connection has ended or failed

// Errors of accept that belong to one connection attempt (the peer gave up
// or its network went away before it was taken): wait for the next attempt.
static int com_recv_transient(int err) {
    switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
    case ETIMEDOUT:
        return 1;
    default:
        return 0;
    }
}

// True when a peer is named and `from` is another address.
static int com_recv_refused(const struct sockaddr_in *from) {
    if (com_recv_peer[0] == '\0')
        return 0;
    return from->sin_addr.s_addr != inet_addr(com_recv_peer);
}

// Waits for the allowed peer. A connection from any other address is closed
// unread. Returns 0 with client_sockfd set, or -1.
static int com_recv_accept(void) {
    for (;;) {
        len = sizeof from_addr;
        client_sockfd = accept(sockfd, (struct sockaddr *)&from_addr, &len);
        if (client_sockfd < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            perror("accept");
            if (com_recv_transient(err))
                continue;
            return -1;
        }
        if (!com_recv_refused(&from_addr))
            return 0;
        fprintf(stderr, "refused a connection from %s: not the recognition peer\n",
                inet_ntoa(from_addr.sin_addr));
        close(client_sockfd);
        client_sockfd = -1;
    }
}

int com_recv_set(void) {
    const char *bind_address;
    if (settings_get("ROBOT_BIND_ADDRESS", ROBOT_BIND_ADDRESS, &bind_address) != 0 ||
        settings_get("ROBOT_PEER_ADDRESS", ROBOT_PEER_ADDRESS, &com_recv_peer) != 0)
        return -1;
    memset(buf, 0, sizeof buf);
    sockfd = socket(AF_INET, SOCK_STREAM, 0);
    if (sockfd < 0) {
        perror("socket");
        return -1;
    }
    // A restart right after a run must not find the port taken by the old
    // connection waiting out TIME_WAIT.
    int on = 1;
    if (setsockopt(sockfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        perror("setsockopt");

    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(SIGNAL_PORT);
    addr.sin_addr.s_addr = inet_addr(bind_address);
    if (bind(sockfd, (struct sockaddr *)&addr, sizeof addr) < 0) {
        perror("bind");
        close(sockfd);
        return -1;
    }
    if (listen(sockfd, 128) < 0) {
        perror("listen");
        close(sockfd);
        return -1;
    }
    if (com_recv_accept() != 0) {
        close(sockfd);
        return -1;
    }
    printf("that's all");
    return 0;
}

int com_recv_peer_gone(void) {
    return peer_gone;
}

static const char *com_recv_line(int code) {
    switch (code) {
    case '1':
        return "ボールを認識しました。";
    case '2':
        return "認識できませんでした。";
    case '3':
        return "カラーコーンを認識しました。";
    case '4':
        return "ボール&カラーコーンを認識しました。";
    default:
        return "error";
    }
}

int com_recv_get(void) {
    // Without a connection there is nothing to read: the stored code stands.
    if (client_sockfd < 0)
        return face_mode;
    do {
        rsize = (int)recv(client_sockfd, buf, sizeof buf, 0);
    } while (rsize < 0 && errno == EINTR);
    if (rsize <= 0) {
        peer_gone = 1;
        return face_mode;
    }
    face_mode = (unsigned char)buf[0];
    puts(com_recv_line(face_mode));
    return face_mode;
}
