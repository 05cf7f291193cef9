// The clients of the control socket. Each connection carries one command,
// which must arrive within kCommandTimeoutMs of the accept: a client that
// stays silent is dropped, so no local process can hold the socket against
// the others. At most kMaxPending clients wait at once; one more pushes out
// the one that has waited longest.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "clock.h"
#include "common/unique_fd.h"

class ThermalControlSocket {
public:
    static constexpr int kCommandTimeoutMs = 1000;
    static constexpr size_t kMaxPending = 8;

    // The reply to one command from a peer of `uid` ("" for none).
    using Handler = std::function<const char*(const char* message, uid_t uid)>;

    // `listenFd` is a listening stream socket, kept by the caller.
    ThermalControlSocket(int listenFd, Handler handler, ThermalClock clock = monotonicMs);

    // One round: waits for a connection, a command or the next deadline, but
    // at most `maxWaitMs` (-1: no limit beyond the deadlines), then accepts
    // new clients, answers those whose command came and drops the late ones.
    void step(int maxWaitMs);
    size_t pending() const { return mClients.size(); }

    // Reads one command from a connected client (one read of at most 127
    // bytes) and answers it. The reply sent ("" for none).
    static const char* serveClient(int fd, const Handler& handler);

private:
    struct Client {
        unique_fd fd;
        int64_t deadline;
    };
    void acceptClients(int64_t now);

    int mListenFd;
    Handler mHandler;
    ThermalClock mClock;
    std::vector<Client> mClients;  // in accept order
};
