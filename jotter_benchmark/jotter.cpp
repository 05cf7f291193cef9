#include "jotter.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

#include "common/device_path.h"
#include "common/unique_fd.h"

const char kUsage[] =
    "jotter_benchmark [-s socket-name] [-d string data to send] [-f flie.bin to send]\n"
    "               [-b buffer size for each sending with -f]";

namespace {

// The address covers the whole path field, so the zeros after the name are
// part of the abstract name, as the logging service binds it.
static_assert(sizeof(sockaddr_un) == 110, "family plus 108 path bytes");
constexpr size_t kNameMax = sizeof(sockaddr_un::sun_path) - 1;

constexpr size_t kPatternSize = 1500;
constexpr size_t kRunLength = 50;
constexpr char kPatternChars[] = "0123456789abcdefABCDEFGHIJKLMN";
constexpr char kTag[] = "jotter_benchmark: socket jotter record 0x";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kTagAt = kPatternSize;
constexpr size_t kCounterAt = kTagAt + sizeof kTag - 1;
static_assert(sizeof kTag - 1 == 41 && (sizeof kPatternChars - 1) * kRunLength == kPatternSize);
static_assert(kCounterAt + 8 + 1 == kRecordSize, "pattern, tag, 8 digits, newline");

void copy_text(char* dst, const char* src) { snprintf(dst, kTextMax, "%s", src); }

void pause_10ms() {
    timespec ts = {0, 10 * 1000 * 1000};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

int monotonic_now(timespec* now) { return clock_gettime(CLOCK_MONOTONIC, now); }

// Reads until `buf` is full or the file ends, so every chunk but the last is whole.
ssize_t read_chunk(int fd, char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void print_speed(uint64_t bytes, const timespec& from, const timespec& to) {
    long long elapsed_ms = (static_cast<long long>(to.tv_sec) - from.tv_sec) * 1000 +
                           (static_cast<long long>(to.tv_nsec) - from.tv_nsec) / 1000000;
    if (elapsed_ms < 1) elapsed_ms = 1;  // a clock step below a millisecond must not divide by zero
    const double rate = static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsed_ms);
    double shown = rate;
    char unit = 'B';
    if (rate / (1 << 20) > 1) {
        shown = rate / (1 << 20);
        unit = 'M';
    } else if (rate / (1 << 10) > 1) {
        shown = rate / (1 << 10);
        unit = 'K';
    }
    printf("jotter socket write speed %.2f%c/s\n", shown, unit);
}

}  // namespace

int parse_options(int argc, char** argv, jotter_options* opts) {
    memset(opts, 0, sizeof *opts);
    copy_text(opts->socket_name, "jotter");
    opts->chunk = kDefaultChunk;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "s:d:f:b:h")) != -1) {
        switch (c) {
            case 's':
                copy_text(opts->socket_name, optarg);
                break;
            case 'd':
                copy_text(opts->data, optarg);
                opts->has_data = true;
                break;
            case 'f':
                copy_text(opts->file, optarg);
                opts->has_file = true;
                break;
            case 'b': {
                char* end = nullptr;
                errno = 0;
                long v = strtol(optarg, &end, 10);
                if (errno != 0 || end == optarg || *end != '\0' || v < 0 || v > INT32_MAX) {
                    printf("jotter<error> invalid buffer size %s\n", optarg);
                    return OPTIONS_BAD;
                }
                opts->chunk = v == 0 ? kDefaultChunk : static_cast<int>(v);
                break;
            }
            case 'h':
                return OPTIONS_HELP;
            default:
                if (strchr("sdfb", optopt) != nullptr && optopt != 0)
                    printf("jotter<error> option -%c needs an argument\n", optopt);
                else
                    printf("jotter<error> unknown option -%c\n", optopt);
                return OPTIONS_BAD;
        }
    }
    return OPTIONS_RUN;
}

int connect_socket_local_server(const char* name) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) {
        printf("jotter<error> %s open %s failed: %s\n", __func__, name, strerror(errno));
        return -1;
    }
    const size_t len = strlen(name);
    if (len > kNameMax) {
        printf("jotter<critical> %s %s length is too long\n", __func__, name);
        return -1;
    }
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name, len);
    printf("jotter<info> connect to socket %s\n", name);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        printf("jotter<error> %s connect %s failed: %s\n", __func__, name, strerror(errno));
        return -1;
    }
    return fd.release();
}

ssize_t write_with_retry(int fd, const char* data, size_t len) {
    if (fd < 0) {
        printf("jotter<critical> write fd does not open\n");
        return -1;
    }
    size_t done = 0;
    for (int attempt = 0; attempt < 2 && done < len; attempt++) {
        errno = 0;
        ssize_t n = write(fd, data + done, len - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            printf("jotter<error> write failed %d: %s\n", errno, strerror(errno));
        if (done < len) pause_10ms();
    }
    if (done < len) printf("jotter<critical> write failed: retries all\n");
    return static_cast<ssize_t>(done);
}

int send_data(int fd, const char* text) {
    const size_t len = strlen(text);
    if (write_with_retry(fd, text, len) != static_cast<ssize_t>(len)) return -1;
    printf("jotter<info> all %d data done\n", static_cast<int>(len));
    return 0;
}

int send_file(int fd, const char* path, int chunk) {
    const device_path_buf file = device_path(path);
    struct stat st;
    if (stat(file, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        printf("jotter<critical> file %s does not exist\n", path);
        return -1;
    }
    unique_fd in(open(file, O_RDONLY | O_CLOEXEC));
    if (!in.ok()) {
        printf("jotter<error> open %s failed: %s\n", path, strerror(errno));
        return -1;
    }
    std::unique_ptr<char, decltype(&free)> buf(static_cast<char*>(malloc(static_cast<size_t>(chunk))), &free);
    if (!buf) {
        printf("jotter<critical> Can't malloc %d\n", chunk);
        return -1;
    }
    printf("jotter<info> write file %s with size %d\n", path, chunk);
    long long total = 0;
    for (;;) {
        const ssize_t n = read_chunk(in.get(), buf.get(), static_cast<size_t>(chunk));
        if (n < 0) {
            printf("jotter<error> open %s failed: %s\n", path, strerror(errno));
            return -1;
        }
        if (n == 0) break;
        if (write_with_retry(fd, buf.get(), static_cast<size_t>(n)) != n) {
            printf("jotter<critical> should write %d, but not it\n", static_cast<int>(n));
            return -1;
        }
        total += n;
    }
    printf("jotter<info> file %s sending %lld done\n", path, total);
    return 0;
}

void record_set_counter(char* record, uint32_t counter) {
    char* digit = record + kCounterAt;
    for (int shift = 28; shift >= 0; shift -= 4) *digit++ = kHexDigits[(counter >> shift) & 0xF];
}

void bench_init(bench_state* st, clock_fn now) {
    for (size_t i = 0; i < kPatternSize; i++) st->record[i] = kPatternChars[i / kRunLength];
    memcpy(st->record + kTagAt, kTag, sizeof kTag - 1);
    st->record[kRecordSize - 1] = '\n';
    st->counter = 0;
    st->bytes = 0;
    st->now = now;
    st->start = {};
    if (now(&st->start) != 0) printf("jotter<error> Could not get monotonic time: %s\n", strerror(errno));
}

int bench_step(bench_state* st, int fd) {
    record_set_counter(st->record, st->counter);
    if (write(fd, st->record, kRecordSize) < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        printf("jotter<critical> socket closed by the peer after %u records: %s\n", st->counter, strerror(errno));
        return -1;
    }
    st->counter++;  // wraps at 32 bits
    st->bytes += kRecordSize;
    if (st->bytes > kReportThreshold) {
        timespec now;
        if (st->now(&now) != 0) {
            printf("jotter<error> Could not get monotonic time: %s\n", strerror(errno));
        } else {
            print_speed(st->bytes, st->start, now);
            st->start = now;
        }
        st->bytes = 0;
    }
    return 0;
}

int run_benchmark(int fd) {
    bench_state st;
    bench_init(&st, monotonic_now);
    while (bench_step(&st, fd) == 0) {
    }
    return -1;
}
