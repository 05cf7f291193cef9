// jotter_benchmark in-process: the command line, the connection, the retry
// write, file chunks, the benchmark record and its speed lines.
#include "jotter.h"

#include <fcntl.h>
#include <getopt.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "testsupport/testsupport.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

template <typename F>
std::string output_of(F f) {
    CaptureStdout();
    f();
    return GetCapturedStdout();
}

struct Pair {
    unique_fd ours, peer;
    explicit Pair(int type = SOCK_STREAM) {
        int sv[2];
        if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv) == 0) {
            ours.reset(sv[0]);
            peer.reset(sv[1]);
        }
    }
};

// ---- command line

int parse(std::vector<std::string> args, jotter_options* o) {
    args.insert(args.begin(), "jotter_benchmark");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    optind = 0;  // a fresh getopt scan
    return parse_options(static_cast<int>(args.size()), argv.data(), o);
}

TEST(Options, DefaultsAndValues) {
    static jotter_options o;
    ASSERT_EQ(parse({}, &o), OPTIONS_RUN);
    EXPECT_STREQ(o.socket_name, "jotter");
    EXPECT_FALSE(o.has_data || o.has_file);
    EXPECT_EQ(o.chunk, 4096);

    ASSERT_EQ(parse({"-s", "other", "-d", "text", "-f", "/x.bin", "-b", "512"}, &o), OPTIONS_RUN);
    EXPECT_STREQ(o.socket_name, "other");
    EXPECT_STREQ(o.data, "text");
    EXPECT_STREQ(o.file, "/x.bin");
    EXPECT_TRUE(o.has_data && o.has_file);
    EXPECT_EQ(o.chunk, 512);

    ASSERT_EQ(parse({"-b", "0"}, &o), OPTIONS_RUN);
    EXPECT_EQ(o.chunk, 4096);
    ASSERT_EQ(parse({"-d", std::string(9000, 't')}, &o), OPTIONS_RUN);
    EXPECT_EQ(strlen(o.data), 8191u);
    EXPECT_EQ(parse({"-h"}, &o), OPTIONS_HELP);
}

TEST(Options, RefusesMalformedOnes) {
    static jotter_options o;
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-b", "abc"}, "jotter<error> invalid buffer size abc\n"},
        {{"-b", "-1"}, "jotter<error> invalid buffer size -1\n"},
        {{"-b", "12k"}, "jotter<error> invalid buffer size 12k\n"},
        {{"-b", "99999999999"}, "jotter<error> invalid buffer size 99999999999\n"},
        {{"-x"}, "jotter<error> unknown option -x\n"},
        {{"-s"}, "jotter<error> option -s needs an argument\n"},
    };
    for (const auto& tc : cases) {
        int rc = 0;
        EXPECT_EQ(output_of([&] { rc = parse(tc.args, &o); }), tc.message) << tc.args[0];
        EXPECT_EQ(rc, OPTIONS_BAD) << tc.args[0];
    }
}

// ---- connection

// A server on `name` as the logging service binds it: the whole address, or
// (padded = false) only the name's own bytes.
unique_fd listen_on(const std::string& name, bool padded) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t len = padded ? sizeof addr : static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) < 0 || listen(fd.get(), 4) < 0) fd.reset();
    return fd;
}

std::string name_of_length(size_t len) {
    std::string n = "jotter_test." + std::to_string(getpid()) + ".";
    n.resize(len, 'n');
    return n;
}

TEST(Connect, ReachesTheWholePaddedNameOnly) {
    const std::string name = name_of_length(107);
    unique_fd server = listen_on(name, true);
    ASSERT_TRUE(server.ok()) << strerror(errno);
    int fd = -1;
    EXPECT_EQ(output_of([&] { fd = connect_socket_local_server(name.c_str()); }),
              "jotter<info> connect to socket " + name + "\n");
    EXPECT_GE(fd, 0);
    unique_fd owned(fd);

    // Without the padding zeros it is another abstract name.
    const std::string short_name = name_of_length(40);
    unique_fd unpadded = listen_on(short_name, false);
    ASSERT_TRUE(unpadded.ok());
    EXPECT_EQ(output_of([&] { fd = connect_socket_local_server(short_name.c_str()); }),
              "jotter<info> connect to socket " + short_name + "\njotter<error> connect_socket_local_server connect " +
                  short_name + " failed: Connection refused\n");
    EXPECT_EQ(fd, -1);
}

TEST(Connect, RefusesANameOf108Bytes) {
    const std::string name = name_of_length(108);
    int fd = 0;
    EXPECT_EQ(output_of([&] { fd = connect_socket_local_server(name.c_str()); }),
              "jotter<critical> connect_socket_local_server " + name + " length is too long\n");
    EXPECT_EQ(fd, -1);
}

// ---- retry write and -d

TEST(WriteWithRetry, WritesAllOrReportsWhatItCould) {
    signal(SIGPIPE, SIG_IGN);
    Pair whole;
    ssize_t n = 0;
    EXPECT_EQ(output_of([&] { n = write_with_retry(whole.ours.get(), "hello", 5); }), "");
    EXPECT_EQ(n, 5);
    char got[8] = {};
    EXPECT_EQ(read(whole.peer.get(), got, sizeof got), 5);

    // A full socket: the first attempt moves part, the second nothing.
    Pair full;
    int size = 4096;
    setsockopt(full.ours.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    fcntl(full.ours.get(), F_SETFL, O_NONBLOCK);
    const std::string big(1 << 20, 'b');
    std::string out = output_of([&] { n = write_with_retry(full.ours.get(), big.data(), big.size()); });
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<ssize_t>(big.size()));
    EXPECT_EQ(out, "jotter<error> write failed 11: " + std::string(strerror(EAGAIN)) +
                       "\njotter<critical> write failed: retries all\n");

    Pair gone;
    gone.peer.reset();
    out = output_of([&] { n = write_with_retry(gone.ours.get(), "x", 1); });
    const std::string epipe = "jotter<error> write failed 32: " + std::string(strerror(EPIPE)) + "\n";
    EXPECT_EQ(out, epipe + epipe + "jotter<critical> write failed: retries all\n");
    EXPECT_EQ(n, 0);

    EXPECT_EQ(output_of([&] { n = write_with_retry(-1, "x", 1); }), "jotter<critical> write fd does not open\n");
    EXPECT_EQ(n, -1);
}

TEST(SendData, SendsTheTextsBytesOnly) {
    Pair p;
    EXPECT_EQ(output_of([&] { send_data(p.ours.get(), "twelve bytes"); }), "jotter<info> all 12 data done\n");
    p.ours.reset();
    char got[64];
    EXPECT_EQ(read(p.peer.get(), got, sizeof got), 12);
    EXPECT_EQ(std::string(got, 12), "twelve bytes");
}

// ---- -f

TEST(SendFile, SendsChunkByChunk) {
    testsupport::TempDeviceRoot root;
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 251);
    root.write("/data/local/tmp/blob.bin", data);

    Pair p(SOCK_SEQPACKET);  // keeps the size of each write
    int rc = -1;
    EXPECT_EQ(output_of([&] { rc = send_file(p.ours.get(), "/data/local/tmp/blob.bin", 4096); }),
              "jotter<info> write file /data/local/tmp/blob.bin with size 4096\n"
              "jotter<info> file /data/local/tmp/blob.bin sending 10000 done\n");
    EXPECT_EQ(rc, 0);
    p.ours.reset();
    std::vector<ssize_t> sizes;
    std::string got;
    char buf[8192];
    for (ssize_t n; (n = read(p.peer.get(), buf, sizeof buf)) > 0;) {
        sizes.push_back(n);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(sizes, (std::vector<ssize_t>{4096, 4096, 1808}));
    EXPECT_EQ(got, data);
}

TEST(SendFile, ReportsWhatItCannotSend) {
    testsupport::TempDeviceRoot root;
    Pair p;
    int rc = 0;
    EXPECT_EQ(output_of([&] { rc = send_file(p.ours.get(), "/data/none.bin", 4096); }),
              "jotter<critical> file /data/none.bin does not exist\n");
    EXPECT_EQ(rc, -1);

    root.write("/data/dir/x", "");
    EXPECT_EQ(output_of([&] { rc = send_file(p.ours.get(), "/data/dir", 4096); }),
              "jotter<info> write file /data/dir with size 4096\n"
              "jotter<error> open /data/dir failed: Is a directory\n");
    EXPECT_EQ(rc, -1);
}

// ---- benchmark

struct FakeClock {
    static inline int calls = 0;
    static inline timespec next = {};
    static int now(timespec* t) {
        calls++;
        *t = next;
        return 0;
    }
};

std::string expected_record(uint32_t counter) {
    std::string r;
    for (const char* run = "0123456789abcdefABCDEFGHIJKLMN"; *run; run++) r.append(50, *run);
    r += "jotter_benchmark: socket jotter record 0x";
    char digits[9];
    snprintf(digits, sizeof digits, "%08X", counter);
    return r + digits + "\n";
}

std::string record_at(int fd, uint64_t index) {
    std::string r(kRecordSize, '\0');
    EXPECT_EQ(pread(fd, r.data(), r.size(), static_cast<off_t>(index * kRecordSize)), static_cast<ssize_t>(r.size()));
    return r;
}

TEST(Benchmark, FirstSpeedLineAfterRecord13531) {
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    static bench_state st;
    FakeClock::calls = 0;
    FakeClock::next = {100, 0};
    bench_init(&st, FakeClock::now);
    EXPECT_EQ(FakeClock::calls, 1);

    std::string out = output_of([&] {
        for (int i = 0; i < 13530; i++) ASSERT_EQ(bench_step(&st, fd), 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(st.bytes, 20971500u);
    EXPECT_EQ(FakeClock::calls, 1);  // the clock stays untouched between speed lines

    FakeClock::next = {101, 0};
    out = output_of([&] { ASSERT_EQ(bench_step(&st, fd), 0); });
    EXPECT_EQ(out, "jotter socket write speed 20.00M/s\n");  // 20,973,050 bytes in one second
    EXPECT_EQ(FakeClock::calls, 2);
    EXPECT_EQ(st.bytes, 0u);

    EXPECT_EQ(record_at(fd, 0), expected_record(0));
    EXPECT_EQ(record_at(fd, 13530), expected_record(0x34DA));
    for (uint64_t i = 1; i < 13531; i += 997) EXPECT_EQ(record_at(fd, i), expected_record(static_cast<uint32_t>(i)));
    fclose(file);
}

TEST(Benchmark, SpeedLineUnits) {
    const struct {
        timespec start, now;
        const char* line;
    } cases[] = {
        {{10, 0}, {40, 0}, "jotter socket write speed 682.72K/s\n"},
        {{10, 0}, {100010, 0}, "jotter socket write speed 209.73B/s\n"},
        {{1, 900000000}, {3, 100000000}, "jotter socket write speed 16.67M/s\n"},  // 1.2 s
        {{5, 0}, {5, 400000}, "jotter socket write speed 20001.46M/s\n"},          // below 1 ms counts as 1 ms
    };
    for (const auto& tc : cases) {
        static bench_state st;
        FakeClock::next = tc.start;
        bench_init(&st, FakeClock::now);
        st.bytes = 13530 * kRecordSize;
        FakeClock::next = tc.now;
        EXPECT_EQ(output_of([&] { bench_step(&st, -1); }), tc.line);  // a failed write still counts
    }
}

TEST(Benchmark, CounterWrapsAt32Bits) {
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    static bench_state st;
    bench_init(&st, FakeClock::now);
    st.counter = 0xFFFFFFFF;
    ASSERT_EQ(bench_step(&st, fileno(file)), 0);
    ASSERT_EQ(bench_step(&st, fileno(file)), 0);
    EXPECT_EQ(record_at(fileno(file), 0), expected_record(0xFFFFFFFF));
    EXPECT_EQ(record_at(fileno(file), 1), expected_record(0));
    fclose(file);
}

TEST(Benchmark, EndsOnceThePeerHasGone) {
    signal(SIGPIPE, SIG_IGN);
    Pair p;
    char first[kRecordSize];
    std::string out = output_of([&] {
        static bench_state st;
        bench_init(&st, FakeClock::now);
        for (int i = 0; i < 3; i++) ASSERT_EQ(bench_step(&st, p.ours.get()), 0);
        ASSERT_EQ(read(p.peer.get(), first, sizeof first), static_cast<ssize_t>(sizeof first));
        p.peer.reset();
        EXPECT_EQ(run_benchmark(p.ours.get()), -1);
    });
    EXPECT_EQ(std::string(first, sizeof first), expected_record(0));
    EXPECT_EQ(out, "jotter<critical> socket closed by the peer after 0 records: " + std::string(strerror(EPIPE)) + "\n");
}

}  // namespace
