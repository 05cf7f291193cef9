// The AT reply line reader and the reply field readers over arbitrary bytes
// from the modem, arriving in reads of arbitrary sizes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "linecheck/modem.h"
#include "modem_internal.h"
#include "platform_host/host.h"

namespace {

std::string g_root;

void remove_root() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

void read_fields(char* line) {
    char* cursor = line;
    at_skip_prefix(&cursor);
    int value = 0;
    for (int i = 0; i < 64 && *cursor != '\0'; i++) at_next_int(&cursor, &value);
}

}  // namespace

// A device root whose log store is a directory, so the exchange's log records
// do not pile up over the runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/fuzz_linecheck_at_reply.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    g_root = tmpl;
    atexit(remove_root);
    setenv("DEVICE_ROOT", tmpl, 1);
    for (const char* dir : {"/sim", "/sim/log", "/sim/log/main"}) mkdir((g_root + dir).c_str(), 0755);
    platform_host::set_log_stderr(false);
    return 0;
}

// The first byte chooses the reply buffer size of the exchange; the rest is
// what the modem sends, then its side ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    modem_reset();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) abort();
    const int reply_size = data[0] * 8;
    if (write(pair[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) abort();
    shutdown(pair[1], SHUT_WR);

    std::string reply(static_cast<size_t>(reply_size) + 1, '\0');
    int n = modem_send_at(pair[0], "AT+EUICC?", reply.data(), reply_size, 1);
    if (n > reply_size) abort();
    if (n >= 0) {
        reply[static_cast<size_t>(n)] = '\0';
        read_fields(reply.data());
    }
    while (char* line = at_read_line(pair[0], 1)) {
        if (strlen(line) > AT_LINE_BUFFER_SIZE) abort();
        read_fields(line);
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
