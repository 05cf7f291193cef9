/*
 * Drives a seeded random mix of well-formed, random, truncated and oversized requests through the
 * engineering service and compares each outcome with a prediction computed here. Link must have
 * started both processes first, because the soak begins by learning the version text that later
 * predictions are built from. Each request then picks a kind, travels over a connection of its own
 * in transact(), and is judged against the expected bytes, the expected refusal or the expected
 * silence. Counts, the longest time and memory samples gather in the caller's Figures, which the
 * soak only points to.
 */
#include "soak.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/le32.h"
#include "common/unique_fd.h"
#include "sim/engsvc.h"
#include "testsupport/testsupport.h"

namespace hpsoak {
namespace {

using Clock = std::chrono::steady_clock;

const int kRequestTimeoutMs = 15000;  // the service's answer time-out and the PC request's
const uint32_t kMegabyte = 1u << 20;

// Gives the child's pid, or -1 when fork fails. A failed exec is not seen here: the child just
// exits with 127, and Link::start() notices only that no greeting comes.
pid_t start_in_phone(const std::string& root, const char* program) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::string devsim = testsupport::program_path("devsim");
        execl(devsim.c_str(), devsim.c_str(), "run", "--root", root.c_str(), program, static_cast<char*>(nullptr));
        _exit(127);
    }
    // Set by parent and child alike, so the group exists whichever of them runs first; stop()
    // signals the group and would miss it otherwise.
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

void stop(pid_t* pid) {
    // Negating -1 or 0 would aim the signal at process 1 or at the caller's own group. The reset
    // to -1 at the end makes a second stop() do nothing.
    if (*pid <= 0) return;
    kill(-*pid, SIGKILL);  // the group: hostprobe's log capture goes with it
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

// Negative once the deadline has passed. Fractions are cut off, so less than one millisecond left
// gives 0, which the callers treat as expired.
long long ms_left(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

bool send_all(int fd, const char* data, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        pollfd p{fd, POLLOUT, 0};
        long long left = ms_left(deadline);
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        // MSG_NOSIGNAL turns a peer that has closed its end into an error return; a plain send
        // would raise SIGPIPE and end the soak.
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads up to `n` bytes; fewer only at end of stream or the deadline.
std::string recv_up_to(int fd, size_t n, Clock::time_point deadline) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        long long left = ms_left(deadline);
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        // The read is capped at what is still wanted, so taking the 4-byte length word never
        // swallows the start of the body behind it.
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

// What the PC gets back for one connection: a reply frame, or nothing.
struct Reply {
    bool any = false;  // a whole length word came
    uint32_t word = 0;
    std::string body;
    bool whole = false;  // all the bytes the word announces came
};

// Takes the length word first, then as many bytes as it announces. `word` keeps the error flag so
// that callers can tell a refusal from an answer; only the byte count has it masked off.
Reply read_reply(int fd, Clock::time_point deadline) {
    Reply r;
    std::string w = recv_up_to(fd, 4, deadline);
    if (w.size() < 4) return r;
    r.any = true;
    r.word = get_le32(w.data());
    uint32_t n = r.word & ~sim::kEngErrorFlag;
    // A length beyond the limit is not read at all: `any` is true but `whole` stays false, which
    // ask() and oversized() both count as wrong.
    if (n > sim::kEngMaxReply) return r;
    r.body = recv_up_to(fd, n, deadline);
    r.whole = r.body.size() == n;
    return r;
}

bool judgeable(uint8_t subcmd) {
    // Command 0, the slots that stay empty in every build, and invalid ones:
    // their answers are fixed whatever handlers a build has.
    return subcmd == 0 || subcmd == 4 || subcmd == 19 || subcmd == 20 || subcmd >= 23;
}

// Draws only values that judgeable() accepts: a quarter 0, a quarter from the empty or invalid
// slots up to 31, and half from 32 to 255.
uint8_t judgeable_subcmd(std::mt19937& rng) {
    static const uint8_t kEmpty[] = {4, 19, 20, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    switch (rng() % 4) {
        case 0: return 0;
        case 1: return kEmpty[rng() % sizeof kEmpty];
        default: return static_cast<uint8_t>(32 + rng() % 224);
    }
}

// One soak run. Requests and filler bytes all come from the one generator, so an added or removed
// draw changes every request after it for the same seed. The Options and Figures are held by
// reference and pointer and must outlive the object.
class Soak {
public:
    Soak(const Options& opt, Figures* f) : opt_(opt), f_(f), rng_(opt.seed) {
        big_.resize(kMegabyte);
        for (char& c : big_) c = static_cast<char>(rng_());
    }

    // The daemon's answer to a request of up to 2048 bytes (the request half
    // of its block is cleared past what arrived).
    std::string expected(const std::string& req) const {
        // Bytes past the end read as 0, like the daemon's cleared block. A 5-byte request
        // therefore counts as subcommand 0 with data 0 and must bring the version text.
        auto at = [&](size_t i) { return i < req.size() ? static_cast<uint8_t>(req[i]) : uint8_t{0}; };
        const uint8_t subcmd = at(7), data0 = at(8);
        if (subcmd != 0) return le32(static_cast<uint32_t>(-1));
        if (data0 == 0) return le32(static_cast<uint32_t>(version_.size())) + version_;
        return le32(0);
    }

    // Keeps the debug-log switch where the options put it.
    void keep_log_switch(std::string* req) const {
        // Data bytes 1 and 2 are both rewritten, to 1 or to 3 depending on the option. The
        // predicted answer does not change, since expected() gives a zero word for any non-zero
        // data byte of subcommand 0.
        if (req->size() >= 9 && (*req)[7] == 0 && ((*req)[8] == 1 || (*req)[8] == 2)) (*req)[8] = opt_.debug_log ? 1 : 3;
    }

    std::string valid() {
        const uint8_t subcmd = judgeable_subcmd(rng_);
        std::string payload(rng_() % 65, '\0');
        for (char& c : payload) c = static_cast<char>(rng_());
        if (subcmd == 0 && !payload.empty() && rng_() % 2) payload[0] = 0;  // the version text
        std::string req = sim::eng_request(subcmd, payload, rng_());
        keep_log_switch(&req);
        return req;
    }

    std::string random_bytes(size_t n) {
        std::string req(n, '\0');
        for (char& c : req) c = static_cast<char>(rng_());
        // Only requests that reach byte 7 need the check; shorter ones read as subcommand 0. It
        // has to come before keep_log_switch(), because the replacement may itself be 0 and turn
        // byte 8 into the log switch.
        if (req.size() >= 8 && !judgeable(static_cast<uint8_t>(req[7]))) req[7] = static_cast<char>(judgeable_subcmd(rng_));
        keep_log_switch(&req);
        return req;
    }

    // One PC request of up to 2048 bytes: its answer must be the daemon's.
    void ask(const std::string& req, const char* kind) {
        std::string want = expected(req);
        Reply r = transact(le32(static_cast<uint32_t>(req.size())) + req, req.size() + 4);
        if (!r.any || !r.whole || r.word != want.size() || r.body != want)
            wrong(kind, req.size(), "answer " + hex(want), r);
    }

    // Announces more than it sends, then ends its side: no reply, and the
    // service goes on.
    void cut() {
        const uint32_t n = 1 + rng_() % 2048;
        // Always at least one byte short of `n`: with `n` = 1 nothing follows the length word, and
        // with `n` = 2048 at most 2047 bytes do.
        const size_t sent = rng_() % n;
        Reply r = transact(le32(n) + big_.substr(0, sent), sent + 4, true);
        if (r.any) wrong("cut", n, "no reply", r);
    }

    // Longer than the daemon reads: refused with the service's error text.
    void oversized() {
        uint32_t n;
        size_t sent;
        const uint32_t pick = rng_() % 20;
        if (pick == 0) {
            n = kMegabyte;
            f_->megabyte++;
        } else if (pick == 1) {
            n = 0xFFFFFFF0u;  // a length no request has: only its start is sent
        } else {
            // Log-uniform between 2049 bytes and 1 MiB.
            n = static_cast<uint32_t>(2049 * std::pow(kMegabyte / 2049.0, std::uniform_real_distribution<>(0, 1)(rng_)));
        }
        sent = std::min<size_t>(n, kMegabyte);
        if (pick == 1) sent = 100;
        char text[128];
        snprintf(text, sizeof text, "request of %u bytes refused: hostprobe reads at most %d", n, sim::kEngDaemonReadSize);
        Reply r = transact(le32(n) + big_.substr(0, sent), sent + 4);
        // The word must carry the error flag together with the exact text length, and the text
        // must match to the byte, including the announced size `n` even when only 100 bytes were
        // sent.
        if (!r.whole || r.word != (sim::kEngErrorFlag | static_cast<uint32_t>(strlen(text))) || r.body != text)
            wrong("oversized", n, std::string("refusal \"") + text + "\"", r);
    }

    void run(const Link& link) {
        const auto t0 = Clock::now();
        // The version text, learnt once; every later one must be the same.
        std::string raw;
        // The size check comes before compare(), which throws when its start position lies past
        // the end. The first 4 bytes are the inner length word; the text starts after them.
        if (sim::eng_pc_request(sim::eng_request(0, std::string(1, '\0')), &raw) != 0 || raw.size() < 4 ||
            raw.compare(4, 19, "Hostprobe Version: ") != 0) {
            f_->wrong++;
            f_->first_wrong.push_back("no version text at the start");
            return;
        }
        version_ = raw.substr(4);
        // Runs before the loop while index_ is still -1, so a failure here is listed as request
        // -1.
        if (opt_.debug_log) ask(sim::eng_request(0, std::string(1, '\x01')), "valid");
        // 100000 requests give 1000, 500 give 50, and 5 give 1, so a run of at least one request
        // always takes its starting sizes.
        const long warm = std::min(1000L, std::max(1L, opt_.requests / 10));
        for (long i = 0; i < opt_.requests; i++) {
            index_ = i;
            const uint32_t kind = rng_() % 100;
            if (kind < 35) {
                f_->valid++;
                ask(valid(), "valid");
            } else if (kind < 60) {
                f_->random++;
                ask(random_bytes(1 + rng_() % 2048), "random");
            } else if (kind < 70) {
                f_->short_ones++;
                ask(random_bytes(1 + rng_() % 8), "short");
            } else if (kind < 80) {
                f_->cut++;
                cut();
            } else {
                f_->oversized++;
                oversized();
            }
            f_->requests++;
            if (i + 1 == warm) {
                f_->rss_hostprobe_start = rss_kib(link.hostprobe());
                f_->rss_engservice_start = rss_kib(link.engservice());
            }
            // Peaks are sampled, not tracked: growth that comes and goes between two samples is
            // not seen, and a run of fewer than 1000 requests takes no sample.
            if ((i + 1) % 1000 == 0) {
                f_->rss_hostprobe_max = std::max(f_->rss_hostprobe_max, rss_kib(link.hostprobe()));
                f_->rss_engservice_max = std::max(f_->rss_engservice_max, rss_kib(link.engservice()));
            }
            if (opt_.progress_every > 0 && (i + 1) % opt_.progress_every == 0)
                fprintf(stderr, "%ld requests, %ld wrong, longest %lld ms, hostprobe %ld KiB, engservice %ld KiB\n", i + 1,
                        f_->wrong, f_->longest_ms, rss_kib(link.hostprobe()), rss_kib(link.engservice()));
        }
        f_->rss_hostprobe_end = rss_kib(link.hostprobe());
        f_->rss_engservice_end = rss_kib(link.engservice());
        f_->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }

private:
    // One connection: sends `frame` (its first `n` bytes), ends the sending
    // side if asked, reads the reply; timed.
    Reply transact(const std::string& frame, size_t n, bool end_sending = false) {
        const auto start = Clock::now();
        const auto deadline = start + std::chrono::milliseconds(kRequestTimeoutMs);
        Reply r;
        unique_fd fd(sim::eng_pc_connect());
        if (fd.ok() && send_all(fd.get(), frame.data(), n, deadline)) {
            // Closes only the sending direction: the service sees the end of the request while the
            // reply can still be read.
            if (end_sending) shutdown(fd.get(), SHUT_WR);
            r = read_reply(fd.get(), deadline);
        }
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (ms > f_->longest_ms) {
            f_->longest_ms = ms;
            f_->longest_at = index_;
        }
        return r;
    }

    static std::string hex(const std::string& s) {
        std::string out;
        char b[4];
        for (size_t i = 0; i < s.size() && i < 12; i++) {
            // Without the cast a negative char would widen to ffffff80, and the 4-byte buffer
            // would keep just "fff" of it.
            snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
            out += b;
        }
        return out + (s.size() > 12 ? "..." : "");
    }

    void wrong(const char* kind, size_t len, const std::string& want, const Reply& got) {
        f_->wrong++;
        // Every mismatch is counted above, but only the first five are described, so a long
        // failing run does not pile up text.
        if (f_->first_wrong.size() >= 5) return;
        char head[96];
        snprintf(head, sizeof head, "request %ld (%s, %zu bytes): wanted ", index_, kind, len);
        std::string what = !got.any ? "nothing" : "word " + std::to_string(got.word) + " and " + hex(got.body);
        f_->first_wrong.push_back(head + want + ", got " + what);
    }

    const Options& opt_;
    Figures* f_;
    std::mt19937 rng_;
    std::string big_;
    std::string version_;
    long index_ = -1;
};

}  // namespace

// Also cleans up after a start() that returned false, since that leaves whatever it managed to
// launch in the two pids.
Link::~Link() {
    stop(&hostprobe_);
    stop(&engservice_);
}

bool Link::start(const std::string& root, std::string* why) {
    engservice_ = start_in_phone(root, "engservice");
    hostprobe_ = start_in_phone(root, "hostprobe");
    if (engservice_ < 0 || hostprobe_ < 0) {
        *why = std::string("cannot start: ") + strerror(errno);
        return false;
    }
    auto connected = [] {
        auto m = testsupport::stored_messages("engsvc");
        return std::find(m.begin(), m.end(), "hostprobe connected") != m.end();
    };
    // The processes start in no fixed order, so readiness is judged by the service's stored log
    // message, waited for up to 60 seconds.
    if (!testsupport::wait_until(connected, 60000)) {
        *why = "hostprobe did not greet the engineering service";
        return false;
    }
    return true;
}

// Gives -1 both when the status file cannot be opened, as for a process that is gone, and when it
// has no VmRSS line. atol skips the blanks after the label and stops at the unit.
long rss_kib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
    fclose(f);
    return kib;
}

// The counters are added to, not reset, so `out` should be a fresh Figures.
void run(const Link& link, const Options& opt, Figures* out) {
    Soak soak(opt, out);
    soak.run(link);
}

}  // namespace hpsoak
