// jotter_benchmark: writes to the logging service's abstract stream socket,
// either a text or a file once, or numbered fixed-size records for ever while
// printing the throughput.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

constexpr int kTextMax = 8192;       // buffer of each text argument (8191 bytes used)
constexpr int kDefaultChunk = 4096;  // -b, also for -b 0
constexpr size_t kRecordSize = 1550;
constexpr uint64_t kReportThreshold = 0x13FFFFF;  // a speed line once the byte count exceeds this

extern const char kUsage[];

struct jotter_options {
    char socket_name[kTextMax];
    char data[kTextMax];
    char file[kTextMax];
    bool has_data;
    bool has_file;
    int chunk;
};

enum { OPTIONS_RUN = 0, OPTIONS_HELP = 1, OPTIONS_BAD = -1 };
// Reads the command line (getopt "s:d:f:b:h"); a refused one was reported.
int parse_options(int argc, char** argv, jotter_options* opts);

// Connected stream socket to the abstract name `name`, or -1 (reported).
int connect_socket_local_server(const char* name);

// Two write attempts with a 10 ms pause after each unfinished one; the bytes
// written, or -1 for a descriptor that is not open.
ssize_t write_with_retry(int fd, const char* data, size_t len);

// -d and -f: 0 when everything was sent, -1 otherwise (reported).
int send_data(int fd, const char* text);
int send_file(int fd, const char* path, int chunk);

// Benchmark mode, one record per step.
using clock_fn = int (*)(timespec* now);
struct bench_state {
    char record[kRecordSize];
    uint32_t counter;
    uint64_t bytes;
    timespec start;
    clock_fn now;
};
void bench_init(bench_state* st, clock_fn now);
void record_set_counter(char* record, uint32_t counter);
// Writes the next record and prints the speed when due; -1 once the peer has
// gone (reported), 0 otherwise, whether or not the write succeeded.
int bench_step(bench_state* st, int fd);
// Runs the benchmark until the peer goes away; then -1.
int run_benchmark(int fd);
