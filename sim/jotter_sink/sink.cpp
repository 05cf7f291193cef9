// jotter_sink: the simulated phone's logging service socket. Listens on an
// abstract stream socket (default "jotter"), reads everything its clients send
// and counts bytes and records; with --check it also verifies benchmark records.
// One line per client on standard output (and in the log) when the client ends.
#include <android/log.h>
#include <errno.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/unique_fd.h"
#include "record_check.h"

namespace {

const char kTag[] = "jotter_sink";
// One byte of sun_path is the leading zero that marks an abstract name, which leaves 107 of
// Linux's 108 for the name itself.
const size_t kNameMax = sizeof(sockaddr_un::sun_path) - 1;

void usage(FILE* out) {
    fprintf(out,
            "usage: jotter_sink [-s NAME] [-c] [-l BYTES] [-n CLIENTS]\n"
            "  -s, --name NAME     abstract socket name (default jotter)\n"
            "  -c, --check         verify benchmark records, report the first bad one\n"
            "  -l, --limit BYTES   close a client after BYTES bytes\n"
            "  -n, --clients N     exit after N clients have ended\n"
            "Exit status 1 when a checked client sent a bad record.\n");
}

struct Options {
    const char* name = "jotter";
    bool check = false;
    unsigned long long limit = 0;  // 0: no limit
    unsigned long long clients = 0;
};

// One connection and its totals. The descriptor closes with the object, so removing a client from
// the vector also hangs up on it. check is set only with --check, and both serve and end_client go
// by whether it is there.
struct Client {
    unique_fd fd;
    unsigned id = 0;
    unsigned long long bytes = 0;
    unsigned long long lines = 0;
    timespec first_byte = {};
    timespec last_byte = {};
    timespec cpu_start = {};
    std::unique_ptr<jotter_sink::RecordCheck> check;
};

volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

double seconds(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

bool parse_count(const char* text, unsigned long long* out) {
    char* end = nullptr;
    errno = 0;
    // strtoull would skip blanks and accept a sign, turning "-5" into a huge count, so the text
    // must start with a digit; this also turns away an empty one.
    if (*text < '0' || *text > '9') return false;
    *out = strtoull(text, &end, 10);
    // errno was cleared above so that it tells an overflow here; the end test refuses trailing
    // text such as "12k".
    return errno == 0 && *end == '\0';
}

// Differs from the exit statuses parse_options returns, 0 and 2, so main can tell going on from
// leaving.
const int kRun = -1;

// kRun, or the status to exit with at once (0 after --help, 2 for a bad command line).
int parse_options(int argc, char** argv, Options* o) {
    static const option kLong[] = {{"name", required_argument, nullptr, 's'},
                                   {"check", no_argument, nullptr, 'c'},
                                   {"limit", required_argument, nullptr, 'l'},
                                   {"clients", required_argument, nullptr, 'n'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "s:cl:n:h", kLong, nullptr)) != -1) {
        switch (c) {
            case 's':
                o->name = optarg;
                break;
            case 'c':
                o->check = true;
                break;
            case 'l':
            case 'n':
                if (!parse_count(optarg, c == 'l' ? &o->limit : &o->clients)) {
                    fprintf(stderr, "jotter_sink: not a count: %s\n", optarg);
                    return 2;
                }
                break;
            case 'h':
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return 2;
        }
    }
    // Checked after the loop, when the last -s has won; listen_abstract copies the name without a
    // length test of its own and relies on this one.
    if (strlen(o->name) > kNameMax) {
        fprintf(stderr, "jotter_sink: socket name longer than %zu bytes\n", kNameMax);
        return 2;
    }
    if (optind != argc) {
        usage(stderr);
        return 2;
    }
    return kRun;
}

// Bound to the whole address, zero padding included: that is the name the
// benchmark tool connects to.
int listen_abstract(const char* name) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -1;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays zero, which makes the name abstract: no file is created and none has to be
    // removed.
    memcpy(addr.sun_path + 1, name, strlen(name));
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) return -1;
    if (listen(fd.get(), 16) < 0) return -1;
    return fd.release();
}

// Prints and logs the client's line; true when its records were good.
bool end_client(const Client& cl) {
    timespec cpu_end;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
    // Time runs from the end of the first read to the end of the last, so a client whose data came
    // in one read shows 0.000 s and 0.0 MiB/s.
    const double secs = cl.bytes > 0 ? seconds(cl.first_byte, cl.last_byte) : 0.0;
    const double mib_s = secs > 0 ? static_cast<double>(cl.bytes) / secs / (1 << 20) : 0.0;
    char line[512];
    // Without a check the records are the newlines seen, so an unterminated last line is not
    // counted. The CPU time is the whole process's since the client was accepted, other clients'
    // work included.
    int n = snprintf(line, sizeof line, "client %u: %llu bytes, %llu records, %.3f s, %.1f MiB/s, sink cpu %.3f s",
                     cl.id, cl.bytes, cl.check ? static_cast<unsigned long long>(cl.check->records) : cl.lines, secs,
                     mib_s, seconds(cl.cpu_start, cpu_end));
    bool good = true;
    if (cl.check) {
        const jotter_sink::RecordCheck& c = *cl.check;
        good = !c.bad;
        if (c.bad)
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), ", bad record %llu at byte %llu: %s",
                          static_cast<unsigned long long>(c.bad_record),
                          static_cast<unsigned long long>(c.bad_record * jotter_sink::kRecordSize), c.reason);
        else
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), ", records good");
        if (c.have > 0)
            snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %zu bytes of an unfinished record", c.have);
    }
    printf("%s\n", line);
    fflush(stdout);
    __android_log_print(good ? ANDROID_LOG_INFO : ANDROID_LOG_ERROR, kTag, "%s", line);
    return good;
}

// Reads what the client has; false when it has ended (closed, failed or at the limit).
bool serve(Client& cl, const Options& o, char* buf, size_t size) {
    size_t want = size;
    // Never reads past the limit: with 5000 set and 4096 read, at most 904 are asked for. serve
    // ends a client that reaches the limit, so bytes stays below it here and the subtraction
    // cannot wrap or give 0.
    if (o.limit > 0 && o.limit - cl.bytes < want) want = static_cast<size_t>(o.limit - cl.bytes);
    ssize_t n = read(cl.fd.get(), buf, want);
    // Nothing was read but the client is still there; the next poll comes back to it.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n < 0) __android_log_print(ANDROID_LOG_ERROR, kTag, "client %u: read failed: %s", cl.id, strerror(errno));
    if (n <= 0) return false;
    clock_gettime(CLOCK_MONOTONIC, &cl.last_byte);
    if (cl.bytes == 0) cl.first_byte = cl.last_byte;
    cl.bytes += static_cast<unsigned long long>(n);
    if (cl.check) {
        jotter_sink::check_feed(cl.check.get(), buf, static_cast<size_t>(n));
    } else {
        // Each pass looks from just after the last newline to the end of what was read; at the
        // very end the length is 0 and memchr finds nothing.
        for (const char* p = buf; (p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(buf + n - p))));
             p++)
            cl.lines++;
    }
    return o.limit == 0 || cl.bytes < o.limit;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int rc = parse_options(argc, argv, &o); rc != kRun) return rc;
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = on_stop;  // no SA_RESTART: poll returns and the loop sees the flag
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    unique_fd server(listen_abstract(o.name));
    if (!server.ok()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on abstract socket %s: %s", o.name, strerror(errno));
        return 1;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "listening on abstract socket %s%s", o.name,
                        o.check ? ", checking benchmark records" : "");
    // Printed once the socket listens, and flushed, so whoever waits for this line can connect at
    // once.
    printf("jotter_sink: listening on abstract socket %s\n", o.name);
    fflush(stdout);

    // One buffer does for all clients, as each read is used up before the next; a split record
    // waits in the client's own RecordCheck.
    static char buf[256 * 1024];
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    unsigned next_id = 1;
    unsigned long long ended = 0;
    bool all_good = true;
    while (!g_stop && (o.clients == 0 || ended < o.clients)) {
        // Rebuilt on each pass: slot 0 is the listening socket and clients[i] sits at fds[i + 1].
        fds.assign(1, {server.get(), POLLIN, 0});
        for (const Client& cl : clients) fds.push_back({cl.fd.get(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            __android_log_print(ANDROID_LOG_ERROR, kTag, "poll failed: %s", strerror(errno));
            return 1;
        }
        // Backwards, because erasing shifts only the clients after i, which are already done, so
        // the indexes into fds still match.
        for (size_t i = clients.size(); i-- > 0;) {
            if (!fds[i + 1].revents) continue;
            if (serve(clients[i], o, buf, sizeof buf)) continue;
            // end_client comes first so that && cannot skip its report once a client was bad.
            all_good = end_client(clients[i]) && all_good;
            clients.erase(clients.begin() + static_cast<long>(i));
            ended++;
        }
        // Accepting waits until the clients are served: a new one has no slot in fds yet.
        if (fds[0].revents & POLLIN) {
            Client cl;
            cl.fd.reset(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!cl.fd.ok()) {
                if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                    __android_log_print(ANDROID_LOG_ERROR, kTag, "accept failed: %s", strerror(errno));
                continue;
            }
            cl.id = next_id++;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cl.cpu_start);
            if (o.check) cl.check = std::make_unique<jotter_sink::RecordCheck>();
            clients.push_back(std::move(cl));
        }
    }
    // Clients still connected when the loop ends get their line too, for what was read so far.
    for (const Client& cl : clients) all_good = end_client(cl) && all_good;
    return all_good ? 0 : 1;
}
