// The control socket's command reader and dispatcher, in-process: any bytes a
// client sends get the reply and the switch events the protocol gives for
// the text the daemon reads (one read of at most 127 bytes, up to the first
// NUL), and an unprivileged peer never switches anything.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/three_sensors.h"
#include "common/unique_fd.h"
#include "control_socket.h"
#include "fuzzsupport/fuzz_root.h"
#include "manager.h"

namespace {

ThermalManager* g_manager;

const char* handle(const char* message, uid_t uid) { return g_manager->handleRequest(message, uid); }

// The reply the protocol gives a peer of `uid`, and the switch events it
// queues (one per sensor).
void expected(const std::string& message, uid_t uid, const char** reply, int* events) {
    const bool switching = message == "SetThmEn" || message == "SetThmDis";
    *events = switching && (uid == 0 || uid == 1000) ? static_cast<int>(g_manager->sensors().size()) : 0;
    *reply = message != "GetThmEn" ? "" : g_manager->governorsEnabled() ? "true" : "false";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("coolerd-fuzz", {"/system/etc", "/sys"});
    fuzzsupport::write_file("/system/etc/thermalSensorsConfig.xml", threeSensors());
    for (const char* n : {"/sys/n0", "/sys/n1", "/sys/n2"}) fuzzsupport::write_file(n, "");
    g_manager = new ThermalManager;  // lives as long as the process, as in the daemon
    g_manager->loadSensors();
    if (g_manager->sensors().size() != 3) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) abort();
    unique_fd client(pair[0]), daemon(pair[1]);
    if (size > 0 && write(client.get(), data, size) != static_cast<ssize_t>(size)) abort();
    shutdown(client.get(), SHUT_WR);

    const size_t readable = size < 127 ? size : 127;
    const std::string message(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), readable));
    const char* want;
    int events;
    expected(message, getuid(), &want, &events);

    // Through the socket, from ourselves (root).
    const char* reply = ThermalControlSocket::serveClient(daemon.get(), handle);
    char got[16] = {};
    const ssize_t n = recv(client.get(), got, sizeof got - 1, MSG_DONTWAIT);
    if (strcmp(reply, want) != 0 || strcmp(n > 0 ? got : "", want) != 0) abort();
    if (g_manager->handlePendingEvents() != events) abort();

    // The same text from an ordinary application: never a switch.
    expected(message, 10023, &want, &events);
    if (strcmp(g_manager->handleRequest(message.c_str(), 10023), want) != 0) abort();
    if (g_manager->handlePendingEvents() != events) abort();
    return 0;
}
