// Local sockets: abstract names, the reserved "/dev/socket" directory and plain
// paths, as the phone's libcutils makes them.
#include <cutils/sockets.h>
#include <fcntl.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/unique_fd.h"

namespace {

// Turns a name and namespace into a Unix socket address, then connects to it or binds a server
// there; it also finds a descriptor handed down through the environment. Client and server share
// one address builder, so the same name and namespace lead both to the same socket. Failures
// return -1, and a created socket passes to the caller only once it is ready.
const int kListenBacklog = 4;

// Fills `addr` for `name`; false (errno ENAMETOOLONG/EINVAL) if it cannot be named.
bool make_address(const char* name, int namespace_id, sockaddr_un* addr, socklen_t* len) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_LOCAL;
    const size_t name_len = strlen(name);
    switch (namespace_id) {
        case ANDROID_SOCKET_NAMESPACE_ABSTRACT:
            // A zero byte, then the name; the length covers exactly these bytes.
            if (name_len + 1 > sizeof addr->sun_path) break;
            // The leading zero byte comes from the memset. The name "abc" uses 4 bytes of
            // sun_path, with no terminator counted.
            memcpy(addr->sun_path + 1, name, name_len);
            *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_len);
            return true;
        case ANDROID_SOCKET_NAMESPACE_RESERVED:
        case ANDROID_SOCKET_NAMESPACE_FILESYSTEM: {
            std::string path = namespace_id == ANDROID_SOCKET_NAMESPACE_RESERVED
                                   ? std::string(ANDROID_SOCKET_DIR "/") + name
                                   : std::string(name);
            device_path_buf resolved = device_path(path.c_str());
            const size_t plen = strlen(resolved);
            // The limit applies to the resolved path, which may differ in length from the name,
            // and the terminator must fit too.
            if (plen == 0 || plen + 1 > sizeof addr->sun_path) break;
            memcpy(addr->sun_path, resolved.c_str(), plen + 1);
            *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + plen + 1);
            return true;
        }
        default:
            errno = EINVAL;
            return false;
    }
    // Reached by the breaks above: a name too long, or a path that resolved to nothing.
    errno = ENAMETOOLONG;
    return false;
}

}  // namespace

extern "C" int android_get_control_socket(const char* name) {
    char key[64];
    snprintf(key, sizeof key, ANDROID_SOCKET_ENV_PREFIX "%s", name);
    const char* val = getenv(key);
    // strtol would accept leading blanks and signs, so the first character must be a digit; this
    // also rejects an empty value.
    if (val == nullptr || *val < '0' || *val > '9') return -1;
    char* end = nullptr;
    // strtol reports overflow through errno, so an older error must not linger here.
    errno = 0;
    long fd = strtol(val, &end, 10);
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535) return -1;
    if (fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;  // not an open descriptor
    // The inherited descriptor itself, not a duplicate: repeated calls for one name share it, and
    // closing it affects them all.
    return static_cast<int>(fd);
}

extern "C" int socket_local_client(const char* name, int namespace_id, int type) {
    sockaddr_un addr;
    socklen_t len;
    if (!make_address(name, namespace_id, &addr, &len)) return -1;
    unique_fd fd(socket(AF_LOCAL, type | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -1;
    while (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) < 0) {
        if (errno != EINTR) return -1;
    }
    return fd.release();
}

extern "C" int socket_local_server(const char* name, int namespace_id, int type) {
    sockaddr_un addr;
    socklen_t len;
    if (!make_address(name, namespace_id, &addr, &len)) return -1;
    unique_fd fd(socket(AF_LOCAL, type | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -1;
    // bind fails with EADDRINUSE while the path exists, even if nobody listens there. Abstract
    // names leave no file.
    if (namespace_id != ANDROID_SOCKET_NAMESPACE_ABSTRACT) unlink(addr.sun_path);  // a stale socket file
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) < 0) return -1;
    // Only connection-based types can listen; a datagram socket is ready once bound.
    if (type == SOCK_STREAM || type == SOCK_SEQPACKET) {
        if (listen(fd.get(), kListenBacklog) < 0) return -1;
    }
    return fd.release();
}
