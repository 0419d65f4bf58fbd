// The signal receiver with scripted socket calls: any set-up failure, any
// messages, hang-ups and interrupted receives. com_recv_get returns a
// byte's value (0 before the first message) and, once the peer is gone,
// the last code again.
//
// Input: a byte choosing a set-up call to fail (or none), then messages as
// a length byte and that many bytes; length 0 is a hang-up, 255 an
// interrupted receive. The script ends in hang-ups, one for each receive
// that may come (a closed connection reads 0 each time; a peer that stays
// silent would block for ever).
#include "fake_peer.h"
#include "signal_link.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Standard error stays: it carries the sanitizers' reports (and the
// receiver's own lines about failed set-ups).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const char *const calls[] = {"socket", "bind", "listen", "accept"};
    static const int errors[] = {EACCES, EADDRINUSE, ENOBUFS, ECONNABORTED, EINTR, EMFILE};
    fake_peer_reset();
    if (data[0] < 24)
        fake_peer_fail(calls[data[0] % 4], errors[data[0] / 4]);
    int messages = 0;
    for (size_t i = 1; i < size;) {
        size_t n = data[i++];
        if (n == 0) {
            for (int k = 0; k <= messages + 2; k++)
                fake_peer_hang_up();
        } else if (n == 255) {
            fake_peer_interrupt();
        } else {
            n = std::min(n, size - i);
            if (n == 0)
                break;
            fake_peer_send(std::string((const char *)data + i, n));
            i += n;
        }
        messages++;
    }
    for (int k = 0; k <= messages + 2; k++)
        fake_peer_hang_up();
    if (com_recv_set() != 0)
        return 0;
    for (int k = 0; k <= messages + 1; k++) {
        int code = com_recv_get();
        if (code < 0 || code > 255)
            abort();
    }
    return 0;
}
